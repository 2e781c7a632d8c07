// The audio IPC client's request body of one network packet
// (RecvAudioNetData: talk id, the bytes as JSON numbers, stream type, side
// data) built and written compactly, against nlohmann's dump of the same
// byte array alone, for 60-, 200- and 1200-byte packets. The wire form is
// fixed, so the body's bytes per packet byte are reported as well.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/bench_ratio.h"
#include "marl/audio/ipc/audio_ipc_json.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"

namespace {

namespace ipc = marl::app_communication::ipc;

std::vector<uint8_t> Packet(int size) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

void BM_RecvAudioNetDataBody(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  const marl::audio::AudioRtpExtendInfo info{5, 6, 7, 8, 0, 9};
  const int talkId = 4;
  const auto type = marl::audio::NetStreamType::Rtp;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string body = marl::serialize::ToJsonString(ipc::Body(
        ipc::Named("talkId", talkId), ipc::Named("data", packet), ipc::Named("type", type),
        ipc::Named("extendInfo", info)));
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes_per_packet_byte"] = static_cast<double>(size) / static_cast<double>(packet.size());
}

void BM_NlohmannDumpOfBytes(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::string text = nlohmann::json(packet).dump();
    benchmark::DoNotOptimize(text.data());
  }
}

}  // namespace

BENCHMARK(BM_RecvAudioNetDataBody)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_NlohmannDumpOfBytes)->Arg(60)->Arg(200)->Arg(1200);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"60", "200", "1200"}) {
    const std::string what = std::string("ipc_body ") + size + " bytes";
    beamora::testing::PrintRatio(what.c_str(), std::string("BM_RecvAudioNetDataBody/") + size,
                                 std::string("BM_NlohmannDumpOfBytes/") + size, 1.5);
  }
  return 0;
}
