// The RPC connect sessions on a recording RPC client and BYOD module: the
// candidates, the login check times, projection support, the gadget path,
// the share-route patent rule, and the BYOD-only session; and with the real
// RPC client against room_host.py: a silent candidate and a host refusing
// the login are passed over for the next host.

#include <atomic>
#include <future>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/cast_connect/sessions/rpc_session.h"
#include "marl/entry2/entry2.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using client_api::test::Drain;
using rpc_client::ConnectState;

class RpcSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(rpc_client::RpcClient), rpc);
    modules->Add(typeid(byod::Byod), byod);
    rpc->SetScript([this](const auto& call) -> std::any {
      if (call.name == "Connect") return connectAnswer.load();
      if (call.name == "IsSupportProjection") return projection.load();
      if (call.name == "GetHostWanIpByHostInfoService") return reportedWan;
      if (call.name == "GetHostShareRouteInfo") return route;
      return {};
    });
  }
  void TearDown() override { base::module::ModuleManager::GetInstance()->Clear(); }

  template <typename Session>
  std::shared_ptr<Session> Make(const HostDevConfigInfo& host, const DpxDevBaseInfo& pod, const std::string& remote) {
    return OnLogic([&] {
      auto s = std::make_shared<Session>();
      s->SetHostConfigInfo(host);
      s->SetDpxBaseInfo(pod);
      ConnectInfo info;
      info.remoteIp = remote;
      s->SetConnectInfo(info);
      s->Init();
      return s;
    });
  }
  void Watch(ConnectSession& s) {
    m_connections.emplace_back(s.onConnectTaskResult.Connect(
        [this](bool r) { Note(r ? "result 1" : "result 0"); }, Fiber::GetLogicExecutor(), "test.result"));
    m_connections.emplace_back(s.onReqByodConnect.Connect([this](bool b) { Note(b ? "byod 1" : "byod 0"); }));
  }
  void Note(const std::string& e) {
    std::lock_guard lock(mutex);
    notes.push_back(e);
  }
  std::vector<std::string> Notes() {
    std::lock_guard lock(mutex);
    return notes;
  }
  std::vector<std::string> Connects() {
    std::vector<std::string> out;
    for (auto& call : CallsOf(*rpc, "Connect")) out.push_back(std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments)));
    return out;
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<rpc_client::test::FakeRpcClient> rpc = std::make_shared<rpc_client::test::FakeRpcClient>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::atomic<bool> connectAnswer{true};
  std::atomic<bool> projection{true};
  std::string reportedWan;
  rpc_client::ShareRouteInfo route;
  std::mutex mutex;
  std::vector<std::string> notes;
  std::list<base::threading::ScopedSignalConnection> m_connections;
};

