// The session manager and the module on scripted sessions and recording
// neighbour modules: which kinds a request tries, in which order, what each
// outcome reports and hands over, reconnection, LED modes, the capability
// store and its resend, disconnect, the setters and the relays.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/cast_connect/core/cast_connect_impl.h"
#include "marl/cast_connect/core/session_manager.h"
#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using client_api::test::Drain;

// A session that reports what it was told to, once started.
class ScriptedSession : public ConnectSession {
 public:
  ScriptedSession(ProtocolType type, bool result, long long channel) : ConnectSession(type), m_result(result) {
    m_clientChannel = channel;
  }
  bool StartConnectTask() override {
    ++starts;
    onConnectTaskResult(m_result);
    return true;
  }
  bool StopConnectTask(bool tearDown) override {
    stops.push_back(tearDown);
    return true;
  }
  int starts = 0;
  std::vector<bool> stops;

 private:
  bool m_result;
};

ConnectInfo Request() {
  ConnectInfo info;
  info.remoteIp = "10.0.0.9";
  return info;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(cast::Cast), cast);
    modules->Add(typeid(byod::Byod), byod);
    modules->Add(typeid(audio_relay::AudioRelay), relay);
    modules->Add(typeid(upgrade::Upgrade), upgrade);
    byod->SetScript([](const auto& call) -> std::any {
      if (call.name == "IsSupportByod") return true;
      return {};
    });
    manager = std::make_shared<SessionManager>();
    manager->SetSessionFactory([this](SessionUse use, ProtocolType type) -> std::shared_ptr<ConnectSession> {
      std::lock_guard lock(mutex);
      made.push_back(use == SessionUse::kMain ? static_cast<int>(type) : 100 + static_cast<int>(use));
      bool result = false;
      if (!results.empty()) {
        result = results.front();
        results.erase(results.begin());
      }
      auto session = std::make_shared<ScriptedSession>(type, result, result ? 7 : 9);
      sessions.push_back(session);
      return session;
    });
    events.Connect(manager->GetSignals());
    OnLogic([this] { manager->Init(); });
  }
  void TearDown() override {
    OnLogic([this] { manager->UnInit(); });
    manager.reset();
    base::module::ModuleManager::GetInstance()->Clear();
  }
  std::vector<int> Made() {
    std::lock_guard lock(mutex);
    return made;
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<cast::test::FakeCast> cast = std::make_shared<cast::test::FakeCast>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeAudioRelay> relay = std::make_shared<beamora::testing::FakeAudioRelay>();
  std::shared_ptr<beamora::testing::FakeUpgrade> upgrade = std::make_shared<beamora::testing::FakeUpgrade>();
  std::shared_ptr<SessionManager> manager;
  std::mutex mutex;
  std::vector<int> made;
  std::vector<bool> results;
  std::vector<std::shared_ptr<ScriptedSession>> sessions;
  EventLog events;
};

// A session whose connect yields to a disconnect, as a real connect does
// while it waits on its socket; it records whether it outlived the yield.
class YieldingSession : public ConnectSession, public std::enable_shared_from_this<YieldingSession> {
 public:
  YieldingSession(ProtocolType type, std::function<void()> meanwhile, std::shared_ptr<bool> survived)
      : ConnectSession(type), m_meanwhile(std::move(meanwhile)), m_survived(std::move(survived)) {}
  bool StartConnectTask() override {
    const std::weak_ptr<YieldingSession> self = weak_from_this();
    const auto meanwhile = m_meanwhile;
    const auto survived = m_survived;
    meanwhile();
    *survived = !self.expired();
    return true;
  }
  bool StopConnectTask(bool) override { return true; }

 private:
  std::function<void()> m_meanwhile;
  std::shared_ptr<bool> m_survived;
};

TEST_F(ManagerTest, ADisconnectWhileConnectingReleasesTheSessionOnlyAfterItsTask) {
  auto survived = std::make_shared<bool>(false);
  manager->SetSessionFactory([&](SessionUse, ProtocolType type) -> std::shared_ptr<ConnectSession> {
    return std::make_shared<YieldingSession>(type, [&] { manager->DisconnectTarget(); }, survived);
  });
  OnLogic([&] { manager->ConnectTarget(Request()); });
  EXPECT_TRUE(*survived) << "the session was destroyed under its own connect task";
}

