/*
 * Offers three capture operations as blocking free functions on top of CaptureApi, and passes
 * observers straight on to it.
 */
#include "marl/capture/capture_sync_api.h"

#include "marl/video/api/module_api_frame.h"

// The wait kind is fixed to kLimited, so a caller waits no longer than the bound in the module
// hooks, 5 s unless a test shortened it.
#define MARL_CAPTURE_WAIT(Name, Params, ...)                                                                      \
  MARL_API_SYNC(marl::video::detail::ModuleApiHooks(), marl::capture, marl::video::detail::kCaptureTag,          \
                marl::capture::CaptureApi, marl::capture::Capture, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

void marl::capture::AddObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept {
  CaptureApi::AddObserver(observer);
}
void marl::capture::RemoveObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept {
  CaptureApi::RemoveObserver(observer);
}

MARL_CAPTURE_WAIT(OpenWindows, (const marl::video::ShareWindow& windows), windows)
MARL_CAPTURE_WAIT(CloseWindows, ())
MARL_CAPTURE_WAIT(ConnectMainProcess, (int pid), pid)
