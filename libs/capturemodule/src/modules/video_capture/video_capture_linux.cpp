/*
 * Drives one camera through the camera layer and feeds its samples to the frame intake of the base
 * class. Create takes back the parked module if it still stands for the same device, or opens the
 * camera anew. StartCapture picks the closest device mode, configures the stream and starts it;
 * samples then arrive in OnSample, which settles their length and forwards them to IncomingFrame.
 * The one-slot cache that holds a parked module is implemented here as well.
 */
#include "modules/video_capture/video_capture_linux.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "modules/video_capture/device_info_linux.h"
#include "modules/video_capture/video_capture_factory.h"
#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/ref_counted_object.h"

namespace webrtc::videocapturemodule {

namespace {

constexpr size_t kMaxUniqueIdBytes = 1024;

// The device format for a capability the best-match rule picked, or null.
const beamora::os::CameraFormat* FindMatchedFormat(const beamora::os::CameraDeviceInfo& device,
                                                   const VideoCaptureCapability& matched) {
  // Searches by value because the matched position counts converted capabilities, not device
  // formats. Both sides come from ConvertFormat, so their truncated frame rates agree. Among
  // formats with equal fields the first one wins.
  for (const beamora::os::CameraFormat& f : device.formats) {
    VideoCaptureCapability cap;
    if (DeviceInfoLinux::ConvertFormat(f, cap) != 0) {
      continue;
    }
    if (cap.width == matched.width && cap.height == matched.height && cap.maxFPS == matched.maxFPS &&
        cap.videoType == matched.videoType && cap.interlaced == matched.interlaced) {
      RTC_LOG(LS_INFO) << "Camera Device Info, Get Best Matched Capability, VideoType="
                       << static_cast<int32_t>(cap.videoType) << " FourCharCode=" << f.fourcc
                       << " Width=" << cap.width << " Height=" << cap.height << " MaxFrameRate=" << cap.maxFPS;
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

// Picks the range maximum closest to the request: with maxima 15, 30 and 60 and a request of 24,
// the distances are 9, 6 and 36, so 30 is chosen. A tie keeps the earlier range, and an empty list
// gives 0. The distance uses the whole part of the rate, but the returned value keeps its
// fraction.
double ChooseCameraFrameRate(const beamora::os::CameraFormat& format, int32_t requested) {
  double chosen = 0;
  int64_t best = -1;
  for (const beamora::os::CameraFrameRateRange& r : format.frame_rates) {
    const int64_t diff = std::llabs(static_cast<int64_t>(r.max_fps) - requested);
    if (best < 0 || diff < best) {
      best = diff;
      chosen = r.max_fps;
    }
  }
  return chosen;
}

VideoCaptureLinux::VideoCaptureLinux() {
  // Reported by GetCaptureCapability until the first StartCapture replaces it.
  currentCapability_.width = 1280;
  currentCapability_.height = 720;
  currentCapability_.maxFPS = 30;
}

VideoCaptureLinux::~VideoCaptureLinux() {
  // The stream's callback holds a raw pointer to this object, so the stream is stopped and
  // released while the members used by OnSample still exist.
  if (captureStarted_) {
    StopStream();
  }
  captureStarted_ = false;
  stream_.reset();
}

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureLinux::Create(const char* deviceUniqueIdUTF8) {
  const std::string id = deviceUniqueIdUTF8 == nullptr ? std::string() : std::string(deviceUniqueIdUTF8);
  const std::string prefix = "Video Capture, Create UniqueId=" + id;
  if (id.empty()) {
    RTC_LOG(LS_INFO) << "Video Capture, Create UniqueId Is Empty";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << prefix;
  // Take empties the cache whether or not the module fits. A module that does not fit loses this
  // reference at the end of the block, before the camera is opened below; if that was the last
  // one, its stream is closed first.
  if (rtc::scoped_refptr<VideoCaptureModule> cached = VideoCaptureCache::Instance().Take()) {
    RTC_LOG(LS_INFO) << prefix << ", Get Video Capture Module From Cache";
    // The cast is unchecked, so the cache must hold nothing but VideoCaptureLinux modules.
    auto* parked = static_cast<VideoCaptureLinux*>(cached.get());
    if (parked->stream_ == nullptr) {
      RTC_LOG(LS_INFO) << prefix << ", Cache UniqueId=Null" << ", Name Not Equal";
    } else if (parked->stream_->unique_id() != id) {
      RTC_LOG(LS_INFO) << prefix << ", Cache UniqueId=" << parked->stream_->unique_id() << ", Name Not Equal";
    } else {
      RTC_LOG(LS_INFO) << prefix << ", Name Equal";
      // An equal id is not enough, since another device may have appeared under it. The identity
      // taken when the stream was opened must also match the current one; an absent camera yields
      // no identity and fails the test.
      const std::optional<beamora::os::CameraIdentity> now = beamora::os::CurrentCameraIdentity(id);
      if (now && *now == parked->stream_->identity()) {
        RTC_LOG(LS_INFO) << prefix << ", Return Video Capture Module From Cache";
        return cached;
      }
      RTC_LOG(LS_INFO) << prefix << ", Device Not Equal";
    }
  }
  RTC_LOG(LS_INFO) << prefix << ", New Module";
  // Ids of up to 1023 bytes pass, the same limit at which DeviceInfoLinux clips its ids, so an
  // accepted id can be found there unshortened.
  if (id.size() >= kMaxUniqueIdBytes) {
    RTC_LOG(LS_INFO) << "Video Capture, Create Failed UniqueId=" << id << " Len=" << id.size();
    return nullptr;
  }
  rtc::scoped_refptr<rtc::RefCountedObject<VideoCaptureLinux>> module(new rtc::RefCountedObject<VideoCaptureLinux>());
  module->uniqueId_ = id;
  int error = 0;
  module->stream_ = beamora::os::OpenCamera(id, &error);
  if (!module->stream_) {
    RTC_LOG(LS_INFO) << prefix << " Set Capture Device Failed, Error=" << error;
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "Video Capture, Create Succeeded, UniqueId=" << id;
  return module;
}

bool VideoCaptureLinux::SetCaptureWithCapability(const VideoCaptureCapability& capability) {
  if (!stream_) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture With Capability Failed, Capture Session Null";
    return false;
  }
  if (capability.maxFPS < 0 || capability.maxFPS > 60) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture With Capability Failed, Capability Max FPS="
                     << capability.maxFPS;
    return false;
  }
  // The comparison is with the last requested capability, not the matched mode, and it ignores
  // fourCharCode. A restart with the same request thus skips enumeration and configuration.
  if (capability == appliedCapability_) {
    RTC_LOG(LS_INFO) << "Capture Device, Set Capture With Capability Succeeded, Capability equal";
    return true;
  }
  // Recorded before the work is done, so each failure below has to reset it; otherwise a retry
  // would be taken for an already applied mode.
  appliedCapability_ = capability;
  DeviceInfoLinux info;
  VideoCaptureCapability matched;
  if (info.GetBestMatchedCapability(uniqueId_.c_str(), capability, matched) < 0) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture With Capability Failed, Get Best Matched Format Null";
    appliedCapability_ = VideoCaptureCapability();
    return false;
  }
  // This is a second lookup after the one in info, so the camera or the mode may be gone by now.
  // The format pointer refers into device, which must stay alive until Configure has returned.
  const std::optional<beamora::os::CameraDeviceInfo> device = beamora::os::FindCamera(uniqueId_);
  const beamora::os::CameraFormat* format = device ? FindMatchedFormat(*device, matched) : nullptr;
  if (format == nullptr) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture With Capability Failed, Get Best Matched Format Null";
    appliedCapability_ = VideoCaptureCapability();
    return false;
  }
  const int result =
      stream_->Configure(format->fourcc, format->width, format->height, ChooseCameraFrameRate(*format, capability.maxFPS));
  if (result != 0) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture With Capability Failed, Configure Error=" << result;
    appliedCapability_ = VideoCaptureCapability();
    return false;
  }
  RTC_LOG(LS_INFO) << "Capture Device, Set Capture With Capability Succeeded";
  return true;
}

bool VideoCaptureLinux::StartStream() {
  if (streamStarted_) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture Succeeded, Had Start";
    return true;
  }
  if (!stream_) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture Failed, Capture Session Null";
    return false;
  }
  // Reset before Start because samples may arrive on the capture thread as soon as the stream
  // runs.
  captureOutCount_ = 0;
  const int result = stream_->Start([this](const beamora::os::CameraSample& sample) { OnSample(sample); });
  if (result != 0) {
    RTC_LOG(LS_INFO) << "Capture Device, Start Capture Failed, Error=" << result;
    return false;
  }
  // Set after a successful start, so a failed attempt can be repeated.
  streamStarted_ = true;
  RTC_LOG(LS_INFO) << "Capture Device, Real Start Capture";
  return true;
}

