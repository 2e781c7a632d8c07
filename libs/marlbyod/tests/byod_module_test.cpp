// The BYOD module and its session manager against recording neighbours
// (cast transfer, RPC client, audio, driver) on the framework's real
// executors, with recording sessions in place of the session kinds.

#include <dlfcn.h>

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/module_fakes/recording_byod_session.h"
#include "beamora/testing/wait.h"
#include "marl/audio/audio.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/core/byod_impl.h"
#include "marl/byod/session/session_factory.h"
#include "marl/byod/session_manage/session_manage.h"
#include "marl/byod_proxy/byod_proxy.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeDriver;
using beamora::testing::LogCapture;
using beamora::testing::RecordingByodSession;
using beamora::testing::WaitUntil;
using rpc_client::ConnectState;
using rpc_client::test::FakeRpcClient;

// Runs `task` as a job of the logic executor, where the module lives.
template <typename F>
auto OnLogic(F&& task) {
  // Sync hands back the task's result, which lets tests read module state in an expression. The
  // lambdas capture locals by reference, so the job has to finish before this returns.
  return Fiber::Sync(std::forward<F>(task), Fiber::GetLogicExecutor(), "test");
}

// Records the module's ByodSignals as "name value..." lines, in delivery
// order on the callback executor.
class SignalLog {
 public:
  // Delivery runs on the callback executor, not inside the call that raises the signal, so a test
  // has to use WaitFor before it reads the lines. Enums and bools are written as numbers: false
  // becomes "available 0".
  explicit SignalLog(ByodSignals& signals) {
    auto cb = Fiber::GetCallbackExecutor();
    Keep(signals.onByodAvailable.Connect([this](bool v) { Add("available " + std::to_string(v)); }, cb, "t"));
    Keep(signals.onByodState.Connect([this](ByodState s) { Add("state " + std::to_string(s)); }, cb, "t"));
    Keep(signals.onByodStateEx.Connect(
        [this](ByodState s, ByodErrorState e) { Add("stateEx " + std::to_string(s) + " " + std::to_string(e)); }, cb,
        "t"));
    Keep(signals.onByodAvailableState.Connect(
        [this](ByodAvailableState s) { Add("availableState " + std::to_string(s)); }, cb, "t"));
    Keep(signals.onDriverInstallState.Connect(
        [this](DriverInstallState s, bool ok) { Add("install " + std::to_string(s) + " " + std::to_string(ok)); }, cb,
        "t"));
    Keep(signals.onAudioTalkIdChanged.Connect([this](int id) { Add("talkId " + std::to_string(id)); }, cb, "t"));
    Keep(signals.onDriverNeedReboot.Connect([this] { Add("reboot"); }, cb, "t"));
  }
  // Returns a copy made under the lock, because the callback executor may add lines while the test
  // thread is reading.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Counts all lines since the log was connected, not new ones, so later waits in a test must pass
  // the running total.
  bool WaitFor(std::size_t count) {
    return WaitUntil([&] { return Lines().size() >= count; });
  }

 private:
  void Keep(base::threading::SignalConnection c) { m_connections.emplace_back(std::move(c)); }
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  // Declared last and so destroyed first: the scoped connections go away before the lines and the
  // mutex that their callbacks use.
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

class ByodModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver->Answer(true);  // IsSupportByod and the other flags
    // This becomes the channel id of every server the fake starts, which is why tests open links
    // on channel 7 and expect 7 among the stopped servers.
    castTransfer->startUcpServerResult = 7;
    // Replaces the process-wide factory, so every session the manager asks for is a recording one,
    // kept in the order of creation for Made().
    SetSessionFactory([this](long long handle, const std::string& ip, ByodChannelType type) {
      auto session = std::make_shared<RecordingByodSession>(handle, ip, type);
      // Runs before the manager receives the session, so a test can preset what the session will
      // report. It is called outside the lock.
      if (onSession) onSession(*session);
      std::lock_guard lock(m_mutex);
      // This second reference keeps a session readable after the manager has ended it, which the
      // "UnInit" checks depend on.
      m_made.push_back(session);
      return session;
    });
  }
  // Stop has to run on the logic executor like every other module call, and before the module is
  // released. The factory is cleared last because its lambda captures this fixture.
  void TearDown() override {
    if (module) OnLogic([&] { module->Stop(); });
    module.reset();
    SetSessionFactory(nullptr);
  }

  // Has to come before the module's Start, which looks for its neighbours in the manager. Leaving
  // out the driver or audio shows how the module behaves without them.
  void Register(bool withDriver = true, bool withAudio = true) {
    auto* manager = ModuleManager::GetInstance();
    manager->Add(typeid(cast_transfer::CastTransfer), castTransfer);
    manager->Add(typeid(rpc_client::RpcClient), rpcClient);
    if (withAudio) manager->Add(typeid(audio::Audio), audio);
    if (withDriver) manager->Add(typeid(Driver), driver);
  }
  void Start(bool withDriver = true, bool withAudio = true) {
    Register(withDriver, withAudio);
    OnLogic([&] { module->Start(); });
  }
  // Usable only while the module is started; each Stop and Start replaces the manager, so a
  // reference must not be kept across them.
  SessionManage& Manage() { return *module->GetSessionManage(); }
  // Sessions are numbered by creation. An index beyond the end gives nullptr, so check MadeCount()
  // first where the number of sessions is in doubt.
  std::shared_ptr<RecordingByodSession> Made(std::size_t i) {
    std::lock_guard lock(m_mutex);
    return i < m_made.size() ? m_made[i] : nullptr;
  }
  std::size_t MadeCount() {
    std::lock_guard lock(m_mutex);
    return m_made.size();
  }
  std::vector<std::string> DriverCalls() {
    std::vector<std::string> names;
    for (auto& call : driver->Calls()) names.push_back(call.name);
    return names;
  }
  int Called(const FakeAudio& fake, const std::string& name) {
    int n = 0;
    for (auto& call : fake.Calls()) n += call.name == name ? 1 : 0;
    return n;
  }

  // Declared first so that it is built before the fakes and the module and destroyed after them.
  beamora::testing::Framework framework;
  std::shared_ptr<FakeCastTransfer> castTransfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeRpcClient> rpcClient = std::make_shared<FakeRpcClient>();
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  std::shared_ptr<ByodImpl> module = std::make_shared<ByodImpl>();
  // The factory reads this at each creation, so it may be set after Start but must be set before
  // the session it should affect.
  std::function<void(RecordingByodSession&)> onSession;

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<RecordingByodSession>> m_made;
};

