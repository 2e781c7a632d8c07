#include "zxcapture/video/data/data_capturer_wrapper.h"

#include <algorithm>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/capture_result_codes.h"
#include "zxcapture/video/capture_thread_cache.h"

namespace zrtc::zxcapture {

namespace {

class UpdateThreadQueueTask final : public webrtc::QueuedTask {
  bool Run() override { return true; }
};

}  // namespace

void DataCapturerSettings::Swap(DataCapturerSettings& other) noexcept {
  filterHandles.swap(other.filterHandles);
  notFilterHandles.swap(other.notFilterHandles);
  notFilterProcesses.swap(other.notFilterProcesses);
  notNecessaryHandles.swap(other.notNecessaryHandles);
  monitorFilterProcesses.swap(other.monitorFilterProcesses);
  appIncludeProcesses.swap(other.appIncludeProcesses);
  clip.swap(other.clip);
}

bool DataCapturerSettings::Empty() const {
  return !filterHandles && !notFilterHandles && !notFilterProcesses && !notNecessaryHandles &&
         !monitorFilterProcesses && !appIncludeProcesses && !clip;
}

DataCapturerWrapper::DataCapturerWrapper(DataCapturerResultCallback* callback,
                                         std::unique_ptr<DataCapturerRaw> backend)
    : callback_(callback), backend_(std::move(backend)) {}

DataCapturerWrapper::~DataCapturerWrapper() { Uninit(); }

int DataCapturerWrapper::Init() {
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Init";
  if (!backend_) {
    RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Init Failed";
    return -1;
  }
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Init Succeeded";
  return 0;
}

bool DataCapturerWrapper::IsTerminalCode(int32_t code) {
  switch (code) {
    case 2:
    case -1:
    case result::kTargetGone:
    case result::kCaptureRefused1:
    case result::kCaptureRefused2:
    case result::kWindowUnknown:
    case result::kDisplayNotConfigured:
    case result::kDisplayBoundsEmpty:
      return true;
    default:
      return false;
  }
}

int32_t DataCapturerWrapper::TimeSpanOf(int32_t rate) {
  const int32_t s = std::max(rate, 1);
  return s > 1000 ? 1000 : 1000 / s;
}

void DataCapturerWrapper::ApplyRealRateLocked(int32_t real) {
  realFrameRate_ = real;
  if (real != appliedFrameRate_) {
    appliedFrameRate_ = real;
    timeSpan_ = TimeSpanOf(real);
  }
}

void DataCapturerWrapper::UnregisterTimer() {
  if (timerRegistered_ && processThread_) {
    processThread_->DeRegisterModule(this);
    RTC_LOG(LS_INFO) << "Data Capturer Wrapper Stop Timer ";
  }
  timerRegistered_ = false;
}

int DataCapturerWrapper::Start(int32_t startId, int32_t requestMode, const VideoCaptureSourceInfo& info) {
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Start Begin";
  UnregisterTimer();
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
  if (backend_) {
    backend_->Stop();
  }
  {
    webrtc::MutexLock guard(&lock_);
    probeFrameRate_ = info.screen.cursorSplit ? info.screen.filterWindow : false;
    const int32_t f = info.format.frameRate;
    maxFrameRate_ = f;
    ApplyRealRateLocked(std::min(std::clamp(f, 1, 100), f));
    request_ = std::make_shared<DataCapturerRequest>(startId, requestMode, info);
  }
  if (!backend_) {
    RTC_LOG(LS_WARNING) << "Data Capturer Wrapper Start Capture Failed For Capturer Raw Null";
    return -1;
  }
  if (backend_->Start(info) != 0) {
    RTC_LOG(LS_WARNING) << "Data Capturer Wrapper Start Capture Failed For Start Capturer Raw Failed";
    return -1;
  }
  if (!processThread_) {
    processThread_ = CaptureProcessThreadCache::Instance().Acquire(kThreadName);
    if (!processThread_) {
      RTC_LOG(LS_WARNING) << "Data Capturer Wrapper Start Capture Failed For Capturer Thread Start Failed";
      return -1;
    }
    processThread_->PostTask(std::make_unique<UpdateThreadQueueTask>());
  }
  nextTime_ = 0;
  successCount_ = 0;
  lastCode_ = 0;
  firstCycle_ = true;
  if (!timerRegistered_) {
    processThread_->RegisterModule(this, rtc::Location("DataCapturerWrapper", "999"));
    timerRegistered_ = true;
    RTC_LOG(LS_INFO) << "Data Capturer Wrapper Start Timer";
  }
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper Start Capture Screen";
  return 0;
}

void DataCapturerWrapper::Stop() {
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Stop";
  UnregisterTimer();
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
  if (backend_) {
    backend_->Stop();
  }
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Stop End";
}

void DataCapturerWrapper::Uninit() {
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Uninit";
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
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Uninit End";
}

int DataCapturerWrapper::SetList(std::unique_ptr<List> DataCapturerSettings::*slot, const uint64_t* values,
                                 int count) {
  webrtc::MutexLock guard(&lock_);
  if (!request_) {
    return 0;
  }
  auto list = std::make_unique<List>();
  if (count > 0 && values != nullptr) {
    list->assign(values, values + count);
  }
  pending_.*slot = std::move(list);
  return 0;
}

int DataCapturerWrapper::SetFilterHandles(const uint64_t* values, int count) {
  return SetList(&DataCapturerSettings::filterHandles, values, count);
}
int DataCapturerWrapper::SetNotFilterHandles(const uint64_t* values, int count) {
  return SetList(&DataCapturerSettings::notFilterHandles, values, count);
}
int DataCapturerWrapper::SetNotNecessaryHandles(const uint64_t* values, int count) {
  return SetList(&DataCapturerSettings::notNecessaryHandles, values, count);
}
int DataCapturerWrapper::SetMonitorFilterProcess(const uint64_t* values, int count) {
  return SetList(&DataCapturerSettings::monitorFilterProcesses, values, count);
}
int DataCapturerWrapper::SetAppIncludeProcess(const uint64_t* values, int count) {
  return SetList(&DataCapturerSettings::appIncludeProcesses, values, count);
}

int DataCapturerWrapper::SetAppWindowClip(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  webrtc::MutexLock guard(&lock_);
  if (!request_) {
    return 0;
  }
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Set App Window Clip, Window=" << request_->info.screen.target
                   << " Is White Board Share=" << request_->info.screen.whiteBoard << ", Clip left=" << left
                   << " top=" << top << " right=" << right << " bottomm=" << bottom;
  pending_.clip = std::make_unique<DataCapturerClip>(DataCapturerClip{left, top, right, bottom});
  return 0;
}

int DataCapturerWrapper::UpdateCaptureFrameRate(int32_t frameRate) {
  webrtc::MutexLock guard(&lock_);
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Update Capture Frame Rate, Old Max Frame Rate=" << maxFrameRate_
                   << " ,Old Real Frame Rate=" << realFrameRate_ << " ,Old Time Span=" << timeSpan_.load()
                   << " ,New Frame Rate=" << frameRate;
  maxFrameRate_ = frameRate;
  if (realFrameRate_ > frameRate) {
    const int32_t current = realFrameRate_ == -1 ? frameRate : realFrameRate_;
    ApplyRealRateLocked(std::min(std::clamp(current, 1, 100), frameRate));
  }
  RTC_LOG(LS_INFO) << "Data Capturer Wrapper, Update Capture Frame Rate, New Frame Rate=" << maxFrameRate_
                   << " ,New Real Frame Rate=" << realFrameRate_ << " ,New Time Span=" << timeSpan_.load();
  return 0;
}

int DataCapturerWrapper::SetRequestMode(int32_t mode) {
  webrtc::MutexLock guard(&lock_);
  if (request_) {
    request_ = std::make_shared<DataCapturerRequest>(request_->startId, mode, request_->info);
  }
  return 0;
}

int64_t DataCapturerWrapper::TimeUntilNextProcess() {
  if (firstCycle_) {
    RTC_LOG(LS_INFO) << "Data Capturer Wrapper Capturer First Time Span";
    return 20;
  }
  if (!hadResult_) {
    return 80;
  }
  if (IsTerminalCode(lastCode_)) {
    return 100;
  }
  return std::clamp<int64_t>(nextTime_.load() - rtc::TimeMillis(), 3, 100);
}

void DataCapturerWrapper::Process() {
  const int64_t now = rtc::TimeMillis();
  firstCycle_ = false;
  if (backend_) {
    if (!result_) {
      result_ = std::make_unique<DataCapturerResult>();
    }
    bool active = false;
    {
      webrtc::MutexLock guard(&lock_);
      if (request_) {
        active = true;
        result_->request = request_;
        pending_.Swap(result_->settings);
      }
    }
    if (active) {
      result_->code = -2;
      result_->bufferValid = false;
      result_->screenInfo.rectValid = false;
      backend_->Capture(result_);
      const int32_t code = result_ ? result_->code : -2;
      if (code == 0) {
        successCount_ = successCount_ + 1 >= 0xFFFFFF ? 1 : successCount_ + 1;
        if (successCount_ % 30 == 0) {
          const webrtc::DesktopFrame* frame = result_->frame.get();
          RTC_LOG(LS_INFO) << "Data Capturer Wrapper Capturer Success Times=" << successCount_
                           << " frame width=" << (frame ? frame->size().width() : 0)
                           << " ,height=" << (frame ? frame->size().height() : 0);
        }
      }
      lastCode_ = code;
      if (IsTerminalCode(code)) {
        int32_t startId = 0;
        {
          webrtc::MutexLock guard(&lock_);
          if (request_) {
            startId = request_->startId;
          } else if (result_ && result_->request) {
            startId = result_->request->startId;
          }
          request_.reset();
        }
        callback_->OnDataCaptureFailed(startId, code);
      } else {
        hadResult_ = true;
        callback_->OnDataCaptureResult(result_);
      }
    }
  }
  const int64_t span = timeSpan_.load();
  nextTime_ = IsTerminalCode(lastCode_) ? now + 100 : std::max(nextTime_.load() + span, now + 3);
  if (probeFrameRate_ && backend_) {
    int32_t maxRate = 0;
    {
      webrtc::MutexLock guard(&lock_);
      maxRate = maxFrameRate_;
    }
    int32_t d = backend_->DetectFrameRate(maxRate);
    webrtc::MutexLock guard(&lock_);
    if (d == -1) {
      d = maxFrameRate_;
    }
    d = std::clamp(d, 1, 100);
    ApplyRealRateLocked(std::min(maxFrameRate_, d));
  }
}

}  // namespace zrtc::zxcapture