TEST_F(RpcSessionTest, Candidates) {
  struct Row {
    const char* name;
    std::string remote, wan, qds, reported, hw;
    bool podPcByod;
    std::vector<std::string> targets;
  } rows[] = {
      {"requested address alone", "10.0.0.1", "10.0.0.2", "10.0.0.3", "", "", false, {"10.0.0.1"}},
      {"WAN then qds", "", "10.0.0.2", "10.0.0.3", "", "", false, {"10.0.0.2", "10.0.0.3"}},
      {"reported WAN equal ignoring case dropped", "", "Host.Example", "10.0.0.3", "host.example", "270.32.0.1", true,
       {"Host.Example", "10.0.0.3"}},
      {"reported WAN of a gadget pod", "", "10.0.0.2", "10.0.0.3", "10.0.0.9", "270.32.0.1", true,
       {"10.0.0.2", "10.0.0.9", "10.0.0.3"}},
      {"a short version offers no gadget", "", "10.0.0.2", "", "10.0.0.9", "270.3", true, {"10.0.0.2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reportedWan = row.reported;
    HostDevConfigInfo host;
    host.strWanIp = row.wan;
    host.strQdsIp = row.qds;
    host.bSupportPodPCBYOD = row.podPcByod;
    DpxDevBaseInfo pod;
    pod.strHwVer = row.hw;
    auto session = Make<SingleByodRpcSession>(host, pod, row.remote);
    byod->SetScript([](const auto&) -> std::any { return false; });
    LogCapture log;
    OnLogic([&] { session->StartConnectTask(); });
    std::vector<std::string> tried;
    for (auto& call : CallsOf(*byod, "ConnectByodServer")) {
      auto channel = std::get<0>(std::any_cast<std::tuple<byod::ChannelInfo>>(call.arguments));
      EXPECT_EQ(channel.remotePort, 64007);
      tried.push_back(channel.remoteIp);
    }
    EXPECT_EQ(tried, row.targets);
    EXPECT_EQ(log.Count({"Try RpcLogin width target Ip:", "fail, try connect next one."}),
              static_cast<int>(row.targets.size()));
    byod = std::make_shared<beamora::testing::FakeByod>();
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(rpc_client::RpcClient), rpc);
    modules->Add(typeid(byod::Byod), byod);
    OnLogic([&] { session.reset(); });
  }
}

TEST_F(RpcSessionTest, LoginMustBeConnectedWithinTheCheckTime) {
  base::threading::FakeClock clock;
  HostDevConfigInfo host;
  host.strWanIp = "10.0.0.2";
  host.strQdsIp = "10.0.0.3";
  auto session = Make<RpcSession>(host, {}, "");
  Watch(*session);
  OnLogic([&] { session->StartConnectTask(); });
  EXPECT_EQ(Connects(), (std::vector<std::string>{"10.0.0.2"}));
  clock.Advance(2400ms);
  rpc->signals.onLoginStateChanged(ConnectState::Connecting, 0);  // only Connected counts
  Drain(Fiber::GetLogicExecutor());
  rpc->signals.onLoginStateChanged(ConnectState::Connected, 0);
  ASSERT_TRUE(WaitUntil([&] { return Notes() == std::vector<std::string>{"result 1"}; }));
  clock.Advance(1s);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Connects().size(), 1u);

  // 2600 ms without Connected: the next candidate, then none left.
  notes.clear();
  auto late = Make<RpcSession>(host, {}, "");
  Watch(*late);
  OnLogic([&] { late->StartConnectTask(); });
  clock.Advance(2600ms);
  ASSERT_TRUE(WaitUntil([&] { return Connects().size() == 3u; }));
  EXPECT_EQ(Connects().back(), "10.0.0.3");
  clock.Advance(2600ms);
  ASSERT_TRUE(WaitUntil([&] { return Notes() == std::vector<std::string>{"result 0"}; }));
  OnLogic([&] {
    session.reset();
    late.reset();
  });
}

TEST_F(RpcSessionTest, ProjectionUnsupportedMovesOnAndTheGadgetGoesFirst) {
  base::threading::FakeClock clock;
  HostDevConfigInfo host;
  host.strWanIp = "10.0.0.2";
  host.strQdsIp = "10.0.0.3";
  projection = false;
  auto session = Make<RpcSession>(host, {}, "");
  Watch(*session);
  OnLogic([&] { session->StartConnectTask(); });
  rpc->signals.onLoginStateChanged(ConnectState::Connected, 0);
  ASSERT_TRUE(WaitUntil([&] { return Connects().size() == 2u; }));
  EXPECT_EQ(Connects().back(), "10.0.0.3");
  EXPECT_TRUE(Notes().empty());
  m_connections.clear();
  OnLogic([&] { session.reset(); });

  // A gadget pod whose host serves pod-PC BYOD: the empty address first, 5 s.
  projection = true;
  host.bSupportPodPCBYOD = true;
  DpxDevBaseInfo pod;
  pod.strHwVer = "270.32.0.1";
  route.success = true;
  route.shareRoute = "dpx";
  auto gadget = Make<RpcSession>(host, pod, "");
  Watch(*gadget);
  const auto before = Connects().size();
  OnLogic([&] { gadget->StartConnectTask(); });
  ASSERT_EQ(Connects().size(), before + 1);
  EXPECT_EQ(Connects().back(), "");
  clock.Advance(4900ms);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Connects().size(), before + 1);
  rpc->signals.onLoginStateChanged(ConnectState::Connected, 0);
  ASSERT_TRUE(WaitUntil([&] { return Notes().size() == 2u; }));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"byod 1", "result 1"}));
  OnLogic([&] { gadget.reset(); });
}

