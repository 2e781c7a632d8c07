/*
 * Runs the fixed-rate poller and the merge poller on a fake clock, so that the number and times of
 * their passes can be stated exactly. A test starts a poller, waits until its thread sleeps
 * towards a deadline, advances the clock and waits for the passes that this makes due. The wait
 * before an advance matters: the poller must have read the old time first. Passes run on the
 * poller's thread, so what they record is kept under a lock or in an atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/business/talk/media/audio_state/src/audio_poller.h"
#include "recording_sink.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::WaitUntil;
using marl::base::threading::Clock;
using marl::base::threading::FakeClock;
using marl::business::talk::media::audio_state::AudioMergePoller;
using marl::business::talk::media::audio_state::AudioPoller;
using marl::business::talk::media::audio_state::AudioSink;

// Times of passes as the framework clock gives them, which under a FakeClock are exact multiples
// and not wall time. Written by the poller's thread and read by the test.
class PassLog {
 public:
  void Note() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.push_back(Clock::Now());
  }
  std::vector<Clock::TimePoint> Times() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
  }
  size_t Count() const { return Times().size(); }

 private:
  mutable std::mutex m_mutex;
  std::vector<Clock::TimePoint> m_times;
};

// Waits until the poller has read the clock and sleeps towards its deadline.
void WaitForSleep(const FakeClock& clock) {
  // Advancing before this point could move the clock before the poller has computed its deadline.
  // A failed ASSERT leaves this helper alone; the test that called it goes on.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
}

TEST(AudioPoller, FixedRateOnTheFakeClock) {
  FakeClock clock;
  PassLog passes;
  auto poller = std::make_shared<AudioPoller>([&] { passes.Note(); }, 10);
  poller->Start();
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 1; })) << "the first pass runs at once";
  WaitForSleep(clock);
  clock.Advance(100ms);
  // With a period of 10 ms, one jump of 100 ms makes the passes at 10, 20, ... 100 ms due. With
  // the first at 0 ms that is 11.
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 11; }));
  WaitForSleep(clock);
  EXPECT_EQ(passes.Count(), 11u) << "100 ms: ten passes";
  poller->Stop();
  // A poller still running would make five more passes in these 50 ms.
  clock.Advance(50ms);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return passes.Count() != 11; }, 30ms));
}

// Holds up one pass and checks that the schedule keeps its original deadlines: missed passes are
// made up and the later ones are not shifted.
TEST(AudioPoller, ALatePassIsFollowedAtOnceByThePassesItOwes) {
  FakeClock clock;
  const auto start = clock.Now();
  PassLog passes;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  auto poller = std::make_shared<AudioPoller>(
      [&] {
        passes.Note();
        // Note() has already counted the current pass, so 2 means that this is the second; the
        // others return at once.
        if (passes.Count() != 2) return;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
      },
      10);
  poller->Start();
  WaitForSleep(clock);
  clock.Advance(10ms);
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 2; }));
  // The second pass takes 35 ms.
  clock.Advance(35ms);
  {
    // The flag changes under the mutex the pass waits with, so the wake-up cannot slip in between
    // its check and its sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  // The clock stands at 10 + 35 = 45 ms. The deadlines of 20, 30 and 40 ms have passed, which
  // gives 2 + 3 = 5 passes; the next is due at 50 ms.
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 5; }));
  WaitForSleep(clock);
  poller->Stop();
  const auto times = passes.Times();
  ASSERT_EQ(times.size(), 5u) << "the deadline of 50 ms is not due yet";
  EXPECT_EQ(times[0] - start, 0ms);
  EXPECT_EQ(times[1] - start, 10ms);
  for (size_t i : {2u, 3u, 4u}) EXPECT_EQ(times[i] - start, 45ms) << "passes of 20, 30 and 40 ms at once";
}

TEST(AudioPoller, PassErrorsAreLoggedAndTheScheduleGoesOn) {
  beamora::testing::LogCapture log;
  FakeClock clock;
  // Calling an empty std::function throws std::bad_function_call, so this poller fails on each
  // pass without any code of its own.
  auto empty = std::make_shared<AudioPoller>(std::function<void()>(), 10);
  std::atomic<int> thrown{0};
  auto throwing = std::make_shared<AudioPoller>(
      [&] {
        ++thrown;
        throw std::runtime_error("pass failed");
      },
      10);
  empty->Start();
  throwing->Start();
  // Both pollers sleep on the same clock; with one still missing, the advance could reach it too
  // early.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 2; }));
  // Passes at 0, 10 and 20 ms make three errors for each poller, six in the log.
  clock.Advance(20ms);
  ASSERT_TRUE(WaitUntil([&] { return thrown.load() == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("audio poller error: [pass failed]") == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return log.Count({"marl.audio.audio_frame", "audio poller error: ["}) == 6; }));
  empty->Stop();
  throwing->Stop();
  EXPECT_TRUE(log.Contains("audio poller start begin"));
  EXPECT_TRUE(log.Contains("audio poller stop end"));
}

// Drops the caller's reference while the poller runs. Its thread has to keep the object alive
// until Stop(), and let go of it afterwards.
TEST(AudioPoller, ReleasedRunningPollerKeepsRunningUntilStopped) {
  FakeClock clock;
  PassLog passes;
  std::weak_ptr<AudioPoller> weak;
  {
    auto poller = std::make_shared<AudioPoller>([&] { passes.Note(); }, 10);
    weak = poller;
    poller->Start();
  }
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 1; }));
  WaitForSleep(clock);
  clock.Advance(10ms);
  ASSERT_TRUE(WaitUntil([&] { return passes.Count() == 2; }));
  auto poller = weak.lock();
  ASSERT_TRUE(poller) << "the thread holds it";
  poller->Stop();
  // The test's own reference has to go first, or the weak pointer could not expire. The thread
  // releases its share a little later, hence the wait.
  poller.reset();
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

using marl::audio::test::RecordingSink;

TEST(AudioMergePoller, EmptyFifoGivesMutedFramesAndAFullOneDropsTheOldest) {
  beamora::testing::LogCapture log;
  FakeClock clock;
  auto sink = std::make_shared<RecordingSink>();
  auto poller = std::make_shared<AudioMergePoller>(sink, 10);

  for (int i = 0; i < 150; ++i) {
    // Fills frame i with the value i + 1, so a sample tells which frame it came from: 1 to 150.
    std::vector<int16_t> samples(480, static_cast<int16_t>(i + 1));
    auto frame = std::make_unique<marl::AudioFrame>();
    frame->UpdateFrame(0, samples.data(), 480, 48000, marl::AudioFrame::kNormalSpeech, marl::AudioFrame::kVadActive,
                       1);
    poller->PushFrame(std::move(frame));
  }
  // The poller is not started yet, so nothing drains. 150 frames pushed less 50 dropped leave 100,
  // those with the values 51 to 150.
  EXPECT_EQ(poller->QueuedFrames(), AudioMergePoller::kCapacity);
  EXPECT_EQ(poller->DroppedFrames(), 50u);
  EXPECT_EQ(log.Count("audio merge poller queue full"), 5) << "the first five drops";

  poller->Start();
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 1; }));
  WaitForSleep(clock);
  clock.Advance(100ms);
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 11; }));
  auto frames = sink->Take();
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_FALSE(frames[i]->muted());
    // One pass at once and ten from the 100 ms give 11 frames, with the values 51 to 61.
    EXPECT_EQ(frames[i]->data()[0], static_cast<int16_t>(51 + i)) << "oldest kept frame first";
  }

  // Drain the rest, then the FIFO is empty: muted 10 ms of 32000 Hz mono.
  WaitForSleep(clock);
  // 1000 ms are 100 passes. 89 frames are left in the queue, so the last 11 passes find it empty
  // and give muted frames.
  clock.Advance(1000ms);
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() >= 100; }));
  poller->Stop();
  frames = sink->Take();
  ASSERT_GE(frames.size(), 100u);
  const auto& last = frames.back();
  EXPECT_TRUE(last->muted());
  EXPECT_EQ(last->sample_rate_hz_, 32000);
  EXPECT_EQ(last->samples_per_channel_, 320u);
  EXPECT_EQ(last->num_channels_, 1u);
  // Whether a thread may use real-time scheduling depends on the rights of the process, so either
  // outcome is accepted as long as it is logged.
  EXPECT_TRUE(log.WaitFor("audio merge poller thread is set to SCHED_RR", 10ms) ||
              log.WaitFor("audio merge poller thread could not be set to SCHED_RR: "));
}

}  // namespace
