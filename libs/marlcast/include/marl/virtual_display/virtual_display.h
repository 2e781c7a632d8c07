#pragma once

// The virtual-display module's interface. Callers reach the operations by
// their virtual slot: the module base (0-5), then GetSignals (6) to
// SetDisplayLayoutMode (19) in declaration order.

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/cast/marlcast_export.h"

namespace marl::virtual_display {

// The arrangement of the computer's online displays.
enum DisplayLayoutMode : int {
  Single = 0,
  Clone = 1,
  Extend = 2,
};

// Progress of a driver installation; 2 with success true ends a successful one.
enum DriverInstallState : int {
  DriverInstallStateNone = 0,
  DriverInstallStateInstalling = 1,
  DriverInstallStateFinished = 2,
  DriverInstallStateFailed = 3,
};

// Members in the order of the observer's events; registration connects by position.
struct MARLCAST_EXPORT VirtualDisplaySignals {
  marl::base::threading::AsyncSignal<DriverInstallState, bool> onDriverInstallState;
  marl::base::threading::AsyncSignal<> onDriverNeedReboot;
};

class MARLCAST_EXPORT VirtualDisplay : public marl::base::module::Module {
 public:
  virtual VirtualDisplaySignals& GetSignals() = 0;
  virtual bool StartTask() = 0;
  virtual bool StopTask() = 0;
  virtual bool GetVirtualDisplayEnable() = 0;
  virtual bool SetVirtualDisplayEnable(bool enable) = 0;
  virtual bool GetVirtualDisplayDriverInstalled() = 0;
  virtual bool SetVirtualDisplayDriverInstall() = 0;
  virtual long long GetVirtualDisplayMonitorHandle() = 0;
  virtual bool GetVirtualDisplayHardwareCursorSupport() = 0;
  virtual bool GetVirtualDisplayDriverNeedUpdate() = 0;
  virtual bool VirtualDisplayPlugOut() = 0;
  virtual bool IsSupportVirtualDisplay() = 0;
  virtual DisplayLayoutMode GetDisplayLayoutMode() = 0;
  // Accepts Clone and Extend only.
  virtual bool SetDisplayLayoutMode(DisplayLayoutMode mode) = 0;
};

}  // namespace marl::virtual_display