TEST_F(RpcSessionTest, ShareRoutePatentRule) {
  HostDevConfigInfo host;
  host.bSupportPodPCBYOD = true;
  DpxDevBaseInfo pod;
  pod.strHwVer = "270.32.0.1";
  struct Row {
    bool success;
    std::string routeText, lang;
    bool bypass;
  } rows[] = {{true, "dpx", "en", false}, {true, "DPX", "en", false}, {true, "pc", "en", true}, {true, "", "en", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.routeText);
    route = {row.success, row.routeText, row.lang};
    auto session = Make<RpcSession>(host, pod, "");
    std::optional<bool> emitted;
    auto c = session->onNeedPatentBypass.Connect([&](bool b) { emitted = b; });
    EXPECT_EQ(OnLogic([&] { return session->IsNeedPatentBypass(); }), row.bypass);
    EXPECT_EQ(emitted, row.bypass);
    c.Disconnect();
    OnLogic([&] { session.reset(); });
  }
}

// The real RPC client of the built library logs in to room_host.py peers.
class RpcSessionRoomHost : public ::testing::Test {
 protected:
  void SetUp() override {
    beamora::testing::RoomHost::InstallTrust();
    rpc = beamora::testing::ModuleFromLibrary<rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(rpc, nullptr);
    rpc->OnStart();
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(rpc_client::RpcClient), rpc);
    modules->Add(typeid(byod::Byod), byod);
  }
  void TearDown() override {
    if (rpc) rpc->OnStop();
    base::module::ModuleManager::GetInstance()->Clear();
    // The logins' TLS calls leave OpenSSL's per-thread state on the logic
    // and worker threads; ending the framework's executors ends the threads,
    // which frees it before the leak check at exit (later users make them
    // anew).
    marl::entry2::Entry2::Destroy();
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<rpc_client::RpcClient> rpc;
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
};

TEST_F(RpcSessionRoomHost, ASilentCandidateAndARefusingHostArePassedOver) {
  struct Row {
    const char* name;
    std::vector<std::string> firstArgs;  // empty: nothing listens at the first candidate
    bool firstListens;
  } rows[] = {{"nothing at the WAN address", {}, false}, {"the WAN host refuses the login", {"--no-support"}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<beamora::testing::RoomHost> first;
    std::string firstAddress = beamora::testing::RoomHost::FreshAddress();
    if (row.firstListens) {
      beamora::testing::RoomHost::Options options;
      options.extraArgs = row.firstArgs;
      first = std::make_unique<beamora::testing::RoomHost>(options);
      firstAddress = first->Address();
    }
    beamora::testing::RoomHost second({});
    HostDevConfigInfo host;
    host.strWanIp = firstAddress;
    host.strQdsIp = second.Address();
    std::promise<bool> result;
    auto session = OnLogic([&] {
      auto s = std::make_shared<RpcSession>();
      s->SetHostConfigInfo(host);
      s->Init();
      return s;
    });
    std::atomic<int> results{0};
    auto connection = session->onConnectTaskResult.Connect(
        [&](bool r) {
          if (results++ == 0) result.set_value(r);
        },
        Fiber::GetLogicExecutor(), "test.result");
    OnLogic([&] { session->StartConnectTask(); });
    auto answer = result.get_future();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << second.Transcript();
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(second.WaitFor("CLIENTINFO", 5s).empty()) << second.Transcript();
    if (first) {
      EXPECT_FALSE(first->WaitFor("CLIENTINFO", 1s).empty()) << first->Transcript();
    }
    EXPECT_EQ(rpc->GetLoginState(), ConnectState::Connected);
    EXPECT_EQ(results.load(), 1);
    connection.Disconnect();
    OnLogic([&] {
      session->StopConnectTask(true);
      session.reset();
    });
    rpc->Disconnect();
  }
}

}  // namespace
}  // namespace marl::cast_connect::test
