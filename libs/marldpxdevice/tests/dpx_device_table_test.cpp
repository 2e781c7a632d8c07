// The pod device client API against the scripted pod device module: every
// method and function in one table, the frame's cases, the observer
// registration and the exported surface.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/dpx_device/api/api_frame.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marl/dpx_device/dpx_device_observer.h"
#include "marl/entry2/entry2.h"

namespace marl::dpx_device::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeDpxDevice;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

struct Fields {
  auto operator()(const DpxAudioCap& r) const { return std::tie(r.iAr, r.iAc, r.iAb); }
  auto operator()(const DpxAudioDevice& r) const {
    return std::tie(r.iId, r.iPort, r.strName, r.strType, r.vecCodecs, r.vecCaps);
  }
  auto operator()(const DpxDeviceInfo& r) const {
    return std::tie(r.strDevName, r.strDevIp, r.strMac, r.strSn, r.strHwver, r.strSwver, r.strHostSiteName,
                    r.strHostIp, r.strWanIp, r.strPcIp, r.bByodSupport, r.bSupportDp, r.bSupportRx9Codec,
                    r.vecAudioDevices, r.bSupportHardAudio);
  }
  auto operator()(const DpxDeviceHidInfo& r) const {
    return std::tie(r.iVid, r.iPid, r.strSn, r.strReserved, r.iReserved, r.strDevKey);
  }
  auto operator()(const DpxWifiInfo& r) const {
    return std::tie(r.iFreq, r.iSignal, r.iChannel, r.iTxnum, r.strSsid, r.strPassword);
  }
};

template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}

// A framework of the test's own, as the program's other tests keep it.
class DpxDeviceTable : public ::testing::Test {
 protected:
  void SetUp() override { entry2::Entry2::Create(); }
  void TearDown() override {
    detail::Hooks().SetSyncCallLimit(std::chrono::nanoseconds(0));
    entry2::Entry2::Destroy();
    base::module::ModuleManager::GetInstance()->Clear();
  }
};

void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

constexpr bool kLogic = false;
constexpr bool kCallback = true;

#define MARL_DPX_ROW(Name, Slot, Where)                                                                          \
  client_api::test::MethodRow<FakeDpxDevice, DpxDevice, &DpxDevice::Name, Fields>(                              \
      {#Name, "dpx_device" #Name, "marl.dpx_device", "DpxDeviceApi::" #Name, Slot, Where}, &DpxDeviceApi::Name, \
      SetFault)

TEST_F(DpxDeviceTable, EachMethodReachesItsSlotWithCopiesAndAnswersOnItsExecutor) {
  const std::vector<TableRow> rows{
      MARL_DPX_ROW(StartDpxDeviceDetectTask, 7, kLogic),
      MARL_DPX_ROW(StopDpxDeviceDetectTask, 8, kLogic),
      MARL_DPX_ROW(GetDpxDeviceHidInfo, 9, kLogic),
      MARL_DPX_ROW(GetDpxDeviceInfo, 10, kLogic),
      MARL_DPX_ROW(IsDpxHardCodeType, 11, kLogic),
      MARL_DPX_ROW(ExportDpxDeviceLog, 12, kLogic),
      MARL_DPX_ROW(SetDpxLedMode, 13, kLogic),
      MARL_DPX_ROW(SetDpxFactory, 14, kLogic),
      MARL_DPX_ROW(SetWifiConnectResult, 15, kLogic),
      MARL_DPX_ROW(Start, 16, kLogic),
      MARL_DPX_ROW(Stop, 17, kLogic),
      MARL_DPX_ROW(CheckNeedUpdateUsbDevRules, 18, kCallback),
      MARL_DPX_ROW(UpdateUsbDevRules, 19, kCallback),
      MARL_DPX_ROW(SetDetectWorkMode, 20, kLogic),
      MARL_DPX_ROW(GetDetectWorkMode, 21, kLogic),
  };
  EXPECT_EQ(client_api::test::Slot(&DpxDevice::GetSignals), 6);
  for (const auto& row : rows) row.check();
}

#define MARL_DPX_SYNC_ROW(Name)                                                                                 \
  client_api::test::SyncRow<FakeDpxDevice, DpxDevice, &DpxDevice::Name, Fields>(#Name, "marl.dpx_device", true, \
                                                                              &marl::dpx_device::Name)

TEST_F(DpxDeviceTable, EachWaitingFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      MARL_DPX_SYNC_ROW(StartDpxDeviceDetectTask), MARL_DPX_SYNC_ROW(StopDpxDeviceDetectTask),
      MARL_DPX_SYNC_ROW(GetDpxDeviceHidInfo),      MARL_DPX_SYNC_ROW(GetDpxDeviceInfo),
      MARL_DPX_SYNC_ROW(IsDpxHardCodeType),        MARL_DPX_SYNC_ROW(ExportDpxDeviceLog),
      MARL_DPX_SYNC_ROW(SetDpxLedMode),            MARL_DPX_SYNC_ROW(SetDpxFactory),
      MARL_DPX_SYNC_ROW(SetWifiConnectResult),     MARL_DPX_SYNC_ROW(Start),
      MARL_DPX_SYNC_ROW(Stop),                     MARL_DPX_SYNC_ROW(SetDetectWorkMode),
      MARL_DPX_SYNC_ROW(GetDetectWorkMode),
  };
  for (const auto& row : rows) row.check();
}

