/*
 * Runs work at a fixed rate on a dedicated thread, with PollerThread as the engine of both
 * pollers. Start launches a body that enters Loop, and Loop runs one pass per deadline until Stop
 * clears the flag and wakes the wait. AudioPoller runs a given task, while AudioMergePoller hands
 * a queued or muted frame to the microphone sink. Both catch the standard exceptions of a pass, so
 * one failure does not end the thread. A poller must be owned by a shared_ptr before Start, which
 * calls shared_from_this.
 */
#include "marl/business/talk/media/audio_state/src/audio_poller.h"

#include <system_error>

#include "marl/base/platform/thread_util.h"
#include "marl/base/threading/clock.h"
#include "marl/business/talk/media/audio_state/src/realtime_thread.h"

namespace marl::business::talk::media::audio_state {

namespace detail {

using marl::base::threading::Clock;

void PollerThread::Start(std::function<void()> body) {
  // A restart ends the previous run first: assigning to a std::thread that is still joinable
  // terminates the process.
  Stop();
  // Set before the thread exists, else the new thread could read false and leave Loop at once.
  m_running = true;
  try {
    m_thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    m_running = false;
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void PollerThread::Stop() {
  m_running = false;
  {
    // The empty locked section closes a gap: a waiter that saw the flag still true holds the mutex
    // until it waits, so the notification below cannot fall between its check and its wait.
    std::lock_guard<std::mutex> lock(m_mutex);
  }
  m_wake.notify_all();
  if (!m_thread.joinable()) return;
  // The last reference may go on the poller thread itself.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, so it is let go and ends once its body returns.
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

bool PollerThread::WaitUntil(Clock::TimePoint deadline) {
  if (Clock::Now() >= deadline) return m_running.load();
  // Declared before the lock, so it is destroyed after the mutex is released.
  marl::base::threading::detail::ClockWake wake(deadline, [this] { m_wake.notify_all(); });
  std::unique_lock<std::mutex> lock(m_mutex);
  // Checks flag and clock again after each wake-up, since a condition variable may also wake
  // without cause.
  while (m_running.load() && Clock::Now() < deadline) {
    m_wake.wait_until(lock, marl::base::threading::detail::RealWaitUntil(deadline, std::chrono::nanoseconds(0)));
  }
  return m_running.load();
}

void PollerThread::Loop(std::chrono::milliseconds period, const std::function<void()>& pass) {
  auto deadline = Clock::Now();
  while (m_running.load()) {
    if (!WaitUntil(deadline)) break;
    pass();
    // Counts from the last deadline, not from now. With a 10 ms period, a first pass of 25 ms
    // leaves deadlines 10 and 20 already past, so two passes follow at once and the schedule is
    // back in step at 30.
    deadline += period;
  }
}

}  // namespace detail

AudioPoller::AudioPoller(std::function<void()> task, int periodMs)
    : m_task(std::move(task)),
      m_period(periodMs),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_frame")) {}

AudioPoller::~AudioPoller() {
  m_logger->Info("audio poller release begin");
  Stop();
  m_logger->Info("audio poller release end");
}

void AudioPoller::Start() {
  m_logger->Info("audio poller start begin");
  // The thread holds the poller from its creation: it runs until Stop.
  m_thread.Start([self = shared_from_this()] {
    marl::base::platform::SetThreadName("marl.audio_poller");
    self->Run();
  });
  m_logger->Info("audio poller start end");
}

void AudioPoller::Stop() {
  m_logger->Info("audio poller stop begin");
  m_thread.Stop();
  m_logger->Info("audio poller stop end");
}

void AudioPoller::Run() {
  m_thread.Loop(m_period, [this] {
    try {
      m_task();
    } catch (const std::exception& e) {
      m_logger->Warn("audio poller error: [{}]", e.what());
    }
  });
}

AudioMergePoller::AudioMergePoller(std::shared_ptr<AudioSink> micSource, int periodMs)
    : m_micSource(std::move(micSource)),
      m_period(periodMs),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_frame")) {}

AudioMergePoller::~AudioMergePoller() {
  m_logger->Info("audio merge poller release begin");
  Stop();
  m_logger->Info("audio merge poller release end");
}

void AudioMergePoller::PushFrame(std::unique_ptr<marl::AudioFrame> frame) {
  // Each dropped frame is noted singly, so the logged count is of frames, not of pushes.
  if (size_t dropped = m_fifo.PushDropOldest(std::move(frame)); dropped > 0) {
    for (size_t i = 0; i < dropped; ++i) {
      auto noted = m_dropped.Note();
      if (noted.log) m_logger->Warn("audio merge poller queue full, {} frames dropped", noted.count);
    }
  }
}

void AudioMergePoller::Start() {
  m_logger->Info("audio merge poller start begin");
  m_thread.Start([self = shared_from_this()] {
    marl::base::platform::SetThreadName("marl.audio_merge_poller");
    RequestRealtime(*self->m_logger, "audio merge poller thread");
    self->Run();
  });
  m_logger->Info("audio merge poller start end");
}

void AudioMergePoller::Stop() {
  m_logger->Info("audio merge poller stop begin");
  m_thread.Stop();
  m_logger->Info("audio merge poller stop end");
}

void AudioMergePoller::Run() {
  m_thread.Loop(m_period, [this] {
    try {
      Pump();
    } catch (const std::exception& e) {
      m_logger->Warn("audio merge poller error: [{}]", e.what());
    }
  });
}

void AudioMergePoller::Pump() {
  std::unique_ptr<marl::AudioFrame> frame;
  // A null entry in the queue counts as no frame, so the sink is never handed an empty pointer.
  if (m_fifo.TryPull(frame) != 0 || !frame) {
    frame = std::make_unique<marl::AudioFrame>();
    frame->UpdateFrame(0, nullptr, 320, 32000, marl::AudioFrame::kUndefined, marl::AudioFrame::kVadUnknown, 1);
  }
  if (m_micSource) m_micSource->OnFrame(frame);
}

}  // namespace marl::business::talk::media::audio_state
