// Frame delivery through the stream graph against the direct call of the
// sink's slot, in the same run: one branch (no copy expected) and three
// branches against the same call plus two libyuv copies of the frame into
// preallocated buffers. And the share road of the real module, from a frame
// the capture fake emits to the session's encoder, through the graph against
// the first-generation road in the same process.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/zrtc_video_fake.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video_profile/video_profile_impl.h"

namespace {

namespace video = marl::business::talk::media::video;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Graph {
  // The initialisers run in declaration order: the manager needs the pool, and the streams and the
  // frame need the manager, so these members cannot be reordered freely.
  std::shared_ptr<video::VideoFrameMemoryPool> pool = std::make_shared<video::VideoFrameMemoryPool>();
  std::shared_ptr<video::FrameManager> frames = std::make_shared<video::FrameManager>(pool);
  std::shared_ptr<video::RemoteSourceStream> source = std::make_shared<video::RemoteSourceStream>(1, frames);
  std::shared_ptr<video::RotateFilterStream> rotate = std::make_shared<video::RotateFilterStream>(2, frames);
  std::vector<std::shared_ptr<video::SinkStream>> sinks;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  std::shared_ptr<marl::video::VideoFrame> frame = frames->AllocVideoFrame(kWidth, kHeight, marl::video::PixelFormat::I420);
  uint64_t received = 0;