TEST_F(DpxDeviceTable, UsbRuleForwardersReturnAtOnceUnderTheirMonitor) {
  using Forwarder = void (*)(const ValueCallback<bool>&) noexcept;
  const std::vector<std::pair<const char*, Forwarder>> rows{{"CheckNeedUpdateUsbDevRules", &CheckNeedUpdateUsbDevRules},
                                                            {"UpdateUsbDevRules", &UpdateUsbDevRules}};
  const auto callbackThread = ThreadOf(Fiber::GetCallbackExecutor());
  for (const auto& [name, forward] : rows) {
    SCOPED_TRACE(name);
    auto fake = std::make_shared<FakeDpxDevice>();
    RegisteredModule<DpxDevice> registered(fake);
    std::promise<void> release;
    auto released = release.get_future().share();
    fake->SetScript([released](const FakeDpxDevice::Call&) -> std::any {
      released.wait();
      return true;
    });
    auto answered = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    forward([answered](int, const std::string&, bool value) {
      answered->set_value({value, std::this_thread::get_id()});
    });
    // Returned while the module still holds the call.
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return !fake->Calls().empty(); }));
    release.set_value();
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto [value, thread] = future.get();
    EXPECT_TRUE(value);
    EXPECT_EQ(thread, callbackThread);

    base::threading::FakeClock clock;
    LogCapture log;
    SetFault(true);
    forward([&](int, const std::string&, bool) { clock.Advance(20ms); });
    SetFault(false);
    EXPECT_EQ(log.Count({"[marl.dpx_device]", std::string("api:[") + name + "]", "threshold:[10.000]ms"}), 1);
  }
}

TEST_F(DpxDeviceTable, FrameCases) {
  auto fake = std::make_shared<FakeDpxDevice>();
  RegisteredModule<DpxDevice> registered(fake);
  {
    SCOPED_TRACE("time-out: 902007 with a default record, the late answer discarded");
    detail::Hooks().SetSyncCallLimit(50ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    fake->SetScript([released](const FakeDpxDevice::Call&) -> std::any {
      released.wait();
      DpxDeviceInfo info;
      info.strDevName = "late";
      return info;
    });
    const auto answer = GetDpxDeviceInfo();
    EXPECT_EQ(answer.code, base::result::kSyncCallTimeout);
    EXPECT_EQ(answer.message, "Sync call timeout");
    EXPECT_TRUE(Same(answer.value, DpxDeviceInfo{}));
    release.set_value();
    ASSERT_TRUE(fake->WaitFinished(1));
    Drain(Fiber::GetLogicExecutor());
    detail::Hooks().SetSyncCallLimit(std::chrono::nanoseconds(0));
  }
  {
    SCOPED_TRACE("a failing operation: its code and text, the normal mode");
    fake->Throw(client_api::test::kTableFailureCode, "function not support");
    const auto mode = GetDetectWorkMode();
    EXPECT_EQ(mode.code, client_api::test::kTableFailureCode);
    EXPECT_EQ(mode.message, "function not support");
    EXPECT_EQ(mode.value, DetectModeNormal);
  }
  {
    SCOPED_TRACE("on a framework executor thread: 900400 at once");
    const auto before = fake->Calls().size();
    const auto answer = Fiber::Sync([] { return SetDpxFactory(); }, Fiber::GetCallbackExecutor(), "test.sync");
    EXPECT_EQ(answer.code, base::result::kBadRequest);
    EXPECT_EQ(fake->Calls().size(), before);
  }
  {
    SCOPED_TRACE("an empty callback still runs the operation with the caller's text copied");
    fake->Answer(true);
    const auto before = fake->Calls().size();
    {
      std::string folder = "/tmp/pod-logs";
      DpxDeviceApi::ExportDpxDeviceLog(folder, {});
      folder.assign("changed");
    }
    ASSERT_TRUE(fake->WaitFinished(before + 1));
    EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(fake->LastCall().arguments)), "/tmp/pod-logs");
  }
}

TEST_F(DpxDeviceTable, ADroppedTaskEndsTheWait) {
  auto fake = std::make_shared<FakeDpxDevice>();
  RegisteredModule<DpxDevice> registered(fake);
  client_api::test::ExpectStoppingEndsWaits(
      *fake, [] { return StopDpxDeviceDetectTask(); }, [] { return GetDetectWorkMode(); });
}

using Recorder = client_api::test::EventRecorder;

