#pragma once

#include <optional>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// Frame-rate limits a source announces to its sinks.
struct RTCKIT_EXPORT VideoTrackSourceConstraints {
  std::optional<double> min_fps;
  std::optional<double> max_fps;
};

}  // namespace webrtc

namespace rtc {

// Receives frames from a source, on the source's delivery thread.
template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;

  virtual void OnFrame(const VideoFrameT& frame) = 0;
  // A frame was dropped before it reached OnFrame.
  virtual void OnDiscardedFrame() {}
  virtual void OnConstraintsChanged(const webrtc::VideoTrackSourceConstraints& /*constraints*/) {}
};

}  // namespace rtc
