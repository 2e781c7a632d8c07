/*
 * Forwards the module's register state to Qt receivers as one plain bool.
 */
#include "services/devman_msg_delegate.h"

#include "marlui/zx_timer.h"

void DevmanMsgDelegate::onRegisterStateChanged(marl::devman::RegisterState state) {
  TimeWasteMark mark("OnRegisterStateChanged");
  emit SignalRegisterStateChanged(static_cast<int>(state) == 0);
}