TEST_F(ManagerTest, KindsPerPodStateAndOption) {
  struct Row {
    const char* name;
    bool hid, podPcByod, vnet;
    int option;  // -1 absent
    std::vector<bool> results;
    std::vector<int> kinds;
    bool finished;
  } rows[] = {
      {"no pod, option absent, both fail", false, false, false, -1, {false, false}, {2, 0}, false},
      {"no pod, option absent, UCP works", false, false, false, -1, {true}, {2}, true},
      {"no pod, UCP fails, RPC works", false, false, false, 1, {false, true}, {2, 0}, true},
      {"no pod, option off", false, false, false, 0, {false}, {0}, false},
      {"pod, room serves pod-PC BYOD", true, true, true, 1, {false}, {0}, false},
      {"pod with vnet, option on: no RPC fall-back", true, false, true, 1, {false}, {2}, false},
      {"pod with vnet, option off", true, false, true, 0, {false}, {0}, false},
      {"pod without vnet", true, false, false, 1, {false}, {0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.option < 0) {
      base::profile::ProfileDelete("dpx.pc_network.ucp.enable");
    } else {
      ASSERT_TRUE(base::profile::ProfileSet("dpx.pc_network.ucp.enable", row.option == 1));
    }
    {
      std::lock_guard lock(mutex);
      made.clear();
      results = row.results;
    }
    const std::string finish = row.finished ? "finish 1" : "finish 0";
    const int before = events.Count(finish);
    const int total = events.Count("finish 0") + events.Count("finish 1");
    HostDevConfigInfo host;
    host.bSupportPodPCBYOD = row.podPcByod;
    DpxDevBaseInfo pod;
    pod.bSupportVnet = row.vnet;
    OnLogic([&] {
      manager->SetDpxHidConnectState(row.hid);
      manager->SetHostConfigInfo(host);
      manager->SetDpxBaseInfo(pod);
      manager->ConnectTarget(Request());
    });
    ASSERT_TRUE(WaitUntil([&] { return events.Count(finish) == before + 1; }));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(events.Count("finish 0") + events.Count("finish 1"), total + 1) << "once";
    EXPECT_EQ(Made(), row.kinds);
    const long long channel = OnLogic([&] { return manager->ClientChannel(); });
    EXPECT_EQ(channel, row.finished && row.kinds.back() == 2 ? 7 : 0) << "handle only from a UCP success";
    // A success is retired keeping its link, a failure with tear-down.
    for (std::size_t i = 0; i < row.kinds.size(); ++i) {
      auto& session = sessions[sessions.size() - row.kinds.size() + i];
      ASSERT_EQ(session->stops.size(), 1u);
      EXPECT_EQ(session->stops[0], !(row.finished && i + 1 == row.kinds.size()));
    }
    OnLogic([&] { manager->DisconnectTarget(); });
  }
}

TEST_F(ManagerTest, AllKindsFailingWithAPodOnHidReconnectsOnlyWithAnApSsid) {
  base::threading::FakeClock clock;
  HostDevConfigInfo host;
  DpxDevBaseInfo pod;
  OnLogic([&] {
    manager->SetDpxHidConnectState(true);
    manager->SetDpxBaseInfo(pod);
    manager->SetHostConfigInfo(host);
    manager->ConnectTarget(Request());
  });
  ASSERT_TRUE(events.WaitFor("finish 0"));
  clock.Advance(6s);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Made().size(), 1u) << "no reconnection without an AP SSID";

  host.strApSsid = "room-ap";
  LogCapture log;
  OnLogic([&] {
    manager->SetHostConfigInfo(host);
    manager->ConnectTarget(Request());
  });
  ASSERT_TRUE(log.WaitFor({"ReConnect to host"}));
  Drain(Fiber::GetLogicExecutor());
  clock.Advance(4900ms);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Made().size(), 2u);
  clock.Advance(200ms);
  ASSERT_TRUE(WaitUntil([&] { return Made().size() == 3u; }));
  EXPECT_FALSE(CallsOf(*cast, "DestroyConnection").empty());
  // The reconnection repeats while every kind fails; end it before the clock.
  ASSERT_TRUE(WaitUntil([&] { return events.Count("finish 0") >= 3; }));
  OnLogic([&] {
    manager->DisconnectTarget();
    manager->StopReConnectTaskTimerTask();
  });
  Drain(Fiber::GetLogicExecutor());
}