// Without a manager each call must return a plain default instead of crashing. The support and
// driver-installed questions default to true; the permission, device and server calls default to
// false.
TEST_F(ByodModuleTest, BeforeStartEveryOperationAnswersItsDefaultAndWarns) {
  LogCapture log;
  OnLogic([&] {
    module->OnStart();
    EXPECT_FALSE(module->GetByodAvailable());
    EXPECT_TRUE(module->GetByodHostCapability().empty());
    const ByodCapability capability = module->GetByodCapability();
    EXPECT_TRUE(capability.hostIp.empty());
    EXPECT_FALSE(capability.enable);
    EXPECT_EQ(capability.status.spkVol, 0);
    EXPECT_TRUE(module->IsSupportByod());
    EXPECT_TRUE(module->IsSupportDriver());
    EXPECT_TRUE(module->GetDriverInstalled());
    EXPECT_TRUE(module->GetAudioDriverInstalled());
    EXPECT_TRUE(module->SetDebugCapData(true));
    EXPECT_FALSE(module->HasCameraPermissions());
    EXPECT_FALSE(module->SetAudioDevice("x"));
    EXPECT_FALSE(module->CreateServer(NetInfo{true, 1, "127.0.0.1", 0, false, 1}));
    EXPECT_EQ(module->GetByodType(), ChannelNone);
    EXPECT_EQ(module->GetAudioTalkId(), 0);
    EXPECT_EQ(module->GetInstallState(), InstallNone);
    // The install state must stay at InstallNone, since an install cannot begin before Start.
    module->StartInstallDriver();
    EXPECT_EQ(module->GetInstallState(), InstallNone);
    module->InitByod({});
    module->StartByod("10.0.0.1");
    module->SetByodHandle(3, ChannelHard, {});
    module->SetByodConnectingHandle(0, ChannelUcpClient);
  });
  EXPECT_TRUE(log.Contains("module OnStart"));
  // These four operations name themselves in the warning, exactly once each. The looser count
  // after the loop covers the other operations, which log the same words without their name.
  for (const char* text : {"InitByod: manager is null!", "StartByod: manager is null!",
                           "SetByodHandle: manager is null!", "SetByodConnectingHandle: manager is null!"}) {
    EXPECT_EQ(log.Count(text), 1) << text;
  }
  EXPECT_GE(log.Count("] : manager is null!"), 5);
}

TEST_F(ByodModuleTest, StartWiresTenConnectionsOrSevenWithoutDriverAndIsRefusedTwice) {
  Start();
  EXPECT_EQ(module->ConnectionCount(), 10u);
  // Compares the whole list, so an extra driver call during Start, or a different order, fails
  // here.
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"StartAudio", "IsSupportByod"}));
  EXPECT_EQ(Called(*audio, "SetSingleChannelMode") + Called(*audio, "ForceHandleShareAec") +
                Called(*audio, "SetAudioBypass"),
            3);
  auto first = module->GetSessionManage();
  LogCapture log;
  // A second Start must leave the running manager in place; replacing it would drop its sessions
  // and double the connections.
  OnLogic([&] { module->Start(); });
  EXPECT_TRUE(log.Contains("Start refused: already started"));
  EXPECT_EQ(module->GetSessionManage(), first);
  OnLogic([&] { module->Stop(); });
  // After a Stop, a new Start builds a new manager. The count is 10 again and not 20, so Stop has
  // to release the old connections.
  OnLogic([&] { module->Start(); });
  EXPECT_NE(module->GetSessionManage(), first);
  EXPECT_EQ(module->ConnectionCount(), 10u);

  auto bare = std::make_shared<ByodImpl>();
  // Empties the registry so that the second module finds cast transfer only. The three missing
  // connections are those that need the driver.
  ModuleManager::GetInstance()->Clear();
  ModuleManager::GetInstance()->Add(typeid(cast_transfer::CastTransfer), castTransfer);
  OnLogic([&] { bare->Start(); });
  EXPECT_EQ(bare->ConnectionCount(), 7u);
  // With no driver to ask, support is answered as true.
  EXPECT_TRUE(bare->IsSupportByod());
  OnLogic([&] { bare->Stop(); });
}

