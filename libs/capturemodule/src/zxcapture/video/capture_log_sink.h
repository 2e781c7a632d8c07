#pragma once

#include <atomic>
#include <string>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// Forwards every line of the module's logging to the caller's ILogSink. One
// per process, added to the logging once and never removed. The target is
// read atomically per line; the caller's sink must be thread-safe.
class CaptureLogSink final : public rtc::LogSink {
 public:
  static CaptureLogSink& Instance();

  // Replaces the target (null: drop lines); the first call also attaches the
  // sink to the logging at verbose level and turns stderr output off.
  void SetTarget(ILogSink* target);

  void OnLogMessage(const std::string& msg, rtc::LoggingSeverity severity, const char* tag) override {
    rtc::LogSink::OnLogMessage(msg, severity, tag);
  }
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  void OnLogMessage(const std::string& message) override;

 private:
  CaptureLogSink() = default;

  std::atomic<ILogSink*> target_{nullptr};
  std::atomic<bool> added_{false};
};

}  // namespace zrtc::zxcapture
