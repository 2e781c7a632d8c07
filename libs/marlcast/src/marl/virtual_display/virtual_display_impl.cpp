/*
 * Reads and changes the arrangement of the monitors through the X11 layout helpers.
 * GetDisplayLayoutMode derives the mode from the monitors' positions, and SetDisplayLayoutMode
 * rewrites those positions and applies them as one list. The virtual-display and driver calls only
 * log and answer false or 0, and starting or stopping the task changes no state.
 */
#include "marl/virtual_display/virtual_display_impl.h"

#include <algorithm>
#include <vector>

#include "beamora/os/x11_display_layout.h"
#include "marl/base/log/log_manager.h"

namespace marl::virtual_display {

using beamora::os::DisplayPlacement;

VirtualDisplayImpl::VirtualDisplayImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.virtual_display")) {}

bool VirtualDisplayImpl::StartTask() {
  m_logger->Info("StartTask");
  return true;
}

bool VirtualDisplayImpl::StopTask() {
  m_logger->Info("StopTask");
  return true;
}

bool VirtualDisplayImpl::SetVirtualDisplayEnable(bool enable) {
  m_logger->Info("SetVirtualDisplayEnable: {}", enable);
  return false;
}

bool VirtualDisplayImpl::GetVirtualDisplayDriverInstalled() {
  m_logger->Info("GetVirtualDisplayDriverInstalled");
  return false;
}

bool VirtualDisplayImpl::SetVirtualDisplayDriverInstall() {
  m_logger->Info("vdInstallVirtualDisplayDriver...");
  return false;
}

long long VirtualDisplayImpl::GetVirtualDisplayMonitorHandle() {
  m_logger->Info("GetVirtualDisplayMonitorHandle...");
  return 0;
}

bool VirtualDisplayImpl::GetVirtualDisplayHardwareCursorSupport() {
  m_logger->Info("GetVirtualDisplayHardwareCursorSupport...");
  return false;
}

bool VirtualDisplayImpl::GetVirtualDisplayDriverNeedUpdate() {
  m_logger->Info("GetVirtualDisplayDriverNeedUpdate...");
  return false;
}

bool VirtualDisplayImpl::VirtualDisplayPlugOut() {
  m_logger->Info("VirtualDisplayPlugOut...");
  return false;
}

DisplayLayoutMode VirtualDisplayImpl::GetDisplayLayoutMode() {
  std::vector<DisplayPlacement> monitors;
  // A failed read also reports Single, so callers cannot tell it from one monitor.
  if (beamora::os::ReadDisplayPlacements(&monitors) != beamora::os::X11Status::kOk || monitors.size() <= 1)
    return Single;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    for (std::size_t j = i + 1; j < monitors.size(); ++j) {
      // One pair with the same top-left corner is enough, whatever the sizes: origins (0,0),
      // (1920,0) and (0,0) count as Clone.
      if (monitors[i].x == monitors[j].x && monitors[i].y == monitors[j].y) return Clone;
    }
  }
  return Extend;
}

bool VirtualDisplayImpl::SetDisplayLayoutMode(DisplayLayoutMode mode) {
  if (mode != Clone && mode != Extend) {
    m_logger->Warn("SetDisplayLayoutMode({}) failed, only support Clone or Extend.", static_cast<int>(mode));
    return false;
  }
  // Only Clone is skipped when already set; Extend always lays the row out again.
  if (mode == Clone && GetDisplayLayoutMode() == Clone) {
    m_logger->Info("SetDisplayLayoutMode(Clone) ignore, mode same here now.");
    return true;
  }
  std::vector<DisplayPlacement> monitors;
  // Read again here because GetDisplayLayoutMode hides a failed read behind Single.
  if (beamora::os::ReadDisplayPlacements(&monitors) != beamora::os::X11Status::kOk) {
    m_logger->Warn("SetDisplayLayoutMode({}) failed: RRGetMonitors", static_cast<int>(mode));
    return false;
  }
  // With fewer than two monitors there is nothing to arrange, and the list is applied as read.
  if (monitors.size() > 1) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const DisplayPlacement& m) { return m.primary; });
    // With no monitor flagged as primary, the first one leads.
    if (primary == monitors.end()) primary = monitors.begin();
    const DisplayPlacement main = *primary;
    if (mode == Clone) {
      for (auto& m : monitors) {
        m.x = main.x;
        m.y = main.y;
        // Automatic monitors are moved to the primary's corner but keep their own size.
        if (!m.automatic) {
          m.width = main.width;
          m.height = main.height;
        }
      }
    } else {
      // The primary first, the others in the server's order.
      std::stable_partition(monitors.begin(), monitors.end(), [](const DisplayPlacement& m) { return m.primary; });
      // Each monitor starts where the one before it ends: widths 1920, 1280 and 1024 give x 0,
      // 1920 and 3200, all with their tops at 0.
      int x = 0;
      for (auto& m : monitors) {
        m.x = x;
        m.y = 0;
        x += m.width;
      }
    }
  }
  std::string failed;
  if (!beamora::os::ApplyDisplayPlacements(monitors, &failed)) {
    m_logger->Warn("SetDisplayLayoutMode({}) failed: {}", static_cast<int>(mode), failed);
    return false;
  }
  return true;
}

}  // namespace marl::virtual_display
