// The audio client API against its anchors, in the same run:
// - BM_RecvAudioNetData/<bytes>: AudioApi::RecvAudioNetData posted to a
//   registered recording audio module until every call is answered, per call,
//   beside Executor::Post of an empty task plus a memcpy of the packet on the
//   same logic executor. Counter "ratio" = ours / anchor (goal <= 2).
// - BM_SyncDataDelivery: onSendAudioNetData raised with one data observer
//   (raise, callback executor, return), per raise, beside a condition-variable
//   ping-pong of two plain threads. Counter "ratio_p99" (goal <= 3).
// - BM_IsVtunerEnabled: the waiting marl::audio::IsVtunerEnabled from a plain
//   thread against the recording module answering at once, per call, beside
//   a std::promise hop to a worker thread and back. Counter "ratio_median"
//   (goal <= 2).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/promise_worker.h"
#include "marl/audio/audio_api.h"
#include "marl/audio/audio_observer.h"
#include "marl/audio/audio_sync_api.h"
#include "marl/base/threading/fiber.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::Percentile;
using marl::base::threading::Fiber;

// The conversion to a floating-point duration happens before the division, so fractions of a
// microsecond survive: 10 ms spent on 5000 calls gives 2.0.
double MicrosPer(Clock::duration spent, int calls) {
  return std::chrono::duration<double, std::micro>(spent).count() / calls;
}

void BM_RecvAudioNetData(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  auto fake = std::make_shared<beamora::testing::FakeAudio>();
  marl::client_api::test::RegisteredModule<marl::audio::Audio> registered(fake);
  const std::vector<uint8_t> packet(bytes, 0x80);
  const marl::audio::AudioRtpExtendInfo info{};
  constexpr int kCalls = 5000;
  std::atomic<int> answered{0};
  // Captures the counter by reference, so each round has to wait for all its answers before this
  // function may return.
  const marl::audio::ResultCallback done = [&answered](int, const std::string&) { answered.fetch_add(1); };
  auto executor = Fiber::GetLogicExecutor();
  std::atomic<int> ran{0};
  std::vector<uint8_t> sink(bytes);
  double ours = 0, anchor = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    // The counter is never reset between iterations, so each round waits relative to where it
    // started: the second begins at 5000 and ends at 10000.
    const int base = answered.load();
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      marl::audio::AudioApi::RecvAudioNetData(1, packet, marl::audio::NetStreamType{}, info, done);
    }
    while (answered.load() < base + kCalls) std::this_thread::yield();
    // One time stamp ends our span and starts the anchor's, so both are measured back to back in
    // every iteration.
    auto t1 = Clock::now();
    const int ranBase = ran.load();
    for (int i = 0; i < kCalls; ++i) {
      // The copy runs here on the posting thread, before each post; the task itself only counts,
      // so the wait below knows when the executor has drained.
      std::memcpy(sink.data(), packet.data(), bytes);
      executor->Post([&ran] { ran.fetch_add(1); }, "bench.empty");
    }
    while (ran.load() < ranBase + kCalls) std::this_thread::yield();
    auto t2 = Clock::now();
    // Adds up one per-call average per iteration; the division by the number of iterations after
    // the loop turns the sums into means.
    ours += MicrosPer(t1 - t0, kCalls);
    anchor += MicrosPer(t2 - t1, kCalls);
    ++total;
  }
  // Marks the copied bytes as used, so the compiler can't drop the memcpy calls from the anchor.
  benchmark::DoNotOptimize(sink.data());
  ours /= static_cast<double>(total);
  anchor /= static_cast<double>(total);
  state.counters["ours_us"] = ours;
  state.counters["anchor_us"] = anchor;
  state.counters["ratio"] = ours / anchor;
  std::printf("RecvAudioNetData %zu bytes: %.2f us per call; Post+memcpy: %.2f us; ratio %.2f\n", bytes, ours,
              anchor, ours / anchor);
}
// Five fixed iterations of 5000 calls give 25 000 calls on each side for each packet size.
BENCHMARK(BM_RecvAudioNetData)->Arg(60)->Arg(200)->Arg(1200)->Iterations(5)->Unit(benchmark::kMillisecond);

// Does no more than add up payload sizes, so the time of a raise is nearly all delivery and not
// observer work.
struct CountingObserver : marl::audio::AudioDataObserver {
  void onSendAudioNetData(int, const std::vector<uint8_t>& data, marl::audio::NetStreamType,
                          const marl::audio::AudioRtpExtendInfo&) override {
    seen += data.size();
  }
  std::size_t seen = 0;
};

// Two plain threads handing a turn back and forth.
class PingPong {
 public:
  PingPong() : m_thread([this] { Run(); }) {}
  // Sets the flag under the mutex, so the worker can't test its predicate, miss the change and
  // then sleep for good. No Hit may be in progress: the worker leaves on m_stop without clearing
  // m_ball, and a waiting Hit would never return.
  ~PingPong() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  // One full exchange: the caller sets the ball, wakes the worker and sleeps until the worker has
  // cleared it. The worker can't run before the wait releases the mutex, so each call costs two
  // handovers between threads.
  void Hit() {
    std::unique_lock lock(m_mutex);
    m_ball = true;
    m_cv.notify_all();
    // The predicate covers spurious wakeups as well as a worker that has not yet had its turn.
    m_cv.wait(lock, [&] { return !m_ball; });
  }

