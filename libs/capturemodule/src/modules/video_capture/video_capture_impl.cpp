/*
 * Takes raw camera pictures, checks their length or JPEG markers, converts them to an even-sized
 * I420 buffer and passes the result to the registered sink. IncomingFrame holds apiLock_ from the
 * checks through the sink call, and the setters take the same lock, so a rotation or sink change
 * applies between pictures. The sink must therefore not call back into methods that take this
 * lock.
 */
#include "modules/video_capture/video_capture_impl.h"

#include <cstdlib>

#include <libyuv/convert.h>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"

namespace webrtc::videocapturemodule {

// Searches backwards, so a marker followed by padding is still found. For FF D8 FF D9 00 the
// search starts at index 3, sees D9, steps to index 2 and finds FF D9. Indexes 0 and 1 are not
// tried as a marker start; a JPEG has its start marker there.
bool HasJpegEndMarker(const uint8_t* data, size_t length) {
  if (length < 2) {
    return false;
  }
  int64_t i = static_cast<int64_t>(length) - 2;
  while (i > 1) {
    if (data[i] == 0xD9) {
      // This D9 may be the second half of a marker, so the byte just before it is examined next.
      --i;
    } else if (data[i] == 0xFF && data[i + 1] == 0xD9) {
      return true;
    } else {
      // The byte at i is not D9, so no marker can start at i - 1 and that position is skipped.
      i -= 2;
    }
  }
  return false;
}

VideoCaptureImpl::VideoCaptureImpl() = default;

VideoCaptureImpl::~VideoCaptureImpl() {
  MutexLock lock(&apiLock_);
  dataCallback_ = nullptr;
}

void VideoCaptureImpl::RegisterCallback(rtc::VideoSinkInterface<VideoFrame>* sink) {
  MutexLock lock(&apiLock_);
  dataCallback_ = sink;
}

void VideoCaptureImpl::DeregisterCallback() {
  MutexLock lock(&apiLock_);
  dataCallback_ = nullptr;
}

// The base class has no camera to drive; a derived class overrides these three.
int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability&) { return -1; }
int32_t VideoCaptureImpl::StopCapture() { return -1; }
int32_t VideoCaptureImpl::GetCaptureCapability(VideoCaptureCapability&) { return -1; }

int32_t VideoCaptureImpl::SetCaptureRotation(VideoRotation rotation) {
  MutexLock lock(&apiLock_);
  rotateFrame_ = rotation;
  return 0;
}

bool VideoCaptureImpl::SetApplyRotation(bool enable) {
  MutexLock lock(&apiLock_);
  applyRotation_ = enable;
  return true;
}

bool VideoCaptureImpl::GetApplyRotation() {
  MutexLock lock(&apiLock_);
  return applyRotation_;
}

int32_t VideoCaptureImpl::IncomingFrame(const uint8_t* data, size_t length, int width, int height, VideoType type,
                                        bool compressed, uint32_t fourCharCode) {
  MutexLock lock(&apiLock_);
  // Counts dropped pictures too, giving one log line per 30 calls.
  frameCounter_ = (frameCounter_ + 1) % 30;
  if (frameCounter_ == 0) {
    RTC_LOG(LS_INFO) << "Video Capture Incoming Frame, VideoType=" << static_cast<int32_t>(type)
                     << " Four Char Code=" << fourCharCode << " Width=" << width << " Height=" << height
                     << " DataLen=" << length;
  }
  // A negative height passes: libyuv takes it as a vertically flipped picture. Sizes below use the
  // absolute value, while the conversion receives the signed one.
  if (type == VideoType::kUnknown || data == nullptr || width <= 0 || height == 0) {
    return -1;
  }
  const int absHeight = std::abs(height);
  if (type != VideoType::kMJPEG && !compressed) {
    if (CalcBufferSize(type, width, absHeight) != static_cast<int64_t>(length)) {
      RTC_LOG(LS_ERROR) << "Wrong incoming frame length.";
      return -1;
    }
  } else {
    if (length < 2 || data[0] != 0xFF || data[1] != 0xD8) {
      RTC_LOG(LS_ERROR) << "MJPEG Video Frame Validate Failed, Len=" << length;
      return -1;
    }
    if (!HasJpegEndMarker(data, length)) {
      // The last two bytes are overwritten rather than extended, so the length stays the same. The
      // copy is a member, which keeps data valid through the conversion.
      repairedJpeg_.assign(data, data + length);
      repairedJpeg_[length - 2] = 0xFF;
      repairedJpeg_[length - 1] = 0xD9;
      data = repairedJpeg_.data();
    }
  }

  // I420 halves both chroma dimensions, so odd sizes are cropped to even ones: 641x481 becomes
  // 640x480, skipping one column and one row. With an applied quarter turn the target is then
  // 480x640.
  const int evenWidth = width & ~1;
  const int evenHeight = absHeight & ~1;
  const bool swap = applyRotation_ && (rotateFrame_ == kVideoRotation_90 || rotateFrame_ == kVideoRotation_270);
  const int targetWidth = swap ? evenHeight : evenWidth;
  const int targetHeight = swap ? evenWidth : evenHeight;
  // Rotation is either applied to the pixels or passed on as frame metadata, not both; otherwise a
  // renderer would turn the picture twice.
  const VideoRotation frameRotation = applyRotation_ ? kVideoRotation_0 : rotateFrame_;
  // frame_ refers to buffer_, so the two are replaced together. While the size is unchanged, the
  // next picture overwrites the same pixels.
  if (!buffer_ || buffer_->width() != targetWidth || buffer_->height() != targetHeight) {
    buffer_ = I420Buffer::Create(targetWidth, targetHeight, targetWidth, targetWidth / 2, targetWidth / 2);
    frame_ = VideoFrame(buffer_, frameRotation, rtc::TimeMillis() * rtc::kNumMicrosecsPerMillisec);
  }
  libyuv::RotationMode rotation = libyuv::kRotate0;
  if (applyRotation_) {
    switch (rotateFrame_) {
      case kVideoRotation_90:
        rotation = libyuv::kRotate90;
        break;
      case kVideoRotation_180:
        rotation = libyuv::kRotate180;
        break;
      case kVideoRotation_270:
        rotation = libyuv::kRotate270;
        break;
      default:
        break;
    }
  }
  // The crop is given in the source's orientation; the rotation turns it
  // into the (possibly swapped) target size.
  const int result = libyuv::ConvertToI420(
      data, length, buffer_->MutableDataY(), buffer_->StrideY(), buffer_->MutableDataU(), buffer_->StrideU(),
      buffer_->MutableDataV(), buffer_->StrideV(), width % 2, absHeight % 2, width, height, evenWidth, evenHeight,
      rotation, ConvertVideoType(type));
  if (result != 0) {
    RTC_LOG(LS_WARNING) << "Failed to convert capture frame from type " << static_cast<int32_t>(type)
                        << "to I420.";
    return -1;
  }
  // Stamped after conversion with the local clock, at millisecond resolution expressed in
  // microseconds.
  frame_.set_timestamp_us(rtc::TimeMillis() * rtc::kNumMicrosecsPerMillisec);
  frame_.set_rotation(frameRotation);
  frame_.set_ntp_time_ms(0);
  if (dataCallback_ != nullptr) {
    dataCallback_->OnFrame(frame_);
  }
  return 0;
}

}  // namespace webrtc::videocapturemodule
