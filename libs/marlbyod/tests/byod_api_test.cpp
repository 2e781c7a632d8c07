// The BYOD and BYOD proxy client APIs, their exported functions and the
// observer registration against recording modules filed with the module
// manager.

#include <algorithm>
#include <any>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/api/api_frame.h"
#include "marl/byod/byod_api.h"
#include "marl/byod/byod_host_capability_json.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/byod_proxy/byod_proxy_api.h"

namespace marl::byod::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeByod;
using beamora::testing::FakeByodProxy;
using beamora::testing::LogCapture;
using byod_proxy::ByodProxy;
using byod_proxy::ByodProxyApi;
using client_api::test::Drain;
using client_api::test::MakeArguments;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

// Checks two client surfaces, the callback-style Api classes and the free functions, against fake
// modules that record each call. Fields lists the members of each record so that the shared
// helpers can compare records; tables of rows then name each operation once and run the same
// checks on it. Tests on ByodApiTest get a fresh fake, registered for the length of the test, and
// script its answers, while plain TEST cases register their own or run with none. The wait limit
// and the log level are shared state, so whatever a test changes has to be put back before the
// next one.
struct Fields {
  // std::tie holds references into r, so a tuple must not outlive its record. A member left out of
  // one of these lists is not compared, and a difference in it would go unnoticed.
  auto operator()(const ByodParam& r) const {
    return std::tie(r.enableSsl, r.port, r.mediaPortMin, r.mediaPortMax, r.reserved);
  }
  auto operator()(const HostInfo& r) const { return std::tie(r.ip, r.port); }
  auto operator()(const ByodStatusInfo& r) const {
    return std::tie(r.cameraMute, r.micMute, r.spkMute, r.audioStream1Open, r.audioStream2Open, r.spkVol, r.micVol);
  }
  auto operator()(const ByodCapability& r) const {
    return std::tie(r.hostIp, r.enable, r.cameraAvailable, r.micAvailable, r.spkAvailable, r.cameraName, r.micName,
                    r.spkName, r.status);
  }
  auto operator()(const VideoResolution& r) const { return std::tie(r.width, r.height, r.fps); }
  auto operator()(const VideoCapability& r) const { return std::tie(r.resolution, r.codec, r.transports); }
  auto operator()(const HostAudioCapability& r) const { return std::tie(r.port, r.codec); }
  auto operator()(const ByodHostCapability& r) const { return std::tie(r.ip, r.enable, r.video, r.audio); }
  auto operator()(const ChannelInfo& r) const {
    return std::tie(r.remoteIp, r.remotePort, r.protocolFlag, r.socketType);
  }
  auto operator()(const NetInfo& r) const {
    return std::tie(r.enableSsl, r.port, r.ip, r.socketType, r.enableUsbKeyAuth, r.serverKind);
  }
};

// Binds Fields to the shared comparison, so the tests below can compare two records without naming
// their members.
template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}

// The fake records the host of SetByodHandle by its address.
struct HostByAddress {
  std::tuple<long long, ByodChannelType, std::string> operator()(
      const std::tuple<long long, ByodChannelType, HostInfo>& a) const {
    return {std::get<0>(a), std::get<1>(a), std::get<2>(a).ip};
  }
};

// Handed as a function pointer to the method rows and to ExpectForwarded, which lets the shared
// helpers switch the fault in this library's hooks without knowing the library.
void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

// Names for the Where argument of a method row. The eight operations marked kCallback are the same
// eight that have a forwarding function instead of a waiting one further down.
constexpr bool kLogic = false;
constexpr bool kCallback = true;

