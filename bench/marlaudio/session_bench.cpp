// The talk sessions' packet roads against a plain mutex and condition
// variable hand-off doing the same work:
// - receive: RecvAudioNetData -> queue -> receive thread -> engine input,
//   one packet at a time (hand-over latency), 1, 4 and 16 sessions;
// - send: engine packet -> send stream queue -> send thread -> session
//   onDataToSend (throughput, bursts of 200);
// - SFU round trip: RecvAudioNetData -> receive thread -> the per-packet
//   decoder decision on the logic executor -> decoder input, p99 with the
//   executor idle and behind 200 queued 1 ms tasks, against one bare
//   Fiber::Sync round trip from a plain thread under the same load;
// - mouth to ear: two pod sessions over loopback UDP on the real engine
//   (Opus 20 ms), a tone's onset at PutMicFrame to its onset in the other
//   side's GetPlayoutData, against the buffers on the way: the 10 ms frame,
//   the 20 ms packet and the jitter buffer's target.
// - pointer reads: the four shared pointers a packet or frame reads on its
//   way (queue, receiver, engine, a signal's slots) in SharedPtrCell, against
//   the same reads in std::atomic<std::shared_ptr>, on one thread and on two
//   threads reading at once;
// Goals: receive <= 1.5x of the anchor's time, send >= 0.8 of its throughput,
// SFU round trip <= 1.2x, mouth to ear <= 1.5x, pointer reads <= 1.5x.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/temp_profile.h"
#include "marl/audio/dpx_session.h"
#include "marl/audio/sfu_session.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/shared_ptr_cell.h"
#include "marl/base/profile/profile.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"
#include "pod_pair.h"

namespace {

using namespace marl::business::talk::media::audio;
using marl::business::talk::media::audio_engine::AudioEngine;
using marl::business::talk::media::audio_engine::AudioEngineManagerImpl;
using marl::business::talk::media::audio_engine::DataType;

// Shared by the receive and SFU benchmarks and the receive anchor. It is not reset between runs,
// so a benchmark reads the current value and waits for that value plus what it is about to send.
std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_sent{0};

// Counts received packets; creates channels without an outside engine.
class CountingEngine : public AudioEngine {
 public:
  bool EngineInit() override { return true; }
  bool CreateReceiver(int, const marl::business::talk::media::audio_engine::AudioReceiverConfig&) override {
    return true;
  }
  // The end of the measured receive road: the benchmark thread spins on this counter, so the
  // increment is what ends an iteration. The payload is ignored, which keeps decoding out of the
  // time.
  void ReceivePacket(int, const uint8_t*, int, DataType) override { g_received.fetch_add(1); }
  // Every SFU packet speaks: the decoder decision keeps its decoder open.
  int GetRtpEnergy(const uint8_t*, int) override { return 1000; }
  int GetRtpVad(const uint8_t*, int) override { return 1; }
  int GetMaxDecoderNum() override { return 8; }
};

// Hands sessions a counting engine per talk id in place of the real one. The mutex guards the map,
// so lookups, creation and release may come from different threads.
class CountingManager : public AudioEngineManagerImpl {
 public:
  std::shared_ptr<AudioEngine> CreateEngine(int talkId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& engine = m_engines[talkId];
    // Asking again for the same id returns the engine already there, so callers with one talk id
    // share one object.
    if (!engine) engine = std::make_shared<CountingEngine>();
    return engine;
  }
  std::shared_ptr<AudioEngine> GetEngine(int talkId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_engines.find(talkId);
    // Null for an id whose engine was not created or was already released.
    return found == m_engines.end() ? nullptr : found->second;
  }
  void ReleaseEngine(int talkId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops the map's reference; an engine still held through a shared_ptr elsewhere lives on
    // until that holder lets go.
    m_engines.erase(talkId);
  }

