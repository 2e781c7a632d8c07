// Frame delivery through the stream graph against the direct call of the
// sink's slot, in the same run: one branch (no copy expected) and three
// branches against the same call plus two libyuv copies of the frame into
// preallocated buffers.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_streams.h"

namespace {

namespace video = marl::business::talk::media::video;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Graph {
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
    source->AddNextStream(rotate);
    for (int i = 0; i < branches; ++i) {
      sinks.push_back(std::make_shared<video::SinkStream>(10 + i, "bench", frames));
      sinks.back()->StartVideoStream();
      connections.emplace_back(sinks.back()->onVideoFrame->Connect(
          [this](const std::string&, const marl::video::VideoFrame& f) { received += f.planes.size(); }));
      rotate->AddNextStream(sinks.back());
    }
  }
};

void BM_Delivery_Graph(benchmark::State& state) {
  Graph graph(static_cast<int>(state.range(0)));
  for (auto _ : state) graph.source->DeliveryVideoFrame(*graph.frame);
  benchmark::DoNotOptimize(graph.received);
}

// The anchor: the sink's slot called directly, plus (branches - 1) copies of
// the frame into buffers made beforehand.
void BM_Delivery_Direct(benchmark::State& state) {
  Graph graph(1);
  const int copies = static_cast<int>(state.range(0)) - 1;
  std::vector<std::vector<uint8_t>> buffers(static_cast<std::size_t>(copies),
                                            std::vector<uint8_t>(kWidth * kHeight * 3 / 2));
  const auto& f = *graph.frame;
  const auto plane = [&](int i) { return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(f.planes[i].data)); };
  for (auto _ : state) {
    (*graph.sinks[0]->onVideoFrame)("bench", f);
    for (auto& buffer : buffers) {
      uint8_t* y = buffer.data();
      uint8_t* u = y + kWidth * kHeight;
      uint8_t* v = u + kWidth * kHeight / 4;
      libyuv::I420Copy(plane(0), f.planes[0].stride, plane(1), f.planes[1].stride, plane(2), f.planes[2].stride, y,
                       kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    }
  }
  benchmark::DoNotOptimize(graph.received);
}

BENCHMARK(BM_Delivery_Graph)->Arg(1)->Arg(3);
BENCHMARK(BM_Delivery_Direct)->Arg(1)->Arg(3);

}  // namespace

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("frame delivery, one branch", "BM_Delivery_Graph/1", "BM_Delivery_Direct/1", 1.2);
  PrintRatio("frame delivery, three branches", "BM_Delivery_Graph/3", "BM_Delivery_Direct/3", 1.2);
  return 0;
}
