#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "rtckit/modules/include/module.h"
#include "rtckit/modules/utility/include/process_thread.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video/cursor/cursor_capturer_raw.h"

namespace zrtc::zxcapture {

// Paces cursor capture: at the cursor rate it asks the backend for the cursor
// image and position and hands the record to the screen source. Start, Stop,
// window updates and Uninit run on the source thread; the module operations on
// the timer's process thread. Start failures are only logged.
class CursorCapturerWrapper final : public webrtc::Module {
 public:
  static constexpr const char* kThreadName = "cursor_capturer_wrapper";

  CursorCapturerWrapper(CursorCapturerResultCallback* callback, std::unique_ptr<CursorCapturerRaw> backend);
  ~CursorCapturerWrapper() override;

  void Start(int32_t startId, int32_t frameRate);
  void Stop();
  // Passes a changed capture rectangle to the backend at the next cycle.
  void UpdateWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Uninit();

  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(webrtc::ProcessThread*) override {}

  int32_t interval() const { return interval_.load(); }
  bool registered() const { return timerRegistered_; }

 private:
  void UnregisterTimer();

  std::unique_ptr<webrtc::ProcessThread> processThread_;
  webrtc::Mutex lock_;
  std::shared_ptr<CursorCapturerRequest> request_;
  std::unique_ptr<CursorCapturerResult> result_;
  std::unique_ptr<CursorCapturerRaw> backend_;
  int32_t lastRect_[4] = {0, 0, 0, 0};
  std::atomic<int32_t> timeUntilNext_{1000};
  std::atomic<int32_t> interval_{33};
  std::atomic<int64_t> nextTime_{0};
  bool timerRegistered_ = false;
  CursorCapturerResultCallback* const callback_;
};

}  // namespace zrtc::zxcapture