  explicit Graph(int branches) {
    source->StartVideoStream();
    rotate->StartVideoStream();
    // The rotate filter sits between the source and the sinks, and the fan-out happens behind it:
    // with 3 branches the frame passes the filter once and then goes to three sinks.
    source->AddNextStream(rotate);
    for (int i = 0; i < branches; ++i) {
      sinks.push_back(std::make_shared<video::SinkStream>(10 + i, "bench", frames));
      sinks.back()->StartVideoStream();
      // The slot does next to no work, so the timing is dominated by delivery. It captures this,
      // so a Graph must stay where it was built and not be copied or moved.
      connections.emplace_back(sinks.back()->onVideoFrame->Connect(
          [this](const std::string&, const marl::video::VideoFrame& f) { received += f.planes.size(); }));
      rotate->AddNextStream(sinks.back());
    }
  }
};

void BM_Delivery_Graph(benchmark::State& state) {
  Graph graph(static_cast<int>(state.range(0)));
  // The same frame is delivered each time, so its allocation is not part of the timing.
  for (auto _ : state) graph.source->DeliveryVideoFrame(*graph.frame);
  benchmark::DoNotOptimize(graph.received);
}

// The anchor: the sink's slot called directly, plus (branches - 1) copies of
// the frame into buffers made beforehand.
void BM_Delivery_Direct(benchmark::State& state) {
  // Only the sink's slot and the frame of this graph are used; its source and filter are bypassed.
  // The slot is therefore the same code that the graph benchmark ends in.
  Graph graph(1);
  // Argument 1 gives no copies and argument 3 gives two, since one branch can use the original
  // frame.
  const int copies = static_cast<int>(state.range(0)) - 1;
  // Each buffer holds one I420 frame of 1920 * 1080 * 3 / 2 = 3,110,400 bytes. Filling them here
  // also keeps the first touch of their memory out of the loop.
  std::vector<std::vector<uint8_t>> buffers(static_cast<std::size_t>(copies),
                                            std::vector<uint8_t>(kWidth * kHeight * 3 / 2));
  const auto& f = *graph.frame;
  // The plane's data field is an integer holding an address, hence the two casts.
  const auto plane = [&](int i) { return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(f.planes[i].data)); };
  for (auto _ : state) {
    (*graph.sinks[0]->onVideoFrame)("bench", f);
    for (auto& buffer : buffers) {
      uint8_t* y = buffer.data();
      // The planes are packed without gaps: U starts at byte 2,073,600 and V at 2,592,000, each
      // chroma plane taking 518,400 bytes. The source may have wider rows, so its own strides are
      // passed.
      uint8_t* u = y + kWidth * kHeight;
      uint8_t* v = u + kWidth * kHeight / 4;
      libyuv::I420Copy(plane(0), f.planes[0].stride, plane(1), f.planes[1].stride, plane(2), f.planes[2].stride, y,
                       kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    }
  }
  benchmark::DoNotOptimize(graph.received);
}

// The arguments become the "/1" and "/3" suffixes that main uses to look up the results.
BENCHMARK(BM_Delivery_Graph)->Arg(1)->Arg(3);
BENCHMARK(BM_Delivery_Direct)->Arg(1)->Arg(3);

// The real video module over the fake engine and the capture fake, sharing a
// 1920x1080 screen to talk 7 through the graph's share capture and share
// stream and to talk 8 through the first-generation share capture.
class ShareRoads {
 public:
  ShareRoads() {
    marl::entry2::Entry2::Create();
    m_profile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::video_profile::VideoProfile)), m_profile);
    m_module = std::make_shared<video::VideoImpl>();
    OnLogic([this] { m_module->OnStart(); });
    // The first-generation road, as the application's cast uses it.
    OnLogic([this] { m_module->SetStreamIdEnable(false); });
    OnLogic([this] {
      // The order matters: the constructor takes engine 0 as talk 7's and engine 1 as talk 8's.
      for (int talk : {7, 8}) {
        m_module->CreateAvcSession(talk, marl::video::VideoType::Share, Info());
        m_module->StartShareSession(talk, {marl::video::MediaDirection::Send, marl::video::ShareMode::Document});
      }
    });
    const auto engines = m_engines.Engines();
    m_graphEngine = engines.at(0);
    m_legacyEngine = engines.at(1);
    marl::video::ShareInfo screen;
    screen.handle = 1;
    screen.screenWidth = kWidth;
    screen.screenHeight = kHeight;
    screen.maxSampleRate = 30;
    OnLogic([&] { m_module->StartShareCapture2(screen); });
    OnLogic([&] { m_module->StartShareStream(7); });
    // Has to be read before talk 8 starts its capture, because Last would then return that newer
    // source.
    m_graphSource = m_sources->Last(video::CaptureSourceKind::Data);
    marl::video::ShareWindow window;
    window.handle = 1;
    window.screenWidth = kWidth;
    window.screenHeight = kHeight;
    window.maxSampleRate = 30;
    OnLogic([&] { m_module->StartShareCapture(8, window); });
    m_legacySource = m_sources->Last(video::CaptureSourceKind::Data);
  }
  ~ShareRoads() {
    // Captures and the stream stop while their sessions still exist; the sessions are released
    // after that, and the module stops last.
    OnLogic([this] {
      m_module->StopShareCapture(8);
      m_module->StopShareStream(7);
      m_module->StopShareCapture2();
      for (int talk : {7, 8}) m_module->ReleaseSession(talk, marl::video::VideoType::Share);
    });
    OnLogic([this] { m_module->OnStop(); });
    m_module.reset();
    m_profile.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Destroy();
    // The fake factory stays installed until the module that captures through it is gone.
    m_sources->Uninstall();
  }

  // Also requires two different sources: with a shared one, a delivered frame would not belong to
  // one road alone and the comparison would mean nothing.
  bool Ready() const { return m_graphSource && m_legacySource && m_graphSource != m_legacySource; }
  // Dereferences without a check, so call it only after Ready() has returned true.
  beamora::testing::FakeCaptureSource& Source(bool graph) { return graph ? *m_graphSource : *m_legacySource; }
  beamora::testing::FakeVideoEngine& Engine(bool graph) { return graph ? *m_graphEngine : *m_legacyEngine; }

 private:
  template <typename F>
  static void OnLogic(F&& job) {
    marl::base::threading::Fiber::Sync(std::forward<F>(job), marl::base::threading::Fiber::GetLogicExecutor(),
                                       "bench.op");
  }
  static marl::video::VideoStreamInfo Info() {
    marl::video::VideoStreamInfo info;
    info.localCodec.name = info.remoteCodec.name = "H264";
    info.localCodec.payload = info.remoteCodec.payload = 96;
    info.localCodec.width = info.remoteCodec.width = kWidth;
    info.localCodec.height = info.remoteCodec.height = kHeight;
    info.localCodec.frameRate = info.remoteCodec.frameRate = 30;
    info.transport = 2;
    info.transportMode = 1;
    return info;
  }

  // Both fake factories are members declared before the module, so they exist before the
  // constructor body creates it and are destroyed after it.
  beamora::testing::FakeVideoEngineFactory m_engines;
  std::shared_ptr<beamora::testing::FakeCaptureSourceFactory> m_sources =
      beamora::testing::FakeCaptureSourceFactory::Install();
  std::shared_ptr<marl::video_profile::VideoProfile> m_profile;
  std::shared_ptr<video::VideoImpl> m_module;
  std::shared_ptr<beamora::testing::FakeVideoEngine> m_graphEngine;
  std::shared_ptr<beamora::testing::FakeVideoEngine> m_legacyEngine;
  std::shared_ptr<beamora::testing::FakeCaptureSource> m_graphSource;
  std::shared_ptr<beamora::testing::FakeCaptureSource> m_legacySource;
};