TEST_F(ManagerTest, CastStatesGiveLedModesAndTalkEvents) {
  base::threading::FakeClock clock;
  std::vector<std::string> talks;
  std::mutex talkMutex;
  auto start = upgrade->signals.onTalkStartEvent.Connect(
      [&](int id) {
        std::lock_guard lock(talkMutex);
        talks.push_back("start " + std::to_string(id));
      },
      Fiber::GetCallbackExecutor(), "test.talk");
  auto stop = upgrade->signals.onTalkStopEvent.Connect(
      [&](int id) {
        std::lock_guard lock(talkMutex);
        talks.push_back("stop " + std::to_string(id));
      },
      Fiber::GetCallbackExecutor(), "test.talk");
  cast->SetScript([](const auto& call) -> std::any {
    if (call.name == "GetCastStateInfo") return cast::CastStateInfo{true, cast::CastStateStart, 1};
    return {};
  });
  auto& s = cast->signals;
  s.onCastStateChanged(cast::CastStateStart);  // not connected: no LED request
  s.onConnectionStateChanged(cast::ConStateConnected);
  ASSERT_TRUE(events.WaitFor("led 1"));
  s.onCastStateChanged(cast::CastStateStart);
  ASSERT_TRUE(events.WaitFor("led 2"));
  s.onCastStateChanged(cast::CastStateIdle);
  ASSERT_TRUE(WaitUntil([&] { return events.Count("led 1") == 2; }));
  s.onConnectionStateChanged(cast::ConStateConnecting);
  s.onConnectionStateChanged(cast::ConStateReconnecting);
  ASSERT_TRUE(events.WaitFor("led 4"));
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(events.Count("led 4"), 1);
  EXPECT_EQ(events.Count("led 2"), 1);
  std::lock_guard lock(talkMutex);
  EXPECT_EQ(talks, (std::vector<std::string>{"start -1", "start -1", "start -1"}));
}

TEST_F(ManagerTest, DroppedCastConnectionWithAPodReconnectsAfterFiveSeconds) {
  base::threading::FakeClock clock;
  LogCapture log;
  OnLogic([&] { manager->SetDpxHidConnectState(true); });
  cast->signals.onConnectionStateChanged(cast::ConStateConnected);
  ASSERT_TRUE(events.WaitFor("led 1"));
  cast->signals.onConnectionStateChanged(cast::ConStateNotConnected);
  ASSERT_TRUE(events.WaitFor("led 4"));
  ASSERT_TRUE(log.WaitFor({"StartReConnectTaskTimerTask iTimeOutMs:5000"}));
  clock.Advance(5s);
  ASSERT_TRUE(WaitUntil([&] { return !Made().empty(); }));
  OnLogic([&] { manager->DisconnectTarget(); });
}

TEST_F(ManagerTest, ByodAvailabilityMapping) {
  LogCapture log;
  struct Row {
    int state;
    const char* logged;
  } rows[] = {{0, "bAvailable:false"}, {1, "bAvailable:true"}, {2, "bAvailable:false"}, {3, "bAvailable:true"},
              {4, "bAvailable:false"}, {5, "bAvailable:true"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    LogCapture one;
    byod->signals.onByodAvailableState(static_cast<byod::ByodAvailableState>(row.state));
    EXPECT_TRUE(one.WaitFor({"onByodAvailableState state:" + std::to_string(row.state)}));
    EXPECT_TRUE(one.WaitFor({"DealByodAvailable", row.logged}));
  }
}

TEST_F(ManagerTest, DisconnectGoesOnPastAThrowingModuleAndClearsTheChannels) {
  cast->SetScript([](const auto& call) -> std::any {
    if (call.name == "DestroyConnection") throw std::runtime_error("cast broke");
    return {};
  });
  {
    std::lock_guard lock(mutex);
    results = {true};
  }
  OnLogic([&] { manager->ConnectTarget(Request()); });
  ASSERT_TRUE(events.WaitFor("finish 1"));
  ASSERT_EQ(OnLogic([&] { return manager->ClientChannel(); }), 7);
  LogCapture log;
  EXPECT_TRUE(OnLogic([&] { return manager->DisconnectTarget(); }));
  EXPECT_TRUE(log.Contains("cast DestroyConnection exception occur:cast broke"));
  EXPECT_EQ(CallsOf(*byod, "UnInitByod").size(), 1u);
  EXPECT_EQ(CallsOf(*relay, "ReleaseUcpServer").size(), 1u);
  EXPECT_EQ(OnLogic([&] { return manager->ClientChannel(); }), 0);
  auto handles = CallsOf(*byod, "SetByodHandle");
  ASSERT_FALSE(handles.empty());
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<long long, byod::ByodChannelType, std::string>>(
                handles.back().arguments)),
            0);
  const auto castCalls = cast->Calls().size();
  EXPECT_TRUE(OnLogic([&] { return manager->DisconnectTarget(); }));
  EXPECT_EQ(CallsOf(*cast, "SetUcpClient").size(), 1u) << "a second disconnect has no channel to drop";
  EXPECT_GT(cast->Calls().size(), castCalls);
}

