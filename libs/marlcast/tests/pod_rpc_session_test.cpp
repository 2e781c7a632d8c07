/*
 * Runs PodRpcSession first against fake modules, then against the library's real RPC client joined
 * to a pod host through mapped gadget tunnels. With the fakes, pod events are raised as RPC or
 * gadget signals, Settle() lets the posted work run, and the session's own signals come back as
 * strings that Events() hands over and clears. With the real client, the pod's transcript and
 * counters fed by signals tell when an exchange is over. In both fixtures the modules must be
 * filed before a session is initialised, and the session is uninitialised on the logic executor
 * before it is released.
 */
#include "marl/cast/sessions/pod_rpc_session.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/gadget_fake.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/session_manager.h"
#include "marl/rpc_client/rpc_client.h"
#include "recorded_calls.h"
#include "session_test_base.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using test::ArgsOf;
using test::CallNames;
using test::CountCalls;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;
using marl::rpc_client::PodShareInfo;
using marl::rpc_client::test::FakeRpcClient;

// The session's modules: cast transfer, RPC client, touch control (answering true).
void FileModules(std::shared_ptr<marl::rpc_client::RpcClient> rpc, std::shared_ptr<FakeCastTransfer> transfer,
                 std::shared_ptr<FakeTouchControl> touch) {
  // The manager is one shared instance, so it is emptied first and then holds just the modules of
  // the current test.
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  modules->Clear();
  modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
  modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
  modules->Add(typeid(marl::touch_control::TouchControl), touch);
  touch->Answer(true);
}

// Fixture for the tests with a fake RPC client. A test calls Make() for a session of its own, or
// leaves `session` null when a SessionManager is to create it.
class PodRpcSessionTest : public test::SessionTestBase {
 protected:
  void SetUp() override {
    FileModules(rpc, transfer, touch);
    // The script reads `display` at each call, so a value set before Make() decides what the
    // session learns about the pod. Calls not named here get an empty std::any.
    rpc->SetScript([this](const FakeRpcClient::Call& call) -> std::any {
      if (call.name == "PodIsSupportDisplay") return display;
      if (call.name == "PodStartShare" || call.name == "PodStopShare" || call.name == "PodGetStatus") return true;
      return {};
    });
  }
  // UnInit runs on the logic executor while the session is still owned here, and Settle() lets
  // work already posted finish before the last reference held here goes. The null check serves
  // tests that never call Make().
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    Settle();
    session.reset();
    SessionTestBase::TearDown();
  }
  void Make() {
    // The recorders are connected before Init(), so what Init() itself emits is kept too: after
    // Make() the events hold one "conn:" entry for Connected. All recorders share the logic
    // executor.
    session = std::make_shared<PodRpcSession>(1234, ProtocolTypePodRpc, true);
    auto logic = Fiber::GetLogicExecutor();
    session->onCastButtonModeAction.Connect([this] { Add("button"); }, logic, "t");
    session->onCastStateChanged.Connect([this](CastState s) { Add("state:" + ToString(s)); }, logic, "t");
    session->onUpdateCastId.Connect([this](int id) { Add("castId:" + std::to_string(id)); }, logic, "t");
    session->onConnectionStateChanged2.Connect(
        [this](ConnectionState s, ProtocolType, bool) { Add("conn:" + ToString(s)); }, logic, "t");
    OnLogic([&] { session->Init(); });
    Settle();
  }
  // A key press held `held` on the fake clock.
  void Press(marl::base::threading::FakeClock& clock, std::chrono::milliseconds held, bool gadgetSource) {
    // A press comes from one of two sources: the gadget link, where the third field is 1 for down
    // and 0 for up, or the RPC client's keypad signal, which carries a bool.
    auto raise = [&](bool down) {
      if (gadgetSource) {
        transfer->gadgetSignals.onKeypadEvent(marl::cast_transfer::GadgetEventKeypadData{1, 2, down ? 1 : 0});
      } else {
        rpc->signals.podKeypadClick(down);
      }
      Settle();
    };
    raise(true);
    // The down event was settled before the clock moves, so the session takes its start time
    // first. Were it handled after the advance, a hold of 3000 ms would measure as 0.
    clock.Advance(held);
    Settle();
    raise(false);
  }

  test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeRpcClient> rpc = std::make_shared<FakeRpcClient>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::shared_ptr<PodRpcSession> session;
  bool display = true;
};