TEST_F(ByodModuleTest, ManagerAndDriverEventsBecomeModuleSignalsInOrder) {
  Start();
  SignalLog signals(module->GetSignals());
  // One manager state event becomes two module signals, the plain state and the one with its
  // error. The listen state adds no line, so three events still give three lines here.
  OnLogic([&] {
    Manage().onByodState(ByodStateOn, ByodErrorIdle);
    Manage().onListenState(3);
    Manage().onAudioTalkIdChanged(1001);
  });
  driver->onDriverInstallState(InstallFinished, false);
  ASSERT_TRUE(signals.WaitFor(4));
  driver->onDriverNeedReboot();
  ASSERT_TRUE(signals.WaitFor(5));
  auto lines = signals.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"state 1", "stateEx 1 1", "talkId 1001"}));
  EXPECT_EQ(lines[3], "install 2 0");
  EXPECT_EQ(lines[4], "reboot");
  // The driver's own install report leaves the module's install state alone.
  EXPECT_EQ(OnLogic([&] { return module->GetInstallState(); }), InstallNone);
  // Each call emits its own signal even though the first already set the state to Installing. The
  // wait is for 7, the 5 earlier lines plus these 2.
  OnLogic([&] {
    module->StartInstallDriver();
    module->StartInstallDriver();
  });
  ASSERT_TRUE(signals.WaitFor(7));
  EXPECT_EQ(signals.Lines()[5], "install 1 1");
  EXPECT_EQ(signals.Lines()[6], "install 1 1");
  EXPECT_EQ(OnLogic([&] { return module->GetInstallState(); }), Installing);
}

TEST_F(ByodModuleTest, InitByodStoresTheDefaultRangeAndCreateServerNeedsKindOne) {
  Start();
  LogCapture log;
  OnLogic([&] {
    // Zero for both media ports asks for the default range, 65320 to 65340; the listening port
    // 65301 is used as given.
    module->InitByod(ByodParam{false, 65301, 0, 0, 0});
    EXPECT_EQ(Manage().GetByodParam().mediaPortMin, 65320);
    EXPECT_EQ(Manage().GetByodParam().mediaPortMax, 65340);
    EXPECT_EQ(Manage().GetCurrentChannelId(), 7);
    EXPECT_TRUE(module->CreateServer(NetInfo{true, 4500, "127.0.0.1", 0, false, 1}));
    // Only the last field differs from the accepted call above. A kind of 2 is refused, but the
    // running server is stopped all the same, so the channel id falls back to 0.
    EXPECT_FALSE(module->CreateServer(NetInfo{true, 4500, "127.0.0.1", 0, false, 2}));
    EXPECT_EQ(Manage().GetCurrentChannelId(), 0);
  });
  auto started = castTransfer->StartedServers();
  // Only InitByod and the first CreateServer get as far as starting a server; the refused one does
  // not.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(started[0].enableSsl);
  EXPECT_EQ(started[0].ip, "0.0.0.0");
  EXPECT_EQ(started[0].port, 65301);
  EXPECT_TRUE(started[1].enableSsl);
  EXPECT_EQ(started[1].ip, "127.0.0.1");
  // Each of the three calls first stops the current channel: InitByod stops 0 as none exists yet,
  // the accepted CreateServer stops 7 and is given 7 again, and the refused one stops that second
  // 7.
  EXPECT_EQ(castTransfer->StoppedServers(), (std::vector<int>{0, 7, 7}));
  EXPECT_EQ(log.Count("BYOD UCP server without TLS: media keys travel in clear"), 1);
}

