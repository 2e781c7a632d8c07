/*
 * Defines the client API of the capture module: one row per operation, plus the adding and
 * removing of observers. The rows expand through the shared MARL_API_METHOD frame and name the
 * logic executor. AddObserver reaches the module through WithModule and connects the observer to
 * its signals, while RemoveObserver works from the observer and the tag alone, without the module.
 */
#include "marl/capture/capture_api.h"

#include "marl/detail/observer_registration.h"
#include "marl/video/api/module_api_frame.h"

#define MARL_CAPTURE_ASYNC(Name, Params, ...)                                                                  \
  MARL_API_METHOD(video::detail::ModuleApiHooks(), CaptureApi, capture, video::detail::kCaptureTag, Capture, \
                  kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::capture {

// The one name gives the signal, the observer's method and the connection's label: onCaptureFrame
// is labelled "CaptureObserver.onCaptureFrame". Signal and method must therefore be named alike.
#define MARL_CAPTURE_OBSERVE_SYNC(member) \
  registration.Sync(signals.member, &CaptureObserver::member, "CaptureObserver." #member)

void CaptureSignalsRegister_AddObserver(CaptureSignals& signals, const std::weak_ptr<CaptureObserver>& observer) {
  marl::detail::ObserverRegistration<CaptureObserver> registration(observer, video::detail::kCaptureTag);
  if (!registration) return;
  // The timeout is the one signal registered through Async; the other five go through Sync, so
  // moving a signal between the groups changes how its handler is called.
  registration.Async(signals.onKeepAliveTimeOut, &CaptureObserver::onKeepAliveTimeOut,
                     "CaptureObserver.onKeepAliveTimeOut");
  MARL_CAPTURE_OBSERVE_SYNC(onCaptureFrame);
  MARL_CAPTURE_OBSERVE_SYNC(onCapturePause);
  MARL_CAPTURE_OBSERVE_SYNC(onCaptureResume);
  MARL_CAPTURE_OBSERVE_SYNC(onCaptureFailed);
  MARL_CAPTURE_OBSERVE_SYNC(onCaptureMagFailed);
}

#undef MARL_CAPTURE_OBSERVE_SYNC

void CaptureSignalsRegister_RemoveObserver(const std::weak_ptr<CaptureObserver>& observer) {
  // The tag is the one the registration was made with; keep the two the same.
  marl::detail::RemoveObserver(observer, video::detail::kCaptureTag, "CaptureApi::RemoveObserver");
}

void CaptureApi::AddObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept {
  client_api::WithModule<Capture>(video::detail::kCaptureTag, "CaptureApi::AddObserver", [&](Capture& capture) {
    CaptureSignalsRegister_AddObserver(capture.GetSignals(), observer);
  });
}

void CaptureApi::RemoveObserver(const std::weak_ptr<CaptureObserver>& observer) noexcept {
  CaptureSignalsRegister_RemoveObserver(observer);
}

MARL_CAPTURE_ASYNC(OpenWindows, (const marl::video::ShareWindow& window), window)
MARL_CAPTURE_ASYNC(CloseWindows, ())
MARL_CAPTURE_ASYNC(ConnectMainProcess, (int processId), processId)
MARL_CAPTURE_ASYNC(SetEnableCursorSplit, (bool enable), enable)
MARL_CAPTURE_ASYNC(SetIncludeWindows, (const std::vector<long long>& windows), windows)
MARL_CAPTURE_ASYNC(SetNotNecessaryWindows, (const std::vector<long long>& windows), windows)
MARL_CAPTURE_ASYNC(SetNotFilterProcess, (const std::vector<long long>& processes), processes)
MARL_CAPTURE_ASYNC(SetFilterProcess, (const std::vector<long long>& processes), processes)
MARL_CAPTURE_ASYNC(StartAgentProcess, ())
MARL_CAPTURE_ASYNC(ReleaseAgentProcess, ())
MARL_CAPTURE_ASYNC(SetYuv444Enable, (bool enable), enable)
MARL_CAPTURE_ASYNC(UpdateCaptureFrameRate, (int frameRate), frameRate)
MARL_CAPTURE_ASYNC(ReleaseFrame, (long long frameId), frameId)

}  // namespace marl::capture