 private:
  std::mutex m_mutex;
  std::map<int, std::shared_ptr<AudioEngine>> m_engines;
};

struct Environment {
  // The temporary profile is a member, so it is constructed before this body runs and is in place
  // when the entry is created and the setting is written. As the first member it is also destroyed
  // last, after the destructor body.
  Environment() {
    marl::entry2::Entry2::Create();
    marl::base::profile::ProfileSet("media.zrtc_enable", true);
    manager = std::make_shared<CountingManager>();
    factory = std::make_shared<AudioCodecFactory>(manager);
  }
  // Tears down in reverse: the factory was built on the manager and goes first, then the manager,
  // and the entry is destroyed after both.
  ~Environment() {
    factory.reset();
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }
  beamora::testing::TempProfile profile;
  std::shared_ptr<CountingManager> manager;
  std::shared_ptr<AudioCodecFactory> factory;
};

// A borrowed pointer, set in main before the benchmarks run. Env() dereferences it unchecked, so
// it may be called only while main's Environment is alive.
Environment* g_environment = nullptr;
Environment& Env() { return *g_environment; }

// Spins with a yield instead of blocking, so the waiting side adds no condition variable wake-up
// of its own to the measured time. There is no time limit: it returns once the counter has reached
// the target or passed it.
void WaitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The time per iteration is one complete hand-over, because the next packet is not sent before the
// last one was counted. Creating, starting and stopping the sessions stays outside the timed loop.
void BM_ReceiveHandOver(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<DpxSession>> sessions;
  for (int i = 0; i < count; ++i) {
    sessions.push_back(std::make_shared<DpxSession>(100 + i, Env().factory, 1));
    sessions.back()->StartSession();
  }
  const std::vector<uint8_t> packet(160, 0x80);
  size_t next = 0;
  for (auto _ : state) {
    // Must be read before the packet is sent. Read afterwards, the counter could already include
    // this packet and the wait would be for one that never comes.
    const uint64_t target = g_received.load() + 1;
    // Goes round the sessions in turn: with 4 sessions the packets go to 0, 1, 2, 3, 0 and so on.
    // More sessions therefore mean more receive threads sitting idle between their packets.
    sessions[next++ % sessions.size()]->RecvAudioNetData(0, packet, marl::audio::NetStreamType::Rtp, {});
    WaitFor(g_received, target);
  }
  for (auto& session : sessions) session->StopSession();
}

// The same road by hand: one queue under a mutex per session, one thread each.
void BM_ReceiveHandOverAnchor(benchmark::State& state) {
  // The mutex guards the items and the closed flag, and the condition variable signals a change to
  // either.
  struct Lane {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<std::vector<uint8_t>>> items;
    bool closed = false;
    std::thread thread;
  };
  const int count = static_cast<int>(state.range(0));
  // Lanes are held by pointer because a mutex cannot be moved and the thread keeps the lane's raw
  // address, which must stay valid while the vector grows.
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < count; ++i) {
    auto lane = std::make_unique<Lane>();
    Lane* raw = lane.get();
    lane->thread = std::thread([raw] {
      std::unique_lock<std::mutex> lock(raw->mutex);
      for (;;) {
        // The predicate covers a notify that came before the wait began as well as spurious
        // wake-ups.
        raw->ready.wait(lock, [raw] { return raw->closed || !raw->items.empty(); });
        // Closing wins over queued items. Nothing is lost here, since the benchmark has waited for
        // its last packet before it closes the lanes.
        if (raw->closed) return;
        auto item = std::move(raw->items.front());
        raw->items.pop_front();
        // Counting happens outside the lock so the producer can push meanwhile; the lock is taken
        // again below because the wait needs it held.
        lock.unlock();
        g_received.fetch_add(1);
        lock.lock();
      }
    });
    lanes.push_back(std::move(lane));
  }
  const std::vector<uint8_t> packet(160, 0x80);
  size_t next = 0;
  for (auto _ : state) {
    const uint64_t target = g_received.load() + 1;
    Lane& lane = *lanes[next++ % lanes.size()];
    {
      std::lock_guard<std::mutex> lock(lane.mutex);
      // A fresh shared buffer per packet, so the anchor also pays for an allocation and a copy.
      lane.items.push_back(std::make_shared<std::vector<uint8_t>>(packet));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    lane.ready.notify_one();
    WaitFor(g_received, target);
  }
  for (auto& lane : lanes) {
    {
      std::lock_guard<std::mutex> lock(lane->mutex);
      lane->closed = true;
    }
    lane->ready.notify_one();
    // The join has to come before the lanes are destroyed: the thread uses the lane's members, and
    // destroying a joinable std::thread ends the process.
    lane->thread.join();
  }
}

constexpr int kBurst = 200;

// Raises the engine's outgoing signal by hand, so no encoder runs. One iteration covers queueing
// the burst and draining it down to its last packet.
void BM_SendPath(benchmark::State& state) {
  auto session = std::make_shared<DpxSession>(90, Env().factory, 1);
  session->StartSession();
  auto c = session->onDataToSend.Connect(
      [](const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
        // The release pairs with the acquire load in WaitFor.
        g_sent.fetch_add(1, std::memory_order_release);
      });
  auto engine = session->GetEngine();
  const int txId = static_cast<int>(session->GetTx()->GetTxId());
  const std::vector<uint8_t> packet(160, 0x80);
  for (auto _ : state) {
    // With 400 packets sent so far the target is 600. Because the previous burst was waited for, a
    // new burst starts with nothing of the old one outstanding.
    const uint64_t target = g_sent.load() + kBurst;
    for (int i = 0; i < kBurst; ++i) engine->onDataToSend(txId, packet.data(), 160, DataType::kRtp);
    WaitFor(g_sent, target);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  session->StopSession();
}

void BM_SendPathAnchor(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::shared_ptr<std::vector<uint8_t>>> items;
  bool closed = false;
  // The thread captures this function's locals by reference, so it must be joined before the
  // function returns.
  std::thread sender([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return closed || !items.empty(); });
      if (closed) return;
      auto item = std::move(items.front());
      items.pop_front();
      lock.unlock();
      std::vector<uint8_t> copy(item->begin(), item->end());  // what the sink gets
      // Keeps the compiler from dropping the copy, which nothing else reads.
      benchmark::DoNotOptimize(copy.data());
      g_sent.fetch_add(1, std::memory_order_release);
      lock.lock();
    }
  });
  const std::vector<uint8_t> packet(160, 0x80);
  for (auto _ : state) {
    const uint64_t target = g_sent.load() + kBurst;
    for (int i = 0; i < kBurst; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::make_shared<std::vector<uint8_t>>(packet));
      }
      ready.notify_one();
    }
    WaitFor(g_sent, target);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
  }
  ready.notify_one();
  sender.join();
}