// One spelling of Name yields the member pointers of Byod and ByodApi as well as the strings, so
// StartByod gives "byodStartByod" and "ByodApi::StartByod". An operation therefore needs the same
// name in both classes. Recorded adapts the arguments when the fake keeps them in another form
// than they were passed.
#define MARL_BYOD_ROW_AS(Name, Slot, Where, Recorded)                                                         \
  client_api::test::MethodRow<FakeByod, Byod, &Byod::Name, Fields, Recorded>(                              \
      {#Name, "byod" #Name, "marl.byod", "ByodApi::" #Name, Slot, Where}, &ByodApi::Name, SetFault)
#define MARL_BYOD_ROW(Name, Slot, Where) MARL_BYOD_ROW_AS(Name, Slot, Where, client_api::test::AsIs)
// Both proxy operations answer on the logic executor, so kLogic is fixed here, and Recorded is
// left to the template's default.
#define MARL_PROXY_ROW(Name, Slot)                                                                        \
  client_api::test::MethodRow<FakeByodProxy, ByodProxy, &ByodProxy::Name, Fields>(                        \
      {#Name, "byod_proxy" #Name, "marl.byod_proxy", "ByodProxyApi::" #Name, Slot, kLogic}, &ByodProxyApi::Name, \
      SetFault)

// Slots 0-5 are the module base's, 6 GetSignals.
std::vector<TableRow> AllMethods() {
  // The slot numbers are written out and run without gaps, 7 to 46 for Byod. The proxy has no
  // signals slot, so its two operations follow the base's six directly, at 6 and 7. An operation
  // inserted in the middle of the interface shifts the number of each one after it.
  return {
      MARL_BYOD_ROW(InitByod, 7, kLogic),
      MARL_BYOD_ROW(UnInitByod, 8, kLogic),
      MARL_BYOD_ROW(GetByodHostCapability, 9, kLogic),
      MARL_BYOD_ROW(GetByodAvailable, 10, kLogic),
      MARL_BYOD_ROW(StartByod, 11, kCallback),
      MARL_BYOD_ROW(StopByod, 12, kCallback),
      MARL_BYOD_ROW(GetByodType, 13, kLogic),
      MARL_BYOD_ROW_AS(SetByodHandle, 14, kLogic, HostByAddress),
      MARL_BYOD_ROW(GetByodCapability, 15, kLogic),
      MARL_BYOD_ROW(ControlByod, 16, kLogic),
      MARL_BYOD_ROW(GetByodState, 17, kLogic),
      MARL_BYOD_ROW(CreateServer, 18, kLogic),
      MARL_BYOD_ROW(ReleaseServer, 19, kLogic),
      MARL_BYOD_ROW(GetDriverInstalled, 20, kLogic),
      MARL_BYOD_ROW(StartInstallDriver, 21, kLogic),
      MARL_BYOD_ROW(GetInstallState, 22, kLogic),
      MARL_BYOD_ROW(SetShareAudioEnable, 23, kLogic),
      MARL_BYOD_ROW(GetAudioTalkId, 24, kLogic),
      MARL_BYOD_ROW(InitDriver, 25, kCallback),
      MARL_BYOD_ROW(UnInitDriver, 26, kCallback),
      MARL_BYOD_ROW(IsSupportByod, 27, kLogic),
      MARL_BYOD_ROW(SetDebugPlaybackData, 28, kCallback),
      MARL_BYOD_ROW(SetDebugCapData, 29, kCallback),
      MARL_BYOD_ROW(GetAudioDriverInstalled, 30, kLogic),
      MARL_BYOD_ROW(StartInstallAudioDriver, 31, kLogic),
      MARL_BYOD_ROW(SetAudioDevice, 32, kLogic),
      MARL_BYOD_ROW(ConnectByodServer, 33, kLogic),
      MARL_BYOD_ROW(DisconnectByodServer, 34, kLogic),
      MARL_BYOD_ROW(SetHardAudioEnable, 35, kLogic),
      MARL_BYOD_ROW(GetHardAudioEnable, 36, kLogic),
      MARL_BYOD_ROW(HasCameraPermissions, 37, kLogic),
      MARL_BYOD_ROW(GetCameraInstallResult, 38, kLogic),
      MARL_BYOD_ROW(GetByodAvailableState, 39, kLogic),
      MARL_BYOD_ROW(SetHostByodMode, 40, kLogic),
      MARL_BYOD_ROW(SetByodConnectingHandle, 41, kLogic),
      MARL_BYOD_ROW(StartDriver, 42, kCallback),
      MARL_BYOD_ROW(StopDriver, 43, kCallback),
      MARL_BYOD_ROW(Start, 44, kLogic),
      MARL_BYOD_ROW(Stop, 45, kLogic),
      MARL_BYOD_ROW(IsSupportDriver, 46, kLogic),
      MARL_PROXY_ROW(CreateProxy, 6),
      MARL_PROXY_ROW(ReleaseProxy, 7),
  };
}

TEST(ByodApiMethods, EachReachesItsSlotWithCopiesAndAnswersOnItsExecutor) {
  const auto rows = AllMethods();
  // Slots 7 to 46 make 40 rows, and the proxy adds 2. The count stops the test when a row was
  // dropped from the table, which the loop alone would not notice.
  ASSERT_EQ(rows.size(), 40u + 2u);
  for (const auto& row : rows) row.check();
}

// Whether a waiting function gives up at the limit set by SetSyncCallLimit. ReleaseServer and the
// two driver installations are the unbounded ones.
constexpr bool kBounded = true;
constexpr bool kUnbounded = false;

// Pairs the module's member with the free function of the same name in marl::byod; both must keep
// the same spelling for a row to compile.
#define MARL_BYOD_SYNC_ROW_AS(Name, Limited, Recorded) \
  client_api::test::SyncRow<FakeByod, Byod, &Byod::Name, Fields, Recorded>(#Name, "marl.byod", Limited, &marl::byod::Name)
#define MARL_BYOD_SYNC_ROW(Name, Limited) MARL_BYOD_SYNC_ROW_AS(Name, Limited, client_api::test::AsIs)
// Both proxy functions wait under the limit, so the row takes no flag for it.
#define MARL_PROXY_SYNC_ROW(Name)                                                                    \
  client_api::test::SyncRow<FakeByodProxy, ByodProxy, &ByodProxy::Name, Fields>(#Name, "marl.byod_proxy", kBounded, \
                                                                               &marl::byod_proxy::Name)

// Of the 40 operations, eight are forwarded with a callback and CreateServer has no row here,
// which leaves 31; the proxy's two come on top.
std::vector<TableRow> AllWaitingFunctions() {
  return {
      MARL_BYOD_SYNC_ROW(InitByod, kBounded),
      MARL_BYOD_SYNC_ROW(UnInitByod, kBounded),
      MARL_BYOD_SYNC_ROW(GetByodHostCapability, kBounded),
      MARL_BYOD_SYNC_ROW(GetByodAvailable, kBounded),
      MARL_BYOD_SYNC_ROW(GetByodType, kBounded),
      MARL_BYOD_SYNC_ROW_AS(SetByodHandle, kBounded, HostByAddress),
      MARL_BYOD_SYNC_ROW(GetByodCapability, kBounded),
      MARL_BYOD_SYNC_ROW(ControlByod, kBounded),
      MARL_BYOD_SYNC_ROW(GetByodState, kBounded),
      MARL_BYOD_SYNC_ROW(ReleaseServer, kUnbounded),
      MARL_BYOD_SYNC_ROW(GetDriverInstalled, kBounded),
      MARL_BYOD_SYNC_ROW(StartInstallDriver, kUnbounded),
      MARL_BYOD_SYNC_ROW(GetInstallState, kBounded),
      MARL_BYOD_SYNC_ROW(SetShareAudioEnable, kBounded),
      MARL_BYOD_SYNC_ROW(GetAudioTalkId, kBounded),
      MARL_BYOD_SYNC_ROW(IsSupportByod, kBounded),
      MARL_BYOD_SYNC_ROW(GetAudioDriverInstalled, kBounded),
      MARL_BYOD_SYNC_ROW(StartInstallAudioDriver, kUnbounded),
      MARL_BYOD_SYNC_ROW(SetAudioDevice, kBounded),
      MARL_BYOD_SYNC_ROW(ConnectByodServer, kBounded),
      MARL_BYOD_SYNC_ROW(DisconnectByodServer, kBounded),
      MARL_BYOD_SYNC_ROW(SetHardAudioEnable, kBounded),
      MARL_BYOD_SYNC_ROW(GetHardAudioEnable, kBounded),
      MARL_BYOD_SYNC_ROW(HasCameraPermissions, kBounded),
      MARL_BYOD_SYNC_ROW(GetCameraInstallResult, kBounded),
      MARL_BYOD_SYNC_ROW(GetByodAvailableState, kBounded),
      MARL_BYOD_SYNC_ROW(SetHostByodMode, kBounded),
      MARL_BYOD_SYNC_ROW(SetByodConnectingHandle, kBounded),
      MARL_BYOD_SYNC_ROW(Start, kBounded),
      MARL_BYOD_SYNC_ROW(Stop, kBounded),
      MARL_BYOD_SYNC_ROW(IsSupportDriver, kBounded),
      MARL_PROXY_SYNC_ROW(CreateProxy),
      MARL_PROXY_SYNC_ROW(ReleaseProxy),
  };
}

TEST(ByodSyncFunctions, EachHandsTheModulesValueThroughUnderItsMonitor) {
  const auto rows = AllWaitingFunctions();
  ASSERT_EQ(rows.size(), 31u + 2u);
  for (const auto& row : rows) row.check();
}

// The eight forwarding functions.
using client_api::test::ForwardRow;

TEST(ByodSyncFunctions, ForwardersHandTheCallbackOnAndAnswerOnTheCallbackExecutor) {
  // Wraps the row's plain int sink in the callback type the function expects. The sink is captured
  // by value because the answer arrives on another thread, possibly after the lambda that made the
  // call has returned.
  const auto result = [](const std::function<void(int)>& sink) {
    return ResultCallback([sink](int code, const std::string&) { sink(code); });
  };
  // The two debug switches answer with a bool as well; only the code is passed on, so one sink
  // type serves all eight rows.
  const auto value = [](const std::function<void(int)>& sink) {
    return ValueCallback<bool>([sink](int code, const std::string&, bool) { sink(code); });
  };
  // The rows capture the two adapters by reference, so they must not be used after this test's
  // scope ends.
  const std::vector<ForwardRow> rows{
      {"StartByod", [&](const auto& sink) { StartByod("10.0.0.9", result(sink)); }},
      {"StopByod", [&](const auto& sink) { StopByod(result(sink)); }},
      {"InitDriver", [&](const auto& sink) { InitDriver(result(sink)); }},
      {"UnInitDriver", [&](const auto& sink) { UnInitDriver(result(sink)); }},
      {"SetDebugPlaybackData", [&](const auto& sink) { SetDebugPlaybackData(true, value(sink)); }},
      {"SetDebugCapData", [&](const auto& sink) { SetDebugCapData(true, value(sink)); }},
      {"StartDriver", [&](const auto& sink) { StartDriver(result(sink)); }},
      {"StopDriver", [&](const auto& sink) { StopDriver(result(sink)); }},
  };
  client_api::test::ExpectForwarded<FakeByod, Byod>(rows, "marl.byod", "ByodApi", SetFault);
}

// Registers a fake for each test. Tests that need the module absent, or need to hold the
// registration themselves, use plain TEST instead.
class ByodApiTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so work still queued finishes while the fake exists.
  // The logic executor is drained first because its tasks may still post answers to the callback
  // executor; in the other order such an answer could be left over for the next test.
  void TearDown() override {
    // Also covers a test that stops at a failed ASSERT, and UnboundedWaitsOutlastTheBound, which
    // leaves its 30 ms limit in place.
    detail::Hooks().SetSyncCallLimit(std::chrono::nanoseconds(0));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  std::shared_ptr<FakeByod> m_fake = std::make_shared<FakeByod>();
  // Has to stay below m_fake: members are initialised in order of declaration, and this one reads
  // the pointer.
  RegisteredModule<Byod> m_registered{m_fake};
};

// The blocks run in order on one fake, so the later ones count calls from a reading taken at their
// start, not from zero.
TEST_F(ByodApiTest, FrameCases) {
  {
    SCOPED_TRACE("time-out: 902007, the default value, the late answer discarded with its slot");
    detail::Hooks().SetSyncCallLimit(50ms);
    std::promise<void> release;
    // A shared future can be copied, which the script's lambda needs in order to capture it; a
    // plain future can only be moved.
    auto released = release.get_future().share();
    m_fake->SetScript([released](const FakeByod::Call&) -> std::any {
      released.wait();
      return ByodStateOn;
    });
    auto answer = GetByodState();
    EXPECT_EQ(answer.code, base::result::kSyncCallTimeout);
    EXPECT_EQ(answer.message, "Sync call timeout");
    // The script answers ByodStateOn once released, so a value other than ByodStateNone here would
    // show that the late answer had reached the caller.
    EXPECT_EQ(answer.value, ByodStateNone);
    // The script is still blocking the logic executor at this point. Without the release, the wait
    // and the drain below could not complete.
    release.set_value();
    ASSERT_TRUE(m_fake->WaitFinished(1));
    Drain(Fiber::GetLogicExecutor());
    // The following blocks expect the module's own code, which a 50 ms limit could replace with
    // the time-out on a slow machine.
    detail::Hooks().SetSyncCallLimit(std::chrono::nanoseconds(0));
  }
  {
    SCOPED_TRACE("a failing operation: its code and text with a zero-filled record");
    // The failure stays set for more than one call: GetByodCapability and GetHardAudioEnable below
    // both receive it, one with a record to fill and one with a plain bool.
    m_fake->Throw(client_api::test::kTableFailureCode, "function not support");
    auto answer = GetByodCapability();
    EXPECT_EQ(answer.code, client_api::test::kTableFailureCode);
    EXPECT_EQ(answer.message, "function not support");
    EXPECT_TRUE(Same(answer.value, ByodCapability{}));
    auto flag = GetHardAudioEnable();
    EXPECT_EQ(flag.code, client_api::test::kTableFailureCode);
    EXPECT_FALSE(flag.value);
  }
  {
    SCOPED_TRACE("called on a framework executor thread: 900400 at once, the module untouched");
    const auto before = m_fake->Calls().size();
    LogCapture log;
    // Fiber::Sync runs the lambda on the callback executor and brings its result back to the test
    // thread. StartInstallDriver is an unbounded function, so the refusal has to come before the
    // wait begins; no limit would end it afterwards.
    auto answer = Fiber::Sync([] { return StartInstallDriver(); }, Fiber::GetCallbackExecutor(), "test.sync");
    EXPECT_EQ(answer.code, base::result::kBadRequest);
    EXPECT_EQ(answer.message, "Sync call on framework executor thread");
    EXPECT_EQ(m_fake->Calls().size(), before);
    EXPECT_TRUE(log.Contains("StartInstallDriver refused: called on a framework executor thread"));
  }
  {
    SCOPED_TRACE("an empty callback still runs the operation; a text argument is the task's own copy");
    const auto before = m_fake->Calls().size();
    {
      std::string host = "192.168.9.1";
      // The string is overwritten right after the call and then destroyed, so a task that kept a
      // reference would not deliver the original address.
      ByodApi::ControlByod(host, ByodStatusInfo{}, {});
      host.assign("changed");
    }
    ASSERT_TRUE(m_fake->WaitFinished(before + 1));
    const auto call = m_fake->LastCall();
    EXPECT_EQ(call.name, "ControlByod");
    // any_cast needs the exact stored type, a tuple of values and not of references; with another
    // type it throws.
    EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string, ByodStatusInfo>>(call.arguments)), "192.168.9.1");
  }
}

TEST_F(ByodApiTest, UnboundedWaitsOutlastTheBound) {
  // StartInstallDriver waits for the installation, however long it takes;
  // a bounded function with the same delay times out.
  detail::Hooks().SetSyncCallLimit(30ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  m_fake->SetScript([released](const FakeByod::Call& call) -> std::any {
    // Only this operation is held back; the others answer at once.
    if (call.name == "StartInstallDriver") released.wait();
    return {};
  });
  // The call blocks its thread, so it gets one of its own. The async policy is required: a
  // deferred task would not start until get(), and the wait for the first recorded call below
  // would run out.
  auto installing = std::async(std::launch::async, [] { return StartInstallDriver(); });
  // Makes sure that the module has been entered before the waiting time is judged.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return !m_fake->Calls().empty(); }));
  // 100 ms is more than three times the 30 ms limit, so a function that obeyed the limit would
  // have returned within this window.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] { return installing.wait_for(0s) == std::future_status::ready; }, 100ms));
  release.set_value();
  // get() has no time limit, so readiness is checked first to turn a hang into a failure.
  ASSERT_EQ(installing.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(installing.get().code, base::result::kSuccess);
}

// Uses no fixture, because a registered module would make the calls succeed. Each style of call is
// tried: bounded, unbounded, proxy, forwarding and observer registration.
TEST(ByodApiWithoutModule, AnswersModuleNotInitAndConnectsNothing) {
  const auto state = GetByodState();
  EXPECT_EQ(state.code, base::result::kModuleNotInit);
  EXPECT_EQ(state.message, "module not init");
  EXPECT_EQ(ReleaseServer().code, base::result::kModuleNotInit);  // unbounded, answered all the same
  EXPECT_EQ(byod_proxy::CreateProxy(1, 2).code, base::result::kModuleNotInit);
  std::promise<int> started;
  StartByod("10.1.1.1", [&started](int code, const std::string&) { started.set_value(code); });
  auto future = started.get_future();
  // StartByod returns before its answer is known, so the code is collected through the promise,
  // with 5 s as the longest wait.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), base::result::kModuleNotInit);
  LogCapture log;
  // Overrides nothing, which compiles only while each callback of ByodObserver has a default body.
  struct Quiet : ByodObserver {};
  auto observer = std::make_shared<Quiet>();
  AddObserver(std::weak_ptr<ByodObserver>(observer));
  EXPECT_TRUE((log.Count({"[marl.byod]", "ByodApi::AddObserver"}) > 0));
  RemoveObserver(std::weak_ptr<ByodObserver>(observer));
}

TEST(ByodStopping, ADroppedTaskEndsTheUnboundedWait) {
  auto fake = std::make_shared<FakeByod>();
  RegisteredModule<Byod> registered(fake);
  // Both functions are unbounded, so no time-out can end them and hide a wait that the dropped
  // task failed to release.
  client_api::test::ExpectStoppingEndsWaits(
      *fake, [] { return ReleaseServer(); }, [] { return StartInstallAudioDriver(); });
}

using Recorder = client_api::test::EventRecorder;

// AddObserver sees the ByodObserver side and the helpers read the Recorder side of the same
// object. Each override records its own name as text, spelled like the member that the event rows
// turn into a string; a renamed callback has to change in both places.
struct ByodRecorder : ByodObserver, Recorder {
  void onByodAvailable(bool a) override { Record("onByodAvailable", a); }
  void onByodHostCapability(const std::vector<ByodHostCapability>& a) override { Record("onByodHostCapability", a); }
  void onByodState(ByodState a) override { Record("onByodState", a); }
  void onByodCapability(const ByodCapability& a) override { Record("onByodCapability", a); }
  void onByodStatusInfoChanged(const ByodStatusInfo& a) override { Record("onByodStatusInfoChanged", a); }
  void onDriverInstallState(DriverInstallState a, bool b) override { Record("onDriverInstallState", a, b); }
  void onAudioTalkIdChanged(int a) override { Record("onAudioTalkIdChanged", a); }
  void onByodStateEx(ByodState a, ByodErrorState b) override { Record("onByodStateEx", a, b); }
  void onAudioDriverInstallState(DriverInstallState a, bool b) override { Record("onAudioDriverInstallState", a, b); }
  void onByodConnectState(ConnectServerState a, int b) override { Record("onByodConnectState", a, b); }
  void onByodAvailableState(ByodAvailableState a) override { Record("onByodAvailableState", a); }
  void onDriverNeedReboot() override { Record("onDriverNeedReboot"); }
};

TEST_F(ByodApiTest, ObserverMemberKReachesEventKOnTheCallbackExecutor) {
  auto& s = m_fake->signals;
// Ties index k to a signal and an observer method of the same name. The name is also the event
// text that the log check below looks for.
#define MARL_BYOD_EVENT(k, member) \
  client_api::test::MakeEventRow<Fields>(#member, k, s, &ByodSignals::member, &ByodObserver::member)
  const std::vector<client_api::test::EventRow> rows{
      MARL_BYOD_EVENT(0, onByodAvailable),         MARL_BYOD_EVENT(1, onByodHostCapability),
      MARL_BYOD_EVENT(2, onByodState),             MARL_BYOD_EVENT(3, onByodCapability),
      MARL_BYOD_EVENT(4, onByodStatusInfoChanged), MARL_BYOD_EVENT(5, onDriverInstallState),
      MARL_BYOD_EVENT(6, onAudioTalkIdChanged),    MARL_BYOD_EVENT(7, onByodStateEx),
      MARL_BYOD_EVENT(8, onAudioDriverInstallState), MARL_BYOD_EVENT(9, onByodConnectState),
      MARL_BYOD_EVENT(10, onByodAvailableState),   MARL_BYOD_EVENT(11, onDriverNeedReboot),
  };
#undef MARL_BYOD_EVENT
  // The executor's thread is identified beforehand, so that each delivery can be compared with it.
  const auto callback = ThreadOf(Fiber::GetCallbackExecutor());
  auto observer = std::make_shared<ByodRecorder>();
  // The line logged after each delivery is awaited below and needs the debug level. The level is
  // shared by the whole process, hence the return to kInfo further down.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  AddObserver(std::weak_ptr<ByodObserver>(observer));
  EXPECT_TRUE((log.Count({"[marl.byod]", "addObserver, observer=[0x"}) > 0));
  client_api::test::ExpectEventsDelivered(rows, *observer, callback);
  for (const auto& row : rows) {
    EXPECT_TRUE(log.WaitFor("Observer finish async call:[ByodObserver." + row.event + "]")) << row.event;
  }
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  RemoveObserver(std::weak_ptr<ByodObserver>(observer));
  // Two signals after the removal, one with an argument and one without; neither may add to the
  // twelve records.
  m_fake->signals.onByodState(ByodStateOn);
  m_fake->signals.onDriverNeedReboot();
  // Delivery is asynchronous, so without the drain the count could be read before a wrongly
  // delivered event had arrived, and the test would pass by timing.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Records().size(), rows.size());
}

TEST_F(ByodApiTest, DoubleAddTwoObserversAndADeadObserver) {
  auto first = std::make_shared<ByodRecorder>();
  auto second = std::make_shared<ByodRecorder>();
  AddObserver(std::weak_ptr<ByodObserver>(first));
  AddObserver(std::weak_ptr<ByodObserver>(first));
  AddObserver(std::weak_ptr<ByodObserver>(second));
  m_fake->signals.onAudioTalkIdChanged(3);
  // Registrations are not merged: the first observer was added twice and gets the 3 twice, the
  // second gets it once.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return first->Records().size() == 2 && second->Records().size() == 1; }));
  RemoveObserver(std::weak_ptr<ByodObserver>(first));  // clears both sets
  m_fake->signals.onAudioTalkIdChanged(4);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return second->Records().size() == 2; }));
  // The second observer having its 4 does not show that nothing is queued for the first. The drain
  // lets a stray delivery arrive, and the first must then still hold its two records.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(first->Records().size(), 2u);

  {
    SCOPED_TRACE("an empty or expired observer connects nothing");
    LogCapture log;
    AddObserver(std::weak_ptr<ByodObserver>());
    EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
  }
  {
    SCOPED_TRACE("destroyed without removal: its connections stay and skip it");
    // Taken before the reset, because a weak pointer can't be made from the empty pointer left
    // afterwards and still refer to the old object.
    std::weak_ptr<ByodObserver> gone(second);
    second.reset();
    base::log::LogManager::SetLevel(base::log::Level::kDebug);
    LogCapture log;
    m_fake->signals.onByodConnectState(ConnectServerConnected, 7);
    EXPECT_TRUE(log.WaitFor("Async observer nullptr:[ByodObserver.onByodConnectState]"));
    base::log::LogManager::SetLevel(base::log::Level::kInfo);
    // The expired pointer locks to null, so the removal logs 0x0, as an empty observer does.
    RemoveObserver(gone);
    EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
  }
}

// A room host's capability as the sessions read it.
TEST(ByodRecords, HostCapabilityReaderRows) {
  // warnings is the exact number of conversion warnings expected, and warnedKey the key they name,
  // or null when there are none.
  struct Row {
    const char* json;
    ByodHostCapability expected;
    int warnings;
    const char* warnedKey;
  };
  ByodHostCapability full;
  full.ip = "10.2.0.5";
  full.enable = true;
  // The second entry has no fps in its JSON, so 0 is the value a missing number leaves.
  full.video.resolution = {{1920, 1080, 30}, {1280, 720, 0}};
  full.video.codec = {"H264"};
  full.video.transports = {"trpt"};
  full.audio.port = 5004;
  full.audio.codec = {"opus", "pcma"};
  ByodHostCapability ipOnly;
  ipOnly.ip = "10.2.0.5";
  ByodHostCapability twoEmpty;
  // The numbers in "resolution":[1,2] are not objects, yet each still produces an entry with
  // default values, so the list keeps its length of two.
  twoEmpty.video.resolution = {{}, {}};
  // The rows separate silent defaults from warned ones. A missing key, a null, or a wrong type in
  // place of the video, audio or outer object gives defaults without a warning. A wrongly typed
  // enable, codec or resolution warns once and keeps its default; one bad element costs the whole
  // codec list, so ["H264",5] reads as empty.
  const std::vector<Row> rows{
      {R"({"ip":"10.2.0.5","enable":true,"video":{"resolution":[{"width":1920,"height":1080,"fps":30},)"
       R"({"width":1280,"height":720}],"codec":["H264"],"transports":["trpt"]},"audio":{"port":5004,"codec":["opus","pcma"]}})",
       full, 0, nullptr},
      {R"({"ip":"10.2.0.5"})", ipOnly, 0, nullptr},
      {R"({"enable":"true"})", {}, 1, "enable"},
      {R"({"video":null,"audio":null})", {}, 0, nullptr},
      {R"({"video":5,"audio":"x"})", {}, 0, nullptr},
      {R"({"video":{"resolution":[1,2]}})", twoEmpty, 0, nullptr},
      {R"({"video":{"codec":["H264",5]}})", {}, 1, "codec"},
      {R"({"video":{"resolution":7}})", {}, 1, "resolution"},
      {R"([1,2])", {}, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    LogCapture log;
    const auto read = ReadByodHostCapability(nlohmann::json::parse(row.json));
    EXPECT_TRUE(Same(read, row.expected));
    EXPECT_EQ(log.Count({"[warning] [marl.base.json]", "GetJsonValue raise exception: what:["}), row.warnings);
    if (row.warnedKey) {
      EXPECT_EQ(log.Count(std::string("key:[") + row.warnedKey + "]"), 1);
    }
  }
}

TEST(ByodRecords, DefaultsAndDriverReportRules) {
  // The right-hand sides spell out each value in declaration order, so both a changed default and
  // a reordered member can show up here.
  EXPECT_TRUE(Same(ByodCapability{}, ByodCapability{"", false, false, false, false, "", "", "", ByodStatusInfo{}}));
  EXPECT_TRUE(Same(ByodParam{}, ByodParam{false, 0, 0, 0, 0}));
  EXPECT_TRUE(Same(NetInfo{}, NetInfo{false, 0, "", 0, false, 0}));
  // Zero and negative streams count as the first, and 1 and above as the second.
  const std::vector<std::pair<int, AudioDriverType>> streams{
      {-3, AudioStreamFirst}, {0, AudioStreamFirst}, {1, AudioStreamSecond}, {5, AudioStreamSecond}};
  for (const auto& [stream, type] : streams) EXPECT_EQ(AudioDriverTypeFromStream(stream), type) << stream;
  // Only positive values count as open; -1 is closed although it is not zero.
  EXPECT_FALSE(AudioStreamOpenFromValue(0));
  EXPECT_FALSE(AudioStreamOpenFromValue(-1));
  EXPECT_TRUE(AudioStreamOpenFromValue(1));
  EXPECT_TRUE(AudioStreamOpenFromValue(9));
  // Events 2, 3, 4 and 6 give the event minus 2, so 6 becomes 4, while 7 and -1 fall back to 0.
  const std::vector<std::pair<int, int>> events{{2, 0}, {3, 1}, {4, 2}, {6, 4}, {7, 0}, {-1, 0}};
  for (const auto& [event, state] : events) EXPECT_EQ(TelStateFromEvent(event), state) << event;
}

// The exported surface of marl::byod and marl::byod_proxy, as the checked-in
// list names it; the test hooks stay hidden.
TEST(ByodApiExports, TheLibraryExportsExactlyTheListedFunctions) {
  // ByodApi: 40 operations and the observer pair; ByodProxyApi: 2; the
  // registration; the functions: 43.
  std::ifstream listed(MARLBYOD_EXPORTED_API);
  // Counts line ends, so the list needs one function per line and a newline after the last, 88 in
  // all. The 43 functions are 31 waiting and 8 forwarding ones, the proxy's 2, and AddObserver and
  // RemoveObserver. A list that can't be opened counts as 0 and fails here.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(listed), {}, '\n'), 42 + 2 + 1 + 43);
  client_api::test::ExpectExportsListed(MARLBYOD_LIBRARY, MARLBYOD_EXPORTED_API,
                                        {"marl::byod::", "marl::byod_proxy::"});
}

}  // namespace
}  // namespace marl::byod::test