// Follows one share after another through start, second start, restart and stop, checking the cast
// id, the session id and the touch task at each step.
TEST_F(PodRpcSessionTest, DisplayPodIsHardwareCodedAndFollowsTheShare) {
  Make();
  EXPECT_EQ(session->GetCastType(), HARDWARE_CODED);
  EXPECT_GE(CountCalls(*rpc, "PodGetStatus"), 1);
  EXPECT_EQ(Events(), std::vector<std::string>{"conn:" + ToString(ConStateConnected)});
  // The status answer reports a running share: a new id, the touch task over the gadget link.
  rpc->signals.podCastStart(5, PodShareInfo{"H264", 1920, 1080, 7000});
  Settle();
  // The cast id is the session's own number, while the 5 in the signal is the pod's share id.
  // GetSessionId() returns the latter, as the restart below shows.
  const int first = session->GetCastId();
  EXPECT_GT(first, 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"castId:" + std::to_string(first), "state:" + ToString(CastStateStart)}));
  // The touch calls may come later than Settle() returns, so they are polled for. Waiting for the
  // talk id update also ensures that there is a first call to read below.
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "UpdateTouchControlTalkId") == 1; }));
  auto call = touch->Calls().front();
  ASSERT_EQ(call.name, "CreateTouchControlTask");
  // any_cast throws unless the type matches exactly, so this tuple has to follow the argument
  // types the fake records.
  auto [id, info] = std::any_cast<std::tuple<int, marl::touch_control::RemoteInputInfo>>(call.arguments);
  EXPECT_EQ(id, first);
  EXPECT_EQ(info.socketType, 2);
  EXPECT_EQ(info.eProtocolVer, marl::touch_control::PcClientV1);
  EXPECT_EQ(info.port, 7000);
  EXPECT_EQ(info.codeWidth, 1920);
  EXPECT_TRUE(info.bHardcodedCastType);
  EXPECT_TRUE(info.remoteIp.empty() && info.key.empty() && !info.enableTls);
  // A second start takes another id; a late request for the older one is dropped.
  rpc->signals.podCastStart(6, PodShareInfo{"H264", 1280, 720, 7001});
  Settle();
  const int second = session->GetCastId();
  EXPECT_NE(second, first);
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "CreateTouchControlTask") == 2; }));
  // A request counts as late only if its id is lower than the current one, so the check runs only
  // when the ids did grow.
  if (second > first) {
    session->DealReqTouchControlAction(first, true);
    EXPECT_EQ(CountCalls(*touch, "CreateTouchControlTask"), 2);
  }
  rpc->signals.podCastRestart(7, PodShareInfo{"H264", 800, 600, 7001});
  Settle();
  // A restart keeps the cast id and the touch task and only passes on the new codec data: the
  // session id becomes 7, and there is one codec info update.
  EXPECT_EQ(session->GetCastId(), second);
  EXPECT_EQ(session->GetSessionId(), 7);
  EXPECT_EQ(CountCalls(*touch, "UpdateTouchControlCodecInfo"), 1);
  rpc->signals.podCastStop(7);
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateIdle);
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "DestroyTouchControlTask") == 1; }));
  // A start without a touch port makes no task.
  rpc->signals.podCastStart(8, PodShareInfo{"H264", 1920, 1080, 0});
  Settle();
  Events();
  // The absence of a call cannot be waited for, so the count is watched for 100 ms. It stands at 2
  // from the starts with ports 7000 and 7001, and a third task would make the condition true.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return CountCalls(*touch, "CreateTouchControlTask") > 2; },
                                           std::chrono::milliseconds(100)));
}