using marl::base::threading::Fiber;
using Clock = std::chrono::steady_clock;

// Arg 1: 200 tasks of 1 ms each are queued on the logic executor first.
void QueueLogicLoad(bool loaded) {
  // Without load the executor is left idle, which is the Arg(0) case.
  if (!loaded) return;
  for (int i = 0; i < 200; ++i) {
    Fiber::Async(
        [] {
          // The deadline is taken when the task starts running, not when it is queued, and the
          // loop is busy. Each task therefore holds its thread for a full millisecond, about 200
          // ms in all when they run one after another.
          const auto end = Clock::now() + std::chrono::milliseconds(1);
          while (Clock::now() < end) {
          }
        },
        Fiber::GetLogicExecutor(), "bench.load");
  }
}

// p99 of `samples` in seconds, kept under `name` for the ratio lines.
void KeepP99(benchmark::State& state, const std::vector<double>& samples, const std::string& name) {
  // No samples means the loop did not run; no counter or ratio entry is written then.
  if (samples.empty()) return;
  const double p99 = beamora::testing::Percentile(samples, 0.99);
  state.counters["p99_us"] = p99 * 1e6;
  // The name is the key that main passes to PrintRatio, so the two must be changed together.
  beamora::testing::RatioReporter::Times()[name] = p99;
}

