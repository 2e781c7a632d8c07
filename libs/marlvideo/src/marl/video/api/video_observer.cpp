#include <memory>

#include "api_call.h"
#include "marl/detail/observer_registration.h"
#include "marl/video/video_api.h"

namespace marl::video {

// Each member in block order, connected in its delivery kind under the name
// "<Interface>.<member>": direct on the raising thread, asynchronous on the
// callback executor, synchronous with the raiser waiting (a gone observer of a
// synchronous event with a result answers its default without a log line).
#define MARL_VIDEO_OBSERVE(Kind, Interface, member) \
  registration.Kind(signals.member, &Interface::member, #Interface "." #member)

void VideoSignalsRegister_AddObserver(VideoSignals& signals, const std::weak_ptr<VideoObserver>& observer) {
  marl::detail::ObserverRegistration<VideoObserver> registration(observer, detail::kApiTag);
  if (!registration) return;
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onLocalVideoFrame);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onLocalVideoFrame2);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onLocalPreviewFrame);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onLocalPreviewFrame2);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onVideoFrame);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onReleaseVideoFrame);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onVideoCursorFrame);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onVideoFrameLayout);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoEvent);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionStarted);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionStopped);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionJoined);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionLeaved);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionRecovering);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSessionBroken);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSubscribeEnable);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoScreenInfo);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoEnhanceCacheInitFinish);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSfuCpuStatus);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareSmoothConfigChanged);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onVideoCursorChanged);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoCursorHideState);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareCursorHideState);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onUpdateCaptureFrameRate);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareModeConfigChanged);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onSubscribeRequest);
  MARL_VIDEO_OBSERVE(SyncByResult, VideoObserver, onGetVideoFrameData);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onCameraCaptureFailed);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareCaptureFailed);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareCapturePause);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onShareCaptureResume);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onImageCaptureFailed);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoScreenInfo2);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onFrameIncoming);
  MARL_VIDEO_OBSERVE(SyncByResult, VideoObserver, onGetVideoFrameData2);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onCursorInfoIncoming);
  MARL_VIDEO_OBSERVE(Direct, VideoObserver, onVideoCursorChanged2);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onCursorHideStateChanged);
  MARL_VIDEO_OBSERVE(Async, VideoObserver, onVideoHandleInfo);
}

void RenderSignalsRegister_AddObserver(RenderSignals& signals, const std::weak_ptr<RenderObserver>& observer) {
  marl::detail::ObserverRegistration<RenderObserver> registration(observer, detail::kApiTag);
  if (!registration) return;
  MARL_VIDEO_OBSERVE(Direct, RenderObserver, onGetVideoFrameData);
}

void DataSignalsRegister_AddObserver(DataSignals& signals, const std::weak_ptr<DataObserver>& observer) {
  marl::detail::ObserverRegistration<DataObserver> registration(observer, detail::kApiTag);
  if (!registration) return;
  MARL_VIDEO_OBSERVE(SyncByResult, DataObserver, onRecvData);
  MARL_VIDEO_OBSERVE(SyncByResult, DataObserver, onRecvSignal);
  MARL_VIDEO_OBSERVE(SyncByResult, DataObserver, getVideoStatsFromOb);
}

#undef MARL_VIDEO_OBSERVE

}  // namespace marl::video
