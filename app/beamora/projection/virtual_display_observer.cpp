#include "projection/virtual_display_observer.h"

#include <QMetaType>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "ProjectionShareLogic";
}  // namespace

VirtualDisplayObserver::VirtualDisplayObserver() {
  qRegisterMetaType<marl::virtual_display::DriverInstallState>("marl::virtual_display::DriverInstallState");
}

std::shared_ptr<VirtualDisplayObserver> VirtualDisplayObserver::GetInstance() {
  static const std::shared_ptr<VirtualDisplayObserver> instance = std::make_shared<VirtualDisplayObserver>();
  return instance;
}

void VirtualDisplayObserver::onDriverInstallState(marl::virtual_display::DriverInstallState state, bool success) {
  MARLUI_LOG_INFO(kTag, "VirtualDisplayObserver OnDriverInstallState change: {} success : {}", static_cast<int>(state),
                  success);
  emit SignalDriverInstallState(state, success);
}

void VirtualDisplayObserver::onDriverNeedReboot() {
  MARLUI_LOG_INFO(kTag, "VirtualDisplayObserver OnDriverNeedReboot");
  emit SignalDriverNeedReboot();
}
