/*
 * Drives CastImpl and the SessionManager behind it, with the transfer, RPC client and audio relay
 * replaced by fakes filed in the process-wide ModuleManager. The fakes have to be filed before a
 * CastImpl is started or a manager set up. For the session rules a test builds a manager directly
 * and swaps its session kinds for stubs that write down the calls they get. Sessions are created
 * on the logic executor, through OnLogic or by a login report, and signals arrive there as jobs,
 * so tests drain it or wait before they look at results. One test instead loads the built library
 * and reads its module descriptor.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast/core/session_manager.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/rpc_session.h"
#include "marl/cast_proxy/cast_proxy.h"
#include "marl/touch_control/touch_control.h"
#include "marl/virtual_display/virtual_display.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using beamora::testing::FakeAudioRelay;
using beamora::testing::FakeCastTransfer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;
using marl::rpc_client::test::FakeRpcClient;

// A session kind that records what the manager asks of it.
class StubSession : public CastSession {
 public:
  using CastSession::CastSession;
  // Kept in call order, so a test can compare a whole sequence as well as count one entry.
  std::vector<std::string> calls;
  // The answer of StartCast only; the other operations that return a value say true. The call is
  // recorded before the answer, so a refused start is counted as well.
  bool startResult = true;
  void Init() override { calls.push_back("Init"); }
  void UnInit() override { calls.push_back("UnInit"); }
  bool ReConnect() override {
    calls.push_back("ReConnect");
    return true;
  }
  bool Connect() override {
    calls.push_back("Connect");
    return true;
  }
  bool StartCast() override {
    calls.push_back("StartCast");
    return startResult;
  }
  bool StopCast(bool notify) override {
    // The argument becomes part of the entry, so Count has to be given "StopCast(true)" or
    // "StopCast(false)"; plain "StopCast" matches nothing.
    calls.push_back(notify ? "StopCast(true)" : "StopCast(false)");
    return true;
  }
  void SetDevIp(const std::string& ip) { strDevIp = ip; }
  // Writes the member itself, so a test can begin from any state without leading the session
  // through the calls that would bring it there.
  void SetConnectStateDirect(ConnectionState state) { m_eConnectState = state; }
  void SetHostName(const std::string& name) { m_stHostBaseInfo.name = name; }
  const AudioInfo& Audio() const { return m_stDpxAudioInfo; }
  const std::string& LocalMac() const { return m_strLocalMac; }
  int Count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

class CastModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // The module manager is shared by the whole process, so what an earlier test filed has to go
    // before the fakes are added.
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
    modules->Add(typeid(marl::audio_relay::AudioRelay), relay);
    transfer->mdnsInfo.localIp = "10.1.1.5";
    // Six bytes that the settings test expects back as the text "0a1b2c3d4e5f", in lower case and
    // without separators.
    transfer->mdnsInfo.localMacAddr = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  }
  void TearDown() override {
    // Queued jobs may still refer to cast or manager, so they run out first. Those two are then
    // released while the fakes are still filed, and the module manager is cleared last.
    Drain(Fiber::GetLogicExecutor());
    cast.reset();
    manager.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }

  template <typename F>
  auto OnLogic(F task) {
    // Blocks until the task has run and hands back its result. That is why tasks may capture the
    // test's locals by reference.
    return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
  }

  // A manager whose every kind is a stub session, filed through the manager's
  // own filing steps.
  void MakeManager() {
    manager = std::make_shared<SessionManager>();
    // Comes before the creators are set, so the stubs take the place of any creator that Init
    // provides.
    manager->Init();
    for (ProtocolType type :
         {ProtocolTypeRpc, ProtocolTypeUcp, ProtocolTypePodUcp, ProtocolTypePodRpc, ProtocolTypeUcp2}) {
      // The creator holds a bare pointer to the fixture, so the manager must not be used after it.
      // TearDown drains the executor and releases the manager for that reason.
      manager->SetSessionCreator(type, [this](SessionManager& m, long long handle, ProtocolType t) {
        const bool pod = t == ProtocolTypePodUcp || t == ProtocolTypePodRpc;
        auto session = std::make_shared<StubSession>(handle, t, pod);
        session->SetDevIp(nextIp);
        // This second owner keeps a stub alive after the manager has dropped it, so a test can
        // still count its UnInit. The index is the order of creation, not the handle.
        stubs.push_back(session);
        m.FileSession(handle, session, {});
      });
    }
  }

  // Declared first, so it is set up before the fakes and the manager and outlives them.
  test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeRpcClient> rpc = std::make_shared<FakeRpcClient>();
  std::shared_ptr<FakeAudioRelay> relay = std::make_shared<FakeAudioRelay>();
  std::shared_ptr<CastImpl> cast;
  std::shared_ptr<SessionManager> manager;
  std::vector<std::shared_ptr<StubSession>> stubs;
  // Read when a session is created. Left as it is, all stubs share one device address, which the
  // duplicate test relies on.
  std::string nextIp = "192.168.1.20";
};

TEST_F(CastModuleTest, EveryOperationBeforeStartAnswersItsDefault) {
  // No Start, so there is no session manager behind the object, as the last check shows. The calls
  // can be made straight from the test thread.
  cast = std::make_shared<CastImpl>();
  EXPECT_EQ(cast->GetConnectionState(), ConStateNotConnected);
  EXPECT_FALSE(cast->CreateConnection({}));
  EXPECT_FALSE(cast->DestroyConnection());
  EXPECT_FALSE(cast->SetDpxDeviceComHandle(5));
  EXPECT_FALSE(cast->SetDpxDpSupportState(true));
  EXPECT_FALSE(cast->SetHostTlsSupportState(true));
  EXPECT_FALSE(cast->SetCastVideoInfo({}));
  EXPECT_EQ(cast->StartCast(), 0);
  EXPECT_FALSE(cast->StopCast(1));
  EXPECT_FALSE(cast->IsCastWorking(1));
  EXPECT_FALSE(cast->SetEnableCastVoice(true));
  EXPECT_FALSE(cast->GetEnableCastVoice());
  auto state = cast->GetCastStateInfo();
  EXPECT_FALSE(state.valid);
  EXPECT_EQ(state.state, CastStateIdle);
  EXPECT_EQ(state.castId, 0);
  // Opened here because the setters that follow are judged by their log lines: the number in the
  // text shows that the argument arrived.
  LogCapture log;
  EXPECT_FALSE(cast->SetDpxAudioDeviceInfo({}));
  EXPECT_TRUE(log.Contains("SetDpxAudioDeviceInfo"));
  EXPECT_EQ(cast->GetHostBaseInfo().strName, "");
  cast->SetAudioTalkId(3);
  EXPECT_TRUE(log.Contains("SetAudioTalkId talkId:3"));
  EXPECT_FALSE(cast->StopCast2(1, true));
  cast->SetUcpClient(9, NetTypeNormal);
  EXPECT_TRUE(log.Contains("SetUcpClient handle 9"));
  EXPECT_FALSE(cast->SetHostConfigInfo({}));
  // Stopping what was never started has to pass without effect.
  cast->Stop();
  EXPECT_EQ(cast->GetSessionManager(), nullptr);
}

TEST_F(CastModuleTest, ConnectionServerAndEventForwarding) {
  cast = std::make_shared<CastImpl>();
  OnLogic([&] { cast->Start(); });
  std::mutex mutex;
  std::vector<int> castStates;
  auto c = cast->GetSignals().onCastStateChanged.Connect(
      [&](CastState s) {
        // The slot runs on the logic executor while the vector belongs to the test thread.
        std::lock_guard lock(mutex);
        castStates.push_back(s);
      },
      Fiber::GetLogicExecutor(), "test.state");
  ConnectionParams params;
  params.iPort = 8443;
  EXPECT_TRUE(OnLogic([&] { return cast->CreateConnection(params); }));
  auto started = transfer->StartedServers();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].ip, "0.0.0.0");
  EXPECT_EQ(started[0].port, 8443);
  EXPECT_TRUE(started[0].enableSsl);
  EXPECT_TRUE(OnLogic([&] { return cast->DestroyConnection(); }));
  EXPECT_TRUE(OnLogic([&] { return cast->DestroyConnection(); }));
  // The id is reset to 0, a handle no server has: the second destroy's stop
  // of it finds nothing.
  EXPECT_EQ(transfer->StoppedServers(), (std::vector<int>{1, 0}));
  // A stop with no session forces Idle only when something ran.
  EXPECT_FALSE(OnLogic([&] { return cast->StopCast(5); }));
  EXPECT_FALSE(OnLogic([&] { return cast->StopCast2(5, false); }));
  auto info = cast->GetCastStateInfo();
  // Valid follows from Start alone: there is still no session, and before Start the same call
  // answered false.
  EXPECT_TRUE(info.valid);
  // A state change would arrive as a job on this executor, so an empty list proves something only
  // after the drain.
  Drain(Fiber::GetLogicExecutor());
  EXPECT_TRUE(castStates.empty());
}

TEST_F(CastModuleTest, RegistrationRowsAndDescriptor) {
  void* library = dlopen(MARLCAST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The entry point is looked up by name in the loaded library, so this checks the symbol as a
  // host process would find it.
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  marl::base::module::ComponentModules descriptor;
  descriptor.version = "old";
  // The descriptor is filled with an old version and a foreign entry on purpose. Four modules
  // afterwards, and not five, show that the call replaces the content and does not add to it.
  descriptor.modules.push_back({typeid(int), {}, {"x"}});
  get(descriptor);
  // rfind with position 0 can match only at the start, so this is a prefix test; printing the
  // version makes a mismatch readable.
  EXPECT_EQ(descriptor.version.rfind("unknown(b=,c=", 0), 0u) << descriptor.version;
  EXPECT_NE(descriptor.version.find(",asan=0)"), std::string::npos);
  ASSERT_EQ(descriptor.modules.size(), 4u);
  EXPECT_EQ(descriptor.modules[0].type, std::type_index(typeid(Cast)));
  EXPECT_EQ(descriptor.modules[1].type, std::type_index(typeid(marl::cast_proxy::CastProxy)));
  EXPECT_EQ(descriptor.modules[2].type, std::type_index(typeid(marl::touch_control::TouchControl)));
  EXPECT_NE(std::dynamic_pointer_cast<marl::touch_control::TouchControl>(descriptor.modules[2].factory()), nullptr);
  EXPECT_EQ(descriptor.modules[3].type, std::type_index(typeid(marl::virtual_display::VirtualDisplay)));
  EXPECT_NE(std::dynamic_pointer_cast<marl::virtual_display::VirtualDisplay>(descriptor.modules[3].factory()), nullptr);
  for (const auto& entry : descriptor.modules) EXPECT_EQ(entry.appTypes, std::set<std::string>{""});
  auto module = descriptor.modules[0].factory();
  EXPECT_NE(std::dynamic_pointer_cast<Cast>(module), nullptr);
  auto proxy = std::dynamic_pointer_cast<marl::cast_proxy::CastProxy>(descriptor.modules[1].factory());
  ASSERT_NE(proxy, nullptr);
  const int id = proxy->CreateProxy(1, 2);
  EXPECT_GT(id, 0);
  EXPECT_TRUE(proxy->ReleaseProxy(id));
  // The first release used up the id, so releasing it again is refused.
  EXPECT_FALSE(proxy->ReleaseProxy(id));
  // The library stays loaded: its registry lives as long as it does.
}

TEST_F(CastModuleTest, UnavailableKindsAndTheReuseRule) {
  manager = std::make_shared<SessionManager>();
  manager->Init();
  LogCapture log;
  // An empty creator marks a kind as unavailable: the request is logged, with the pod kind printed
  // as 2, and no session is filed.
  manager->SetSessionCreator(ProtocolTypePodUcp, {});
  OnLogic([&] { manager->CreateSession(5, ProtocolTypePodUcp, true, false); });
  EXPECT_TRUE(log.Contains("CreateSession type:2 not available"));
  EXPECT_TRUE(manager->Sessions().empty());
  // The RPC kind is built in: filed under 0 and made active by the manager.
  OnLogic([&] { manager->CreateSession(0, ProtocolTypeRpc, false, false); });
  ASSERT_EQ(manager->Sessions().size(), 1u);
  auto rpcSession = std::dynamic_pointer_cast<RpcSession>(manager->FindSession(0));
  // The cast succeeding shows that the built-in creator made a real session; the stubs come only
  // with MakeManager below.
  ASSERT_NE(rpcSession, nullptr);
  EXPECT_TRUE(rpcSession->GetActiveStatus());
  OnLogic([&] { manager->RemoveSession(0); });
  // Drops the test's own hold on the removed session before MakeManager replaces the manager it
  // came from.
  rpcSession.reset();
  MakeManager();
  OnLogic([&] {
    manager->CreateSession(0, ProtocolTypeRpc, false, false);
    manager->CreateSession(0, ProtocolTypeRpc, false, false);  // filed: Connect
    manager->CreateSession(0, ProtocolTypeRpc, false, true);   // filed: ReConnect
    manager->CreateSession(manager->DpxPodSessionHandle(), ProtocolTypePodRpc, true, false);
    manager->CreateSession(manager->DpxPodSessionHandle(), ProtocolTypePodRpc, true, true);  // nothing
    // A number outside the known kinds has no creator, so it adds no stub. Of the six requests
    // only the first and the first pod request create one.
    manager->CreateSession(99, static_cast<ProtocolType>(9), false, false);
  });
  ASSERT_EQ(stubs.size(), 2u);
  // The first request gives Init, and the two repeats under handle 0 reuse the session, where the
  // last flag chooses Connect or ReConnect. The pod session gets nothing beyond Init on its
  // repeat, even with that flag set.
  EXPECT_EQ(stubs[0]->calls, (std::vector<std::string>{"Init", "Connect", "ReConnect"}));
  EXPECT_EQ(stubs[1]->calls, (std::vector<std::string>{"Init"}));
  EXPECT_TRUE(stubs[1]->GetActiveStatus());
  // Settings handed to each new session: the computer's own audio with the relay's port.
  relay->Answer(std::vector<marl::audio_relay::ServiceInfo>{{"AUDIO.RELAY.PORT", 63100}});
  OnLogic([&] { manager->CreateSession(11, ProtocolTypeUcp2, false, false); });
  const auto& audio = stubs.back()->Audio();
  EXPECT_FALSE(audio.support);
  EXPECT_EQ(audio.name, "PcAudio");
  EXPECT_EQ(audio.id, 2);
  EXPECT_EQ(audio.codecs, std::vector<std::string>{"L16+FEC"});
  // The port comes from the relay's entry named AUDIO.RELAY.PORT, while address and MAC come from
  // the transfer fake filled in SetUp.
  EXPECT_EQ(audio.port, 63100);
  EXPECT_EQ(audio.ip, "10.1.1.5");
  EXPECT_EQ(audio.mac, "0a1b2c3d4e5f");
  EXPECT_EQ(stubs.back()->LocalMac(), "0a1b2c3d4e5f");
  relay->Answer(std::vector<marl::audio_relay::ServiceInfo>{{"other", 1}});
  // No entry carries the name, so the fixed default 63008 is used; the 1 under another name is not
  // taken.
  EXPECT_EQ(OnLogic([&] { return manager->GetPcAudioRelayPort(); }), 63008);
}

TEST_F(CastModuleTest, HostSessionChoiceWithMixedKinds) {
  MakeManager();
  OnLogic([&] {
    manager->CreateSession(0, ProtocolTypeRpc, false, false);
    manager->CreateSession(21, ProtocolTypeUcp, false, false);
  });
  // Type UCP wins over the RPC session although that one was made first. Once a UCP2 session
  // exists, it wins over both.
  EXPECT_EQ(OnLogic([&] { return manager->HostSession(); })->GetProtocolType(), ProtocolTypeUcp);
  OnLogic([&] { manager->CreateSession(22, ProtocolTypeUcp2, false, false); });
  EXPECT_EQ(OnLogic([&] { return manager->HostSession(); })->GetProtocolType(), ProtocolTypeUcp2);
  // StartCast reaches the host session and signals Start at once.
  const int id = OnLogic([&] { return manager->StartCast(); });
  EXPECT_GT(id, 0);
  EXPECT_EQ(stubs.back()->Count("StartCast"), 1);
  // The stub reports no progress of its own, so this state was set by the manager.
  EXPECT_EQ(manager->GetCastState(), CastStateStart);
  EXPECT_TRUE(OnLogic([&] { return manager->IsCastWorking(id); }));
  // A failed start still took its id.
  stubs.back()->startResult = false;
  EXPECT_EQ(OnLogic([&] { return manager->StartCast(); }), 0);
  EXPECT_NE(manager->GetCastId(), id);
  // The refused start is followed by one stop on the same session, with notify off.
  EXPECT_EQ(stubs.back()->Count("StopCast(false)"), 1);
  // A reconnect report reaches an active type-1 session as it does type 4.
  auto typeOne = stubs[1];
  typeOne->SetActiveStatus(true, false);
  typeOne->SetConnectStateDirect(ConStateConnected);
  OnLogic([&] { manager->DealUcpOnReconnect(21); });
  EXPECT_EQ(typeOne->GetConnectState(), ConStateReconnecting);
}

TEST_F(CastModuleTest, ActivationDropsSameRoomDuplicatesWithUnInit) {
  MakeManager();
  // The same address as nextIp, so the client behind a new handle and the sessions already filed
  // look like one device.
  transfer->clientNetInfo.ip = "192.168.1.20";
  OnLogic([&] {
    manager->CreateSession(31, ProtocolTypeUcp2, false, false);
    manager->CreateSession(32, ProtocolTypeUcp2, false, false);
  });
  auto old = stubs[0];
  auto fresh = stubs[1];
  // Single host session: connected at once.
  // Two: the old one reconnecting with a known name continues under the new handle.
  old->SetConnectStateDirect(ConStateReconnecting);
  old->SetHostName("Room 1");
  OnLogic([&] { manager->DealActiveChanged(32, true); });
  // The pointer comparison is the point: handle 32 now leads to the first session object, and the
  // second stub, which was filed there, has been replaced.
  EXPECT_EQ(manager->FindSession(32), old);
  EXPECT_EQ(manager->FindSession(31), nullptr);
  EXPECT_EQ(old->GetClientHandle(), 32);
  EXPECT_EQ(old->Count("ReConnect"), 1);
  // A stale duplicate that cannot continue is ended before it is dropped.
  old->SetConnectStateDirect(ConStateConnected);
  OnLogic([&] { manager->CreateSession(33, ProtocolTypeUcp2, false, false); });
  auto third = stubs[2];
  OnLogic([&] { manager->DealActiveChanged(33, true); });
  EXPECT_EQ(old->Count("UnInit"), 1);
  EXPECT_EQ(manager->FindSession(32), nullptr);
  // The stub's Connect changes no state, so Connected here is the result of the activation.
  EXPECT_EQ(third->GetConnectState(), ConStateConnected);
  (void)fresh;
}

TEST_F(CastModuleTest, DisplayPortFilterAndPodButton) {
  MakeManager();
  std::mutex mutex;
  std::vector<int> states;
  auto c = manager->onCastStateChanged.Connect(
      [&](CastState s) {
        std::lock_guard lock(mutex);
        states.push_back(s);
      },
      Fiber::GetLogicExecutor(), "test.states");
  LogCapture log;
  OnLogic([&] {
    // While this is on, the two reports that follow are only logged: neither changes the
    // connection state nor reaches the observer.
    manager->SetDpxDpSupportState(true);
    manager->FilteredCastState(CastStateWaitResStart);
    manager->FilteredConnectionState(ConStateConnected);
  });
  EXPECT_TRUE(log.Contains("onCastStateChanged state:2marl::cast::CastState::CastStateWaitResStart ignore notify"));
  EXPECT_TRUE(log.Contains("onConnectionStateChanged state:2marl::cast::ConnectionState::ConStateConnected ignore"));
  EXPECT_EQ(manager->GetConnectionState(), ConStateNotConnected);
  // The pod UCP button toggles Idle and Start without a session call.
  OnLogic([&] {
    // Two presses from Idle: the first gives Start, the second returns to Idle. The exact list
    // also shows that the filtered WaitResStart was not passed on.
    manager->DealCastButtonModeAction(true);
    manager->DealCastButtonModeAction(true);
  });
  Drain(Fiber::GetLogicExecutor());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(states, (std::vector<int>{CastStateStart, CastStateIdle}));
  }
  // Without DisplayPort a press asks the observers.
  std::atomic<int> asked{-1};
  auto a = manager->onCastActionRequest.Connect([&](bool start) { asked = start ? 1 : 0; },
                                                Fiber::GetLogicExecutor(), "test.ask");
  OnLogic([&] {
    manager->SetDpxDpSupportState(false);
    manager->DealCastButtonModeAction(true);
  });
  EXPECT_TRUE(WaitUntil([&] { return asked.load() == 1; }));
}

TEST_F(CastModuleTest, LoginReportsMakeAndRemoveTheRpcSession) {
  MakeManager();
  rpc->SetScript([](const FakeRpcClient::Call& call) -> std::any {
    // The one question that gets an answer; other calls receive an empty any.
    if (call.name == "IsSupportProjection") return true;
    return {};
  });
  auto& signals = rpc->signals;
  signals.onLoginStateChanged(ConnectState::Connected, 0);
  // The repeated report must not create a second session or reconnect the first. The drain below
  // lets it take effect before the next reports are sent.
  signals.onLoginStateChanged(ConnectState::Connected, 0);
  // The stubs are made on the logic executor, and counted there.
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return stubs.size(); }) == 1; }));
  Drain(Fiber::GetLogicExecutor());
  signals.onLoginStateChanged(ConnectState::Reconnecting, 0);
  signals.onLoginStateChanged(ConnectState::Connected, 0);
  Drain(Fiber::GetLogicExecutor());
  // Connected after Reconnecting reuses the session with one ReConnect, where the first Connected
  // created it.
  EXPECT_EQ(stubs[0]->Count("ReConnect"), 1);
  signals.onLoginStateChanged(ConnectState::Disconnected, 0);
  signals.onLoginStateChanged(ConnectState::Disconnected, 0);
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(stubs[0]->Count("UnInit"), 1);
  // stubs keeps removed sessions, so 1 means that none was created by the later reports.
  EXPECT_EQ(stubs.size(), 1u);
}

// A second Start replaces the manager: the old sessions end their work.
TEST_F(CastModuleTest, SecondStartEndsTheOldSessions) {
  cast = std::make_shared<CastImpl>();
  OnLogic([&] { cast->Start(); });
  auto first = cast->GetSessionManager();
  auto session = std::make_shared<StubSession>(41, ProtocolTypeUcp2, false);
  // Filed by hand, since this manager belongs to CastImpl and has no stub creators. The local
  // pointer keeps the session readable after the old manager lets go of it.
  OnLogic([&] { first->FileSession(41, session, {}); });
  OnLogic([&] { cast->Start(); });
  EXPECT_NE(cast->GetSessionManager(), first);
  EXPECT_EQ(session->Count("UnInit"), 1);
}

}  // namespace
}  // namespace marl::cast