TEST_F(ByodModuleTest, SessionsComeWithLinksAndReleaseKeepsTheOtherKinds) {
  Start();
  castTransfer->clientNetInfo.ip = "10.0.0.5";
  castTransfer->clientNetInfo.port = 5555;
  // A handle above the 32-bit range also shows that it is nowhere cut to an int: cut off, it would
  // come back as 1.
  const long long roomHandle = (1LL << 32) + 1;  // msglink's client handles start at 2^32
  OnLogic([&] {
    module->InitByod({});
    Manage().OnOpen(7, roomHandle);
    Manage().OnOpen(7, roomHandle);  // the same link again: Reconnected only
    Manage().OnOpen(99, 5);          // nobody's channel
    module->SetByodHandle(12, ChannelUcpClient, HostInfo{"10.0.0.6", 4000});
    module->SetByodHandle(20, ChannelHard, HostInfo{"10.0.0.7", 0});
    module->SetByodHandle(21, ChannelNone, HostInfo{});
    module->SetByodHandle(22, static_cast<ByodChannelType>(5), HostInfo{});
  });
  // Seven calls give three sessions: the first opening of the room link, handle 12 and handle 20.
  // The repeated opening, the foreign channel, ChannelNone and the unknown type 5 create nothing.
  ASSERT_EQ(MadeCount(), 3u);
  EXPECT_EQ(Made(0)->GetChannelType(), ChannelUcpServer);
  EXPECT_EQ(Made(0)->GetClientHandle(), roomHandle);
  // The port comes from the client info that cast transfer holds for the link, since OnOpen itself
  // passes only the channel and the handle.
  EXPECT_EQ(Made(0)->GetHostInfo().port, 5555);
  EXPECT_EQ(Made(0)->Calls(), (std::vector<std::string>{"Init", "Reconnected"}));
  EXPECT_EQ(Made(1)->GetChannelType(), ChannelUcpClient);
  EXPECT_EQ(Made(2)->GetChannelType(), ChannelHard);
  EXPECT_EQ(OnLogic([&] { return module->GetByodType(); }), ChannelHard);

  // Ends only the sessions that came through the server; the client and hard sessions remain,
  // which leaves 2.
  OnLogic([&] { module->ReleaseServer(); });
  EXPECT_EQ(Made(0)->Count("UnInit"), 1);
  EXPECT_EQ(OnLogic([&] { return Manage().SessionCount(); }), 2u);

  // A handle of 0: type 1 and 2 destroy nothing, 3 and 4 their kind.
  OnLogic([&] {
    module->SetByodHandle(0, ChannelUcpServer, {});
    module->SetByodHandle(0, ChannelRpc, {});
  });
  EXPECT_EQ(OnLogic([&] { return Manage().SessionCount(); }), 2u);
  OnLogic([&] { module->SetByodHandle(0, ChannelHard, {}); });
  EXPECT_EQ(Made(2)->Count("UnInit"), 1);
  // A negative handle works like 0: it ends the session of that kind without naming it. Handle 12
  // is the one that goes.
  OnLogic([&] { module->SetByodHandle(-1, ChannelUcpClient, {}); });
  EXPECT_EQ(Made(1)->Count("UnInit"), 1);
  EXPECT_EQ(OnLogic([&] { return Manage().SessionCount(); }), 0u);
  // With the last session gone, the current client has to fall back to 0 and not keep pointing at
  // an ended one.
  EXPECT_EQ(OnLogic([&] { return Manage().GetClientHandle(); }), 0);
}

TEST_F(ByodModuleTest, AvailabilityKeepsTwoAgainstEverythingButAHardSessionAndHostMode) {
  // Only the support question is answered no, so Init stores AvailableDriverUnsupport while the
  // other driver calls still succeed.
  driver->SetScript([](const FakeDriver::Call& call) -> std::any {
    if (call.name == "IsSupportByod") return false;
    return std::any(true);
  });
  Start();
  SignalLog signals(module->GetSignals());
  // The stored state and the signalled state are checked separately because they can differ:
  // connecting signals 4 while 2 stays stored. A null signal text means there is no new line to
  // wait for.
  struct Step {
    std::function<void()> act;
    ByodAvailableState stored;
    const char* emitted;
  };
  auto& m = Manage();
  // State 2 survives reconnect, connecting, auth error and login changes. The hard session resets
  // it to unknown, and from then on reports for handle 30 are stored while those for 31 are
  // ignored. Host mode off now stores 3, where it earlier left 2 in place.
  std::vector<Step> steps = {
      {[] {}, AvailableDriverUnsupport, nullptr},  // Init stored 2 before the log was connected
      {[&] { m.OnReconnect(0); }, AvailableDriverUnsupport, "availableState 2"},
      {[&] { module->SetByodConnectingHandle(0, ChannelUcpClient); }, AvailableDriverUnsupport, "availableState 4"},
      {[&] { m.OnAuthError(0, cast_transfer::ErrorType::Unknown); }, AvailableDriverUnsupport, "availableState 4"},
      {[&] { module->SetHostByodMode(false); }, AvailableDriverUnsupport, "availableState 2"},
      {[&] { m.OnLoginStateChanged(ConnectState::Reconnecting); }, AvailableDriverUnsupport, "availableState 0"},
      {[&] { module->SetByodHandle(30, ChannelHard, HostInfo{"10.0.0.9", 0}); }, AvailableUnknown,
       "availableState 0"},
      {[&] { m.OnByodAvailableState(30, Available); }, Available, "availableState 1"},
      {[&] { m.OnByodAvailableState(31, AvailableHostUnable); }, Available, nullptr},
      {[&] { module->SetHostByodMode(false); }, AvailableHostUnsupport, "availableState 3"},
      {[&] { module->SetHostByodMode(true); }, AvailableCapabilityTimeout, "availableState 5"},
  };
  // Has to be set before the loop creates the hard session. The last step switches host mode back
  // on and reads this state from the session, which gives the final 5.
  onSession = [](RecordingByodSession& s) { s.SetAvailableState(AvailableCapabilityTimeout); };
  std::size_t expected = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    OnLogic(steps[i].act);
    if (steps[i].emitted) {
      ++expected;
      // The wait must come before looking at the last line, because the signal arrives on another
      // executor after the step has returned.
      ASSERT_TRUE(signals.WaitFor(expected)) << "step " << i;
      EXPECT_EQ(signals.Lines().back(), steps[i].emitted) << "step " << i;
    }
    EXPECT_EQ(OnLogic([&] { return module->GetByodAvailableState(); }), steps[i].stored) << "step " << i;
  }
}

