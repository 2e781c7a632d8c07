#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zxcapture/video/device/video_work_thread_pool.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture::camera_device {

constexpr int32_t kWorkerCapacity = 16;

struct EnumCameraDeviceResult {
  VideoCameraDeviceDescriptor devices[kWorkerCapacity];
  int32_t capacity = kWorkerCapacity;
  int32_t count = 0;
  int32_t result = -1;
};

struct GetCameraCapabilityResult {
  VideoCaptureString deviceId;
  VideoCameraDeviceCapability caps[kWorkerCapacity];
  int32_t capacity = kWorkerCapacity;
  int32_t count = 0;
  int32_t result = -1;
};

struct GetMatchedCapabilityResult {
  VideoCaptureString deviceId;
  VideoCameraDeviceCapability wanted;
  VideoCameraDeviceCapability matched;
  int32_t result = -1;
};

// Runs camera queries on the worker pool for the time-out variants.
// Process-wide, created on first use, never destroyed.
class VideoCameraDeviceManager {
 public:
  static VideoCameraDeviceManager& Instance();

  int32_t EnumCameraDevices(VideoCameraDeviceDescriptor* devices, int32_t length, int32_t& count, int32_t timeoutMs);
  int32_t GetCameraCapability(const VideoCaptureString& deviceId, VideoCameraDeviceCapability* caps, int32_t length,
                              int32_t& count, int32_t timeoutMs);
  int32_t GetMatchedCapability(const VideoCaptureString& deviceId, const VideoCameraDeviceCapability& wanted,
                               VideoCameraDeviceCapability& matched, int32_t timeoutMs);

  video_thread::VideoWorkThreadPool& pool() { return *pool_; }

  // Milliseconds to wait for a worker's answer, `elapsedMs` after the query
  // began: the rest of the time-out, but never less than kMinAnswerWaitMs.
  static constexpr int32_t kMinAnswerWaitMs = 200;
  static int32_t AnswerWaitMs(int32_t timeoutMs, int64_t elapsedMs);

 private:
  VideoCameraDeviceManager();

  // Posts `run` (which fills the record and signals `item`) and waits for it.
  // 0 after the answer arrived; -1 no event, -2 no worker, -3 no answer in time.
  int32_t RunWithTimeout(const char* name, int32_t timeoutMs, const std::shared_ptr<video_thread::WorkEventItem>& item,
                         std::unique_ptr<webrtc::QueuedTask> task, int64_t start, std::string& waitLog);

  std::shared_ptr<video_thread::VideoWorkThreadPool> pool_;
};

}  // namespace zrtc::zxcapture::camera_device
