#pragma once

#include <cstdint>

#include "rtckit/api/scoped_refptr.h"
#include "rtckit/api/video/video_frame_buffer.h"
#include "rtckit/api/video/video_rotation.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// One video frame: a shared pixel buffer plus timing and rotation. Copies
// share the buffer.
class RTCKIT_EXPORT VideoFrame {
 public:
  VideoFrame() = default;
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
             int64_t timestamp_us)
      : video_frame_buffer_(buffer), rotation_(rotation), timestamp_us_(timestamp_us) {}

  int width() const { return video_frame_buffer_ ? video_frame_buffer_->width() : 0; }
  int height() const { return video_frame_buffer_ ? video_frame_buffer_->height() : 0; }
  uint32_t size() const { return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height()); }

  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return video_frame_buffer_; }
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
    video_frame_buffer_ = buffer;
  }

  // Capture time on the monotonic clock (rtc::TimeMicros scale).
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  int64_t render_time_ms() const { return timestamp_us_ / 1000; }

  // Wall-clock (NTP) capture time in ms; 0 when unknown.
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }

  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

 private:
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  VideoRotation rotation_ = kVideoRotation_0;
  int64_t timestamp_us_ = 0;
  int64_t ntp_time_ms_ = 0;
  uint16_t id_ = 0;
};

}  // namespace webrtc
