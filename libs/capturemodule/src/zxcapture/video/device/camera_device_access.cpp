#include "zxcapture/camera_device_access.h"

#include <algorithm>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/video/device/camera_device_help.h"
#include "zxcapture/video/device/video_camera_device_manager.h"

namespace zrtc::zxcapture {

namespace camera_device {

namespace {

// A query task: runs `query` into the shared record, then signals the caller.
template <typename Record>
class QueryTask final : public webrtc::QueuedTask {
 public:
  QueryTask(std::shared_ptr<video_thread::WorkEventItem> item, std::shared_ptr<Record> record,
            void (*query)(Record&))
      : item_(std::move(item)), record_(std::move(record)), query_(query) {}
  bool Run() override {
    query_(*record_);
    if (item_->event() != nullptr) {
      item_->event()->Set();
    }
    return true;
  }

 private:
  std::shared_ptr<video_thread::WorkEventItem> item_;
  std::shared_ptr<Record> record_;
  void (*query_)(Record&);
};

using EnumCameraDevicesTask = QueryTask<EnumCameraDeviceResult>;
using GetCameraCapabilityTask = QueryTask<GetCameraCapabilityResult>;
using GetMatchedCapabilityTask = QueryTask<GetMatchedCapabilityResult>;

}  // namespace

VideoCameraDeviceManager& VideoCameraDeviceManager::Instance() {
  static VideoCameraDeviceManager* instance = new VideoCameraDeviceManager();
  return *instance;
}

VideoCameraDeviceManager::VideoCameraDeviceManager() : pool_(std::make_shared<video_thread::VideoWorkThreadPool>()) {
  pool_->Init();
}

int32_t VideoCameraDeviceManager::AnswerWaitMs(int32_t timeoutMs, int64_t elapsedMs) {
  const int64_t remaining = timeoutMs - elapsedMs;
  return remaining <= kMinAnswerWaitMs ? kMinAnswerWaitMs : static_cast<int32_t>(remaining);
}

int32_t VideoCameraDeviceManager::RunWithTimeout(const char* name, int32_t timeoutMs,
                                                 const std::shared_ptr<video_thread::WorkEventItem>& item,
                                                 std::unique_ptr<webrtc::QueuedTask> task, int64_t start,
                                                 std::string& waitLog) {
  if (item->event() == nullptr) {
    waitLog = " , Get Event Failed";
    return -1;
  }
  item->event()->Reset();
  RTC_LOG(LS_INFO) << "Camera Device Manager, Post Task Event With Timeout, Name = " << name
                   << " , Time Out = " << timeoutMs;
  std::shared_ptr<video_thread::VideoWorkThread> worker;
  if (!pool_->PostTaskWithTimeout(std::move(task), timeoutMs, &worker)) {
    RTC_LOG(LS_INFO) << "Camera Device Manager, Post Task Event With Timeout, Name = " << name
                     << " , Work Thread Null";
    waitLog = " , Post Event Failed";
    return -2;
  }
  RTC_LOG(LS_INFO) << "Camera Device Manager, Post Task Event With Timeout, Name = " << name << " , Succeeded";
  const int32_t wait = start <= 0 ? kMinAnswerWaitMs : AnswerWaitMs(timeoutMs, rtc::TimeMillis() - start);
  if (!item->event()->Wait(wait)) {
    pool_->Retire(worker);
    waitLog = " , Wait Thread Time = " + std::to_string(wait) + " , Wait Result Time Out";
    return -3;
  }
  waitLog = " , Wait Thread Time = " + std::to_string(wait);
  return 0;
}

int32_t VideoCameraDeviceManager::EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length,
                                                    int32_t& count, int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Manager, Enum Camera Devices, Begin , Arr Num = " << length
                   << " , Time Out = " << timeoutMs;
  count = 0;
  const int64_t start = rtc::TimeMillis();
  auto item = std::make_shared<video_thread::WorkEventItem>();
  auto record = std::make_shared<EnumCameraDeviceResult>();
  auto task = std::make_unique<EnumCameraDevicesTask>(item, record, [](EnumCameraDeviceResult& r) {
    r.result = DeviceHelpEnumDevices(r.devices, r.capacity, r.count);
  });
  std::string waitLog;
  int32_t result = RunWithTimeout("Enum Camera", timeoutMs, item, std::move(task), start, waitLog);
  if (result == 0) {
    result = record->result;
    if (result == 0 && devices != nullptr) {
      const int32_t n = std::min(length, record->count);
      for (int32_t i = 0; i < n; ++i) {
        devices[i] = record->devices[i];
      }
      count = std::max(n, 0);
    }
  }
  RTC_LOG(LS_INFO) << "Camera Device Manager, Enum Camera Devices" << waitLog << " , Result = " << result
                   << " , Out Num = " << count;
  return result;
}

int32_t VideoCameraDeviceManager::GetCameraCapability(const VideoCaptureString& deviceId,
                                                      VideoCameraDeviceCapability* caps, int32_t length,
                                                      int32_t& count, int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Manager, Get Camera Capability, Begin , Id = "
                   << std::string(deviceId.data, static_cast<size_t>(std::max(deviceId.length, 0)))
                   << " , Time Out = " << timeoutMs;
  count = 0;
  const int64_t start = rtc::TimeMillis();
  auto item = std::make_shared<video_thread::WorkEventItem>();
  auto record = std::make_shared<GetCameraCapabilityResult>();
  record->deviceId = deviceId;
  auto task = std::make_unique<GetCameraCapabilityTask>(item, record, [](GetCameraCapabilityResult& r) {
    r.result = DeviceHelpGetCameraCapability(r.deviceId, r.caps, r.capacity, r.count);
  });
  std::string waitLog;
  int32_t result = RunWithTimeout("Get Camera Caps", timeoutMs, item, std::move(task), start, waitLog);
  if (result == 0) {
    result = record->result;
    if (result == 0 && caps != nullptr) {
      const int32_t n = std::min(length, record->count);
      for (int32_t i = 0; i < n; ++i) {
        caps[i] = record->caps[i];
      }
      count = std::max(n, 0);
    }
  }
  RTC_LOG(LS_INFO) << "Camera Device Manager, Get Camera Capability" << waitLog << " , Result = " << result
                   << " , Out Nums = " << count;
  return result;
}

int32_t VideoCameraDeviceManager::GetMatchedCapability(const VideoCaptureString& deviceId,
                                                       const VideoCameraDeviceCapability& wanted,
                                                       VideoCameraDeviceCapability& matched, int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Manager, Get Matched Capability, Begin , Id = "
                   << std::string(deviceId.data, static_cast<size_t>(std::max(deviceId.length, 0)))
                   << " , Time Out = " << timeoutMs;
  const int64_t start = rtc::TimeMillis();
  auto item = std::make_shared<video_thread::WorkEventItem>();
  auto record = std::make_shared<GetMatchedCapabilityResult>();
  record->deviceId = deviceId;
  record->wanted = wanted;
  record->matched = matched;
  auto task = std::make_unique<GetMatchedCapabilityTask>(item, record, [](GetMatchedCapabilityResult& r) {
    r.result = DeviceHelpGetMatchedCapability(r.deviceId, r.wanted, r.matched);
  });
  std::string waitLog;
  int32_t result = RunWithTimeout("Get Matched Camera Cap", timeoutMs, item, std::move(task), start, waitLog);
  if (result == 0) {
    result = record->result;
    if (result == 0) {
      matched = record->matched;
    }
  }
  RTC_LOG(LS_INFO) << "Camera Device Manager, Get Matched Capability" << waitLog << " , Result = " << result
                   << " , Matched Width = " << matched.format.width;
  return result;
}

}  // namespace camera_device

