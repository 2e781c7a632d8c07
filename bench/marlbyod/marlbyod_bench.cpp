// The BYOD library's hot paths against their anchors in the same run: the
// proxy's capability rewrite (parse, "bl" injected, compact text) against a
// plain nlohmann parse and dump of the same 2 KB text, and the session
// manager's outgoing media hop against calling the channel's SendData
// directly.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/byod/session_manage/session_manage.h"
#include "marl/byod_proxy/core/proxy.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace {

// Sends go nowhere, so the measure is the caller's own work.
class DroppingCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  bool SendClientUcpData(int, const std::string&, const std::string& data) override {
    benchmark::DoNotOptimize(data.data());
    return true;
  }
  bool SendData(int, const std::vector<int8_t>& data) override {
    benchmark::DoNotOptimize(data.data());
    return true;
  }
};

std::shared_ptr<DroppingCastTransfer> Transfer() {
  static auto transfer = [] {
    auto made = std::make_shared<DroppingCastTransfer>();
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), made);
    marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
    return made;
  }();
  return transfer;
}

std::string Capability() {
  nlohmann::json devices = nlohmann::json::array();
  for (int i = 0; i < 8; ++i) {
    devices.push_back({{"id", i},
                       {"name", "Corvane Room Device " + std::to_string(i)},
                       {"type", i % 2 ? "MIC" : "SPK"},
                       {"cap", {{{"ar", 32000}, {"ac", 1}, {"ab", 16}}, {{"ar", 48000}, {"ac", 2}, {"ab", 16}}}}});
  }
  nlohmann::json body{{"code", 0},
                      {"uac", true},
                      {"uvc", true},
                      {"enable", true},
                      {"reason", ""},
                      {"video",
                       {{"codec", {"H264", "H265"}},
                        {"transports", {"stp", "trpt"}},
                        {"resolution", {{{"width", 1920}, {"height", 1080}, {"fps", 30}},
                                        {{"width", 1280}, {"height", 720}, {"fps", 30}}}}}},
                      {"audio", {{"codec", {"L16", "OPUS"}}, {"devices", devices}, {"supportEncrypt", true}}}};
  std::string text = body.dump();
  while (text.size() < 2048) {
    body["padding"].push_back("room-" + std::to_string(text.size()));
    text = body.dump();
  }
  return text;
}

void BM_ProxyCapabilityRewrite(benchmark::State& state) {
  Transfer();
  auto proxy = std::make_shared<marl::byod_proxy::Proxy>(11, 22, 201);
  proxy->Init();
  const marl::byod_proxy::ProxyMessage message{"/byod/v1/capability", Capability(), "r"};
  for (auto _ : state) proxy->RecvControlData(11, message);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.data.size()));
}
BENCHMARK(BM_ProxyCapabilityRewrite);

void BM_AnchorParseAndDump(benchmark::State& state) {
  const std::string text = Capability();
  for (auto _ : state) {
    std::string out = nlohmann::json::parse(text).dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnchorParseAndDump);

void BM_ManagerMediaHop(benchmark::State& state) {
  Transfer();
  auto manager = std::make_shared<marl::byod::SessionManage>();
  manager->Init();
  const std::vector<int8_t> packet(640, 1);
  for (auto _ : state) manager->OnChannelSendData(5, packet);
}
BENCHMARK(BM_ManagerMediaHop);

void BM_AnchorSendData(benchmark::State& state) {
  auto transfer = Transfer();
  marl::cast_transfer::CastTransfer& module = *transfer;
  const std::vector<int8_t> packet(640, 1);
  for (auto _ : state) module.SendData(5, packet);
}
BENCHMARK(BM_AnchorSendData);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("proxy capability rewrite", "BM_ProxyCapabilityRewrite", "BM_AnchorParseAndDump", 1.3);
  beamora::testing::PrintRatio("outgoing media hop", "BM_ManagerMediaHop", "BM_AnchorSendData", 1.2);
  benchmark::Shutdown();
  return 0;
}