// StartCast() and StopCast() only ask the pod. Success means the request was accepted, and the
// state becomes Start when the pod reports it.
TEST_F(PodRpcSessionTest, StartStopAndConnectionStates) {
  Make();
  Events();
  bool ok = false;
  OnLogic([&] { ok = session->StartCast(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(session->GetCastState(), CastStateIdle);  // until the pod reports its start
  OnLogic([&] { ok = session->StopCast(false); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Events(), std::vector<std::string>{"state:" + ToString(CastStateIdle)});  // forced
  // Only the PodStopShare calls are unpacked, because the other recorded calls carry other
  // argument types and any_cast would throw on them.
  std::vector<std::tuple<int>> stops;
  for (const auto& call : rpc->Calls()) {
    if (call.name == "PodStopShare") stops.push_back(std::any_cast<std::tuple<int>>(call.arguments));
  }
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(std::get<0>(stops[0]), 0);
  // Three updates give two events: the repeated Reconnecting is dropped, and ConnectFailed is
  // reported as NotConnected.
  OnLogic([&] {
    session->UpdateCastConnectState(ConnectState::Reconnecting);
    session->UpdateCastConnectState(ConnectState::Reconnecting);
    session->UpdateCastConnectState(ConnectState::ConnectFailed);
  });
  EXPECT_EQ(Events(), (std::vector<std::string>{"conn:" + ToString(ConStateReconnecting),
                                                "conn:" + ToString(ConStateNotConnected)}));
  // Once the type is SOFTWARE_CODED the session refuses both requests, and the change back to
  // Connected emits nothing either.
  OnLogic([&] { session->UpdateCastType(SOFTWARE_CODED); });
  LogCapture log;
  OnLogic([&] {
    EXPECT_FALSE(session->StartCast());
    EXPECT_FALSE(session->StopCast(true));
    session->UpdateCastConnectState(ConnectState::Connected);
  });
  EXPECT_TRUE(log.Contains("StartCast fail, not HARDWARE_CODED here."));
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

TEST_F(PodRpcSessionTest, KeyPressesOfTheRightSource) {
  // The fake clock exists before the session does, so hold times are exact and no test has to wait
  // for seconds to pass.
  marl::base::threading::FakeClock clock;
  Make();
  Events();
  using std::chrono::milliseconds;
  // The first two rows enclose the limit between a short and a long press: 2900 ms still gives an
  // action, 3000 ms gives none. The third is short enough but comes from the source a
  // hardware-coded session ignores.
  struct Row {
    const char* name;
    bool gadget;
    milliseconds held;
    int actions;
  } hardware[] = {{"short", false, milliseconds(2900), 1},
                  {"long", false, milliseconds(3000), 0},
                  {"gadget source ignored", true, milliseconds(100), 0}};
  for (const auto& row : hardware) {
    SCOPED_TRACE(row.name);
    Press(clock, row.held, row.gadget);
    // The vector holds `actions` copies of "button", so a row with 0 expects no events at all.
    EXPECT_EQ(Events(), std::vector<std::string>(row.actions, "button"));
  }
  // Two downs and one release: one action; a release alone: none.
  rpc->signals.podKeypadClick(true);
  // The second down arrives while the key is already held, and the first release ends the press.
  // The last release finds no press to end, so four signals give one action.
  rpc->signals.podKeypadClick(true);
  rpc->signals.podKeypadClick(false);
  rpc->signals.podKeypadClick(false);
  EXPECT_EQ(Events(), std::vector<std::string>{"button"});
  // The type decides which source counts: after the switch the same 100 ms press is ignored from
  // the RPC client and accepted from the gadget link.
  OnLogic([&] { session->UpdateCastType(SOFTWARE_CODED); });
  Events();
  Press(clock, milliseconds(100), false);
  EXPECT_EQ(Events(), std::vector<std::string>{});
  Press(clock, milliseconds(100), true);
  EXPECT_EQ(Events(), std::vector<std::string>{"button"});
}

TEST_F(PodRpcSessionTest, PodAudioStopsBeforeEveryStartAndKeepsTheKeyOutOfTheLog) {
  Make();
  LogCapture log;
  // Switching on sends a stop and then a start, and switching off sends a stop, which makes the
  // three calls expected below. The log tells only whether the key was empty.
  OnLogic([&] {
    session->DealReqPodAudioStateChanged(true, "10.0.0.2", 6002, 6003, "1 AES_CM_128_HMAC_SHA1_80 inline:PODKEY");
    session->DealReqPodAudioStateChanged(false, "10.0.0.2", 6002, 6003, "");
  });
  EXPECT_EQ(CallNames(*rpc, {"PodStopAudio", "PodStartAudio"}),
            (std::vector<std::string>{"PodStopAudio", "PodStartAudio", "PodStopAudio"}));
  EXPECT_FALSE(log.Contains("PODKEY"));
  EXPECT_TRUE(log.Contains("strKey.empty():false"));
}

// Here the session comes from the manager, driven by the transport state alone, so Make() is not
// called and the fixture's `session` stays null.
TEST_F(PodRpcSessionTest, ManagerMakesItForThePodTransport) {
  auto manager = std::make_shared<SessionManager>();
  OnLogic([&] { manager->Init(); });
  rpc->signals.onPodTransportStateChanged(ConnectState::Connected);
  // A repeated Connected must not add a second session, hence the exact count of 1 below.
  rpc->signals.onPodTransportStateChanged(ConnectState::Connected);
  Settle();
  ASSERT_EQ(manager->Sessions().size(), 1u);
  // The cast gives null if the manager made a session of another type, which the next assertion
  // catches.
  auto pod = std::dynamic_pointer_cast<PodRpcSession>(manager->FindSession(manager->DpxPodSessionHandle()));
  ASSERT_NE(pod, nullptr);
  EXPECT_TRUE(pod->GetActiveStatus());
  // Its start reaches the manager's cast state; its button becomes the manager's action.
  rpc->signals.podCastStart(5, PodShareInfo{"H264", 1920, 1080, 7000});
  Settle();
  EXPECT_EQ(manager->GetCastState(), CastStateStart);
  EXPECT_EQ(manager->GetCastId(), pod->GetCastId());
  rpc->signals.onPodTransportStateChanged(ConnectState::Disconnected);
  Settle();
  EXPECT_TRUE(manager->Sessions().empty());
  // The test's own reference is dropped first, so it does not keep the session alive past the
  // manager. The manager is then released on the logic executor, where it was initialised.
  pod.reset();
  Settle();
  OnLogic([&] { manager.reset(); });
}

// The session with the library's real RPC client, over the gadget tunnels to
// pod_host.py: the pod's status answer starts the share, the session's stop
// reaches the pod, and the pod's stop notice ends the share.
class PodRpcGadget : public test::SessionTestBase {
 protected:
  // If the library gives no client, the assertion ends SetUp() early. TearDown() still runs then,
  // which is why it checks `rpc` and `session` before using them.
  void SetUp() override {
    beamora::testing::RoomHost::InstallTrust();
    beamora::testing::RoomHost::Options options;
    options.pod = true;
    pod = std::make_unique<beamora::testing::RoomHost>(options);
    rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(rpc, nullptr);
    fake = std::make_unique<beamora::testing::GadgetFake>(MARLCASTTRANSFER_LIBRARY);
    // Each port the client opens on the gadget link is mapped to the local port where the pod host
    // serves the channel of that name, for instance 65000 to "ctrl".
    for (auto [podPort, name] : {std::pair{65000, "ctrl"}, {65001, "notify"}, {64304, "hostinfo"}, {64305, "login"}}) {
      fake->MapPort(podPort, pod->Port(name));
    }
    // The client is started before the gadget library is reported as ready; TearDown() undoes the
    // two in the reverse order.
    rpc->OnStart();
    rpc->SetGadgetLibInitState(true);
    FileModules(rpc, transfer, touch);
  }
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    if (rpc) {
      rpc->PodControllerDisconnect();
      // The tunnels run through `fake`, so they are given up to ten seconds to close before it is
      // destroyed below.
      WaitUntil([&] { return fake->OpenTunnels() == 0; }, std::chrono::seconds(10));
    }
    // OpenSSL's per-thread state of the tunnel's TLS calls made on the logic thread.
    OnLogic([] { OPENSSL_thread_stop(); });
    Settle();
    session.reset();
    SessionTestBase::TearDown();
    if (rpc) {
      rpc->SetGadgetLibInitState(false);
      rpc->OnStop();
    }
    // The fake forwards to the pod host's ports, so it goes before the host does.
    fake.reset();
    pod.reset();
  }

  // Connects to the pod, makes and initialises the session, and returns once
  // the share the pod's status answers start is settled: pod_host.py answers
  // both status requests (the notice link's greeting and the session's own)
  // with share 7, touch port 9, on the notice links it has by then (the
  // session's own may come before the notice link is up), and each answer
  // the session sees starts the share anew, so this waits until every answer
  // sent is handled.
  void ConnectAndInit() {
    using namespace std::chrono_literals;
    // Counts the pod's start notices on the logic executor; each notice's
    // delivery to the session is posted in the same emission.
    auto counter = rpc->GetRpcClientSignals().podCastStart.Connect(
        [this](int, const marl::rpc_client::PodShareInfo&) { ++startNotices; }, Fiber::GetLogicExecutor(),
        "test.podCastStart");
    // The counter above is already connected at this point, so a start notice sent as soon as the
    // link is up is counted too.
    ASSERT_TRUE(rpc->PodControllerConnect());
    ASSERT_TRUE(WaitUntil([&] { return rpc->GetPodControllerTransportState() == ConnectState::Connected; }, 10s))
        << pod->Transcript();
    session = std::make_shared<PodRpcSession>(1234, ProtocolTypePodRpc, true);
    session->onCastButtonModeAction.Connect([this] { ++buttonActions; }, Fiber::GetLogicExecutor(), "test.button");
    OnLogic([&] { session->Init(); });
    EXPECT_EQ(session->GetCastType(), HARDWARE_CODED);  // pod_host.py takes a display
    ASSERT_TRUE(WaitUntil(
        [&] {
          // Both status requests must be answered, and the notices seen must have caught up with
          // those sent. If an answer went out before the notice link was up, one sent notice and
          // one seen are enough; if two were sent, both must arrive.
          return pod->Count("ANSWERED AsyncGetStatus") >= 2 && startNotices >= 1 &&
                 startNotices >= pod->Count("SENT UpdateStatus");
        },
        10s))
        << pod->Transcript();
    counter.Disconnect();
    // OnLogic() returns once its task has run, and that task queues behind deliveries posted
    // earlier, so they are finished by then.
    OnLogic([] {});  // the session's delivery of the last notice
  }

  test::TemporaryProfile profile;
  // The counters are raised on the logic executor and read on the test's thread, hence atomic.
  std::atomic<int> buttonActions{0};
  std::atomic<int> startNotices{0};
  std::atomic<int> keypadNotices{0};
  std::unique_ptr<beamora::testing::RoomHost> pod;
  std::unique_ptr<beamora::testing::GadgetFake> fake;
  std::shared_ptr<marl::rpc_client::RpcClient> rpc;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::shared_ptr<PodRpcSession> session;
};

TEST_F(PodRpcGadget, StatusAnswerStartsTheShareAndStopsReachThePod) {
  using namespace std::chrono_literals;
  ConnectAndInit();
  // An ASSERT in the helper returns only from the helper, so the test has to check for itself
  // whether to go on.
  if (HasFatalFailure()) return;
  EXPECT_EQ(beamora::testing::OnLogic([&] { return session->GetCastState(); }), CastStateStart);
  EXPECT_EQ(beamora::testing::OnLogic([&] { return session->GetSessionId(); }), 7);
  EXPECT_GT(session->GetCastId(), 0);
  const int castId = session->GetCastId();
  using TouchArgs = std::tuple<int, marl::touch_control::RemoteInputInfo>;
  // Each answered status starts the share anew with another cast id, so earlier tasks may be on
  // record. Only the latest one has to belong to the current id.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto created = ArgsOf<TouchArgs>(*touch, "CreateTouchControlTask");
        return !created.empty() && std::get<0>(created.back()) == castId;
      },
      10s));
  auto [id, info] = ArgsOf<TouchArgs>(*touch, "CreateTouchControlTask").back();
  EXPECT_EQ(id, castId);
  EXPECT_EQ(info.port, 9);
  EXPECT_EQ(info.socketType, 2);  // over the gadget link

  bool ok = false;
  OnLogic([&] { ok = session->StopCast(false); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(pod->WaitFor("CALL StopShare", 10s), "CALL StopShare [0]") << pod->Transcript();
  EXPECT_EQ(beamora::testing::OnLogic([&] { return session->GetCastState(); }), CastStateIdle);
  // A new start from the pod, then the pod's own stop notice.
  pod->Command(R"(notify UpdateStatus [{"SharingId": 8, "stShareInfo": {"codec": "h264", "width": 1280, "height": 720, "touchport": 9}}])");
  // The idle state left by StopCast() must change to Start with session id 8; checking the id as
  // well ties the start to this notice and not to share 7.
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateStart && beamora::testing::OnLogic([&] { return session->GetSessionId(); }) == 8; }, 10s))
      << pod->Transcript();
  // SharingId 0 with an empty codec is how the pod reports that its share ended.
  pod->Command(R"(notify UpdateStatus [{"SharingId": 0, "stShareInfo": {"codec": ""}}])");
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateIdle; }, 10s)) << pod->Transcript();
  // More than one share has ended by now, so the count is only a lower bound.
  EXPECT_TRUE(WaitUntil([&] { return CountCalls(*touch, "DestroyTouchControlTask") >= 1; }, 10s));
}

