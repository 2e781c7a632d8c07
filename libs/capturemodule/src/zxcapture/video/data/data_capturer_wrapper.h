#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "rtckit/modules/include/module.h"
#include "rtckit/modules/utility/include/process_thread.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video/data/data_capturer_raw.h"

namespace zrtc::zxcapture {

// Paces the screen source: on its process thread it asks the backend for one
// capture per cycle and hands the result (or a terminal failure) to the
// source. Public operations run on the source thread; the lock guards the
// request, the pending settings and the frame-rate fields and is never held
// while the backend captures or a callback runs.
class DataCapturerWrapper final : public webrtc::Module {
 public:
  static constexpr const char* kThreadName = "data_capturer_wrapper";

  // `backend` may be null: Init then fails and every start answers -1.
  DataCapturerWrapper(DataCapturerResultCallback* callback, std::unique_ptr<DataCapturerRaw> backend);
  ~DataCapturerWrapper() override;

  // 0 when a backend is installed, else -1.
  int Init();
  // 0, or -1 (no backend, backend start failed, no process thread).
  int Start(int32_t startId, int32_t requestMode, const VideoCaptureSourceInfo& info);
  void Stop();
  // Unregisters, returns the process thread to its cache, ends the backend.
  void Uninit();

  int SetFilterHandles(const uint64_t* values, int count);
  int SetNotFilterHandles(const uint64_t* values, int count);
  int SetNotNecessaryHandles(const uint64_t* values, int count);
  int SetMonitorFilterProcess(const uint64_t* values, int count);
  int SetAppIncludeProcess(const uint64_t* values, int count);
  int SetAppWindowClip(int32_t left, int32_t top, int32_t right, int32_t bottom);
  int UpdateCaptureFrameRate(int32_t frameRate);
  // Replaces an active request by a copy carrying the new mode.
  int SetRequestMode(int32_t mode);

  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(webrtc::ProcessThread*) override {}

  static bool IsTerminalCode(int32_t code);
  // 1000 / max(rate, 1), or 1000 above 1000.
  static int32_t TimeSpanOf(int32_t rate);

  int32_t timeSpan() const { return timeSpan_.load(); }
  bool registered() const { return timerRegistered_; }

 private:
  using List = DataCapturerSettings::List;
  int SetList(std::unique_ptr<List> DataCapturerSettings::*slot, const uint64_t* values, int count);
  void ApplyRealRateLocked(int32_t real);
  void UnregisterTimer();

  std::unique_ptr<webrtc::ProcessThread> processThread_;
  webrtc::Mutex lock_;
  std::shared_ptr<DataCapturerRequest> request_;
  DataCapturerSettings pending_;
  std::unique_ptr<DataCapturerResult> result_;
  std::atomic<int32_t> lastCode_{0};
  DataCapturerResultCallback* const callback_;
  std::unique_ptr<DataCapturerRaw> backend_;
  bool probeFrameRate_ = true;
  int32_t maxFrameRate_ = 0;
  int32_t realFrameRate_ = 0;
  int32_t appliedFrameRate_ = -2;
  // Written under the lock, read by the process thread without it.
  std::atomic<int32_t> timeSpan_{1000};
  std::atomic<int64_t> nextTime_{0};
  int32_t successCount_ = 0;  // process thread
  std::atomic<bool> firstCycle_{false};
  std::atomic<bool> hadResult_{false};
  bool timerRegistered_ = false;
};

}  // namespace zrtc::zxcapture
