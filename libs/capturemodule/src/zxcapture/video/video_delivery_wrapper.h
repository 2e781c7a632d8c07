#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// Fan-out of one source's frames and cursor images to its delivery sinks, and
// of its capture failures to the event sink. Deliveries come from capture
// threads, connects and event-sink changes from the source thread. The sink
// list lock is held for the whole fan-out: sinks must not connect or
// disconnect from inside a delivery.
class VideoDeliveryWrapper {
 public:
  explicit VideoDeliveryWrapper(std::string name);
  VideoDeliveryWrapper(const VideoDeliveryWrapper&) = delete;
  VideoDeliveryWrapper& operator=(const VideoDeliveryWrapper&) = delete;

  // -1 for null; connecting twice keeps one entry.
  int ConnectSink(IVideoFrameDeliverySink* sink);
  // -1 for null; an unknown sink is fine.
  int DisconnectSink(IVideoFrameDeliverySink* sink);
  void DeliverFrame(const VideoDeliveryFrame& frame);
  void DeliverCursor(const CursorDeliveryInfo& cursor);
  // Calls OnCaptureFailed for major reasons only; no event sink: log only.
  void ReportCaptureFailed(int32_t reason);

  void SetEventSink(IVideoCaptureSourceEventSink* sink) { eventSink_.store(sink); }
  void ClearEventSink() { eventSink_.store(nullptr); }
  IVideoCaptureSourceEventSink* eventSink() const { return eventSink_.load(); }
  void ResetFrameCount() { frameCount_.store(0); }
  uint64_t FrameCount() const { return frameCount_.load(); }
  size_t SinkCount();
  const std::string& name() const { return name_; }

  // Maps a failure reason to {callback reason, major}.
  struct FailureClass {
    int32_t callbackReason;
    bool major;
  };
  static FailureClass ClassifyFailure(int32_t reason);

 private:
  const std::string name_;
  std::atomic<uint64_t> frameCount_{0};
  webrtc::Mutex lock_;
  std::vector<IVideoFrameDeliverySink*> sinks_;
  std::atomic<IVideoCaptureSourceEventSink*> eventSink_{nullptr};
};

}  // namespace zrtc::zxcapture