struct DpxRecorder : DpxDeviceEventObserver, Recorder {
  void onDeviceChanged() override { Record("onDeviceChanged"); }
  void onConnectionStateChanged(ConnectionState a) override { Record("onConnectionStateChanged", a); }
  void onRequestConnectionWifiInfo(const DpxWifiInfo& a) override { Record("onRequestConnectionWifiInfo", a); }
  void onHostSiteNameChanged() override { Record("onHostSiteNameChanged"); }
  void onDetectWorkModeChanged(DetectWorkMode a) override { Record("onDetectWorkModeChanged", a); }
  void onDpSupportStateChanged(bool a) override {
    if (throwOnDp) throw std::runtime_error("observer failed");
    Record("onDpSupportStateChanged", a);
  }
  bool throwOnDp = false;
};

TEST_F(DpxDeviceTable, ObserverMemberKReachesEventK) {
  auto fake = std::make_shared<FakeDpxDevice>();
  RegisteredModule<DpxDevice> registered(fake);
  auto& s = fake->signals;
#define MARL_DPX_EVENT(k, member) \
  client_api::test::MakeEventRow<Fields>(#member, k, s, &DpxDeviceSignals::member, &DpxDeviceEventObserver::member)
  const std::vector<client_api::test::EventRow> rows{
      MARL_DPX_EVENT(0, onDeviceChanged),       MARL_DPX_EVENT(1, onConnectionStateChanged),
      MARL_DPX_EVENT(2, onRequestConnectionWifiInfo), MARL_DPX_EVENT(3, onHostSiteNameChanged),
      MARL_DPX_EVENT(4, onDetectWorkModeChanged), MARL_DPX_EVENT(5, onDpSupportStateChanged),
  };
#undef MARL_DPX_EVENT
  auto observer = std::make_shared<DpxRecorder>();
  LogCapture log;
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(observer));
  EXPECT_EQ(log.Count({"[marl.dpx_device]", "addObserver, observer=[0x"}), 1);
  client_api::test::ExpectEventsDelivered(rows, *observer, ThreadOf(Fiber::GetCallbackExecutor()));

  {
    SCOPED_TRACE("the DP member: the emitter waits for the observer and gets its exception");
    const auto before = observer->Records().size();
    s.onDpSupportStateChanged(true);  // returns only once the observer has run
    EXPECT_EQ(observer->Records().size(), before + 1);
    observer->throwOnDp = true;
    EXPECT_ANY_THROW(s.onDpSupportStateChanged(false));
    observer->throwOnDp = false;
  }
  RemoveDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(observer));
  EXPECT_EQ(log.Count({"[marl.dpx_device]", "removeObserver, observer=[0x"}), 1);
  const auto after = observer->Records().size();
  s.onDeviceChanged();
  s.onDpSupportStateChanged(true);
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Records().size(), after);
}

TEST_F(DpxDeviceTable, DoubleAddTwoObserversAndADeadObserver) {
  auto fake = std::make_shared<FakeDpxDevice>();
  RegisteredModule<DpxDevice> registered(fake);
  auto first = std::make_shared<DpxRecorder>();
  auto second = std::make_shared<DpxRecorder>();
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(first));
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(first));
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(second));
  fake->signals.onDeviceChanged();
  fake->signals.onDpSupportStateChanged(true);
  ASSERT_TRUE(
      beamora::testing::WaitUntil([&] { return first->Records().size() == 4 && second->Records().size() == 2; }));
  RemoveDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(first));
  fake->signals.onHostSiteNameChanged();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return second->Records().size() == 3; }));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(first->Records().size(), 4u);

  LogCapture log;
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>());
  EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));

  std::weak_ptr<DpxDeviceEventObserver> gone(second);
  second.reset();
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  fake->signals.onDetectWorkModeChanged(DetectModeDaemon);
  fake->signals.onDpSupportStateChanged(false);
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[DpxDeviceEventObserver.onDetectWorkModeChanged]"));
  EXPECT_TRUE(log.Contains("Sync observer nullptr:[DpxDeviceEventObserver.onDpSupportStateChanged]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  RemoveDpxDeviceEventObserver(gone);
  EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
}

TEST_F(DpxDeviceTable, WithoutTheModuleAddingAnObserverIsLogged) {
  LogCapture log;
  auto observer = std::make_shared<DpxRecorder>();
  AddDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(observer));
  EXPECT_EQ(log.Count({"[marl.dpx_device]", "DpxDeviceApi::AddDpxDeviceEventObserver"}), 1);
  RemoveDpxDeviceEventObserver(std::weak_ptr<DpxDeviceEventObserver>(observer));
}

// The exported surface of marl::dpx_device as the checked-in list names it;
// the test hooks stay hidden.
TEST(DpxDeviceExports, TheLibraryExportsExactlyTheListedFunctions) {
  client_api::test::ExpectExportsListed(MARLDPXDEVICE_LIBRARY, MARLDPXDEVICE_EXPORTED_API,
                                        {"marl::dpx_device::", "marl::dpx_display::"});
}

}  // namespace
}  // namespace marl::dpx_device::test