TEST_F(ByodModuleTest, StartAndControlPickHardThenMatchingIpThenFirst) {
  Start();
  // The hook runs only when a session is created, so it is set before the SetByodHandle calls.
  onSession = [](RecordingByodSession& s) { s.SetHostByodState(true); };
  OnLogic([&] {
    module->SetByodHandle(40, ChannelUcpClient, HostInfo{"10.0.0.40", 0});
    module->SetByodHandle(41, ChannelUcpClient, HostInfo{"10.0.0.41", 0});
    // The address belongs to the second session, so it wins over the first one, and handle 41
    // becomes the current client.
    module->StartByod("10.0.0.41");
  });
  EXPECT_EQ(Made(1)->Count("StartByod"), 1);
  EXPECT_EQ(Made(0)->Count("StartByod"), 0);
  ByodStatusInfo status;
  status.spkVol = 33;
  OnLogic([&] {
    module->ControlByod("10.9.9.9", status);  // unknown: the first session, current client unchanged
  });
  EXPECT_EQ(OnLogic([&] { return Manage().GetClientHandle(); }), 41);
  EXPECT_EQ(Made(0)->Count("ControlByod 33") + Made(1)->Count("ControlByod 33"), 1);
  // A known address also moves the current client, here from 41 to 40; the unknown address above
  // left it alone.
  OnLogic([&] { module->ControlByod("10.0.0.40", status); });
  EXPECT_EQ(Made(0)->Count("ControlByod 33") + Made(1)->Count("ControlByod 33"), 2);
  EXPECT_EQ(OnLogic([&] { return Manage().GetClientHandle(); }), 40);
  OnLogic([&] {
    module->SetByodHandle(42, ChannelHard, HostInfo{"10.0.0.42", 0});
    // Uses the address of session 41 again, but a hard session now exists and is chosen whatever
    // the address says. Session 41 therefore stays at one start.
    module->StartByod("10.0.0.41");
  });
  EXPECT_EQ(Made(2)->Count("StartByod"), 1);
  EXPECT_EQ(Made(1)->Count("StartByod"), 1);
  EXPECT_EQ(OnLogic([&] { return Manage().GetClientHandle(); }), 42);
  // Capability from the current session.
  ByodStatusInfo hard;
  hard.spkVol = 70;
  hard.cameraMute = true;
  // Handle 42 is current after the start above, so the module's capability must show this
  // session's address, volume and camera mute.
  Made(2)->SetStatus(hard);
  auto capability = OnLogic([&] { return module->GetByodCapability(); });
  EXPECT_EQ(capability.hostIp, "10.0.0.42");
  EXPECT_EQ(capability.cameraName, "Corvane Room Video");
  EXPECT_EQ(capability.spkName, "Corvane Room Audio");
  EXPECT_EQ(capability.status.spkVol, 70);
  EXPECT_TRUE(capability.status.cameraMute);
}

TEST_F(ByodModuleTest, ShareAudioFollowsTheHardAudioSwitch) {
  Start();
  OnLogic([&] {
    module->SetByodHandle(50, ChannelUcpClient, HostInfo{"10.0.0.50", 0});
    // Hard audio has not been changed yet, so enabling share audio starts it in the driver and
    // makes no SetShareAudio call. The flag is also passed on to the session.
    module->SetShareAudioEnable(true);
  });
  auto calls = DriverCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartShareAudio"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetShareAudio"), 0);
  EXPECT_TRUE(Made(0)->GetShareAudioEnable());
  // Hard audio goes off before share audio does. Together the two calls must give one
  // StopShareAudio and one SetShareAudio, and both flags must arrive at the session.
  OnLogic([&] {
    module->SetHardAudioEnable(false);
    module->SetShareAudioEnable(false);
  });
  // DriverCalls returns a snapshot, so it has to be fetched again to include the new calls.
  calls = DriverCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopShareAudio"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetShareAudio"), 1);
  EXPECT_FALSE(Made(0)->GetShareAudioEnable());
  EXPECT_FALSE(Made(0)->GetHardAudioEnable());
}