int32_t IVideoCameraDeviceAccess::EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length,
                                                    int32_t& count) {
  RTC_LOG(LS_INFO) << "Camera Device Enum Devices, Begin";
  const int32_t result = DeviceHelpEnumDevices(devices, length, count);
  RTC_LOG(LS_INFO) << "Camera Device Enum Devices, Result = " << result << " , Get Devices Count = " << count;
  return result;
}

int32_t IVideoCameraDeviceAccess::GetCameraCapability(const VideoCaptureString& deviceId,
                                                      VideoCameraDeviceCapability* caps, int32_t length,
                                                      int32_t& count) {
  RTC_LOG(LS_INFO) << "Camera Device Get Camera Capability, Begin";
  const int32_t result = DeviceHelpGetCameraCapability(deviceId, caps, length, count);
  RTC_LOG(LS_INFO) << "Camera Device Get Camera Capability, Result = " << result << " , Out Num =" << count;
  return result;
}

int32_t IVideoCameraDeviceAccess::GetMatchedCapability(const VideoCaptureString& deviceId,
                                                       const VideoCameraDeviceCapability& wanted,
                                                       VideoCameraDeviceCapability& matched) {
  RTC_LOG(LS_INFO) << "Camera Device Get Matched Capability, Begin";
  const int32_t result = DeviceHelpGetMatchedCapability(deviceId, wanted, matched);
  RTC_LOG(LS_INFO) << "Camera Device Get Matched Capability, Result = " << result;
  return result;
}

