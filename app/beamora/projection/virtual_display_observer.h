#pragma once
// The virtual-display events as Qt signals, logged under
// "ProjectionShareLogic" and emitted on the framework's callback executor;
// receivers on the UI thread get them queued.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/virtual_display/virtual_display_api.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <memory>

Q_DECLARE_INTERFACE(marl::virtual_display::VirtualDisplayEventObserver,
                    "marl::virtual_display::VirtualDisplayEventObserver")

class VirtualDisplayObserver : public QObject, public marl::virtual_display::VirtualDisplayEventObserver {
  Q_OBJECT
  Q_INTERFACES(marl::virtual_display::VirtualDisplayEventObserver)

 public:
  // Registers the state enumeration; use GetInstance.
  VirtualDisplayObserver();

  // The one instance, created on the first call and kept until the process ends.
  static std::shared_ptr<VirtualDisplayObserver> GetInstance();

  void onDriverInstallState(marl::virtual_display::DriverInstallState state, bool success) override;
  void onDriverNeedReboot() override;

 signals:
  void SignalDriverInstallState(marl::virtual_display::DriverInstallState state, bool success);
  void SignalDriverNeedReboot();
};