TEST_F(ByodModuleTest, SessionStateReachesTheModuleOnlyForTheCurrentClient) {
  Start();
  SignalLog signals(module->GetSignals());
  OnLogic([&] {
    module->SetByodHandle(60, ChannelUcpClient, HostInfo{"10.0.0.60", 0});
    Made(0)->onByodState(61, ByodStateOn, ByodErrorIdle);  // not the current client
    Made(0)->onByodState(60, ByodStateOn, ByodErrorIdle);
    // Unlike the state event for 61, the host state is passed on although 62 is not the current
    // client; it gives the "available 0" line.
    Made(0)->onHostByodState(62, false);
  });
  ASSERT_TRUE(signals.WaitFor(3));
  EXPECT_EQ(signals.Lines(), (std::vector<std::string>{"state 1", "stateEx 1 1", "available 0"}));
  EXPECT_EQ(OnLogic([&] { return module->GetByodState(); }), ByodStateOn);
  EXPECT_EQ(OnLogic([&] { return Manage().GetClientHandle(); }), 60);
  // The room closes: the session reports 2 as it goes.
  Made(0)->SetErrorState(ByodErrorCalling);
  // Closing the link adds two lines, the plain state and then the state with its error, so the
  // pair to check is at index 4. Its second number is the ByodErrorCalling set on the session just
  // before.
  OnLogic([&] { Manage().OnClose(60); });
  ASSERT_TRUE(signals.WaitFor(5));
  EXPECT_EQ(signals.Lines()[4], "stateEx 2 2");
  EXPECT_EQ(OnLogic([&] { return Manage().SessionCount(); }), 0u);
}

TEST_F(ByodModuleTest, MessagesReachTheirSessionAndThePodQueryIsAnsweredWithoutOne) {
  Start();
  // Four messages cover both paths with and without a session. Handle 70 has one and receives r1
  // and r3; 71 has none but its capability query is still answered; the dump for 72 has no session
  // and is dropped.
  OnLogic([&] {
    module->SetByodHandle(70, ChannelUcpClient, HostInfo{"10.0.0.70", 0});
    Manage().OnRecvData(70, cast_transfer::UcpMessageInfo{"{\"a\":1}", "/dpxctl/v1/capabilities", "r1"});
    Manage().OnRecvData(71, cast_transfer::UcpMessageInfo{"{}", "/dpxctl/v1/capabilities", "r2"});
    Manage().OnRecvData(70, cast_transfer::UcpMessageInfo{"{}", "/devctl/v1/dump", "r3"});
    Manage().OnRecvData(72, cast_transfer::UcpMessageInfo{"{}", "/devctl/v1/dump", "r4"});
  });
  auto messages = Made(0)->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].url, "/dpxctl/v1/capabilities");
  EXPECT_EQ(messages[0].data, "{\"a\":1}");
  EXPECT_EQ(messages[0].reqid, "r1");
  EXPECT_EQ(Made(0)->Calls().back(), "UnInit");  // handled, then ended
  auto sends = castTransfer->UcpSends();
  // The only send is the answer to handle 71. It leaves as a new server-side message to the notify
  // path, not as a reply carrying the id r2.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].side, "server");
  EXPECT_EQ(sends[0].handle, 71);
  EXPECT_EQ(sends[0].url, "/dpxctl/v1/capabilities_notify");
  EXPECT_EQ(sends[0].data, R"({"byod_state_query":"v2"})");
}

TEST_F(ByodModuleTest, SessionRequestsRepliesAndBytesLeaveThroughCastTransfer) {
  Start();
  LogCapture log;
  // Makes channel 5 exist in the fake, so bytes for 5 are sent while those for 6 make the fake
  // throw.
  castTransfer->createChannel = [](const auto&) { return 5; };
  castTransfer->CreateChannel({});
  OnLogic([&] { module->SetByodHandle(80, ChannelUcpClient, HostInfo{"10.0.0.80", 0}); });
  auto session = Made(0);
  // The channel type given with the request selects the sending side: client for 80 and server for
  // 81. The RPC request for 82 must not go out through cast transfer.
  session->onRequest(80, RequestData{"/byod/v1/status/notify", R"({"byod_button":"on"})"}, ChannelUcpClient);
  session->onRequest(81, RequestData{"/byod/v1/x", "{}"}, ChannelUcpServer);
  session->onRequest(82, RequestData{"/byod/v1/y", "{}"}, ChannelRpc);
  session->onReply(80, ReplyData{"/byod/v1/capability", R"({"secret":"k"})", "req9", 200});
  for (int i = 0; i < 3; ++i) session->onChannelSendData(5, std::vector<int8_t>(640, 1));
  session->onChannelSendData(6, std::vector<int8_t>(10, 1));  // no such channel: thrown, caught
  // The bytes are sent away from the calling thread, so the test waits for both the three packets
  // and the logged failure before it reads any result.
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->SentPackets(5) == 3 && log.Contains("OnChannelSendDatafailed"); }));
  auto sends = castTransfer->UcpSends();
  // Two requests and one reply; a fourth entry would mean that the RPC request had been sent here
  // as well.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].side, "client");
  EXPECT_EQ(sends[0].handle, 80);
  EXPECT_EQ(sends[1].side, "server");
  EXPECT_EQ(sends[2].side, "reply");
  EXPECT_EQ(sends[2].code, 200);
  EXPECT_EQ(sends[2].reqid, "req9");
  EXPECT_EQ(log.Count("OnChannelSendData channelId 5"), 1);  // the first of 500
  // The bodies of requests and replies must stay out of the log, as they can carry keys.
  EXPECT_FALSE(log.Contains("byod_button"));
  EXPECT_FALSE(log.Contains("secret"));
}

