#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/wait.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture::testing {

// Stops every thread the module's caches and managers keep.
void ShutdownModuleThreads();

// The shared WaitUntil under the name these tests use, with their default limit.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  return beamora::testing::WaitUntil(condition, timeout);
}
using beamora::testing::StaysFalse;

// Collects log lines while it is attached.
class LogCollector : public rtc::LogSink {
 public:
  LogCollector() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCollector() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  int Count(const std::string& piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) {
      n += line.find(piece) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Counts the events a source reports.
class RecordingEventSink : public IVideoCaptureSourceEventSink {
 public:
  void OnCaptureFailed() override { ++failed; }
  void OnCaptureResume() override { ++resumed; }
  void OnCaptureRectChange(const VideoScreenInfo&) override { ++rectChanges; }
  void OnCapturePause() override { ++paused; }
  void OnCaptureMagFailed() override { ++magFailed; }
  std::atomic<int> failed{0};
  std::atomic<int> resumed{0};
  std::atomic<int> rectChanges{0};
  std::atomic<int> paused{0};
  std::atomic<int> magFailed{0};
};

}  // namespace zrtc::zxcapture::testing

namespace zrtc::zxcapture::testing {
// Destroys parked camera wrappers (ending their threads) and the parked module.
void ShutdownCameraThreads();
}  // namespace zrtc::zxcapture::testing

namespace zrtc::zxcapture::testing {
// A baseline JPEG of w x h with four coloured quadrants (RGB top-left red,
// top-right green, bottom-left blue, bottom-right white).
std::vector<uint8_t> EncodeQuadrantJpeg(int width, int height);
// Writes `data` to a fresh file in the temporary folder and answers its path.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& data);
}  // namespace zrtc::zxcapture::testing