// Returns false when no stream is running, which makes a repeated StopCapture answer -1.
bool VideoCaptureLinux::StopStream() {
  if (!streamStarted_ || !stream_) {
    return false;
  }
  streamStarted_ = false;
  stream_->Stop();
  RTC_LOG(LS_INFO) << "Capture Device, Real Stop Capture";
  return true;
}

int32_t VideoCaptureLinux::StartCapture(const VideoCaptureCapability& capability) {
  currentCapability_ = capability;
  // The mode is configured while the stream is stopped. If it is already running, the mode stays
  // as it is and StartStream reports success.
  if (!streamStarted_ && !SetCaptureWithCapability(capability)) {
    RTC_LOG(LS_INFO) << "Video Capture, Set Capture Capability Failed";
    return -1;
  }
  if (!StartStream()) {
    RTC_LOG(LS_INFO) << "Video Capture, Real Start Capture Failed";
    return -1;
  }
  captureStarted_ = true;
  RTC_LOG(LS_INFO) << "Video Capture, Start Capture Succeeded";
  return 0;
}

int32_t VideoCaptureLinux::StopCapture() {
  RTC_LOG(LS_INFO) << "Video Capture, Stop Capture";
  captureStarted_ = false;
  return StopStream() ? 0 : -1;
}

int32_t VideoCaptureLinux::GetCaptureCapability(VideoCaptureCapability& capability) {
  capability = currentCapability_;
  return 0;
}

