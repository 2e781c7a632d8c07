// The UCP server connect session on recording modules: servers per card,
// the announcement's target and its re-aim, the next card on time-out or a
// busy cast port, the end of the cards, the cast module's Connected.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/cast_connect/sessions/ucp_session.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using client_api::test::Drain;

NetCardInfo Card(const std::string& name, const std::string& ip) {
  NetCardInfo card;
  card.name = name;
  if (!ip.empty()) card.ipv4Addrs = {ip};
  card.mac = {2, 0, 0, 0, 0, 1};
  card.nicType = 1;
  return card;
}

class UcpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(cast::Cast), cast);
    modules->Add(typeid(audio_relay::AudioRelay), relay);
    modules->Add(typeid(byod::Byod), byod);
    cast->SetScript([this](const auto& call) -> std::any {
      if (call.name == "CreateConnection") return castPortFree.load();
      return {};
    });
    relay->Answer(true);
    byod->SetScript([](const auto& call) -> std::any {
      if (call.name == "IsSupportByod" || call.name == "CreateServer") return true;
      return {};
    });
  }
  void TearDown() override {
    connections.clear();
    if (session) OnLogic([this] { session.reset(); });
    base::module::ModuleManager::GetInstance()->Clear();
  }
  void Make(const std::vector<NetCardInfo>& cards, const std::string& remote, const std::string& wan) {
    session = OnLogic([&] {
      auto s = std::make_shared<UcpSession>();
      HostDevConfigInfo host;
      host.strWanIp = wan;
      host.strQdsIp = "10.0.0.3";
      s->SetHostConfigInfo(host);
      ConnectInfo info;
      info.remoteIp = remote;
      s->SetConnectInfo(info);
      s->UseNetCards(cards);
      s->Init();
      return s;
    });
    connections.emplace_back(session->onConnectTaskResult.Connect([this](bool r) { ++(r ? successes : failures); },
                                                                  Fiber::GetCallbackExecutor(), "test.result"));
  }
  int Count(const std::string& call) {
    auto calls = transfer->ClientCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<cast::test::FakeCast> cast = std::make_shared<cast::test::FakeCast>();
  std::shared_ptr<beamora::testing::FakeAudioRelay> relay = std::make_shared<beamora::testing::FakeAudioRelay>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<UcpSession> session;
  std::list<base::threading::ScopedSignalConnection> connections;
  std::atomic<bool> castPortFree{true};
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
};

TEST_F(UcpSessionTest, CardsWithoutIpv4EndTheAttempt) {
  Make({Card("a", ""), Card("b", "")}, "", "");
  EXPECT_FALSE(OnLogic([&] { return session->StartConnectTask(); }));
  ASSERT_TRUE(WaitUntil([&] { return failures.load() == 1; }));
}

TEST_F(UcpSessionTest, WanAnnouncementIsReAimedThenTheNextCardThenTheEnd) {
  base::threading::FakeClock clock;
  Make({Card("eth0", "192.0.2.10")}, "", "10.0.0.2");
  EXPECT_TRUE(OnLogic([&] { return session->StartConnectTask(); }));
  EXPECT_EQ(Count("SendMDNS2 10.0.0.2 0 3"), 1) << "cast, audio relay and BYOD announced";
  auto services = session->CardAnnouncement().services;
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0].serviceName, "share.ucp.port");
  EXPECT_EQ(services[0].servicePort, 64310);
  EXPECT_EQ(services[1].servicePort, 63008);
  EXPECT_EQ(services[2].servicePort, 65301);
  clock.Advance(2000ms);
  ASSERT_TRUE(WaitUntil([&] { return Count("SendMDNS2 10.0.0.3 0 3") == 1; }));
  clock.Advance(2000ms);
  ASSERT_TRUE(WaitUntil([&] { return failures.load() == 1; }));
}

TEST_F(UcpSessionTest, ABusyCastPortOnEveryCardAndAConnectedCast) {
  castPortFree = false;
  LogCapture log;
  Make({Card("eth0", "192.0.2.10"), Card("eth1", "192.0.2.11")}, "10.0.0.1", "");
  EXPECT_FALSE(OnLogic([&] { return session->StartConnectTask(); }));
  EXPECT_EQ(log.Count({"Create Cast Ucp Server fail,"}), 2);
  EXPECT_EQ(CallsOf(*cast, "CreateConnection").size(), 8u) << "four ports per card";
  ASSERT_TRUE(WaitUntil([&] { return failures.load() == 1; }));

  castPortFree = true;
  OnLogic([&] { session.reset(); });
  Make({Card("eth0", "192.0.2.10")}, "10.0.0.1", "");
  EXPECT_TRUE(OnLogic([&] { return session->StartConnectTask(); }));
  EXPECT_EQ(Count("SendMDNS2 10.0.0.1 0 3"), 1);
  cast->signals.onConnectionStateChanged(cast::ConStateConnected);
  ASSERT_TRUE(WaitUntil([&] { return successes.load() == 1; }));
}

}  // namespace
}  // namespace marl::cast_connect::test