TEST_F(ByodModuleTest, AKeyOnALinkWithoutTlsIsReportedOnceAndStillSent) {
  Start();
  LogCapture log;
  OnLogic([&] { module->SetByodHandle(80, ChannelUcpClient, HostInfo{"10.0.0.80", 0}); });
  auto session = Made(0);
  const RequestData start{"/byod/v1/status/control", R"({"video_format":{"enc_key":"1 X inline:a"}})"};
  castTransfer->clientNetInfo.enableSsl = true;
  session->onRequest(80, start, ChannelUcpClient);
  // The send may run after onRequest returns, so it has to be finished before enableSsl is
  // switched off; otherwise the first send could see the new value and warn.
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->UcpSends().size() == 1; }));
  EXPECT_FALSE(log.Contains("BYOD key sent without TLS"));
  castTransfer->clientNetInfo.enableSsl = false;
  // Sends the same key twice without TLS. Both messages must go out, making three sends in all,
  // while the warning appears once.
  for (int i = 0; i < 2; ++i) session->onRequest(80, start, ChannelUcpClient);
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->UcpSends().size() == 3; }));
  EXPECT_EQ(log.Count("BYOD key sent without TLS"), 1);
  EXPECT_FALSE(log.Contains("inline:a"));
}

TEST_F(ByodModuleTest, RpcLoginMakesOneSessionAndItsLossEndsIt) {
  Start();
  // The login path asks two questions, whether projection is supported and which host it is. All
  // other calls get an empty answer.
  rpcClient->SetScript([](const FakeRpcClient::Call& call) -> std::any {
    if (call.name == "IsSupportProjection") return true;
    if (call.name == "GetHostInfo") {
      rpc_client::HostInfo host;
      host.ip = "10.0.0.90";
      return host;
    }
    return {};
  });
  // The second Connected must find the session of the first and not create another.
  OnLogic([&] {
    Manage().OnLoginStateChanged(ConnectState::Connected);
    Manage().OnLoginStateChanged(ConnectState::Connected);
  });
  ASSERT_EQ(MadeCount(), 1u);
  EXPECT_EQ(Made(0)->GetChannelType(), ChannelRpc);
  // RPC sessions carry the handle 0, so their kind and not their handle has to identify them.
  EXPECT_EQ(Made(0)->GetClientHandle(), 0);
  EXPECT_EQ(Made(0)->GetHostInfo().port, 64007);
  EXPECT_EQ(Made(0)->GetHostIp(), "10.0.0.90");
  LogCapture log;
  OnLogic([&] {
    Manage().OnLoginStateChanged(ConnectState::Disconnected);
    Manage().OnLoginStateChanged(ConnectState::ConnectFailed);
  });
  EXPECT_EQ(Made(0)->Count("UnInit"), 1);
  // Both losses log the destroy call, but only the first finds a session to end; that is why the
  // log has two lines while UnInit was called once.
  EXPECT_EQ(log.Count("DestroySession clientHandle:0"), 2);

  // Now every question is answered false. A login without projection support creates no session,
  // so the count stays at the one made earlier.
  rpcClient->SetScript([](const FakeRpcClient::Call&) -> std::any { return false; });
  OnLogic([&] { Manage().OnLoginStateChanged(ConnectState::Connected); });
  EXPECT_EQ(MadeCount(), 1u);
  EXPECT_TRUE(log.Contains("OnLoginStateChanged IsSupportProjection = false"));
}

