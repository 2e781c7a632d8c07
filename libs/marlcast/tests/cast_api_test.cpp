// The client APIs of the cast library (cast, cast proxy, touch control,
// virtual display), their synchronous functions and observer registrations
// against recording modules filed with the module manager.

#include <stdlib.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast/api/api_frame.h"
#include "marl/cast/cast_api.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/cast_proxy/cast_proxy_api.h"
#include "marl/entry2/entry2.h"
#include "marl/touch_control/touch_control_api.h"
#include "marl/virtual_display/virtual_display_api.h"

namespace marl::cast::test {
namespace {

using client_api::test::ApiShape;
using client_api::test::MakeArguments;
using client_api::test::ThreadOf;

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::Front;
using client_api::test::Generated;
using client_api::test::GeneratedTuple;
using client_api::test::RecreateFramework;
using client_api::test::RegisteredModule;
using cast_proxy::CastProxy;
using cast_proxy::CastProxyApi;
using cast_proxy::test::FakeCastProxy;
using touch_control::TouchControl;
using touch_control::TouchControlApi;
using touch_control::test::FakeTouchControl;
using virtual_display::VirtualDisplay;
using virtual_display::VirtualDisplayApi;
using virtual_display::test::FakeVirtualDisplay;

using client_api::test::kTableFailureCode;
// Shares the table helpers' failure code, so the hand-written failure case in FrameCases and the
// rows expect the same number.
constexpr int kFailureCode = kTableFailureCode;

// The records compared field by field (they have no operator==).
struct Fields {
  // Each overload returns a tuple of references into its argument, so the tuple must not outlive
  // the record. A field missing from a tie goes unnoticed by a comparison made through it, so a
  // field added to a record has to be added to its overload as well.
  auto operator()(const ConnectionParams& r) const { return std::tie(r.eNetType, r.iPort, r.strIp, r.bUsbKeyAuth); }
  auto operator()(const VideoCastInfo& r) const {
    return std::tie(r.width, r.height, r.framesPerSecond, r.colorSpace);
  }
  auto operator()(const AudioCapability& r) const { return std::tie(r.ar, r.ac, r.ab); }
  auto operator()(const AudioInfo& r) const {
    return std::tie(r.support, r.netFieldType, r.ip, r.port, r.mac, r.id, r.name, r.reserved, r.codecs, r.caps);
  }
  auto operator()(const CastStateInfo& r) const { return std::tie(r.valid, r.state, r.castId); }
  // std::tie of a single member still yields a tuple, so this record goes through the same
  // comparison as the longer ones.
  auto operator()(const HostDevBaseInfo& r) const { return std::tie(r.strName); }
  auto operator()(const HostDevConfigInfo& r) const {
    return std::tie(r.strDevName, r.strWanIp, r.strQdsIp, r.strApSsid, r.strReserved, r.bApHiddenState,
                    r.bSupportPCUCP, r.bSupportTls, r.bPcRouteType, r.bSimplifiedChinese, r.bReserved);
  }
  auto operator()(const touch_control::ScreenRect& r) const { return std::tie(r.left, r.top, r.right, r.bottom); }
  auto operator()(const touch_control::RemoteInputCodecInfo& r) const { return std::tie(r.codeWidth, r.codeHeight); }
  auto operator()(const touch_control::RemoteInputInfo& r) const {
    return std::tie(r.socketType, r.eProtocolVer, r.remoteIp, r.port, r.codeWidth, r.codeHeight, r.localIp,
                    r.localPort, r.enableTls, r.bHardcodedCastType, r.key, r.eTransformMode);
  }
  // The second element is info as a whole and not its members, so comparing it is left to the code
  // that receives the tuple.
  auto operator()(const touch_control::RemoteInputInfoResult& r) const { return std::tie(r.result, r.info); }
};

// Binds the shared comparison to this file's Fields, so a test can compare two records, for
// example CastStateInfo, without naming the field lists.
template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}




// One asynchronous method: the slot it reaches, its monitor and job name, its
// answer on the logic executor, its failure and the text of its frame's
// error report.
void SetFrameFault(bool on) { detail::SetMethodFrameFault(on); }

// One method name fills several places: the interface member as a template argument, the client
// function as a run-time pointer, and the texts, where adjacent literals join. For StartCast in
// the cast group the strings are "StartCast", "castStartCast" and "CastApi::StartCast". The name
// must therefore be spelled alike in the interface and in the API class, or the row does not
// compile.
#define MARL_API_ROW(Fake, Interface, Api, prefix, tag, Name, Slot)                                   \
  client_api::test::MethodRow<Fake, Interface, &Interface::Name, Fields>(                             \
      {#Name, prefix #Name, tag, #Api "::" #Name, Slot, false}, &Api::Name, SetFrameFault)
#define MARL_CAST_ROW(Name, Slot) MARL_API_ROW(FakeCast, Cast, CastApi, "cast", "marl.cast", Name, Slot)
#define MARL_PROXY_ROW(Name, Slot) \
  MARL_API_ROW(FakeCastProxy, CastProxy, CastProxyApi, "cast_proxy", "marl.cast_proxy", Name, Slot)
#define MARL_TOUCH_ROW(Name, Slot) \
  MARL_API_ROW(FakeTouchControl, TouchControl, TouchControlApi, "touch_control", "marl.touch_control", Name, Slot)
#define MARL_VD_ROW(Name, Slot)                                                                             \
  MARL_API_ROW(FakeVirtualDisplay, VirtualDisplay, VirtualDisplayApi, "virtual_display", "marl.virtual_display", \
               Name, Slot)

// The slots are written by hand and not derived from the row's position, so a row may move but its
// number has to stay with its method. Within a group they run without a gap: cast 7 to 27, proxy 6
// and 7, touch 7 to 13, display 7 to 19. The proxy group starts one lower than the others.
std::vector<client_api::test::TableRow> AllMethods() {
  return {
      MARL_CAST_ROW(GetConnectionState, 7),
      MARL_CAST_ROW(CreateConnection, 8),
      MARL_CAST_ROW(DestroyConnection, 9),
      MARL_CAST_ROW(SetDpxDeviceComHandle, 10),
      MARL_CAST_ROW(SetDpxDpSupportState, 11),
      MARL_CAST_ROW(SetHostTlsSupportState, 12),
      MARL_CAST_ROW(SetCastVideoInfo, 13),
      MARL_CAST_ROW(StartCast, 14),
      MARL_CAST_ROW(StopCast, 15),
      MARL_CAST_ROW(IsCastWorking, 16),
      MARL_CAST_ROW(SetEnableCastVoice, 17),
      MARL_CAST_ROW(GetEnableCastVoice, 18),
      MARL_CAST_ROW(GetCastStateInfo, 19),
      MARL_CAST_ROW(SetDpxAudioDeviceInfo, 20),
      MARL_CAST_ROW(GetHostBaseInfo, 21),
      MARL_CAST_ROW(SetAudioTalkId, 22),
      MARL_CAST_ROW(StopCast2, 23),
      MARL_CAST_ROW(SetUcpClient, 24),
      MARL_CAST_ROW(SetHostConfigInfo, 25),
      MARL_CAST_ROW(Start, 26),
      MARL_CAST_ROW(Stop, 27),
      MARL_PROXY_ROW(CreateProxy, 6),
      MARL_PROXY_ROW(ReleaseProxy, 7),
      MARL_TOUCH_ROW(CreateTouchControlTask, 7),
      MARL_TOUCH_ROW(DestroyTouchControlTask, 8),
      MARL_TOUCH_ROW(UpdateTouchControlCodecInfo, 9),
      MARL_TOUCH_ROW(GetTouchControlTaskInfo, 10),
      MARL_TOUCH_ROW(SetDpxMonitorInfo, 11),
      MARL_TOUCH_ROW(UpdateTouchControlTalkId, 12),
      MARL_TOUCH_ROW(SetCaptureTargetInfo, 13),
      MARL_VD_ROW(StartTask, 7),
      MARL_VD_ROW(StopTask, 8),
      MARL_VD_ROW(GetVirtualDisplayEnable, 9),
      MARL_VD_ROW(SetVirtualDisplayEnable, 10),
      MARL_VD_ROW(GetVirtualDisplayDriverInstalled, 11),
      MARL_VD_ROW(SetVirtualDisplayDriverInstall, 12),
      MARL_VD_ROW(GetVirtualDisplayMonitorHandle, 13),
      MARL_VD_ROW(GetVirtualDisplayHardwareCursorSupport, 14),
      MARL_VD_ROW(GetVirtualDisplayDriverNeedUpdate, 15),
      MARL_VD_ROW(VirtualDisplayPlugOut, 16),
      MARL_VD_ROW(IsSupportVirtualDisplay, 17),
      MARL_VD_ROW(GetDisplayLayoutMode, 18),
      MARL_VD_ROW(SetDisplayLayoutMode, 19),
  };
}

TEST(CastApiMethods, EachReachesItsSlotWithCopiesAndAnswersOnTheLogicExecutor) {
  const auto rows = AllMethods();
  // The terms are the four groups in the order of the list, 43 rows together. ASSERT ends the test
  // before a row is run, so a method added or dropped without its term shows up as a count and not
  // as a passing shorter table.
  ASSERT_EQ(rows.size(), 21u + 2u + 7u + 13u);
  for (const auto& row : rows) row.check();
}

// One synchronous function: its monitor (name, tag, threshold: 10 ms bounded,
// 50 ms unbounded) and the module's value handed through.
struct SyncRow {
  client_api::test::TableRow row;
  // True for a wait with a time limit. The table row receives the same flag, but the test needs it
  // in the open to count the unbounded functions.
  bool limited;
};

// The outer SyncRow is the struct above, while the qualified one is the helper that builds the
// table row. The flag goes to both from one macro argument, so the monitor threshold the row
// checks and the flag the test counts cannot disagree. ns is a namespace here, so &ns::Name is the
// address of a free function and not of a class member.
#define MARL_SYNC_ROW(Fake, Interface, ns, tag, limited, Name) \
  SyncRow{client_api::test::SyncRow<Fake, Interface, &Interface::Name, Fields>(#Name, tag, limited, &ns::Name), limited}
#define MARL_CAST_SYNC_ROW(Name) MARL_SYNC_ROW(FakeCast, Cast, marl::cast, "marl.cast", true, Name)
// The one group that passes false: a proxy call waits for its answer without a limit.
// CastProxyStopping below covers how such a wait ends when no answer can come.
#define MARL_PROXY_SYNC_ROW(Name) \
  MARL_SYNC_ROW(FakeCastProxy, CastProxy, marl::cast_proxy, "marl.cast_proxy", false, Name)
#define MARL_TOUCH_SYNC_ROW(Name) \
  MARL_SYNC_ROW(FakeTouchControl, TouchControl, marl::touch_control, "marl.touch_control", true, Name)
#define MARL_VD_SYNC_ROW(Name) \
  MARL_SYNC_ROW(FakeVirtualDisplay, VirtualDisplay, marl::virtual_display, "marl.virtual_display", true, Name)

// The cast, proxy and display groups carry the same names as in AllMethods. The touch group has
// three rows here against seven there, which is why the two tests expect different sums.
std::vector<SyncRow> AllFunctions() {
  return {
      MARL_CAST_SYNC_ROW(GetConnectionState),
      MARL_CAST_SYNC_ROW(CreateConnection),
      MARL_CAST_SYNC_ROW(DestroyConnection),
      MARL_CAST_SYNC_ROW(SetDpxDeviceComHandle),
      MARL_CAST_SYNC_ROW(SetDpxDpSupportState),
      MARL_CAST_SYNC_ROW(SetHostTlsSupportState),
      MARL_CAST_SYNC_ROW(SetCastVideoInfo),
      MARL_CAST_SYNC_ROW(StartCast),
      MARL_CAST_SYNC_ROW(StopCast),
      MARL_CAST_SYNC_ROW(IsCastWorking),
      MARL_CAST_SYNC_ROW(SetEnableCastVoice),
      MARL_CAST_SYNC_ROW(GetEnableCastVoice),
      MARL_CAST_SYNC_ROW(GetCastStateInfo),
      MARL_CAST_SYNC_ROW(SetDpxAudioDeviceInfo),
      MARL_CAST_SYNC_ROW(GetHostBaseInfo),
      MARL_CAST_SYNC_ROW(SetAudioTalkId),
      MARL_CAST_SYNC_ROW(StopCast2),
      MARL_CAST_SYNC_ROW(SetUcpClient),
      MARL_CAST_SYNC_ROW(SetHostConfigInfo),
      MARL_CAST_SYNC_ROW(Start),
      MARL_CAST_SYNC_ROW(Stop),
      MARL_PROXY_SYNC_ROW(CreateProxy),
      MARL_PROXY_SYNC_ROW(ReleaseProxy),
      MARL_TOUCH_SYNC_ROW(SetDpxMonitorInfo),
      MARL_TOUCH_SYNC_ROW(UpdateTouchControlTalkId),
      MARL_TOUCH_SYNC_ROW(SetCaptureTargetInfo),
      MARL_VD_SYNC_ROW(StartTask),
      MARL_VD_SYNC_ROW(StopTask),
      MARL_VD_SYNC_ROW(GetVirtualDisplayEnable),
      MARL_VD_SYNC_ROW(SetVirtualDisplayEnable),
      MARL_VD_SYNC_ROW(GetVirtualDisplayDriverInstalled),
      MARL_VD_SYNC_ROW(SetVirtualDisplayDriverInstall),
      MARL_VD_SYNC_ROW(GetVirtualDisplayMonitorHandle),
      MARL_VD_SYNC_ROW(GetVirtualDisplayHardwareCursorSupport),
      MARL_VD_SYNC_ROW(GetVirtualDisplayDriverNeedUpdate),
      MARL_VD_SYNC_ROW(VirtualDisplayPlugOut),
      MARL_VD_SYNC_ROW(IsSupportVirtualDisplay),
      MARL_VD_SYNC_ROW(GetDisplayLayoutMode),
      MARL_VD_SYNC_ROW(SetDisplayLayoutMode),
  };
}

TEST(CastSyncFunctions, EachHandsTheModulesValueThroughUnderItsMonitor) {
  const auto rows = AllFunctions();
  // 39 rows: the total of the asynchronous table less the four touch methods that have no row
  // here.
  ASSERT_EQ(rows.size(), 21u + 2u + 3u + 13u);
  // The two are CreateProxy and ReleaseProxy. EXPECT is enough, since a wrong flag does not keep
  // the rows from being run, and their own checks then say which one is off.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const SyncRow& row) { return !row.limited; }), 2);
  for (const auto& row : rows) row.row.check();
}

// Gives each test a fresh recording cast module, filed before the test body runs, so the client
// functions have a module to reach. Tests that need the module to be absent use plain TEST
// instead.
class CastApiTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so jobs still queued finish while the fake and its
  // registration exist. The logic executor is drained first because a job there can still post to
  // the callback executor; in the other order that late job would be missed. The limit is put back
  // here too, since a failed ASSERT can leave a test early with 50 ms still set for the tests that
  // follow.
  void TearDown() override {
    detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  std::shared_ptr<FakeCast> m_fake = std::make_shared<FakeCast>();
  // Built from m_fake, so it has to be declared after it. Members are destroyed in reverse order,
  // which ends the registration before the fixture gives up its own hold on the fake.
  RegisteredModule<Cast> m_registered{m_fake};
};

// The blocks share one fake, and its call record grows from block to block. The later ones
// therefore compare with a count taken just before the call and not with a fixed number.
TEST_F(CastApiTest, FrameCases) {
  {
    SCOPED_TRACE("time-out: 902007, a value-initialised value, the late answer discarded");
    // Has to be set before the call. The short limit makes the time-out come after 50 ms, so the
    // test need not sit through the ordinary one.
    detail::SetSyncCallLimit(50ms);
    std::promise<void> release;
    // Shared because the script is a stored callable that may be copied, and a plain future can
    // only be moved. The lambda keeps its own copy, so it does not depend on this local variable.
    auto released = release.get_future().share();
    m_fake->SetScript([released](const FakeCast::Call&) -> std::any {
      released.wait();
      return true;
    });
    auto answer = IsCastWorking(4);
    EXPECT_EQ(answer.code, base::result::kSyncCallTimeout);
    EXPECT_EQ(answer.message, "Sync call timeout");
    // The operation is going to answer true, so false shows that the value comes from the time-out
    // and not from the module.
    EXPECT_FALSE(answer.value);
    // Only now may the operation end, after the caller already has its answer. Waiting for the
    // finish and then draining lets the late true come and go before the next block uses the same
    // fake; otherwise it could arrive in the middle of that block.
    release.set_value();
    ASSERT_TRUE(m_fake->WaitFinished(1));
    Drain(Fiber::GetLogicExecutor());
    detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
  }
  {
    SCOPED_TRACE("a failing operation: its code and text, a value-initialised record");
    m_fake->Throw(kFailureCode, "function not support");
    auto answer = GetCastStateInfo();
    EXPECT_EQ(answer.code, kFailureCode);
    EXPECT_EQ(answer.message, "function not support");
    // A failed call still hands back a readable record. It equals a default one: not valid, Idle,
    // cast id 0, as CastRecords checks below.
    EXPECT_TRUE(Same(answer.value, CastStateInfo{}));
  }
  {
    SCOPED_TRACE("called on a framework executor thread: 900400 at once");
    const auto before = m_fake->Calls().size();
    LogCapture log;
    // Fiber::Sync runs the lambda on the callback executor, so StartCast finds itself on a
    // framework thread. A blocking wait there could hold up the very work it waits for, so the
    // call is refused at once, and the unchanged call count shows that the module was not asked.
    // The log capture has to exist before the call to catch the refusal.
    auto answer = Fiber::Sync([] { return StartCast(); }, Fiber::GetCallbackExecutor(), "test.sync");
    EXPECT_EQ(answer.code, base::result::kBadRequest);
    EXPECT_EQ(answer.message, "Sync call on framework executor thread");
    EXPECT_EQ(m_fake->Calls().size(), before);
    EXPECT_TRUE(log.Contains("StartCast refused: called on a framework executor thread"));
  }
  {
    SCOPED_TRACE("an empty callback still runs the operation");
    m_fake->Answer(7);
    const auto before = m_fake->Calls().size();
    CastApi::StartCast({});
    // The asynchronous form returns before the operation has run and there is no callback to wait
    // on, so the fake's count of finished calls is the signal. Reading LastCall without this wait
    // could still find the call of an earlier block.
    ASSERT_TRUE(m_fake->WaitFinished(before + 1));
    EXPECT_EQ(m_fake->LastCall().name, "StartCast");
  }
}

TEST(CastApiWithoutModule, AnswersModuleNotInitAndConnectsNothing) {
  auto answer = StartCast();
  EXPECT_EQ(answer.code, base::result::kModuleNotInit);
  EXPECT_EQ(answer.message, "module not init");
  EXPECT_EQ(answer.value, 0);
  // With no limit on the wait, an absent module that went unanswered would make this line hang and
  // not fail.
  auto proxy = cast_proxy::CreateProxy(1, 2);  // unbounded, answered all the same
  EXPECT_EQ(proxy.code, base::result::kModuleNotInit);
  LogCapture log;
  // Overrides nothing, which compiles only while the observer interface has no pure virtual
  // member. An observer may thus implement just the events it wants.
  struct Quiet : CastEventObserver {};
  auto observer = std::make_shared<Quiet>();
  AddCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
  EXPECT_TRUE(log.Contains("CastApi::AddCastEventObserver"));
  // Nothing is expected of this call except that it returns, though no module is filed and no
  // connection was made.
  RemoveCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
}

TEST(CastProxyStopping, ADroppedTaskEndsTheUnboundedWait) {
  auto fake = std::make_shared<FakeCastProxy>();
  RegisteredModule<CastProxy> registered(fake);
  // The first call holds the logic thread until the executors are stopped;
  // the second is queued behind it and dropped.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake->SetScript([released](const FakeCastProxy::Call&) -> std::any {
    // Bounded, so that a test which fails before the release does not hold the logic thread for
    // good.
    released.wait_for(5s);
    return 5;
  });
  // CreateProxy blocks its caller until it has an answer, so it needs a thread of its own; this
  // one has to go on and stop the framework.
  auto running = std::async(std::launch::async, [] { return cast_proxy::CreateProxy(1, 2); });
  // The first call must be inside the module before the second is issued. Otherwise the two could
  // reach the logic executor in the other order, and ReleaseProxy would be the one that runs.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return !fake->Calls().empty(); }));
  // The queue length is read through the concrete pool class, so the test depends on the logic
  // executor being one.
  auto pool = std::dynamic_pointer_cast<base::threading::ThreadPoolExecutor>(Fiber::GetLogicExecutor());
  ASSERT_NE(pool, nullptr);
  // Taken while CreateProxy is already running and no longer queued. The growth waited for below
  // therefore stands for ReleaseProxy lying behind it when the framework is stopped.
  const size_t queuedBefore = pool->QueuedJobs();
  auto queued = std::async(std::launch::async, [] { return cast_proxy::ReleaseProxy(5); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return pool->QueuedJobs() > queuedBefore; }));
  // The release comes from a further thread because this one is busy in Destroy, which may wait
  // for the running job. It comes only after the executor reports that it has stopped, so the
  // first call is still under way at that moment. The lambda holds its own pointer to the
  // executor, since Destroy runs meanwhile. The result of the wait is not looked at, so the
  // promise is set in either case.
  std::thread releaser([release, logic = Fiber::GetLogicExecutor()] {
    beamora::testing::WaitUntil([&] { return logic->Stopped(); });
    release->set_value();
  });
  entry2::Entry2::Destroy();
  releaser.join();
  // Bounded waits come before get, so an unbounded call that never ends is reported here as a
  // failed check.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  // The module did return 5, but only after the executor had stopped, so the caller gets the
  // unfinished code and not the value.
  EXPECT_EQ(running.get().code, base::result::kUnfinishedTask);
  // Stored because get may be called only once on a future, and both the code and the message are
  // checked.
  const auto dropped = queued.get();
  EXPECT_EQ(dropped.code, base::result::kUnfinishedTask);
  EXPECT_EQ(dropped.message, "unfinished task handle!");
  // The one call is CreateProxy: the dropped ReleaseProxy never reached the module.
  EXPECT_EQ(fake->Calls().size(), 1u);

  RecreateFramework();  // for the tests that follow in this process
}

// Observers: member k of a signal block reaches observer slot k with its
// arguments, on the callback executor.
using Recorder = client_api::test::EventRecorder;

// Takes both bases, so one object can be registered as an observer and asked for its records. Each
// override records under its own name, the same text that the event rows make from the member
// name, so a new event needs the same spelling in both places.
struct CastRecorder : CastEventObserver, Recorder {
  void onCastStateChanged(CastState a) override { Record("onCastStateChanged", a); }
  void onConnectionStateChanged(ConnectionState a) override { Record("onConnectionStateChanged", a); }
  void onCastActionRequest(bool a) override { Record("onCastActionRequest", a); }
  void onCastStartVideoCapture(int a) override { Record("onCastStartVideoCapture", a); }
  void onCastRestartVideoCapture(int a) override { Record("onCastRestartVideoCapture", a); }
  void onCastAudioShareStateChanged(bool a) override { Record("onCastAudioShareStateChanged", a); }
  void onCastReject(int a) override { Record("onCastReject", a); }
  void onCastStopVideoCapture(int a) override { Record("onCastStopVideoCapture", a); }
  void onCastRequest() override { Record("onCastRequest"); }
  void onHostInfoChanged() override { Record("onHostInfoChanged"); }
  void onConnectionStateChanged2(ConnectionState a, ProtocolType b, bool c) override {
    Record("onConnectionStateChanged2", a, b, c);
  }
};

struct DisplayRecorder : virtual_display::VirtualDisplayEventObserver, Recorder {
  void onDriverInstallState(virtual_display::DriverInstallState a, bool b) override {
    Record("onDriverInstallState", a, b);
  }
  void onDriverNeedReboot() override { Record("onDriverNeedReboot"); }
};

using client_api::test::EventRow;
using client_api::test::MakeEventRow;

// Adds a display module to the cast module of the base fixture, so one test can watch both
// observer interfaces at work side by side.
class CastObserverTest : public CastApiTest {
 protected:
  std::shared_ptr<FakeVirtualDisplay> m_display = std::make_shared<FakeVirtualDisplay>();
  RegisteredModule<VirtualDisplay> m_displayRegistered{m_display};
};

TEST_F(CastObserverTest, EachMemberReachesItsSlotOnTheCallbackExecutor) {
  auto& s = m_fake->signals;
// Member k has the same name in the signal block and in the observer, so one word gives the text
// and both member pointers. MARL_CAST_EVENT(6, onCastReject) pairs CastSignals::onCastReject with
// CastEventObserver::onCastReject under index 6. The macro reads the local s, hence its #undef
// right after the list.
#define MARL_CAST_EVENT(k, member) MakeEventRow<Fields>(#member, k, s, &CastSignals::member, &CastEventObserver::member)
  const std::vector<EventRow> cast{
      MARL_CAST_EVENT(0, onCastStateChanged),         MARL_CAST_EVENT(1, onConnectionStateChanged),
      MARL_CAST_EVENT(2, onCastActionRequest),        MARL_CAST_EVENT(3, onCastStartVideoCapture),
      MARL_CAST_EVENT(4, onCastRestartVideoCapture),  MARL_CAST_EVENT(5, onCastAudioShareStateChanged),
      MARL_CAST_EVENT(6, onCastReject),               MARL_CAST_EVENT(7, onCastStopVideoCapture),
      MARL_CAST_EVENT(8, onCastRequest),              MARL_CAST_EVENT(9, onHostInfoChanged),
      MARL_CAST_EVENT(10, onConnectionStateChanged2),
  };
#undef MARL_CAST_EVENT
  auto& d = m_display->signals;
  // The macro above is tied to s and to the cast types, so the two display rows are written out in
  // full.
  const std::vector<EventRow> display{
      MakeEventRow<Fields>("onDriverInstallState", 0, d, &virtual_display::VirtualDisplaySignals::onDriverInstallState,
                           &virtual_display::VirtualDisplayEventObserver::onDriverInstallState),
      MakeEventRow<Fields>("onDriverNeedReboot", 1, d, &virtual_display::VirtualDisplaySignals::onDriverNeedReboot,
                           &virtual_display::VirtualDisplayEventObserver::onDriverNeedReboot),
  };
  const auto callback = ThreadOf(Fiber::GetCallbackExecutor());
  auto castObserver = std::make_shared<CastRecorder>();
  auto displayObserver = std::make_shared<DisplayRecorder>();
  // Registration takes a weak_ptr, so the local shared_ptrs are what keeps the recorders alive
  // while the events are sent.
  AddCastEventObserver(std::weak_ptr<CastEventObserver>(castObserver));
  virtual_display::AddVirtualDisplayEventObserver(
      std::weak_ptr<virtual_display::VirtualDisplayEventObserver>(displayObserver));
  client_api::test::ExpectEventsDelivered(cast, *castObserver, callback);
  client_api::test::ExpectEventsDelivered(display, *displayObserver, callback);
  RemoveCastEventObserver(std::weak_ptr<CastEventObserver>(castObserver));
  virtual_display::RemoveVirtualDisplayEventObserver(
      std::weak_ptr<virtual_display::VirtualDisplayEventObserver>(displayObserver));
  // One more event from each module after the removal. The drain matters: without it a wrongly
  // kept connection might deliver only after the counts were read, and the test would pass.
  m_fake->signals.onCastReject(3);
  m_display->signals.onDriverNeedReboot();
  Drain(Fiber::GetCallbackExecutor());
  // One record for each row, 11 for cast and 2 for display, so neither a repeated delivery nor the
  // events sent after removal were recorded.
  EXPECT_EQ(castObserver->Records().size(), cast.size());
  EXPECT_EQ(displayObserver->Records().size(), display.size());
}

TEST_F(CastObserverTest, DoubleAddDeliversTwiceOneRemovalClearsBothAndADeadObserverIsSkipped) {
  auto observer = std::make_shared<CastRecorder>();
  AddCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
  AddCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
  m_fake->signals.onCastReject(3);
  // Delivery takes place on another thread, so the count is waited for. Two records from one
  // signal show that registering twice makes two connections.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Records().size() == 2; }));
  RemoveCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
  m_fake->signals.onCastReject(4);
  Drain(Fiber::GetCallbackExecutor());
  // Had the removal taken away just one of the two connections, the value 4 would have made this
  // 3.
  EXPECT_EQ(observer->Records().size(), 2u);

  // Destroyed without removal: its connections stay and skip it.
  AddCastEventObserver(std::weak_ptr<CastEventObserver>(observer));
  // Taken before the reset, as removal later needs something to name the observer by and the
  // shared_ptr no longer can.
  std::weak_ptr<CastEventObserver> gone(observer);
  observer.reset();
  // The skip is reported at debug level, so the level is lowered for this signal and put back to
  // info afterwards, because it is shared by the whole process.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  m_fake->signals.onCastReject(5);
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[CastEventObserver.onCastReject]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  RemoveCastEventObserver(gone);
  // The weak pointer can no longer be locked, so the address logged is null. Removal accepts such
  // an observer all the same.
  EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
}

TEST(TouchControlObserver, RegistrationLogsAndConnectsNothing) {
  auto fake = std::make_shared<FakeTouchControl>();
  RegisteredModule<TouchControl> registered(fake);
  struct Quiet : touch_control::TouchControlEventObserver {};
  auto observer = std::make_shared<Quiet>();
  LogCapture log;
  touch_control::AddTouchControlEventObserver(std::weak_ptr<touch_control::TouchControlEventObserver>(observer));
  touch_control::AddTouchControlEventObserver(std::weak_ptr<touch_control::TouchControlEventObserver>(observer));
  // Only lines with both fragments are counted. "removeObserver" does not contain "addObserver",
  // so the count of 2 and the count of 1 below cannot mix.
  EXPECT_EQ(log.Count({"[marl.touch_control]", "addObserver, observer=[0x"}), 2);
  touch_control::RemoveTouchControlEventObserver(std::weak_ptr<touch_control::TouchControlEventObserver>(observer));
  EXPECT_EQ(log.Count({"[marl.touch_control]", "removeObserver, observer=[0x"}), 1);
  EXPECT_TRUE(fake->Calls().empty());
}

TEST(CastRecords, DefaultsAndTextForms) {
  EXPECT_TRUE(HostDevConfigInfo{}.bSupportTls);
  EXPECT_TRUE(Same(CastStateInfo{}, CastStateInfo{false, CastStateIdle, 0}));
  AudioInfo info;
  info.codecs = {"opus", "pcma"};
  info.caps = {{48000, 2, 16}, {16000, 1, 16}};
  // The original is changed after the copy, once in each vector. The copy keeping two codecs and
  // 48000 shows that it owns its elements and does not share them with the original.
  const AudioInfo copy = info;
  info.codecs.clear();
  info.caps[0].ar = 1;
  EXPECT_EQ(copy.codecs, (std::vector<std::string>{"opus", "pcma"}));
  EXPECT_EQ(copy.caps[0].ar, 48000);
  using touch_control::ToString;
  // The casts to 7 and -1 make values without a name. Their text is the type name followed by the
  // number, with the sign kept, so an unexpected value stays readable in a log.
  const std::vector<std::pair<std::string, std::string>> texts{
      {ToString(touch_control::PcClientV1), "ProtocolVersion::PcClientV1"},
      {ToString(touch_control::PcClientV2), "ProtocolVersion::PcClientV2"},
      {ToString(touch_control::PcClientV3), "ProtocolVersion::PcClientV3"},
      {ToString(static_cast<touch_control::ProtocolVersion>(7)), "ProtocolVersion::7"},
      {ToString(touch_control::FillBlackEdge), "TransformMode::FillBlackEdge"},
      {ToString(touch_control::StretchFull), "TransformMode::StretchFull"},
      {ToString(static_cast<touch_control::TransformMode>(-1)), "TransformMode::-1"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
}

// The exported surface of the four namespaces: the API classes, the
// registration functions, the synchronous functions, touch injection and the
// text forms, as the checked-in list names them; the test hooks stay hidden.
TEST(CastApiExports, TheLibraryExportsExactlyTheListedFunctions) {
  std::ifstream listed(MARLCAST_EXPORTED_API);
  // Counts newline characters, so the last entry needs one too. A list that cannot be opened
  // counts as 0 and fails the next check.
  const auto lines = std::count(std::istreambuf_iterator<char>(listed), std::istreambuf_iterator<char>(), '\n');
  // A second hold on the surface: when the list and the library change together the comparison
  // below still passes, and only this number asks for a deliberate edit.
  EXPECT_EQ(lines, 105);
  client_api::test::ExpectExportsListed(MARLCAST_LIBRARY, MARLCAST_EXPORTED_API,
                                        {"marl::cast::", "marl::cast_proxy::", "marl::touch_control::",
                                         "marl::virtual_display::"});
}

}  // namespace
}  // namespace marl::cast::test