 private:
  // Holds the mutex except while waiting, so a change to either flag is seen whole. Both
  // directions share one condition variable, and the predicates tell whose turn it is.
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return m_stop || m_ball; });
      // Tested before the ball, so a stop request ends the thread whatever the ball's state.
      if (m_stop) return;
      m_ball = false;
      m_cv.notify_all();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ball = false;
  bool m_stop = false;
  // Declared last on purpose of order: the thread starts in the initializer list and uses the
  // mutex, the condition variable and both flags at once, so they must already be constructed.
  std::thread m_thread;
};

void BM_SyncDataDelivery(benchmark::State& state) {
  marl::audio::AudioDataSignals signals;
  auto observer = std::make_shared<CountingObserver>();
  marl::audio::AudioDataSignalsRegister_AddObserver(signals, observer);
  PingPong pingPong;
  const std::vector<uint8_t> packet(200, 0x80);
  const marl::audio::AudioRtpExtendInfo info{};
  constexpr int kRaises = 20000;
  std::vector<double> ours, anchor;
  // Room for every sample of the single iteration, so no push_back reallocates during the run.
  ours.reserve(kRaises);
  anchor.reserve(kRaises);
  // Unrecorded warm-up of both sides, which keeps first-use costs out of the percentiles.
  for (int i = 0; i < 200; ++i) {
    signals.onSendAudioNetData(1, packet, marl::audio::NetStreamType{}, info);
    pingPong.Hit();
  }
  for (auto _ : state) {
    for (int i = 0; i < kRaises; ++i) {
      // Raise and ping-pong alternate, so a busy spell on the machine touches both sets of samples
      // alike.
      auto t0 = Clock::now();
      signals.onSendAudioNetData(1, packet, marl::audio::NetStreamType{}, info);
      auto t1 = Clock::now();
      pingPong.Hit();
      auto t2 = Clock::now();
      // Samples are stored after the last time stamp, outside both spans.
      ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      anchor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  // The observer is detached while both it and the signals are still alive.
  marl::audio::AudioDataSignalsRegister_RemoveObserver(observer);
  // Out of 20 000 samples about 200 lie above the p99, so it shows the slow wakeups that the
  // median hides.
  const double om = Percentile(ours, 0.5), op = Percentile(ours, 0.99);
  const double am = Percentile(anchor, 0.5), ap = Percentile(anchor, 0.99);
  state.counters["ours_p99_us"] = op;
  state.counters["anchor_p99_us"] = ap;
  state.counters["ratio_median"] = om / am;
  state.counters["ratio_p99"] = op / ap;
  std::printf("Sync data delivery: median %.2f us, p99 %.2f us; ping-pong: median %.2f us, p99 %.2f us; "
              "ratio %.2f (median), %.2f (p99)\n",
              om, op, am, ap, om / am, op / ap);
}
// One iteration already holds 20 000 raises; more would outgrow the reserved vectors.
BENCHMARK(BM_SyncDataDelivery)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IsVtunerEnabled(benchmark::State& state) {
  auto fake = std::make_shared<beamora::testing::FakeAudio>();
  // The prepared answer has to be true, because the loop below takes any other value for a
  // failure.
  fake->Answer(true);
  marl::client_api::test::RegisteredModule<marl::audio::Audio> registered(fake);
  beamora::testing::PromiseWorker worker;
  constexpr int kCalls = 5000;
  std::vector<double> ours, anchor;
  ours.reserve(kCalls);
  anchor.reserve(kCalls);
  // Warms up both paths; the results are passed to DoNotOptimize so that the calls count as used.
  for (int i = 0; i < 200; ++i) {
    benchmark::DoNotOptimize(marl::audio::IsVtunerEnabled());
    benchmark::DoNotOptimize(worker.RoundTrip());
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      const auto answer = marl::audio::IsVtunerEnabled();
      auto t1 = Clock::now();
      // A failed call may return sooner than a real answer, so one bad result ends the benchmark
      // rather than entering the samples. After SkipWithError the loop has to be left, which the
      // return does.
      if (answer.code != 900200 || !answer.value) {
        state.SkipWithError("IsVtunerEnabled failed");
        return;
      }
      benchmark::DoNotOptimize(worker.RoundTrip());
      auto t2 = Clock::now();
      ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      anchor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  const double om = Percentile(ours, 0.5), am = Percentile(anchor, 0.5);
  state.counters["ours_median_us"] = om;
  state.counters["anchor_median_us"] = am;
  state.counters["ratio_median"] = om / am;
  std::printf("IsVtunerEnabled: median %.2f us; promise hop: median %.2f us; ratio %.2f\n", om, am, om / am);
}
// A single iteration yields 5000 samples per side, the amount reserved.
BENCHMARK(BM_IsVtunerEnabled)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