TEST_F(ByodModuleTest, SpeakerBlocksReachTheAudioModuleWhileByodRunsAndItsFailuresStayThere) {
  Start();
  LogCapture log;
  const std::vector<int16_t> block(320, 7);
  // Before BYOD (a share's sound on the room speaker): no microphone of ours.
  for (int i = 0; i < 5; ++i) driver->onDriverSpkData(1, 32000, block);
  EXPECT_EQ(Called(*audio, "PostMicFraming"), 0);
  OnLogic([&] {
    module->SetByodHandle(60, ChannelUcpClient, HostInfo{"10.0.0.60", 0});
    Made(0)->onByodState(60, ByodStateOn, ByodErrorIdle);
  });
  // Checked first, because the counts that follow mean nothing unless the module has really taken
  // over the on state.
  ASSERT_EQ(OnLogic([&] { return module->GetByodState(); }), ByodStateOn);
  // One block more than a thousand, so that the throttled log line is due a second time. The
  // counts are read without waiting, so each block has to be handled within the driver's call.
  for (int i = 0; i < 1001; ++i) driver->onDriverSpkData(1, 32000, block);
  EXPECT_EQ(Called(*audio, "PostMicFraming"), 1001);
  auto last = audio->LastCall();
  // The cast names the exact argument types and throws if they differ. Values 1 and 32000 must
  // arrive in the order in which the driver gave them.
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<int, int, std::vector<short>>>(last.arguments)), 1);
  EXPECT_EQ(std::get<1>(std::any_cast<std::tuple<int, int, std::vector<short>>>(last.arguments)), 32000);
  EXPECT_EQ(log.Count("OnDriverSpkData size: 320 count"), 2);  // blocks 1 and 1001
  // From here the audio module throws on each block. The exception must not travel back into the
  // driver's thread, which raises this signal directly.
  audio->SetScript([](const FakeAudio::Call& call) -> std::any {
    if (call.name == "PostMicFraming") throw std::runtime_error("engine gone");
    return {};
  });
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(driver->onDriverSpkData(1, 32000, block));
  EXPECT_EQ(log.Count("engine gone"), 0) << "swallowed without a line";
  // BYOD ends: the blocks stop there.
  audio->SetScript({});
  // The count is taken after the throwing calls, so the comparison below covers only the blocks
  // that follow the end of BYOD.
  const auto before = Called(*audio, "PostMicFraming");
  OnLogic([&] { Made(0)->onByodState(60, ByodStateOff, ByodErrorIdle); });
  ASSERT_EQ(OnLogic([&] { return module->GetByodState(); }), ByodStateOff);
  for (int i = 0; i < 5; ++i) driver->onDriverSpkData(1, 32000, block);
  EXPECT_EQ(Called(*audio, "PostMicFraming"), before);
}

TEST_F(ByodModuleTest, AnAbsentAudioModuleIsNamedOnceAndNothingBreaks) {
  LogCapture log;
  // Registers the driver but no audio module. The log capture is already in place, since the
  // warning appears during Start.
  Start(true, false);
  EXPECT_EQ(log.Count("module audio not available"), 1);
  // A speaker block and a new session must both get through with no audio module to call.
  driver->onDriverSpkData(1, 32000, std::vector<int16_t>(320));
  OnLogic([&] { module->SetByodHandle(90, ChannelUcpClient, HostInfo{"10.0.0.91", 0}); });
  EXPECT_EQ(MadeCount(), 1u);
}

TEST(ByodRegistration, TheLibraryRegistersTheModuleForTheEmptyAppTypeOnly) {
  // RTLD_NOW resolves all functions at load time, so a missing symbol fails here and not in a
  // later call. RTLD_LOCAL keeps the library's symbols from serving other libraries.
  void* library = dlopen(MARLBYOD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The entry point is looked up by name and cast by hand, so nothing checks its signature; it has
  // to match GetComponentModulesFunction.
  auto get = reinterpret_cast<base::module::GetComponentModulesFunction>(
      dlsym(library, base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  base::module::ComponentModules modules;
  get(modules);
  ASSERT_EQ(modules.modules.size(), 3u);
  // The entries are checked by position, so registering them in another order fails even with the
  // same three types.
  EXPECT_EQ(modules.modules[0].type, std::type_index(typeid(Byod)));
  EXPECT_EQ(modules.modules[1].type, std::type_index(typeid(byod_proxy::ByodProxy)));
  EXPECT_EQ(modules.modules[2].type, std::type_index(typeid(Driver)));
  // The set must hold exactly one empty string. An empty set is something different and would
  // fail.
  for (auto& entry : modules.modules) EXPECT_EQ(entry.appTypes, std::set<std::string>{""});
  EXPECT_TRUE(modules.version.starts_with("unknown(b=,c=")) << modules.version;
  EXPECT_TRUE(modules.version.ends_with(",asan=0)")) << modules.version;
  // Only the length is compared, since the eight characters after "c=" may vary between builds.
  EXPECT_EQ(modules.version.size(), std::string("unknown(b=,c=01234567,asan=0)").size());
  auto made = modules.modules[0].factory();
  EXPECT_NE(std::dynamic_pointer_cast<Byod>(made), nullptr);
  // Released before the factories, because the object's code also lives in the loaded library.
  made.reset();
  modules.modules.clear();  // the factories live in the library
}

}  // namespace
}  // namespace marl::byod::test