TEST_F(ManagerTest, SettersRecordAndPassOn) {
  HostDevConfigInfo host;
  host.strQdsIp = "10.0.0.5";
  host.strApPassword = "secret-pass";
  host.bHardByod = 1;
  LogCapture log;
  OnLogic([&] {
    manager->SetHostConfigInfo(host);
    manager->SetDpxUcpHandle(0);
    manager->SetDpxUcpHandle(12);
    manager->SetDpxByodSupportState(true);
  });
  auto handles = CallsOf(*byod, "SetByodHandle");
  ASSERT_EQ(handles.size(), 3u);
  using Args = std::tuple<long long, byod::ByodChannelType, std::string>;
  const auto hard = static_cast<byod::ByodChannelType>(3);
  EXPECT_EQ(std::any_cast<Args>(handles[0].arguments), Args(0, hard, "10.0.0.5"));
  EXPECT_EQ(std::any_cast<Args>(handles[1].arguments), Args(12, hard, "10.0.0.5"));
  EXPECT_EQ(std::any_cast<Args>(handles[2].arguments), Args(12, hard, "10.0.0.5"));
  EXPECT_EQ(CallsOf(*cast, "SetDpxDeviceComHandle").size(), 2u);
  EXPECT_FALSE(log.Contains("secret-pass"));

  // Without a touch-control module.
  EXPECT_FALSE(OnLogic([&] { return manager->SetDpxMonitorInfo(1, ScreenRect{0, 0, 10, 10}); }));
  EXPECT_TRUE(log.Contains("SetDpxMonitorInfo fail, touch impl is invalid."));

  // The room's name: RPC client, then cast module, then the pod's settings.
  cast->SetScript([](const auto& call) -> std::any {
    if (call.name == "GetHostBaseInfo") return cast::HostDevBaseInfo{"cast-room"};
    return {};
  });
  EXPECT_EQ(OnLogic([&] { return manager->GetHostBaseInfo().strDevName; }), "cast-room");
  cast->SetScript({});
  host.strDevName = "pod-room";
  OnLogic([&] { manager->SetHostConfigInfo(host); });
  EXPECT_EQ(OnLogic([&] { return manager->GetHostBaseInfo().strDevName; }), "pod-room");
  EXPECT_TRUE(manager->GetNeedPatentByPass());
}

