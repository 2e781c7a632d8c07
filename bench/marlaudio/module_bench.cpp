// The audio module's per-frame and per-packet paths beside their anchors:
// the share and microphone frame handlers with 1, 2 and 8 started talks
// against a loop handing the same frame to the same sessions directly, and
// the module's receive call against the session's own.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/module_fakes/audio_fakes.h"
#include "marl/audio/audio_impl.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace {

using marl::base::threading::Fiber;
using marl::business::talk::media::audio::AudioImpl;

// Sets up an audio module with a given number of started talks on top of faked neighbours and
// times its frame and receive paths. The handler benchmarks fire the neighbour's frame callbacks,
// while the direct ones call the sessions in a plain loop, so the ratio shows what the module
// adds. Setup and teardown stay outside the timed loops and run on the logic executor. main pairs
// the results by benchmark name.
struct Module : beamora::testing::AudioNeighbours {
  explicit Module(int talks) {
    // The lambda borrows `this` and `talks`, and the benchmarks use `audio` right after
    // construction, so this call has to finish its work before it returns.
    Fiber::Sync(
        [&] {
          audio = std::make_shared<AudioImpl>();
          audio->OnStart();
          // Ids run from 1 to `talks`, so id 1, which the receive benchmarks use, exists for any
          // count from 1 up. Each session gets its send-and-receive stream info before it is
          // started.
          for (int id = 1; id <= talks; ++id) {
            audio->CreateSession(id, marl::audio::Dpx, marl::audio::MediaDirection::SendRecv);
            marl::audio::AudioStreamInfo info;
            info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
            audio->UpdateSessionAudioStreamInfo(id, info);
            audio->StartSession(id);
          }
        },
        Fiber::GetLogicExecutor(), "bench.start");
  }
  ~Module() {
    Fiber::Sync([&] { audio->OnStop(); }, Fiber::GetLogicExecutor(), "bench.stop");
    // The module is stopped, then released here, and the module manager is cleared last. Sessions
    // held by a benchmark are declared after its Module and so are let go even earlier.
    audio.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  std::shared_ptr<AudioImpl> audio;
};

// 960 values are 480 per channel; the handlers take the size in bytes, hence the 1920 in the
// calls.
const std::vector<int16_t> kFrame(960, 1000);  // 10 ms, 48000 Hz stereo

void BM_ShareFrameHandler(benchmark::State& state) {
  Module module(static_cast<int>(state.range(0)));
  for (auto _ : state) module.state->onShareFrame(2, 48000, kFrame.data(), 1920);
}

void BM_ShareFrameDirect(benchmark::State& state) {
  Module module(static_cast<int>(state.range(0)));
  // Copied once before the loop, so the timed part holds just the calls to the sessions.
  const auto sessions = module.audio->CopySessions();
  for (auto _ : state) {
    for (const auto& [id, session] : sessions) session->PutShareFrame(2, 48000, kFrame.data(), 1920);
  }
}

void BM_MicFrameHandler(benchmark::State& state) {
  Module module(static_cast<int>(state.range(0)));
  for (auto _ : state) module.state->onMicFrame(2, 48000, kFrame.data(), 1920);
}

void BM_MicFrameDirect(benchmark::State& state) {
  Module module(static_cast<int>(state.range(0)));
  const auto sessions = module.audio->CopySessions();
  for (auto _ : state) {
    for (const auto& [id, session] : sessions) session->PutMicFrame(2, 48000, kFrame.data(), 1920);
  }
}

const std::vector<uint8_t> kPacket(172, 0x80);

void BM_RecvThroughModule(benchmark::State& state) {
  Module module(1);
  for (auto _ : state) module.audio->RecvAudioNetData(1, kPacket, marl::audio::NetStreamType::Rtp, {});
}

void BM_RecvSessionItself(benchmark::State& state) {
  Module module(1);
  // `session` is copied out of the temporary map, which is gone after this statement; at() throws
  // if talk 1 is missing.
  const auto session = module.audio->CopySessions().at(1);
  for (auto _ : state) session->RecvAudioNetData(1, kPacket, marl::audio::NetStreamType::Rtp, {});
}

}  // namespace

// The arguments become part of the reported names, such as BM_ShareFrameHandler/8, and must match
// the list of talks in main.
BENCHMARK(BM_ShareFrameHandler)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_ShareFrameDirect)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_MicFrameHandler)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_MicFrameDirect)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_RecvThroughModule);
BENCHMARK(BM_RecvSessionItself);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* talks : {"1", "2", "8"}) {
    beamora::testing::PrintRatio((std::string("share frame handler, talks ") + talks).c_str(),
                                 std::string("BM_ShareFrameHandler/") + talks,
                                 std::string("BM_ShareFrameDirect/") + talks, 1.3);
    beamora::testing::PrintRatio((std::string("microphone frame handler, talks ") + talks).c_str(),
                                 std::string("BM_MicFrameHandler/") + talks, std::string("BM_MicFrameDirect/") + talks,
                                 1.3);
  }
  beamora::testing::PrintRatio("receive path", "BM_RecvThroughModule", "BM_RecvSessionItself", 1.2);
  return 0;
}
