#include "zxcapture/video/cursor/cursor_capturer_wrapper.h"

#include <algorithm>
#include <cstdio>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/video/capture_thread_cache.h"

namespace zrtc::zxcapture {

CursorCapturerWrapper::CursorCapturerWrapper(CursorCapturerResultCallback* callback,
                                             std::unique_ptr<CursorCapturerRaw> backend)
    : backend_(std::move(backend)), callback_(callback) {}

CursorCapturerWrapper::~CursorCapturerWrapper() { Uninit(); }

void CursorCapturerWrapper::UnregisterTimer() {
  if (timerRegistered_ && processThread_) {
    processThread_->DeRegisterModule(this);
    RTC_LOG(LS_INFO) << "Cursor Capturer Wrapper Stop Timer ";
  }
  timerRegistered_ = false;
}

void CursorCapturerWrapper::Start(int32_t startId, int32_t frameRate) {
  Stop();
  const int32_t interval = 1000 / std::max(frameRate, 1);
  interval_ = interval;
  timeUntilNext_ = interval;
  {
    webrtc::MutexLock guard(&lock_);
    request_ = std::make_shared<CursorCapturerRequest>(startId);
  }
  if (!backend_) {
    RTC_LOG(LS_WARNING) << "Cursor Capturer Wrapper Start Capture Failed For Capturer Raw Null";
    return;
  }
  if (backend_->Start() != 0) {
    RTC_LOG(LS_WARNING) << "Cursor Capturer Wrapper Start Capture Failed For Start Capturer Raw Failed";
    return;
  }
  if (!processThread_) {
    processThread_ = CaptureProcessThreadCache::Instance().Acquire(kThreadName);
    if (!processThread_) {
      RTC_LOG(LS_WARNING) << "Cursor Capturer Wrapper Start Capture Failed For Capturer Thread Start Failed";
      return;
    }
  }
  if (!timerRegistered_) {
    processThread_->RegisterModule(this, rtc::Location("CursorCapturerWrapper", "222"));
    timerRegistered_ = true;
    RTC_LOG(LS_INFO) << "Cursor Capturer Wrapper Start Timer";
  }
  RTC_LOG(LS_INFO) << "Cursor Capturer Wrapper Start Capture Screen";
}

void CursorCapturerWrapper::Stop() {
  UnregisterTimer();
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
    std::fill(std::begin(lastRect_), std::end(lastRect_), 0);
  }
  if (backend_) {
    backend_->Stop();
  }
}

void CursorCapturerWrapper::UpdateWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  webrtc::MutexLock guard(&lock_);
  if (!request_) {
    return;
  }
  const int32_t rect[4] = {left, top, right, bottom};
  if (std::equal(std::begin(rect), std::end(rect), std::begin(lastRect_))) {
    return;
  }
  char line[256];
  std::snprintf(line, sizeof(line),
                "Cursor Capturer Wrapper Set Window, Last Rect (%d, %d, %d, %d), Current Rect (%d, %d, %d, %d)",
                lastRect_[0], lastRect_[1], lastRect_[2], lastRect_[3], left, top, right, bottom);
  RTC_LOG(LS_INFO) << line;
  std::copy(std::begin(rect), std::end(rect), std::begin(lastRect_));
  auto next = std::make_shared<CursorCapturerRequest>(request_->startId);
  next->windowRect = std::make_shared<webrtc::DesktopRect>(webrtc::DesktopRect::MakeLTRB(left, top, right, bottom));
  request_ = std::move(next);
}

void CursorCapturerWrapper::Uninit() {
  UnregisterTimer();
  if (processThread_) {
    processThread_->DeRegisterModule(this);
    CaptureProcessThreadCache::Instance().Release(kThreadName, std::move(processThread_));
  }
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
  if (backend_) {
    backend_->Stop();
    backend_.reset();
  }
}

int64_t CursorCapturerWrapper::TimeUntilNextProcess() { return std::clamp(timeUntilNext_.load(), 3, 1000); }

void CursorCapturerWrapper::Process() {
  if (!backend_) {
    return;
  }
  if (!result_) {
    result_ = std::make_unique<CursorCapturerResult>();
  }
  {
    webrtc::MutexLock guard(&lock_);
    if (!request_) {
      return;
    }
    if (request_->windowRect) {
      backend_->SetWindowRect(*request_->windowRect);
      request_->windowRect.reset();
    }
    result_->request = request_;
  }
  if (backend_->Capture(result_) == 0) {
    callback_->OnCursorCaptureResult(result_);
    const int64_t now = rtc::TimeMillis();
    const int64_t next = std::max(nextTime_.load() + interval_.load(), now);
    nextTime_ = next;
    timeUntilNext_ = static_cast<int32_t>(next - now);
  } else {
    timeUntilNext_ = 1000;
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
}

}  // namespace zrtc::zxcapture
