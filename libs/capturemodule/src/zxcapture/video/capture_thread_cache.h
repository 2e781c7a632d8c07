#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "rtckit/modules/utility/include/process_thread.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "rtckit/rtc_base/thread.h"

namespace zrtc::zxcapture {

enum class SourceThreadKind { kScreen = 0, kCamera = 1, kPicture = 2 };

// Idle source threads, one FIFO list per source kind. Process-wide, created on
// first use; a released thread keeps running and serves a later source of the
// same kind.
class zxCaptureSourceThreadCache {
 public:
  static zxCaptureSourceThreadCache& Instance();

  // The oldest idle thread of the kind, or a new started one; null only when
  // no thread could be started.
  std::unique_ptr<rtc::Thread> Acquire(SourceThreadKind kind);
  void Release(SourceThreadKind kind, std::unique_ptr<rtc::Thread> thread);
  size_t IdleCount(SourceThreadKind kind);
  // Stops and deletes every idle thread; for tests, so that a process can end
  // without running threads.
  void ShutdownForTesting();

 private:
  zxCaptureSourceThreadCache() = default;

  webrtc::Mutex mutex_;
  std::deque<std::unique_ptr<rtc::Thread>> lists_[3];
};

// Idle process threads of the capture timers, FIFO per thread name
// ("data_capturer_wrapper", "cursor_capturer_wrapper", "picture_capturer_timer").
class CaptureProcessThreadCache {
 public:
  static CaptureProcessThreadCache& Instance();

  // The oldest idle thread of that name, or a new started one.
  std::unique_ptr<webrtc::ProcessThread> Acquire(const std::string& name);
  void Release(const std::string& name, std::unique_ptr<webrtc::ProcessThread> thread);
  size_t IdleCount(const std::string& name);
  // Stops and deletes every idle thread; for tests.
  void ShutdownForTesting();

 private:
  CaptureProcessThreadCache() = default;

  webrtc::Mutex mutex_;
  std::map<std::string, std::deque<std::unique_ptr<webrtc::ProcessThread>>> lists_;
};

}  // namespace zrtc::zxcapture