// The pod's keypad notices over the real notify link: a press and release is
// one action, two downs before a release one more; keypad events of the
// gadget source are not a hardware-coded pod's. The pod's audio is stopped
// before every start, and the start's key stays out of the log.
TEST_F(PodRpcGadget, KeypadNoticesAndPodAudio) {
  using namespace std::chrono_literals;
  // Capturing begins before the connection is made, so the key check at the end covers the whole
  // run.
  LogCapture log;
  ConnectAndInit();
  if (HasFatalFailure()) return;
  // Counts every notice, down or up. Two from the first press and three from the second make the 5
  // awaited below; waiting for two actions alone would miss a wrong third one that came later.
  auto counter = rpc->GetRpcClientSignals().podKeypadClick.Connect([this](bool) { ++keypadNotices; },
                                                                    Fiber::GetLogicExecutor(), "test.podKeypadClick");
  pod->Command("notify KeypadClick [true]");
  pod->Command("notify KeypadClick [false]");
  ASSERT_TRUE(WaitUntil([&] { return buttonActions.load() == 1; }, 10s)) << pod->Transcript();
  for (const char* down : {"true", "true", "false"}) pod->Command(std::string("notify KeypadClick [") + down + "]");
  ASSERT_TRUE(WaitUntil([&] { return keypadNotices.load() == 5; }, 10s)) << pod->Transcript();
  OnLogic([] {});  // the session's delivery of the last notice
  EXPECT_EQ(buttonActions.load(), 2) << "two downs and one release: one action";
  transfer->gadgetSignals.onKeypadEvent(marl::cast_transfer::GadgetEventKeypadData{1, 2, 1});
  transfer->gadgetSignals.onKeypadEvent(marl::cast_transfer::GadgetEventKeypadData{1, 2, 0});
  Settle();
  EXPECT_EQ(buttonActions.load(), 2) << "gadget keypad events are ignored by a hardware-coded pod";
  counter.Disconnect();

  const std::string key = "1 AES_CM_128_HMAC_SHA1_80 inline:UE9ES0VZUE9ES0VZUE9ES0VZUE9ES0VZUE9ES0VZUE9E";
  OnLogic([&] { session->DealReqPodAudioStateChanged(true, "127.0.0.1", 6002, 6003, key); });
  const std::string started = pod->WaitFor("CALL StartAudio", 10s);
  EXPECT_EQ(started, "CALL StartAudio [\"127.0.0.1\", 6002, 6003, \"" + key + "\"]") << pod->Transcript();
  const std::string transcript = pod->Transcript();
  // The order check below compares first positions in the transcript, so the stop has to be found
  // before its position means anything. The start was already matched above.
  ASSERT_NE(transcript.find("CALL StopAudio"), std::string::npos) << transcript;
  EXPECT_LT(transcript.find("CALL StopAudio"), transcript.find("CALL StartAudio")) << "stopped before the start";
  OnLogic([&] { session->DealReqPodAudioStateChanged(false, "", 0, 0, ""); });
  // One stop came before the start and one comes from switching off, while the number of starts
  // stays at 1.
  EXPECT_TRUE(WaitUntil([&] { return pod->Count("CALL StopAudio") == 2; }, 10s)) << pod->Transcript();
  EXPECT_EQ(pod->Count("CALL StartAudio"), 1);
  // The search uses a short piece that repeats within the key, so a key logged only in part would
  // be found as well.
  EXPECT_FALSE(log.Contains("UE9ES0VZ")) << "the key is never logged";
}

}  // namespace
}  // namespace marl::cast
