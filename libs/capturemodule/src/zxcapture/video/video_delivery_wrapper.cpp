/*
 * Hands a source's frames and cursor images to the connected sinks on the calling thread, and
 * reduces capture failure codes to a yes or no on notifying the event sink. Sinks are raw pointers
 * guarded by lock_, while the event sink and the frame counter are atomics and need no lock.
 * Owners must disconnect a sink before destroying it.
 */
#include "zxcapture/video/video_delivery_wrapper.h"

#include <algorithm>
#include <cstdint>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/capture_result_codes.h"

namespace zrtc::zxcapture {

namespace {

constexpr uint64_t kFrameCountLimit = UINT64_MAX - 65535;  // 2^64 - 65536

uintptr_t PointerValue(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

VideoDeliveryWrapper::VideoDeliveryWrapper(std::string name) : name_(std::move(name)) {}

int VideoDeliveryWrapper::ConnectSink(IVideoFrameDeliverySink* sink) {
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper connect video engine's frame delivery " << PointerValue(sink);
  if (sink == nullptr) {
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper connect video engine's frame delivery Failed";
    return -1;
  }
  {
    webrtc::MutexLock guard(&lock_);
    // A second entry would give the sink each frame twice.
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
      sinks_.push_back(sink);
    }
  }
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper connect video engine's frame delivery Succeeded";
  return 0;
}

int VideoDeliveryWrapper::DisconnectSink(IVideoFrameDeliverySink* sink) {
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper disconnect video engine's frame delivery " << PointerValue(sink);
  if (sink == nullptr) {
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper disconnect video engine's frame delivery Failed";
    return -1;
  }
  {
    // Waits for a fan-out in progress, so once this returns no delivery is still running in the
    // sink.
    webrtc::MutexLock guard(&lock_);
    std::erase(sinks_, sink);
  }
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper disconnect video engine's frame delivery Succeeded";
  return 0;
}

size_t VideoDeliveryWrapper::SinkCount() {
  webrtc::MutexLock guard(&lock_);
  return sinks_.size();
}

void VideoDeliveryWrapper::DeliverFrame(const VideoDeliveryFrame& frame) {
  // fetch_add returns the old value, so the first frame after a reset is number 1.
  uint64_t n = frameCount_.fetch_add(1) + 1;
  // Restarts at 1 well before the counter could overflow; 0 stays reserved for no frames yet.
  if (n >= kFrameCountLimit) {
    frameCount_.store(1);
    n = 1;
  }
  // Logs frames 1, 31, 61 and so on, about one per second at 30 frames per second.
  const bool logged = n % 30 == 1;
  if (logged) {
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Delivery Frame, Width=" << frame.GetWidth()
                     << " Height=" << frame.GetHeight() << " Count=" << n;
  }
  size_t sinkCount = 0;
  {
    webrtc::MutexLock guard(&lock_);
    sinkCount = sinks_.size();
    for (IVideoFrameDeliverySink* sink : sinks_) {
      // The frame is lent for this call; a sink that keeps it needs a Clone. A slow sink delays
      // those after it and the capturing thread.
      sink->OnFrameIncoming(frame);
    }
  }
  if (logged) {
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Delivery Frame, Width=" << frame.GetWidth()
                     << " Height=" << frame.GetHeight() << " Count=" << n << " Sink Count=" << sinkCount;
  }
}

// Cursor images do not advance the frame count.
void VideoDeliveryWrapper::DeliverCursor(const CursorDeliveryInfo& cursor) {
  webrtc::MutexLock guard(&lock_);
  for (IVideoFrameDeliverySink* sink : sinks_) {
    sink->OnCursorInfoIncoming(cursor);
  }
}

VideoDeliveryWrapper::FailureClass VideoDeliveryWrapper::ClassifyFailure(int32_t reason) {
  switch (reason) {
    case result::kDisplayBoundsEmpty:
    case result::kDisplayNotConfigured:
    case result::kWindowStateFailed:
      return {result::kReportedDisplayFailure, false};
    case result::kWindowUnknown:
    case result::kTargetGone:
      return {result::kReportedWindowFailure, false};
    // A code not listed above counts as major, so a newly added reason reaches the event sink
    // unless it gets a case here.
    default:
      return {-1, true};
  }
}

void VideoDeliveryWrapper::ReportCaptureFailed(int32_t reason) {
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Delivery Capture Failed, Failed Reason=" << reason;
  // Read once, so a ClearEventSink between the check and the call cannot turn the pointer null.
  IVideoCaptureSourceEventSink* sink = eventSink_.load();
  if (sink == nullptr) {
    return;
  }
  const FailureClass c = ClassifyFailure(reason);
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Delivery Capture Failed, Failed Reason=" << reason
                   << ", Callback Reason=" << c.callbackReason;
  // The callback reason appears only in the log, as OnCaptureFailed takes no argument. After a
  // minor reason the source still ends its start, but without a callback.
  if (c.major) {
    sink->OnCaptureFailed();
  } else {
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Delivery Capture Failed, Not Major Error";
  }
}

}  // namespace zrtc::zxcapture
