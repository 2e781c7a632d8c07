// Effect chains against their anchors: a 1080p frame through a group of 0, 1
// and 3 pass-through plug-ins (latency per frame, hand-over and return
// included) against the same cross-thread hand-offs made bare on the chain's
// threads (the caller, the group's and one per effect; a mutex, a queue and a
// condition variable each), the two alternating frame by frame; beside them
// the plug-in's Process called directly and a condition-variable ping-pong
// between two threads; the prefix's pacing intervals at 30 fps against
// clock_nanosleep's own jitter; the effects log sink from 8 threads against
// an spdlog async logger.

#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "efx_test_support.h"
#include "marl/video/dump/video_dump_manager.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/video_effect_module.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;
using marlvideo_efx_test::I420TestFrame;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void LoadPassLibs() {
  static const bool loaded = [] {
    videoefx::VideoEffectLibManager::Instance().LoadLibs(
        {{"bn_pass1", "efx_pass", "", ""}, {"bn_pass2", "efx_pass", "", ""}, {"bn_pass3", "efx_pass", "", ""}});
    return true;
  }();
  (void)loaded;
}

void BM_Efx_DirectProcess(benchmark::State& state) {
  LoadPassLibs();
  std::string start;
  auto handle = videoefx::VideoEffectLibManager::Instance().CreateInstance("bn_pass1", start);
  if (!handle) {
    state.SkipWithError("efx_pass did not load");
    return;
  }
  I420TestFrame frame(kWidth, kHeight);
  void* result = nullptr;
  for (auto _ : state) {
    handle->Process(&frame, [](void* data, void* out) { *static_cast<void**>(data) = out; }, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Efx_DirectProcess)->UseRealTime();

// Hands out the same few frames again, so the chain's cost is not buried
// under 3 MB allocations.
class RecyclingBufManager : public videoefx::IVideoFrameBufManagerBase {
 public:
  ~RecyclingBufManager() override {
    for (auto* frame : m_free) delete frame;
  }
  videoefx::IVideoFrameBase* CreateFrameBuf(uint32_t width, uint32_t height) override {
    std::lock_guard lock(m_mutex);
    if (m_free.empty()) return new I420TestFrame(static_cast<int>(width), static_cast<int>(height));
    auto* frame = m_free.back();
    m_free.pop_back();
    return frame;
  }
  void ReleaseFrameBuf(videoefx::IVideoFrameBase* frame) override {
    std::lock_guard lock(m_mutex);
    m_free.push_back(frame);
  }

 private:
  std::mutex m_mutex;
  std::vector<videoefx::IVideoFrameBase*> m_free;
};

class Waiter : public videoefx::IVideoEffectProcessCallback {
 public:
  void OnProcessResult(videoefx::IVideoFrameBase* frame) override {
    videoefx::VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(frame);
    {
      std::lock_guard lock(m_mutex);
      m_done++;
    }
    m_changed.notify_one();  // as the bare hand-offs wake: after the unlock
  }
  void WaitFor(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_done = 0;
};

// The chain's hand-offs without the chain: the caller hands a token to the
// group thread and waits for its acknowledgement (the module's synchronous
// Process), the group thread passes it through each effect thread and back,
// then to the caller. For n effects 3 + 2n hand-offs, as the chain makes.
class BareHandOffs {
 public:
  explicit BareHandOffs(int effects) : m_boxes(static_cast<size_t>(effects) + 2) {
    for (size_t i = 1; i < m_boxes.size(); ++i) m_threads.emplace_back([this, i] { Run(i); });
  }
  ~BareHandOffs() {
    for (size_t i = 1; i < m_boxes.size(); ++i) Post(i, kStop);
    for (auto& thread : m_threads) thread.join();
  }
  // One frame's trip, on the caller's thread.
  void Trip() {
    Post(kGroup, kFrame);
    Take(kCaller);  // the acknowledgement
    Take(kCaller);  // the result
  }

 private:
  static constexpr size_t kCaller = 0;
  static constexpr size_t kGroup = 1;
  static constexpr int kStop = -1;
  static constexpr int kFrame = 0;  // other messages: the index + 1 of the effect that is done
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> messages;
  };
  void Post(size_t to, int message) {
    Box& box = m_boxes[to];
    {
      std::lock_guard lock(box.mutex);
      box.messages.push_back(message);
    }
    box.changed.notify_one();
  }
  int Take(size_t at) {
    Box& box = m_boxes[at];
    std::unique_lock lock(box.mutex);
    box.changed.wait(lock, [&] { return !box.messages.empty(); });
    const int message = box.messages.front();
    box.messages.pop_front();
    return message;
  }
  void Run(size_t self) {
    const int effects = static_cast<int>(m_boxes.size()) - 2;
    for (;;) {
      const int message = Take(self);
      if (message == kStop) return;
      if (self != kGroup) {
        Post(kGroup, static_cast<int>(self) - 1);  // effect `self - 1` is done
        continue;
      }
      if (message == kFrame) Post(kCaller, 0);
      if (message < effects) {
        Post(kGroup + 1 + static_cast<size_t>(message), 0);
      } else {
        Post(kCaller, 0);
      }
    }
  }
  std::vector<Box> m_boxes;
  std::vector<std::thread> m_threads;
};


// One frame through the chain, then one trip through its bare hand-offs,
// alternately, so both meet the same load; each is timed on its own.
void BM_Efx_Chain(benchmark::State& state) {
  LoadPassLibs();
  const int effects = static_cast<int>(state.range(0));
  RecyclingBufManager buffers;
  videoefx::VideoFrameBufManagerImpl::Instance().SetManager(&buffers);
  std::vector<videoefx::EffectGroupItem> items;
  for (int i = 1; i <= effects; ++i) items.push_back({"bn_pass" + std::to_string(i), true});
  const std::string group = "bench_chain_" + std::to_string(effects);
  videoefx::VideoEffectGroupManager::Instance().AddEffectGroupInfo(group, -1, items);
  videoefx::VideoEffectModuleImpl module;
  if (module.Init(group) != 0) {
    state.SkipWithError("group did not start");
    return;
  }
  Waiter waiter;
  module.SetProcessCallBack(&waiter);
  BareHandOffs bare(effects);
  using Clock = std::chrono::steady_clock;
  Clock::duration chainTime{}, bareTime{};
  int sent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    module.Process(buffers.CreateFrameBuf(kWidth, kHeight));
    waiter.WaitFor(++sent);
    const auto t1 = Clock::now();
    bare.Trip();
    const auto t2 = Clock::now();
    chainTime += t1 - t0;
    bareTime += t2 - t1;
  }
  module.Uninit();
  videoefx::VideoFrameBufManagerImpl::Instance().SetManager(nullptr);
  const auto perTrip = [&](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["chain_ns"] = perTrip(chainTime);
  state.counters["bare_ns"] = perTrip(bareTime);
  state.counters["ratio"] = perTrip(chainTime) / perTrip(bareTime);
  RatioReporter::Times()["chain/" + std::to_string(effects)] = perTrip(chainTime);
  RatioReporter::Times()["bare hand-offs/" + std::to_string(effects)] = perTrip(bareTime);
}
BENCHMARK(BM_Efx_Chain)->Arg(0)->Arg(1)->Arg(3)->UseRealTime()->MinTime(2.0);


// Two threads handing a token back and forth: one round trip per iteration.
void BM_Efx_PingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 0;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    turn = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  peer.join();
}
BENCHMARK(BM_Efx_PingPong)->UseRealTime();

// Pacing: frames offered every 5 ms to a group paced to 30 fps (a 30 ms
// span); the distance of each delivered interval from the span, against the
// distance of clock_nanosleep's 30 ms sleeps from 30 ms. Counters in
// microseconds: p50, p99 and the largest.
constexpr int kPacedIntervals = 40;
constexpr auto kSpan = std::chrono::milliseconds(30);

void ReportJitter(benchmark::State& state, std::vector<double> late, const std::string& name) {
  if (late.empty()) {
    state.SkipWithError("no intervals");
    return;
  }
  state.counters["p50_us"] = beamora::testing::Percentile(late, 0.5);
  state.counters["p99_us"] = beamora::testing::Percentile(late, 0.99);
  state.counters["max_us"] = *std::max_element(late.begin(), late.end());
  RatioReporter::Times()[name] = beamora::testing::Percentile(late, 0.99);
}

class StampingWaiter : public videoefx::IVideoEffectProcessCallback {
 public:
  void OnProcessResult(videoefx::IVideoFrameBase* frame) override {
    videoefx::VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(frame);
    std::lock_guard lock(m_mutex);
    m_stamps.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::chrono::steady_clock::time_point> Stamps() {
    std::lock_guard lock(m_mutex);
    return m_stamps;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::chrono::steady_clock::time_point> m_stamps;
};

void BM_Efx_PacingJitter(benchmark::State& state) {
  LoadPassLibs();
  RecyclingBufManager buffers;
  videoefx::VideoFrameBufManagerImpl::Instance().SetManager(&buffers);
  videoefx::VideoEffectGroupManager::Instance().AddEffectGroupInfo("bench_paced", 30, {{"bn_pass1", true}});
  std::vector<double> late;
  for (auto _ : state) {
    videoefx::VideoEffectModuleImpl module;
    if (module.Init("bench_paced") != 0) {
      state.SkipWithError("group did not start");
      break;
    }
    StampingWaiter waiter;
    module.SetProcessCallBack(&waiter);
    while (waiter.Stamps().size() < static_cast<size_t>(kPacedIntervals + 1)) {
      module.Process(buffers.CreateFrameBuf(320, 180));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    module.Uninit();
    const auto stamps = waiter.Stamps();
    for (size_t i = 1; i < stamps.size(); ++i) {
      late.push_back(std::abs(std::chrono::duration<double, std::micro>(stamps[i] - stamps[i - 1] - kSpan).count()));
    }
  }
  videoefx::VideoFrameBufManagerImpl::Instance().SetManager(nullptr);
  ReportJitter(state, late, "pacing_p99");
}
BENCHMARK(BM_Efx_PacingJitter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Efx_NanosleepJitter(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    for (int i = 0; i < kPacedIntervals; ++i) {
      const auto before = std::chrono::steady_clock::now();
      const timespec span{0, std::chrono::nanoseconds(kSpan).count()};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
      late.push_back(
          std::abs(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before - kSpan).count()));
    }
  }
  ReportJitter(state, late, "nanosleep_p99");
}
BENCHMARK(BM_Efx_NanosleepJitter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One formatted line per iteration from each of 8 threads: the effects sink
// (its callback only counts) against an spdlog async logger into a null sink.
std::atomic<long> g_sinkLines{0};

void CountLine(int, const char*, int length) { g_sinkLines.fetch_add(length > 0 ? 1 : 0, std::memory_order_relaxed); }

void BM_Efx_LogSink(benchmark::State& state) {
  if (state.thread_index() == 0) videoefx::VideoEffectLogOutput::Instance().SetCallback(&CountLine);
  int i = 0;
  for (auto _ : state) {
    ++i;
    EFX_LOGI("Video Effect Wrapper Name(%s) frame(%d) cost(%d)", "bench", i, i % 17);
  }
  if (state.thread_index() == 0) videoefx::VideoEffectLogOutput::Instance().SetCallback(nullptr);
}
BENCHMARK(BM_Efx_LogSink)->Threads(8)->UseRealTime();

std::shared_ptr<spdlog::logger> AsyncAnchor() {
  static const auto logger = [] {
    spdlog::init_thread_pool(8192, 1);
    return spdlog::create_async<spdlog::sinks::null_sink_mt>("bench_efx_anchor");
  }();
  return logger;
}

void BM_Spdlog_AsyncLogger(benchmark::State& state) {
  const auto logger = AsyncAnchor();
  int i = 0;
  for (auto _ : state) {
    ++i;
    logger->info("Video Effect Wrapper Name({}) frame({}) cost({})", "bench", i, i % 17);
  }
}
BENCHMARK(BM_Spdlog_AsyncLogger)->Threads(8)->UseRealTime();

// The per-frame dump hand-over while no dump runs, against an empty call.
__attribute__((noinline)) void EmptyHandOver(int talkId, int type, int userId, int stage,
                                              const marl::video::VideoFrame& frame) {
  benchmark::DoNotOptimize(talkId + type + userId + stage);
  benchmark::DoNotOptimize(&frame);
}

void BM_Dump_EmptyCall(benchmark::State& state) {
  marl::video::VideoFrame frame;
  for (auto _ : state) EmptyHandOver(1, 0, 2, 0, frame);
}
BENCHMARK(BM_Dump_EmptyCall);

void BM_Dump_NoDumpRunning(benchmark::State& state) {
  marl::video::VideoFrame frame;
  auto* dumps = marl::business::talk::media::video::VideoDumpManager::Instance();
  for (auto _ : state) dumps->WriteFrame(1, 0, 2, 0, frame);
}
BENCHMARK(BM_Dump_NoDumpRunning);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("1080p chain with one pass effect against its bare hand-offs", "chain/1", "bare hand-offs/1", 1.5);
  PrintRatio("1080p chain without effects against its bare hand-offs", "chain/0", "bare hand-offs/0", "reported");
  PrintRatio("1080p chain with three pass effects against its bare hand-offs", "chain/3", "bare hand-offs/3",
             "reported");
  PrintRatio("1080p chain with one pass effect against a direct call", "chain/1", "BM_Efx_DirectProcess/real_time",
             "reported");
  auto& t = RatioReporter::Times();
  const auto one = t.find("chain/1");
  const auto three = t.find("chain/3");
  const auto hop = t.find("BM_Efx_PingPong/real_time");
  if (one != t.end() && three != t.end() && hop != t.end() && hop->second > 0) {
    std::printf("cost per added effect: %.2fx of a condition-variable round trip\n",
                (three->second - one->second) / 2 / hop->second);
  }
  PrintRatio("dump hand-over with no dump running", "BM_Dump_NoDumpRunning", "BM_Dump_EmptyCall", 1.2);
  PrintRatio("pacing interval jitter p99 at 30 fps", "pacing_p99", "nanosleep_p99", "reported");
  PrintRatio("log line from 8 threads", "BM_Efx_LogSink/real_time/threads:8",
             "BM_Spdlog_AsyncLogger/real_time/threads:8", "reported");
  benchmark::Shutdown();
  return 0;
}
