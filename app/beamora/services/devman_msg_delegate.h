#pragma once
// The device-management module's events as Qt signals: the register state
// arrives on the module's callback thread and reaches UI-thread receivers
// queued.

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/devman/devman_observer.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

class DevmanMsgDelegate : public QObject, public marl::devman::DevmanObserver {
  Q_OBJECT

 public:
  // State 0 is registered, every other value not.
  void onRegisterStateChanged(marl::devman::RegisterState state) override;
  void onDevmanEnableChanged(bool) override {}

 signals:
  void SignalRegisterStateChanged(bool bRegister);
};