TEST_F(ManagerTest, ResendEverySecondUntilTheRoomEchoes) {
  auto transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  base::module::ModuleManager::GetInstance()->Add(typeid(cast_transfer::CastTransfer), transfer);
  OnLogic([&] {
    manager->UnInit();
    manager->Init();
  });
  base::threading::FakeClock clock;
  const std::string report = R"({"capability":["share"],"devname":"Beamora"})";
  manager->StoreCapability(5, report);
  auto sendsTo = [&](long long channel) {
    std::size_t n = 0;
    for (const auto& send : transfer->UcpSendsTo("/castproxy/v1/capability/report")) n += send.handle == channel;
    return n;
  };
  auto sends = [&] { return sendsTo(5); };
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sends() == 1; }));
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sends() == 2; }));
  // Each report restarts the delay: the next resend comes a whole second
  // after the last one stored.
  clock.Advance(500ms);
  manager->StoreCapability(7, report);
  clock.Advance(500ms);
  Drain(Fiber::GetWorkerExecutor());
  EXPECT_EQ(sends(), 2u);
  clock.Advance(500ms);
  ASSERT_TRUE(WaitUntil([&] { return sends() == 3 && sendsTo(7) == 1; }));
  transfer->ucpSignals.onRecvDataFromServer(7, cast_transfer::UcpMessageInfo{"", "/castproxy/v1/capability/report", ""});
  Drain(Fiber::GetLogicExecutor());
  // One character more is another URL.
  transfer->ucpSignals.onRecvDataFromServer(5, cast_transfer::UcpMessageInfo{"", std::string("/castproxy/v1/capability/report") + "x", ""});
  Drain(Fiber::GetLogicExecutor());
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sends() == 4; }));
  transfer->ucpSignals.onRecvDataFromServer(5, cast_transfer::UcpMessageInfo{"", "/castproxy/v1/capability/report", ""});
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(manager->StoredCapabilities(), 0u);
  clock.Advance(3s);
  Drain(Fiber::GetWorkerExecutor());
  EXPECT_EQ(sends(), 4u);
  // A report stored after the timer stopped arms it again.
  manager->StoreCapability(6, report);
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sendsTo(6) == 1; }));
  // A closed channel's report stays and goes on being sent every second
  // until the room's echo arrives for that channel id.
  OnLogic([&] { manager->OnClose(6); });
  EXPECT_EQ(manager->StoredCapabilities(), 1u);
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sendsTo(6) == 2; }));
  transfer->ucpSignals.onRecvDataFromServer(6, cast_transfer::UcpMessageInfo{"", "/castproxy/v1/capability/report", ""});
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(manager->StoredCapabilities(), 0u);
}

// Before Init there are no timers: their start and stop operations do
// nothing, not even their log lines (the setters may come before Init).
TEST(SessionManagerTimers, OperationsWithoutTheirTimerDoNothing) {
  base::module::ModuleManager::GetInstance()->Clear();
  auto manager = std::make_shared<SessionManager>();
  struct Row {
    const char* line;
    std::function<void(SessionManager&)> call;
  } rows[] = {
      {"StartProxyCheckConnectResultTimerTask", [](SessionManager& m) { m.StartProxyCheckConnectResultTimerTask(5000); }},
      {"StopProxyCheckConnectResultTimerTask", [](SessionManager& m) { m.StopProxyCheckConnectResultTimerTask(); }},
      {"StartReConnectTaskTimerTask", [](SessionManager& m) { m.StartReConnectTaskTimerTask(5000); }},
      {"StopReConnectTaskTimerTask", [](SessionManager& m) { m.StopReConnectTaskTimerTask(); }},
      {"StartSingleByodReConnectTaskTimerTask", [](SessionManager& m) { m.StartSingleByodReConnectTaskTimerTask(5000); }},
      {"StopSingleByodReConnectTaskTimerTask", [](SessionManager& m) { m.StopSingleByodReConnectTaskTimerTask(); }},
      // Stops the proxy check timer on its way.
      {"StopProxyCheckConnectResultTimerTask", [](SessionManager& m) { m.SetWifiConnectResult(true); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    LogCapture log;
    OnLogic([&] {
      row.call(*manager);
      manager->SetDpxHidConnectState(false);  // a line after the row's
    });
    ASSERT_TRUE(log.WaitFor({"SetDpxHidConnectState bConnect:false"}));
    EXPECT_FALSE(log.Contains(row.line));
  }
}

TEST(CastConnectModule, StartRelaysOnceAndStopSilencesTheManager) {
  base::module::ModuleManager::GetInstance()->Clear();
  auto module = std::make_shared<CastConnectImpl>();
  EventLog log;
  log.Connect(module->GetSignals());
  OnLogic([&] {
    module->Start();
    module->Start();  // replaces the relays
  });
  module->GetSessionManager()->GetSignals().onNotifyConnectTaskFinish(true);
  ASSERT_TRUE(log.WaitFor("finish 1"));
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(log.Count("finish 1"), 1);
  OnLogic([&] { module->Stop(); });
  module->GetSessionManager()->GetSignals().onConnected();
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(log.Count("connected"), 0);
  EXPECT_TRUE(module->GetNeedPatentByPass());
}

}  // namespace
}  // namespace marl::cast_connect::test
