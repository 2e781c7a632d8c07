#pragma once

// Periodic threads that make 10 ms frames where no device clock drives a
// path. Both keep a fixed rate on the framework clock (each deadline is the
// last plus the period, so after a late pass the missed ones run back to
// back). The thread
// holds its poller for its whole run: an owner ends a poller with Stop()
// before releasing it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "marl/base/algorithm/sync_queue.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "marl/business/talk/media/audio_state/src/audio_sink.h"

namespace marl::business::talk::media::audio_state {

namespace detail {

// The running flag, the thread and the wake-up of one poller.
class PollerThread {
 public:
  // Starts `body` on a new thread; std::system_error "thread constructor
  // failed" when none can be made.
  void Start(std::function<void()> body);
  void Stop();
  bool Running() const { return m_running.load(); }
  // Fixed-rate loop: runs `pass` at each deadline while running.
  void Loop(std::chrono::milliseconds period, const std::function<void()>& pass);

 private:
  // False when stopped while waiting.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  std::atomic<bool> m_running{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
};

}  // namespace detail

// Runs `task` every `periodMs` on the thread "marl.audio_poller" (default
// scheduling). An exception of a pass (an empty task counts as one) is logged
// "audio poller error: [{}]" and the schedule goes on.
class AudioPoller : public std::enable_shared_from_this<AudioPoller> {
 public:
  AudioPoller(std::function<void()> task, int periodMs);
  ~AudioPoller();
  AudioPoller(const AudioPoller&) = delete;
  AudioPoller& operator=(const AudioPoller&) = delete;

  void Start();
  void Stop();

 private:
  void Run();

  const std::function<void()> m_task;
  const std::chrono::milliseconds m_period;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  detail::PollerThread m_thread;
};

// Hands the microphone source one frame per period on the SCHED_RR thread
// "marl.audio_merge_poller": the oldest pushed frame, or a muted 10 ms frame
// of 32000 Hz mono when none is queued. The FIFO keeps at most kCapacity
// frames: a push beyond drops the oldest (counted, logged thinned), as an
// unbounded FIFO grows without end while pushes outpace the period.
class AudioMergePoller : public std::enable_shared_from_this<AudioMergePoller> {
 public:
  static constexpr size_t kCapacity = 100;

  AudioMergePoller(std::shared_ptr<AudioSink> micSource, int periodMs);
  ~AudioMergePoller();
  AudioMergePoller(const AudioMergePoller&) = delete;
  AudioMergePoller& operator=(const AudioMergePoller&) = delete;

  void PushFrame(std::unique_ptr<marl::AudioFrame> frame);
  void Start();
  void Stop();
  size_t QueuedFrames() const { return m_fifo.Size(); }
  uint64_t DroppedFrames() const { return m_dropped.Count(); }

 private:
  void Run();
  void Pump();

  const std::shared_ptr<AudioSink> m_micSource;
  const std::chrono::milliseconds m_period;
  marl::base::algorithm::SyncQueue<std::unique_ptr<marl::AudioFrame>> m_fifo{kCapacity};
  marl::base::log::LogThinning m_dropped;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  detail::PollerThread m_thread;
};

}  // namespace marl::business::talk::media::audio_state
