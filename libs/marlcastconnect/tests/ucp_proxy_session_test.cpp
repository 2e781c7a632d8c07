// The proxy session on a recording cast-transfer module and recording proxy
// modules: host unreachable, RX9 absent then present, everything up and
// bridged, an RX9 channel reconnecting while the others pause, the stop.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_connect/sessions/ucp_proxy_session.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::WaitUntil;
using client_api::test::Drain;

TEST(UcpProxySessionMac, PrefixThenPodMacSerialOrRandom) {
  EXPECT_EQ(UcpProxySession::GenerateLocalMac("AABBCCDDEEFF", "SN0000123456"), "02C0DEDDEEFF");
  EXPECT_EQ(UcpProxySession::GenerateLocalMac("AB", "SN0000123456"), "02C0DE123456");
  const auto random = UcpProxySession::GenerateLocalMac("AB", "12");
  EXPECT_TRUE(std::regex_match(random, std::regex("02C0DE[0-9A-F]{6}"))) << random;
}

class UcpProxySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer->dpxVnetInfo.serverIp = {127, 0, 0, 9};
    transfer->startUcpClient = [this](const cast_transfer::NetInfo& net) {
      std::lock_guard lock(mutex);
      if (net.port == kHostPort) return net.ip == "127.0.0.1" && hostUp ? 10 : -1;
      if (!rx9Up) return -1;
      return net.port == 65301 ? 11 : 12;
    };
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(byod_proxy::ByodProxy), byodProxy);
    modules->Add(typeid(audio_relay_proxy::AudioRelayProxy), relayProxy);
    byodProxy->Answer(201);
    relayProxy->Answer(301);
    ASSERT_TRUE(base::profile::ProfileSet("ucp.server.port", kHostPort));
  }
  void TearDown() override {
    if (session) OnLogic([this] { session->StopConnectTask(true); });
    connections.clear();
    OnLogic([this] { session.reset(); });
    base::module::ModuleManager::GetInstance()->Clear();
  }
  void Start() {
    session = OnLogic([this] {
      auto s = std::make_shared<UcpProxySession>();
      HostDevConfigInfo host;
      host.strQdsIp = "127.0.0.1";
      host.strWanIp = "127.0.0.2";
      s->SetHostConfigInfo(host);
      DpxDevBaseInfo pod;
      pod.strMac = "AABBCCDDEEFF";
      pod.strHwVer = "270.32.0.1";
      s->SetDpxBaseInfo(pod);
      return s;
    });
    connections.emplace_back(session->onReConnectFailed.Connect([this] { ++reconnectFailed; },
                                                                Fiber::GetCallbackExecutor(), "test.failed"));
    connections.emplace_back(session->onConnectTaskResult.Connect([this](bool r) { results += r; },
                                                                  Fiber::GetCallbackExecutor(), "test.result"));
    connections.emplace_back(session->onCapabilityReport.Connect([this](int, const std::string& text) {
      std::lock_guard lock(mutex);
      report = text;
    }));
    OnLogic([this] {
      session->Init();
      session->StartConnectTask();
    });
    Drain(session->Executor());
  }
  int Starts(const std::string& target) {
    auto calls = transfer->ClientCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "StartUcpClient " + target));
  }
  int Count(const std::string& call) {
    auto calls = transfer->ClientCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  static constexpr int kHostPort = 64999;
  beamora::testing::TempProfile profile;
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<beamora::testing::FakeByodProxy> byodProxy = std::make_shared<beamora::testing::FakeByodProxy>();
  std::shared_ptr<beamora::testing::FakeAudioRelayProxy> relayProxy =
      std::make_shared<beamora::testing::FakeAudioRelayProxy>();
  std::shared_ptr<UcpProxySession> session;
  std::list<base::threading::ScopedSignalConnection> connections;
  std::mutex mutex;
  bool hostUp = true;
  bool rx9Up = true;
  std::string report;
  std::atomic<int> reconnectFailed{0};
  std::atomic<int> results{0};
};

TEST_F(UcpProxySessionTest, HostDownOnBothAddresses) {
  hostUp = false;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return reconnectFailed.load() == 1; }));
  EXPECT_EQ(Starts("127.0.0.1:64999"), 3);
  EXPECT_EQ(Starts("127.0.0.2:64999"), 3);
  EXPECT_EQ(Starts("127.0.0.9:65301"), 0);
  EXPECT_EQ(session->Connections().at(HostProxy).state, NotCreated);
}