void VideoCaptureLinux::OnSample(const beamora::os::CameraSample& sample) {
  // The count runs up to 16777214 and then restarts at 0. The log line appears for samples 1, 31,
  // 61 and so on.
  captureOutCount_ = captureOutCount_ + 1 > 16777214 ? 0 : captureOutCount_ + 1;
  if (captureOutCount_ % 30 == 1) {
    RTC_LOG(LS_INFO) << "Capture Device, Capture Out, All Count=" << captureOutCount_
                     << " Error-Count=" << captureErrorCount_;
  }
  const VideoType type = sample.pixel_format;
  const bool compressed = type == VideoType::kMJPEG;
  // MJPEG samples take their length from the bytes the driver filled in.
  const size_t length = compressed ? sample.bytes_used : static_cast<size_t>(std::max<int64_t>(
                                                              CalcBufferSize(type, sample.width, sample.height), 0));
  // A raw sample may carry extra bytes: a 640x480 YUY2 picture needs 614400, and anything beyond
  // that is cut off so that the exact length check in IncomingFrame passes. Fewer bytes drop the
  // sample. An unknown format has length 0, passes here and is rejected by IncomingFrame.
  if (!compressed && length > sample.bytes_used) {
    RTC_LOG(LS_ERROR) << "Wrong incoming frame length.";
    return;
  }
  IncomingFrame(sample.data, length, sample.width, sample.height, type, compressed, sample.fourcc);
}

VideoCaptureCache& VideoCaptureCache::Instance() {
  // The static is a plain pointer, so no destructor runs at process exit and a parked module is
  // not torn down among other statics.
  static VideoCaptureCache* instance = new VideoCaptureCache();
  return *instance;
}

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureCache::Take() {
  MutexLock lock(&lock_);
  // Moving out leaves the slot null, so two callers cannot receive the same parked module.
  return std::move(module_);
}

void VideoCaptureCache::Put(rtc::scoped_refptr<VideoCaptureModule> module) {
  // Declared outside the inner block so that it outlives the lock. Putting a null module simply
  // empties the slot.
  rtc::scoped_refptr<VideoCaptureModule> previous;
  {
    MutexLock lock(&lock_);
    previous = std::move(module_);
    module_ = std::move(module);
  }
  // The released module stops and closes its camera outside the lock.
}

rtc::scoped_refptr<VideoCaptureModule> CreateVideoCaptureModule(const char* uniqueId) {
  return VideoCaptureLinux::Create(uniqueId);
}

}  // namespace webrtc::videocapturemodule
