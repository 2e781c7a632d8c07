#include "marl/virtual_display/virtual_display_api.h"

#include "api_frame.h"

#define MARL_VD_ASYNC(Name, Params, ...)                                                                      \
  MARL_CAST_METHOD(VirtualDisplayApi, virtual_display, cast::detail::kVirtualDisplayTag, VirtualDisplay, Name, \
                   Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_VD_WAIT(Name, Params, ...)                                                                       \
  MARL_CAST_SYNC(marl::virtual_display, marl::cast::detail::kVirtualDisplayTag,                              \
                 marl::virtual_display::VirtualDisplayApi, marl::virtual_display::VirtualDisplay, kLimited, Name, \
                 Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::virtual_display {

MARL_VD_ASYNC(StartTask, ())
MARL_VD_ASYNC(StopTask, ())
MARL_VD_ASYNC(GetVirtualDisplayEnable, ())
MARL_VD_ASYNC(SetVirtualDisplayEnable, (bool enable), enable)
MARL_VD_ASYNC(GetVirtualDisplayDriverInstalled, ())
MARL_VD_ASYNC(SetVirtualDisplayDriverInstall, ())
MARL_VD_ASYNC(GetVirtualDisplayMonitorHandle, ())
MARL_VD_ASYNC(GetVirtualDisplayHardwareCursorSupport, ())
MARL_VD_ASYNC(GetVirtualDisplayDriverNeedUpdate, ())
MARL_VD_ASYNC(VirtualDisplayPlugOut, ())
MARL_VD_ASYNC(IsSupportVirtualDisplay, ())
MARL_VD_ASYNC(GetDisplayLayoutMode, ())
MARL_VD_ASYNC(SetDisplayLayoutMode, (DisplayLayoutMode mode), mode)

void VirtualDisplaySignalsRegister_AddObserver(VirtualDisplaySignals& signals,
                                               const std::weak_ptr<VirtualDisplayEventObserver>& observer) {
  marl::detail::ObserverRegistration<VirtualDisplayEventObserver> registration(observer,
                                                                               cast::detail::kVirtualDisplayTag);
  if (!registration) return;
  registration.Async(signals.onDriverInstallState, &VirtualDisplayEventObserver::onDriverInstallState,
                     "VirtualDisplayEventObserver.onDriverInstallState");
  registration.Async(signals.onDriverNeedReboot, &VirtualDisplayEventObserver::onDriverNeedReboot,
                     "VirtualDisplayEventObserver.onDriverNeedReboot");
}

void VirtualDisplayApi::AddVirtualDisplayEventObserver(
    const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept {
  cast::detail::WithSignals<VirtualDisplay>(
      cast::detail::kVirtualDisplayTag, "VirtualDisplayApi::AddVirtualDisplayEventObserver",
      [&](VirtualDisplaySignals& signals) { VirtualDisplaySignalsRegister_AddObserver(signals, observer); });
}

void VirtualDisplayApi::RemoveVirtualDisplayEventObserver(
    const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, cast::detail::kVirtualDisplayTag,
                               "VirtualDisplayApi::RemoveVirtualDisplayEventObserver");
}

void AddVirtualDisplayEventObserver(const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept {
  VirtualDisplayApi::AddVirtualDisplayEventObserver(observer);
}

void RemoveVirtualDisplayEventObserver(const std::weak_ptr<VirtualDisplayEventObserver>& observer) noexcept {
  VirtualDisplayApi::RemoveVirtualDisplayEventObserver(observer);
}

}  // namespace marl::virtual_display

MARL_VD_WAIT(StartTask, ())
MARL_VD_WAIT(StopTask, ())
MARL_VD_WAIT(GetVirtualDisplayEnable, ())
MARL_VD_WAIT(SetVirtualDisplayEnable, (bool enable), enable)
MARL_VD_WAIT(GetVirtualDisplayDriverInstalled, ())
MARL_VD_WAIT(SetVirtualDisplayDriverInstall, ())
MARL_VD_WAIT(GetVirtualDisplayMonitorHandle, ())
MARL_VD_WAIT(GetVirtualDisplayHardwareCursorSupport, ())
MARL_VD_WAIT(GetVirtualDisplayDriverNeedUpdate, ())
MARL_VD_WAIT(VirtualDisplayPlugOut, ())
MARL_VD_WAIT(IsSupportVirtualDisplay, ())
MARL_VD_WAIT(GetDisplayLayoutMode, ())
MARL_VD_WAIT(SetDisplayLayoutMode, (DisplayLayoutMode mode), mode)
