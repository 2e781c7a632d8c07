// Effect chains against their anchors: a 1080p frame through a group of 0, 1
// and 3 pass-through plug-ins (latency per frame, hand-over and return
// included) against calling the plug-in's Process directly, and the hop cost
// per effect against a condition-variable ping-pong between two threads.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "efx_test_support.h"
#include "marl/video/dump/video_dump_manager.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_lib.h"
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
    std::lock_guard lock(m_mutex);
    m_done++;
    m_changed.notify_one();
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
  int sent = 0;
  for (auto _ : state) {
    module.Process(buffers.CreateFrameBuf(kWidth, kHeight));
    waiter.WaitFor(++sent);
  }
  module.Uninit();
  videoefx::VideoFrameBufManagerImpl::Instance().SetManager(nullptr);
}
BENCHMARK(BM_Efx_Chain)->Arg(0)->Arg(1)->Arg(3)->UseRealTime();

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
  for (auto _ : state) dumps->Dump(1, 0, 2, 0, frame);
}
BENCHMARK(BM_Dump_NoDumpRunning);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("1080p chain with one pass effect", "BM_Efx_Chain/1/real_time", "BM_Efx_DirectProcess/real_time", 1.2);
  auto& t = RatioReporter::Times();
  const auto one = t.find("BM_Efx_Chain/1/real_time");
  const auto three = t.find("BM_Efx_Chain/3/real_time");
  const auto hop = t.find("BM_Efx_PingPong/real_time");
  if (one != t.end() && three != t.end() && hop != t.end() && hop->second > 0) {
    std::printf("cost per added effect: %.2fx of a condition-variable round trip\n",
                (three->second - one->second) / 2 / hop->second);
  }
  PrintRatio("dump hand-over with no dump running", "BM_Dump_NoDumpRunning", "BM_Dump_EmptyCall", 1.2);
  benchmark::Shutdown();
  return 0;
}
