/*
 * Loads a picture once per start and has a process thread pass it to the callback at a fixed
 * interval. Start, Stop and Uninit take the module off that thread before touching the request or
 * picture, which is why Process uses no lock. The process thread is borrowed from a cache at the
 * first successful load and kept across restarts until Uninit gives it back.
 */
#include "zxcapture/video/picture/picture_capturer_wrapper.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/picture/jpeg_file_reader.h"

namespace zrtc::zxcapture {

namespace {

const char kThreadName[] = "picture_capturer_timer";

}  // namespace

int LoadPicture(const VideoCaptureSourceInfo& info, PictureCapturerRaw& backend) {
  const VideoCaptureString& path = info.picture.path;
  if (path.length <= 0) {
    RTC_LOG(LS_WARNING) << "Picture Capturer Raw Start Failed For JPEG File Len <= 0";
    return -1;
  }
  // Cuts an overlong declared length to kMaxLength.
  const std::string text(path.data, static_cast<size_t>(std::min(path.length, VideoCaptureString::kMaxLength)));
  JpegFileReader reader;
  // A NUL inside the text would make a C file call open a shorter path than the one given, so such
  // paths are refused before Load is tried.
  if (text[0] == '\0' || text.find('\0') != std::string::npos || reader.Load(text) != 0) {
    char line[VideoCaptureString::kMaxLength + 128];
    std::snprintf(line, sizeof(line), "Picture Capturer Raw Start Failed For Load JPEG File Failed, Path len(%d): %s",
                  path.length, text.c_str());
    RTC_LOG(LS_WARNING) << line;
    return -1;
  }
  // Shares the buffer by reference, so it outlives the local reader.
  backend.image = reader.buffer();
  return 0;
}

PictureCapturerWrapper::PictureCapturerWrapper(PictureCapturerResultCallback* callback) : callback_(callback) {}

PictureCapturerWrapper::~PictureCapturerWrapper() { Uninit(); }

void PictureCapturerWrapper::UnregisterTimer() {
  if (timerRegistered_ && processThread_) {
    processThread_->DeRegisterModule(this);
    RTC_LOG(LS_INFO) << "Picture Capturer Wrapper Stop Timer ";
  }
  timerRegistered_ = false;
}

int PictureCapturerWrapper::Start(int32_t startId, const VideoCaptureSourceInfo& info) {
  // Start doubles as restart. The old timer, request and picture go first, so a failed load leaves
  // nothing running.
  UnregisterTimer();
  request_.reset();
  if (backend_) {
    backend_->image = nullptr;
  }
  const int32_t fps = std::max(info.format.frameRate, 1);
  // Whole milliseconds: 30 fps gives 33, and a rate of 0 or less counts as 1 fps and gives 1000.
  // Above 1000 fps the division yields 0, which is replaced by 1000 so that the timer does not
  // spin.
  const int32_t interval = 1000 / fps;
  interval_ = interval < 1 ? 1000 : interval;
  if (!backend_) {
    backend_ = std::make_unique<PictureCapturerRaw>();
  }
  if (LoadPicture(info, *backend_) != 0) {
    RTC_LOG(LS_WARNING) << "Picture Capturer Wrapper Start Capture Failed For Capturer Raw Start Failed";
    return -2;
  }
  request_ = std::make_shared<PictureCapturerRequest>(startId, info);
  if (!processThread_) {
    processThread_ = CaptureProcessThreadCache::Instance().Acquire(kThreadName);
    if (!processThread_) {
      RTC_LOG(LS_WARNING) << "Picture Capturer Wrapper Start Capture Failed For Capturer Thread Start Failed";
      return -3;
    }
  }
  if (!timerRegistered_) {
    // Comes after the interval, request and picture are set, because Process may run from here on.
    processThread_->RegisterModule(this, rtc::Location("PictureCapturerWrapper", "ppp"));
    timerRegistered_ = true;
    RTC_LOG(LS_INFO) << "Picture Capturer Wrapper Start Timer ";
  }
  RTC_LOG(LS_INFO) << "Picture Capturer Wrapper Start Capture";
  return 0;
}

void PictureCapturerWrapper::Stop() {
  UnregisterTimer();
  request_.reset();
  if (backend_) {
    backend_->image = nullptr;
  }
}

void PictureCapturerWrapper::Uninit() {
  UnregisterTimer();
  if (processThread_) {
    processThread_->DeRegisterModule(this);
    CaptureProcessThreadCache::Instance().Release(kThreadName, std::move(processThread_));
  }
  request_.reset();
  backend_.reset();
}

void PictureCapturerWrapper::Process() {
  if (!request_ || !backend_) {
    return;
  }
  // The callback may have swapped in a null pointer, as happens on the first tick, so the record
  // is created on demand.
  if (!result_) {
    result_ = std::make_unique<PictureCapturerResult>();
  }
  result_->request = request_;
  if (backend_->image) {
    result_->code = 0;
    result_->image = backend_->image;
  } else {
    RTC_LOG(LS_WARNING) << "Picture Capturer Raw Capture Frame, I420 Buffer Null";
  }
  callback_->OnPictureCaptureResult(result_);
}

}  // namespace zrtc::zxcapture
