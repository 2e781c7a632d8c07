// A room's request through the BYOD module and back, against msglink's own
// request and answer in the same run. Measured: a room client over TLS calls
// "/byod/v1/status/query" on the computer's BYOD UCP server (the real
// cast-transfer module); the session manager hands it to the session, whose
// answer goes back through the manager's reply and the module's UcpReply.
// Anchor: the same room client and the same call to a msglink server on the
// same loopback with the same TLS identity, which answers in its handler.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/byod_room.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/byod/session/byod_session.h"
#include "marl/byod/session/session_factory.h"
#include "marl/entry2/entry2.h"
#include "msglink/server.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/byod/v1/status/query";
constexpr const char* kQuery = R"({"reqlist":["byod_started","spk_vol","mic_vol","video_switch"]})";
constexpr const char* kAnswer = R"({"byod_started":true,"mic_vol":50,"spk_vol":50,"video_switch":"on"})";

beamora::testing::TestPki& Pki() {
  static beamora::testing::TestPki pki;
  return pki;
}

// Answers every message at once, as a session answers a status query.
class AnsweringSession : public marl::byod::ByodSession {
 public:
  using ByodSession::ByodSession;
  void OnRequest(const marl::byod::ByodMessage& message) override {
    onReply(GetClientHandle(), marl::byod::ReplyData{message.url, kAnswer, message.reqid, 200});
  }
};

// The module running with its BYOD UCP server on a free port.
struct RunningByod {
  RunningByod() {
    const auto server = Pki().Server();
    marl::base::profile::ProfileSet("global.room_device_management_tool_cert", server.certificate);
    marl::base::profile::ProfileSet("global.room_device_management_tool_privatekey", server.privateKey);
    marl::byod::SetSessionFactory([](long long handle, const std::string& ip, marl::byod::ByodChannelType type) {
      return std::make_shared<AnsweringSession>(handle, ip, type);
    });
    marl::entry2::Entry2::Create();
    std::atomic<int> started{0};
    marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
    if (!beamora::testing::WaitUntil([&] { return started != 0; }) || started != 900200) return;
    byod = marl::base::module::ModuleManager::GetInstance()->Get<marl::byod::Byod>();
    if (marl::byod::Start().code != 900200) return;
    port = beamora::testing::FreeTcpPort();
    const bool listening = marl::base::threading::Fiber::Sync(
        [&] { return byod->CreateServer(marl::byod::NetInfo{true, port, "127.0.0.1", 0, false, 1}); },
        marl::base::threading::Fiber::GetLogicExecutor(), "bench");
    ready = listening && port > 0;
  }
  ~RunningByod() {
    if (byod) {
      marl::base::threading::Fiber::Sync([&] { byod->Stop(); }, marl::base::threading::Fiber::GetLogicExecutor(),
                                         "bench");
    }
    byod.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
    marl::byod::SetSessionFactory(nullptr);
  }
  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::byod::Byod> byod;
  int port = 0;
  bool ready = false;
};

// One call per iteration; a failed call ends the run with its reason.
void RunCalls(benchmark::State& state, beamora::testing::ByodRoomClient& room) {
  for (auto _ : state) {
    const auto answer = room.Call(kPath, kQuery, 5s);
    if (answer.status != 200 || answer.body != kAnswer) {
      state.SkipWithError("no answer");
      return;
    }
  }
}

void BM_ByodStatusQueryRoundTrip(benchmark::State& state) {
  RunningByod running;
  if (!running.ready) {
    state.SkipWithError("the BYOD server did not start");
    return;
  }
  beamora::testing::ByodRoomClient room(Pki().CaCertificate());
  if (!room.Connect("127.0.0.1", static_cast<std::uint16_t>(running.port))) {
    state.SkipWithError("the room did not connect");
    return;
  }
  RunCalls(state, room);
  room.Disconnect();
}
BENCHMARK(BM_ByodStatusQueryRoundTrip)->UseRealTime();

void BM_AnchorMsglinkRoundTrip(benchmark::State& state) {
  const auto identity = Pki().Server();
  msglink::ServerOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = identity.certificate;
  options.tls.privateKeyFile = identity.privateKey;
  msglink::Server* self = nullptr;
  msglink::ServerEvents events;
  events.onMessage = [&self](msglink::Handle handle, const msglink::Message& message) {
    if (message.isRequest) self->Reply(handle, 200, message.requestId, message.path, kAnswer);
  };
  msglink::Server server(std::move(options), std::move(events));
  self = &server;
  if (server.Listen("127.0.0.1", 0) != msglink::ErrorCode::kOk) {
    state.SkipWithError("msglink server did not listen");
    return;
  }
  beamora::testing::ByodRoomClient room(Pki().CaCertificate());
  if (!room.Connect("127.0.0.1", server.LocalPort())) {
    state.SkipWithError("the room did not connect");
    return;
  }
  RunCalls(state, room);
  room.Disconnect();
  server.Stop();
}
BENCHMARK(BM_AnchorMsglinkRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("BYOD status query round trip", "BM_ByodStatusQueryRoundTrip/real_time",
                               "BM_AnchorMsglinkRoundTrip/real_time", 1.2);
  benchmark::Shutdown();
  return 0;
}