// Emitted frame -> the session's encoder, timed per frame; the median goes
// to the ratio (a road that hands frames to another thread is waited for).
void ShareRoadLatency(benchmark::State& state, bool graph) {
  ShareRoads roads;
  if (!roads.Ready()) {
    state.SkipWithError("share capture sources not created");
    return;
  }
  // Built once, so producing the picture is not timed.
  const auto frame = beamora::testing::FakeDeliveryFrame::Bgra(kWidth, kHeight);
  auto& source = roads.Source(graph);
  auto& engine = roads.Engine(graph);
  std::vector<double> latencies;
  for (auto _ : state) {
    // Must be read before the delivery: a road that encodes inside DeliverFrame has already raised
    // the count on return, and a later reading would wait for a second frame that never comes.
    const auto before = engine.SentVideoFrames();
    const auto start = std::chrono::steady_clock::now();
    source.DeliverFrame(frame);
    const auto limit = start + std::chrono::seconds(2);
    // Spins instead of sleeping, since a sleep's wake-up delay would be added to the latency of a
    // road that hands over to another thread. A road that finishes inside DeliverFrame leaves at
    // once.
    while (engine.SentVideoFrames() == before && std::chrono::steady_clock::now() < limit) {
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The loop also ends at the two-second limit, so the count is checked again to tell an arrival
    // from a timeout.
    if (engine.SentVideoFrames() == before) {
      state.SkipWithError("a frame did not reach the encoder");
      break;
    }
    // Only this interval is reported, in seconds; building the module and both sessions does not
    // count.
    state.SetIterationTime(took.count());
    latencies.push_back(took.count());
  }
  if (latencies.empty()) return;
  // Only the middle element has to be in place, so a full sort is not needed. With 300 samples it
  // is index 150, the upper of the two middle values.
  std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
  const double p50 = latencies[latencies.size() / 2];
  state.counters["p50_us"] = p50 * 1e6;
  // main looks the medians up by these exact strings, so change them in both places.
  RatioReporter::Times()[graph ? "share road p50, graph" : "share road p50, first generation"] = p50;
}

void BM_ShareRoad_Graph(benchmark::State& state) { ShareRoadLatency(state, true); }
void BM_ShareRoad_FirstGeneration(benchmark::State& state) { ShareRoadLatency(state, false); }

// Manual time is required because the loop sets its own iteration times. The fixed count gives
// both roads the same number of samples for their medians.
BENCHMARK(BM_ShareRoad_Graph)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShareRoad_FirstGeneration)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Switched off before any benchmark runs, so console output does not slow the timed roads.
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  // Passed to the run in place of the default reporter; the ratios can be printed only after the
  // run has filled its times.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("frame delivery, one branch", "BM_Delivery_Graph/1", "BM_Delivery_Direct/1", 1.2);
  PrintRatio("frame delivery, three branches", "BM_Delivery_Graph/3", "BM_Delivery_Direct/3", 1.2);
  // These two names are the medians stored by ShareRoadLatency, not benchmark names as in the
  // lines above.
  PrintRatio("share road latency p50", "share road p50, graph", "share road p50, first generation", 1.2);
  return 0;
}