void BM_SfuRoundTrip(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  auto session = std::make_shared<SfuSession>(70, Env().factory, 1, marl::audio::MediaDirection::SendRecv);
  // A failed start marks the benchmark as skipped and returns before the loop, so no p99 is stored
  // for it.
  try {
    session->StartSession();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const std::vector<uint8_t> packet(160, 0x80);
  marl::audio::AudioRtpExtendInfo info;
  info.userId = 5;
  info.ssrc = 500;
  // The first packet opens the decoder.
  uint64_t target = g_received.load() + 1;
  session->RecvAudioNetData(70, packet, marl::audio::NetStreamType::Rtp, info);
  // Waiting here, before the loop, keeps the cost of opening the decoder out of the samples.
  WaitFor(g_received, target);
  std::vector<double> samples;
  for (auto _ : state) {
    // Queued before the clock starts, so the samples leave out the cost of queueing the load. The
    // benchmark's own real time does include it, which is why the comparison uses the p99 kept
    // here.
    QueueLogicLoad(loaded);
    target = g_received.load() + 1;
    const auto start = Clock::now();
    session->RecvAudioNetData(70, packet, marl::audio::NetStreamType::Rtp, info);
    WaitFor(g_received, target);
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  KeepP99(state, samples, std::string("sfu p99/") + (loaded ? "1" : "0"));
  session->StopSession();
}

void BM_SfuRoundTripAnchor(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  std::vector<double> samples;
  for (auto _ : state) {
    QueueLogicLoad(loaded);
    const auto start = Clock::now();
    // An empty task: what remains is the trip to the logic executor and back, including the wait
    // behind the queued load.
    Fiber::Sync([] {}, Fiber::GetLogicExecutor(), "bench.sync");
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  KeepP99(state, samples, std::string("sync p99/") + (loaded ? "1" : "0"));
}

// Ticks are 10 ms, so this is 500 ms of silence before the first cycle.
constexpr int kWarmUpTicks = 50;
// 300 ms of silence, then 310 ms of tone: an odd cycle puts the onsets at
// both halves of a packet in turn.
constexpr int kCycleTicks = 61;
// With the warm-up this makes 50 + 12 * 61 = 782 ticks, about 7.8 s of real time.
constexpr int kOnsets = 12;
constexpr int kPacketMs = 20;
// A quarter of the peak, so the onset is found early in the tone while low-level coding noise does
// not count as one.
constexpr int16_t kOnsetLevel = 2000;  // the tone peaks at 8000

// Uses its own manager with the real engine, not the counting one in Env(). Microphone input and
// playout run in the same 10 ms tick, so latency is counted in ticks plus a position inside the
// frame and needs no clock shared between the sides.
void BM_MouthToEar(benchmark::State& state) {
  auto manager = std::make_shared<AudioEngineManagerImpl>();
  manager->OnStart();
  auto factory = std::make_shared<AudioCodecFactory>(manager);
  std::string keyA;
  std::string keyB;
  const std::string textA = RandomKey(&keyA);
  const std::string textB = RandomKey(&keyB);
  auto a = std::make_shared<DpxSession>(201, factory, 1);
  auto b = std::make_shared<DpxSession>(202, factory, 1);
  // The two key texts are given in mirrored order: what one side has first, the other has second.
  a->UpdateAudioStreamInfo(PodInfo(textA, textB));
  b->UpdateAudioStreamInfo(PodInfo(textB, textA));
  try {
    a->StartSession();
    b->StartSession();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    manager->OnStop();
    return;
  }
  const int rate = 48000;
  const int channels = 2;
  std::vector<double> latencies;
  int jitterMs = 0;
  bool paced = true;
  for (auto _ : state) {
    UdpLink ab(*a, b);
    UdpLink ba(*b, a);
    const std::vector<int16_t> silence(static_cast<size_t>(rate / 100 * channels), 0);
    double phase = 0;
    int tickIndex = 0;
    int onsetTick = -1;
    paced = PaceTicks(kWarmUpTicks + kOnsets * kCycleTicks, [&] {
      const int tick = tickIndex++;
      // Negative during most of the warm-up, which is why the tone also tests the tick itself.
      // Onsets fall where this is 30: ticks 80, 141, 202 and on to 751, alternately even and odd.
      const int inCycle = (tick - kWarmUpTicks) % kCycleTicks;
      const bool tone = tick >= kWarmUpTicks && inCycle >= kCycleTicks / 2;
      if (tone && inCycle == kCycleTicks / 2) {
        // An onset that was never heard is overwritten by the next one and simply gives no sample.
        onsetTick = tick;
        phase = 0;
      }
      const auto frame = tone ? Tone(1000, phase, rate, channels) : silence;
      // The length is in bytes: 480 frames of 2 channels are 960 samples, or 1920 bytes.
      a->PutMicFrame(channels, rate, frame.data(), static_cast<int>(frame.size() * 2));
      std::vector<marl::audio::AudioFrameData> heard;
      // Pulled on every tick, before any early return, so playout keeps pace with the microphone
      // even when no onset is awaited.
      b->GetPlayoutData(channels, rate, heard);
      if (onsetTick < 0 || heard.empty()) return;
      const auto& data = heard.front().data;
      const auto loud = std::find_if(data.begin(), data.end(), [](int16_t v) { return std::abs(v) > kOnsetLevel; });
      if (loud == data.end()) return;
      // The samples are interleaved, so the index is divided by the channel count first: index 481
      // is frame 240, which at 48000 Hz is 5 ms into the frame.
      const double offsetMs = static_cast<double>((loud - data.begin()) / channels) * 1000.0 / rate;
      // Heard 7 ticks after the onset and 5 ms into the frame gives 75 ms, stored as 0.075 s.
      latencies.push_back(((tick - onsetTick) * 10 + offsetMs) / 1000.0);
      // Disarms the search, so the rest of the same tone is not counted as further onsets.
      onsetTick = -1;
      if (auto engine = b->GetEngine(); engine && b->GetRx()) {
        // Keeps the largest jitter seen at any heard onset, which gives the widest jitter target
        // below.
        jitterMs = std::max(jitterMs, engine->GetReceiveStatistics(static_cast<int>(b->GetRx()->GetRxId())).receive.jitter);
      }
    });
  }
  // Both sessions are stopped and released, then the factory, before the manager they were built
  // on is stopped.
  a->StopSession();
  b->StopSession();
  a.reset();
  b.reset();
  factory.reset();
  manager->OnStop();
  // At least 6 of the 12 onsets must be heard. This also keeps the percentiles below from working
  // on an empty list.
  if (!paced || latencies.size() < kOnsets / 2) {
    state.SkipWithError("the tone did not come through");
    return;
  }
  // The engine's target: one packet plus twice the jitter, one packet more, 20..200 ms.
  const double targetMs = std::clamp(kPacketMs + 2 * jitterMs + kPacketMs, 20, 200);
  // With a jitter of 5 ms the target is 20 + 10 + 20 = 50 ms and the sum 10 + 20 + 50 = 80 ms, so
  // a latency of 100 ms would give a ratio of 1.25.
  const double bufferSum = (10 + kPacketMs + targetMs) / 1000.0;
  const double p50 = beamora::testing::Percentile(latencies, 0.5);
  const double p99 = beamora::testing::Percentile(latencies, 0.99);
  state.counters["onsets"] = static_cast<double>(latencies.size());
  state.counters["p50_ms"] = p50 * 1e3;
  state.counters["p99_ms"] = p99 * 1e3;
  state.counters["buffers_ms"] = bufferSum * 1e3;
  state.counters["jitter_ms"] = jitterMs;
  state.counters["p50_ratio"] = p50 / bufferSum;
  state.counters["p99_ratio"] = p99 / bufferSum;
  beamora::testing::RatioReporter::Times()["mouth to ear p50"] = p50;
  beamora::testing::RatioReporter::Times()["mouth to ear p99"] = p99;
  beamora::testing::RatioReporter::Times()["buffer sum"] = bufferSum;
}

// The work happens on other threads, so wall time is measured rather than the calling thread's CPU
// time. The argument and UseRealTime also form the reported name, such as
// BM_ReceiveHandOver/4/real_time, which main looks up.
BENCHMARK(BM_ReceiveHandOver)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_ReceiveHandOverAnchor)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_SendPath)->UseRealTime();
BENCHMARK(BM_SendPathAnchor)->UseRealTime();
// 3000 iterations leave about 30 samples above the p99.
BENCHMARK(BM_SfuRoundTrip)->Arg(0)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_SfuRoundTripAnchor)->Arg(0)->Iterations(3000)->UseRealTime();
// Far fewer iterations, since each one may wait out some 200 ms of queued tasks; the p99 then sits
// at or near the slowest sample.
BENCHMARK(BM_SfuRoundTrip)->Arg(1)->Iterations(20)->UseRealTime();
BENCHMARK(BM_SfuRoundTripAnchor)->Arg(1)->Iterations(20)->UseRealTime();
template <typename Cell>
void PointerReads(benchmark::State& state) {
  // Static, so the benchmark's threads read the same cells; each cell type gets its own set.
  static Cell cells[4];
  // One thread fills the cells. The library holds the threads at the start of the loop until all
  // have arrived, so none reads before the stores are done.
  if (state.thread_index() == 0) {
    for (auto& cell : cells) cell.store(std::make_shared<int>(1));
  }
  for (auto _ : state) {
    for (auto& cell : cells) {
      // The load yields an owning copy, so its reference count going up and down again is part of
      // the measured time.
      auto value = cell.load();
      benchmark::DoNotOptimize(value.get());
    }
  }
}
void BM_PointerReads(benchmark::State& state) { PointerReads<marl::base::threading::SharedPtrCell<int>>(state); }
void BM_PointerReadsAnchor(benchmark::State& state) { PointerReads<std::atomic<std::shared_ptr<int>>>(state); }
BENCHMARK(BM_PointerReads)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_PointerReadsAnchor)->Threads(1)->Threads(2)->UseRealTime();
// A single iteration already holds all the onsets and runs in real time.
BENCHMARK(BM_MouthToEar)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto environment = std::make_unique<Environment>();
  g_environment = environment.get();
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* sessions : {"1", "4", "16"}) {
    const std::string name = std::string("receive hand-over, ") + sessions + " session(s), time per packet";
    beamora::testing::PrintRatio(name.c_str(), std::string("BM_ReceiveHandOver/") + sessions + "/real_time",
                                 std::string("BM_ReceiveHandOverAnchor/") + sessions + "/real_time", 1.5);
  }
  // The goal is turned from throughput into time: 1 / 0.8 = 1.25.
  beamora::testing::PrintRatio("send path, time per burst (goal 1.25x = 0.8 of the throughput)",
                               "BM_SendPath/real_time", "BM_SendPathAnchor/real_time", 1.25);
  beamora::testing::PrintRatio("SFU round trip, p99, logic executor idle", "sfu p99/0", "sync p99/0", 1.2);
  beamora::testing::PrintRatio("SFU round trip, p99, behind 200 queued 1 ms tasks", "sfu p99/1", "sync p99/1", 1.2);
  beamora::testing::PrintRatio("mouth to ear over UDP, p50, against frame + packet + jitter target",
                               "mouth to ear p50", "buffer sum", 1.5);
  beamora::testing::PrintRatio("mouth to ear over UDP, p99, against frame + packet + jitter target",
                               "mouth to ear p99", "buffer sum", 1.5);
  for (const char* threads : {"1", "2"}) {
    const std::string name = std::string("pointer reads per packet, ") + threads + " thread(s)";
    beamora::testing::PrintRatio(name.c_str(), std::string("BM_PointerReads/real_time/threads:") + threads,
                                 std::string("BM_PointerReadsAnchor/real_time/threads:") + threads, 1.5);
  }
  // No benchmark may run after this, as g_environment still points at the destroyed object.
  environment.reset();
  benchmark::Shutdown();
  return 0;
}