int32_t IVideoCameraDeviceAccess::SetCameraCaptureMode(int32_t mode) {
  RTC_LOG(LS_INFO) << "Camera Device Set Camera Capture Mode, Begin, mode = " << mode;
  RTC_LOG(LS_INFO) << "Camera Device Set Camera Capture Mode, end";
  return 0;
}

int32_t ICameraDeviceAccessEx::EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length,
                                                 int32_t& count, int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Ex, Enum Devices, Begin , Time Out = " << timeoutMs << " , Arr Num = " << length;
  if (timeoutMs <= 0) {
    const int32_t result = DeviceHelpEnumDevices(devices, length, count);
    RTC_LOG(LS_INFO) << "Camera Device Ex, Enum Devices, Time Out = " << timeoutMs
                     << " , Use Direct Enum, Result = " << result;
    return result;
  }
  const int32_t result =
      camera_device::VideoCameraDeviceManager::Instance().EnumCameraDevices(devices, length, count, timeoutMs);
  RTC_LOG(LS_INFO) << "Camera Device Ex, Enum Devices, Time Out = " << timeoutMs
                   << " , Use Thred Enum, Result = " << result;
  return result;
}

int32_t ICameraDeviceAccessEx::GetCameraCapability(const VideoCaptureString& deviceId,
                                                   VideoCameraDeviceCapability* caps, int32_t length, int32_t& count,
                                                   int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Ex, Get Camera Capability, Begin , Time Out = " << timeoutMs
                   << " , Caps Num = " << length;
  if (timeoutMs <= 0) {
    const int32_t result = DeviceHelpGetCameraCapability(deviceId, caps, length, count);
    RTC_LOG(LS_INFO) << "Camera Device Ex, Get Camera Capability, Time Out = " << timeoutMs
                     << " , Use Direct Get, Result = " << result;
    return result;
  }
  const int32_t result = camera_device::VideoCameraDeviceManager::Instance().GetCameraCapability(
      deviceId, caps, length, count, timeoutMs);
  RTC_LOG(LS_INFO) << "Camera Device Ex, Get Camera Capability, Time Out = " << timeoutMs
                   << " , Use Thread Get, Result = " << result;
  return result;
}

int32_t ICameraDeviceAccessEx::GetMatchedCapability(const VideoCaptureString& deviceId,
                                                    const VideoCameraDeviceCapability& wanted,
                                                    VideoCameraDeviceCapability& matched, int32_t timeoutMs) {
  RTC_LOG(LS_INFO) << "Camera Device Ex, Get Matched Capability, Begin , Time Out = " << timeoutMs
                   << " , Target Width = " << wanted.format.width << " , Height = " << wanted.format.height
                   << " , Frame Rate = " << wanted.format.frameRate;
  if (timeoutMs <= 0) {
    const int32_t result = DeviceHelpGetMatchedCapability(deviceId, wanted, matched);
    RTC_LOG(LS_INFO) << "Camera Device Ex, Get Matched Capability, Time Out = " << timeoutMs
                     << " , Use Direct Get, Result = " << result;
    return result;
  }
  const int32_t result =
      camera_device::VideoCameraDeviceManager::Instance().GetMatchedCapability(deviceId, wanted, matched, timeoutMs);
  RTC_LOG(LS_INFO) << "Camera Device Ex, Get Matched Capability, Time Out = " << timeoutMs
                   << " , Use Thread Get, Result = " << result;
  return result;
}

}  // namespace zrtc::zxcapture