TEST_F(UcpProxySessionTest, Rx9AbsentThenPresentThenBridgedAndPausedWhileReconnecting) {
  base::threading::FakeClock clock;
  rx9Up = false;
  Start();
  auto table = session->Connections();
  EXPECT_EQ(table.at(HostProxy).channelId, 10);
  EXPECT_EQ(table.at(Rx9Byod).state, NotCreated);
  EXPECT_EQ(table.at(Rx9AudioRelay).state, NotCreated);
  EXPECT_EQ(Starts("127.0.0.9:65301"), 3);
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return Starts("127.0.0.9:65301") == 6; }));
  {
    std::lock_guard lock(mutex);
    rx9Up = true;
  }
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return session->Connections().at(Rx9AudioRelay).channelId == 12; }));
  EXPECT_EQ(session->Connections().at(Rx9Byod).channelId, 11);

  // All three open: the report to the host, then both bridges.
  auto& ucp = transfer->ucpSignals;
  ucp.onOpen(10, 100);
  ucp.onOpen(11, 110);
  ucp.onOpen(12, 120);
  Drain(session->Executor());
  ASSERT_TRUE(WaitUntil([&] { return results.load() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(report, R"({"capability":["byod","audio"],"devname":"CorvPC Proxy","hwversion":"270.32.0.1",)"
                      R"("hwversion2":"270.2.0.1","mac":"AABBCCDDEEFF"})");
  }
  auto byods = CallsOf(*byodProxy, "CreateProxy");
  ASSERT_EQ(byods.size(), 1u);
  EXPECT_EQ((std::any_cast<std::tuple<int, int>>(byods[0].arguments)), std::make_tuple(11, 10));
  auto relays = CallsOf(*relayProxy, "CreateProxy");
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ((std::any_cast<std::tuple<int, int>>(relays[0].arguments)), std::make_tuple(12, 10));
  auto sends = transfer->UcpSendsTo("/castproxy/v1/capability/report");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].handle, 10);

  // The RX9 BYOD channel reconnects: the others pause once, resume on its open.
  ucp.onClientReconnect(11);
  ucp.onClientReconnect(11);
  Drain(session->Executor());
  EXPECT_EQ(Count("UcpDisconnect 10"), 1);
  EXPECT_EQ(Count("UcpDisconnect 12"), 1);
  ucp.onOpen(11, 111);
  Drain(session->Executor());
  EXPECT_EQ(Count("UcpConnect 10"), 1);
  EXPECT_EQ(Count("UcpConnect 12"), 1);
  EXPECT_EQ(CallsOf(*byodProxy, "CreateProxy").size(), 1u) << "the bridge stays";

  // A reconnecting channel that closes fails the proxy once.
  ucp.onClientReconnect(12);
  ucp.onClientClose(12);
  ASSERT_TRUE(WaitUntil([&] { return reconnectFailed.load() == 1; }));

  OnLogic([&] { session->StopConnectTask(true); });
  for (int id : {10, 11, 12}) EXPECT_EQ(Count("StopUcpClient " + std::to_string(id)), 1) << id;
  EXPECT_EQ(CallsOf(*byodProxy, "ReleaseProxy").size(), 1u);
  EXPECT_EQ(CallsOf(*relayProxy, "ReleaseProxy").size(), 1u);
  for (const auto& [kind, entry] : session->Connections()) EXPECT_EQ(entry.channelId, 0);
  const auto starts = transfer->ClientCalls().size();
  clock.Advance(3s);
  Drain(session->Executor());
  EXPECT_EQ(transfer->ClientCalls().size(), starts) << "nothing restarted after the stop";
}

TEST_F(UcpProxySessionTest, TheLastReferenceDroppedOnItsOwnPoolEndsThePool) {
  Start();
  OnLogic([&] { session->StopConnectTask(true); });
  connections.clear();
  std::weak_ptr<UcpProxySession> weak = session;
  auto* pool = session->Executor().get();
  // The job holds the last reference: the session and its pool end on the
  // pool's own thread.
  ASSERT_TRUE(pool->Post([last = std::move(session)]() mutable { last.reset(); }, "test.last"));
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace marl::cast_connect::test
