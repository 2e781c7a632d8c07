#pragma once

// The virtual-display module: the X server's monitors mirrored or side by
// side; every driver operation answers a fixed value.

#include <memory>

#include "marl/virtual_display/virtual_display.h"

namespace marl::base::log {
class Logger;
}

namespace marl::virtual_display {

class VirtualDisplayImpl : public VirtualDisplay, public std::enable_shared_from_this<VirtualDisplayImpl> {
 public:
  VirtualDisplayImpl();

  void OnStart() override {}
  void OnStop() override {}

  VirtualDisplaySignals& GetSignals() override { return m_signals; }
  bool StartTask() override;
  bool StopTask() override;
  bool GetVirtualDisplayEnable() override { return false; }
  bool SetVirtualDisplayEnable(bool enable) override;
  bool GetVirtualDisplayDriverInstalled() override;
  bool SetVirtualDisplayDriverInstall() override;
  long long GetVirtualDisplayMonitorHandle() override;
  bool GetVirtualDisplayHardwareCursorSupport() override;
  bool GetVirtualDisplayDriverNeedUpdate() override;
  bool VirtualDisplayPlugOut() override;
  bool IsSupportVirtualDisplay() override { return false; }
  // Single with one monitor or none readable; Clone when two monitors share
  // an origin; Extend otherwise.
  DisplayLayoutMode GetDisplayLayoutMode() override;
  // Clone: every other monitor at the primary's place (defined monitors also
  // at its size). Extend: the monitors left to right at their own sizes.
  bool SetDisplayLayoutMode(DisplayLayoutMode mode) override;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  VirtualDisplaySignals m_signals;
};

}  // namespace marl::virtual_display
