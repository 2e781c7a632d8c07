// The device-management library's five client APIs, their observers and
// exported functions against recording modules filed with the module manager.

#include <any>
#include <atomic>
#include <chrono>
#include <concepts>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "api_frame.h"
#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_api.h"
#include "marl/devman/devman_sync_api.h"
#include "marl/event_track/event_track_api.h"
#include "marl/event_track/event_track_sync_api.h"
#include "marl/feedback/feedback_api.h"
#include "marl/feedback/feedback_sync_api.h"
#include "marl/log_export/log_export_api.h"
#include "marl/log_export/log_export_sync_api.h"
#include "marl/upgrade/upgrade_api.h"
#include "marl/upgrade/upgrade_sync_api.h"

namespace marl::devman::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeDevman;
using beamora::testing::FakeEventTrack;
using beamora::testing::FakeFeedback;
using beamora::testing::FakeLogExport;
using beamora::testing::FakeUpgrade;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using client_api::test::Drain;
using client_api::test::MethodNames;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;
using event_track::EventTrack;
using event_track::EventTrackApi;
using feedback::FeedbackApi;
using log_export::LogExport;
using log_export::LogExportApi;
using upgrade::Upgrade;
using upgrade::UpgradeApi;

// The table's records are generated default-constructed: a record without
// its own comparison compares by type only (the argument tuple's types are
// checked all the same); the copies are checked with filled records below.
struct Fields {
  template <typename T>
    requires(std::is_class_v<T> && !std::equality_comparable<T>)
  std::tuple<> operator()(const T&) const {
    return {};
  }
};

template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}

void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

constexpr bool kLogic = false;
constexpr bool kCallback = true;

template <typename Fake, typename Interface, auto Operation, typename Api>
TableRow Row(const char* operation, const char* monitor, const char* tag, const char* context, std::ptrdiff_t slot,
             bool onCallbackExecutor, Api api) {
  return client_api::test::MethodRow<Fake, Interface, Operation, Fields>(
      MethodNames{operation, monitor, tag, context, slot, onCallbackExecutor, onCallbackExecutor}, api, SetFault);
}

#define DEVMAN_ROW(Name, Slot)                                                                                  \
  Row<FakeDevman, Devman, &Devman::Name>(#Name, "devman" #Name, "marl.devman", "DevmanApi::" #Name, Slot, kLogic, \
                                         &DevmanApi::Name)
#define UPGRADE_ROW(Name, Slot, Where)                                                                       \
  Row<FakeUpgrade, Upgrade, &Upgrade::Name>(#Name, "upgrade" #Name, "marl.upgrade", "UpgradeApi::" #Name, Slot, \
                                            Where, &UpgradeApi::Name)
#define FEEDBACK_ROW(Name, Slot, Where)                                                                     \
  Row<FakeFeedback, feedback::Feedback, &feedback::Feedback::Name>(#Name, "feedback" #Name, "marl.feedback", \
                                                                   "FeedbackApi::" #Name, Slot, Where,       \
                                                                   &FeedbackApi::Name)
#define LOG_EXPORT_ROW(Name, Slot)                                                                             \
  Row<FakeLogExport, LogExport, &LogExport::Name>(#Name, "log_export" #Name, "marl.log_export",                 \
                                                  "LogExportApi::" #Name, Slot, kCallback, &LogExportApi::Name)
#define EVENT_TRACK_ROW(Name, Slot)                                                                            \
  Row<FakeEventTrack, EventTrack, &EventTrack::Name>(#Name, "event_track" #Name, "marl.event_track",            \
                                                     "EventTrackApi::" #Name, Slot, kLogic, &EventTrackApi::Name)

// Slots 0-5 are the module base's; 6 is GetSignals where the module has one.
TEST(DevmanApiMethods, EachReachesItsSlotWithCopiesAndAnswersOnTheLogicExecutor) {
  const std::vector<TableRow> rows{
      DEVMAN_ROW(SetDevmanEnable, 7),
      DEVMAN_ROW(GetDevmanEnable, 8),
      DEVMAN_ROW(SetDispatcherHost, 9),
      DEVMAN_ROW(GetDispatcherHost, 10),
      DEVMAN_ROW(SetDevmanDispatcherHost, 11),
      DEVMAN_ROW(GetDevmanDispatcherHost, 12),
      DEVMAN_ROW(RefreshDispatcherHost, 13),
      DEVMAN_ROW(GetRegisterState, 14),
      DEVMAN_ROW(SetRegisterInfos, 15),
      DEVMAN_ROW(UploadDevmanOtherInfo, 16),
      DEVMAN_ROW(UploadEvent, 17),
      DEVMAN_ROW(UploadAlarm, 18),
      DEVMAN_ROW(UploadAlarm2, 19),
      DEVMAN_ROW(GetStaticMessageList, 20),
      DEVMAN_ROW(DownloadFile, 21),
      DEVMAN_ROW(SetAutoPStatus, 22),
      DEVMAN_ROW(GetAutoPStatus, 23),
      DEVMAN_ROW(SendDevmanRequest, 24),
      DEVMAN_ROW(UploadAllUsbsInfo, 25),
      DEVMAN_ROW(UploadPlugUsbsInfo, 26),
      DEVMAN_ROW(UploadUnplugUsbsInfo, 27),
      DEVMAN_ROW(GetPackagesInfo, 28),
      DEVMAN_ROW(GetVersionUpdateInfo, 29),
      DEVMAN_ROW(UploadFeedback, 30),
      DEVMAN_ROW(UploadBatEvents, 31),
      DEVMAN_ROW(GetHttpTaskId, 32),
      DEVMAN_ROW(CancelHttpByTaskId, 33),
      DEVMAN_ROW(GetUpProgressByTaskId, 34),
      DEVMAN_ROW(GetFeedBackProgress, 35),
      DEVMAN_ROW(GetDnProgressByTaskId, 36),
      DEVMAN_ROW(GetSoftwareVersion, 37),
      DEVMAN_ROW(GetRegisterInfo, 38),
      DEVMAN_ROW(UploadMediaTrackInfo, 39),
      DEVMAN_ROW(UploadBuriedPointInfo, 40),
      DEVMAN_ROW(UploadUserEventsInfo, 41),
      DEVMAN_ROW(GetServer, 42),
      DEVMAN_ROW(StartAutoPByUrl, 43),
      DEVMAN_ROW(GetSmartServer, 44),
      DEVMAN_ROW(ClearAccessCache, 45),
      DEVMAN_ROW(SetTenantId, 46),
      DEVMAN_ROW(ReportUpgradeFailure, 47),
      DEVMAN_ROW(FinishAlarmUpload, 48),
      DEVMAN_ROW(SetDevmanDispatcherHostBySource, 49),
      DEVMAN_ROW(Forward, 50),
      DEVMAN_ROW(SetZlapEnv, 51),
      DEVMAN_ROW(SetAccessToken, 52),
      DEVMAN_ROW(SetLanguage, 53),
  };
  ASSERT_EQ(rows.size(), 47u);
  for (const auto& row : rows) row.check();
}

TEST(ModuleApiMethods, EachReachesItsSlotWithCopiesAndRunsOnItsExecutor) {
  const std::vector<TableRow> rows{
      UPGRADE_ROW(SetMode, 7, kLogic),
      UPGRADE_ROW(GetCurrentLatestVersion, 8, kLogic),
      UPGRADE_ROW(EnableUpgrade, 9, kLogic),
      UPGRADE_ROW(GetMobileDownloadUrl, 10, kLogic),
      UPGRADE_ROW(GetBusyStatus, 11, kLogic),
      UPGRADE_ROW(ReportUpgradeFailure, 12, kLogic),
      UPGRADE_ROW(SetPairMode, 13, kLogic),
      UPGRADE_ROW(ReadyToUpgrade, 14, kLogic),
      UPGRADE_ROW(ConfirmUpgrade, 15, kCallback),
      UPGRADE_ROW(ReportSlaveVersion, 16, kLogic),
      UPGRADE_ROW(PrepareUpgrade, 17, kLogic),
      UPGRADE_ROW(ConfirmReceived, 18, kLogic),
      UPGRADE_ROW(GetLastVersionUpdateInfo, 19, kLogic),
      FEEDBACK_ROW(Commit, 7, kLogic),
      FEEDBACK_ROW(Commit2, 8, kLogic),
      FEEDBACK_ROW(MeetingQualityEvaluationCommit, 9, kLogic),
      FEEDBACK_ROW(UnionCommit, 10, kCallback),
      FEEDBACK_ROW(Cancel, 11, kLogic),
      FEEDBACK_ROW(GetProgress, 12, kLogic),
      FEEDBACK_ROW(GetPictureMaxSize, 13, kLogic),
      FEEDBACK_ROW(CommitCustom, 14, kLogic),
      LOG_EXPORT_ROW(ExportLog, 7),
      LOG_EXPORT_ROW(ExportLog2, 8),
      EVENT_TRACK_ROW(UploadBuriedPointEvent, 6),
      EVENT_TRACK_ROW(UploadMediaTrackEvent, 7),
      EVENT_TRACK_ROW(SetInTalk, 8),
  };
  ASSERT_EQ(rows.size(), 13u + 8u + 2u + 3u);
  for (const auto& row : rows) row.check();
}

constexpr bool kBounded = true;
constexpr bool kUnbounded = false;

#define SYNC_ROW(Fake, Interface, Space, Tag, Name, Limited) \
  client_api::test::SyncRow<Fake, Interface, &Interface::Name, Fields>(#Name, Tag, Limited, &Space::Name)
#define DEVMAN_SYNC(Name) SYNC_ROW(FakeDevman, Devman, marl::devman, "marl.devman", Name, kBounded)
#define UPGRADE_SYNC(Name, Limited) SYNC_ROW(FakeUpgrade, Upgrade, marl::upgrade, "marl.upgrade", Name, Limited)
#define FEEDBACK_SYNC(Name, Limited) \
  SYNC_ROW(FakeFeedback, feedback::Feedback, marl::feedback, "marl.feedback", Name, Limited)

TEST(ExportedFunctions, EachHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      DEVMAN_SYNC(SetDevmanEnable),
      DEVMAN_SYNC(GetDevmanEnable),
      DEVMAN_SYNC(SetDispatcherHost),
      DEVMAN_SYNC(GetDispatcherHost),
      DEVMAN_SYNC(SetDevmanDispatcherHost),
      DEVMAN_SYNC(GetDevmanDispatcherHost),
      DEVMAN_SYNC(GetRegisterState),
      DEVMAN_SYNC(SetRegisterInfos),
      DEVMAN_SYNC(SetAutoPStatus),
      DEVMAN_SYNC(GetAutoPStatus),
      DEVMAN_SYNC(SetLanguage),
      UPGRADE_SYNC(SetMode, kBounded),
      UPGRADE_SYNC(GetCurrentLatestVersion, kBounded),
      UPGRADE_SYNC(EnableUpgrade, kBounded),
      UPGRADE_SYNC(GetMobileDownloadUrl, kUnbounded),
      UPGRADE_SYNC(GetBusyStatus, kBounded),
      UPGRADE_SYNC(ReportUpgradeFailure, kBounded),
      UPGRADE_SYNC(SetPairMode, kBounded),
      UPGRADE_SYNC(GetLastVersionUpdateInfo, kBounded),
      FEEDBACK_SYNC(Commit, kUnbounded),
      FEEDBACK_SYNC(Commit2, kUnbounded),
      FEEDBACK_SYNC(MeetingQualityEvaluationCommit, kUnbounded),
      FEEDBACK_SYNC(Cancel, kUnbounded),
      FEEDBACK_SYNC(GetProgress, kUnbounded),
      FEEDBACK_SYNC(GetPictureMaxSize, kBounded),
      FEEDBACK_SYNC(CommitCustom, kUnbounded),
      SYNC_ROW(FakeEventTrack, EventTrack, marl::event_track, "marl.event_track", UploadBuriedPointEvent, kBounded),
  };
  ASSERT_EQ(rows.size(), 11u + 8u + 7u + 1u);
  for (const auto& row : rows) row.check();
}

using client_api::test::ForwardRow;

TEST(ExportedFunctions, PassThroughsHandTheCallersCallbackOn) {
  const auto result = [](const std::function<void(int)>& sink) {
    return DevmanApi::ResultCallback([sink](int code, const std::string&) { sink(code); });
  };
  const std::vector<ForwardRow> devman{
      {"UploadDevmanOtherInfo", [&](const auto& sink) { UploadDevmanOtherInfo(OtherInfo{}, result(sink)); }},
      {"UploadEvent", [&](const auto& sink) { UploadEvent(Event{}, result(sink)); }},
      {"UploadAlarm", [&](const auto& sink) { UploadAlarm(Alarm{}, result(sink)); }},
      {"UploadAlarm2", [&](const auto& sink) { UploadAlarm2(AlarmInfo{}, result(sink)); }},
      {"GetStaticMessageList",
       [&](const auto& sink) {
         GetStaticMessageList([sink](int code, const std::string&, StaticMessageList) { sink(code); });
       }},
      {"DownloadFile", [&](const auto& sink) { DownloadFile(DownloadInfo{}, result(sink)); }},
  };
  client_api::test::ExpectForwarded<FakeDevman, Devman>(devman, "marl.devman", "DevmanApi", SetFault, false);
  client_api::test::ExpectForwarded<FakeUpgrade, Upgrade>(
      {{"ConfirmUpgrade", [&](const auto& sink) { upgrade::ConfirmUpgrade("1.2.3", result(sink)); }}}, "marl.upgrade",
      "UpgradeApi", SetFault);
  client_api::test::ExpectForwarded<FakeLogExport, LogExport>(
      {{"ExportLog", [&](const auto& sink) { log_export::ExportLog("/tmp/out", result(sink)); }},
       {"ExportLog2",
        [&](const auto& sink) {
          log_export::ExportLog2("/tmp/out", [sink](int code, const std::string&, std::string) { sink(code); });
        }}},
      "marl.log_export", "LogExportApi", SetFault);
}

// A bounded function whose module answers only after the bound: 902007
// "Sync call timeout" once the fake clock passes 5 s, and not before.
template <typename Fake, typename Interface, typename Call>
void ExpectBoundOfFiveSeconds(const char* name, Call call) {
  SCOPED_TRACE(name);
  auto fake = std::make_shared<Fake>();
  RegisteredModule<Interface> registered(fake);
  for (const auto spent : {5000ms, 4900ms}) {
    base::threading::FakeClock clock;
    std::atomic<bool> gaveUp{false};
    const bool late = spent >= 5000ms;
    fake->SetScript([&clock, &gaveUp, spent, late](const typename Fake::Call&) -> std::any {
      WaitUntil([&] { return clock.PendingWaits() > 0; });
      clock.Advance(spent);
      if (late) WaitUntil([&] { return gaveUp.load(); });
      return {};
    });
    const auto response = call();
    gaveUp = true;
    using Value = std::decay_t<decltype(response.value)>;
    if (late) {
      EXPECT_EQ(response.code, base::result::kSyncCallTimeout);
      EXPECT_EQ(response.message, "Sync call timeout");
    } else {
      EXPECT_EQ(response.code, base::result::kSuccess);
    }
    EXPECT_TRUE(Same(response.value, Value{}));
    Drain(Fiber::GetLogicExecutor());
  }
}

#define BOUND(Fake, Interface, Call) ExpectBoundOfFiveSeconds<Fake, Interface>(#Call, [] { return Call; })

TEST(ExportedFunctions, BoundedOnesEndAfterFiveSecondsOnTheFakeClock) {
  BOUND(FakeDevman, Devman, SetDevmanEnable(true));
  BOUND(FakeDevman, Devman, GetDevmanEnable());
  BOUND(FakeDevman, Devman, SetDispatcherHost("h"));
  BOUND(FakeDevman, Devman, GetDispatcherHost());
  BOUND(FakeDevman, Devman, SetDevmanDispatcherHost("h"));
  BOUND(FakeDevman, Devman, GetDevmanDispatcherHost());
  BOUND(FakeDevman, Devman, GetRegisterState());
  BOUND(FakeDevman, Devman, SetRegisterInfos(RegisterInfo{}));
  BOUND(FakeDevman, Devman, SetAutoPStatus(true));
  BOUND(FakeDevman, Devman, GetAutoPStatus());
  BOUND(FakeDevman, Devman, SetLanguage("en"));
  BOUND(FakeUpgrade, Upgrade, upgrade::SetMode(upgrade::UpgradeMode{}));
  BOUND(FakeUpgrade, Upgrade, upgrade::GetCurrentLatestVersion());
  BOUND(FakeUpgrade, Upgrade, upgrade::EnableUpgrade(true));
  BOUND(FakeUpgrade, Upgrade, upgrade::GetBusyStatus());
  BOUND(FakeUpgrade, Upgrade, upgrade::ReportUpgradeFailure("s", upgrade::FailureReason{}));
  BOUND(FakeUpgrade, Upgrade, upgrade::SetPairMode(upgrade::PairMode{}));
  BOUND(FakeUpgrade, Upgrade, upgrade::GetLastVersionUpdateInfo());
  BOUND(FakeFeedback, feedback::Feedback, feedback::GetPictureMaxSize());
  BOUND(FakeEventTrack, EventTrack, event_track::UploadBuriedPointEvent(event_track::BuriedPointEvent{}));
}

// The unbounded ones outlast any bound: the module answers after 30 s of
// fake time and the caller still gets its value.
template <typename Fake, typename Interface, typename Call>
void ExpectUnbounded(const char* name, Call call) {
  SCOPED_TRACE(name);
  auto fake = std::make_shared<Fake>();
  RegisteredModule<Interface> registered(fake);
  base::threading::FakeClock clock;
  fake->SetScript([&clock](const typename Fake::Call& c) -> std::any {
    // A bounded wait would be pending on the clock by now.
    WaitUntil([&] { return clock.PendingWaits() > 0; }, 200ms);
    clock.Advance(30s);
    if (c.name == "GetMobileDownloadUrl") return std::string("https://m.example/app");
    if (c.name == "Cancel") return {};
    return 42;
  });
  const auto response = call();
  EXPECT_EQ(response.code, base::result::kSuccess);
  Drain(Fiber::GetLogicExecutor());
}

#define UNBOUNDED(Fake, Interface, Call) ExpectUnbounded<Fake, Interface>(#Call, [] { return Call; })

TEST(ExportedFunctions, UnboundedOnesWaitForTheModuleHoweverLong) {
  UNBOUNDED(FakeFeedback, feedback::Feedback, feedback::Commit(feedback::Info{}));
  UNBOUNDED(FakeFeedback, feedback::Feedback, feedback::Commit2(feedback::Info2{}));
  UNBOUNDED(FakeFeedback, feedback::Feedback,
            feedback::MeetingQualityEvaluationCommit(feedback::MeetingQualityEvaluationInfo{}));
  UNBOUNDED(FakeFeedback, feedback::Feedback, feedback::Cancel(7));
  UNBOUNDED(FakeFeedback, feedback::Feedback, feedback::GetProgress(7));
  UNBOUNDED(FakeFeedback, feedback::Feedback, feedback::CommitCustom(feedback::CustomInfo{}));
  UNBOUNDED(FakeUpgrade, Upgrade, upgrade::GetMobileDownloadUrl());
}

TEST(ExportedFunctions, OnAFrameworkExecutorTheyAnswerAtOnceWithoutTheModule) {
  auto devman = std::make_shared<FakeDevman>();
  RegisteredModule<Devman> registered(devman);
  const std::vector<std::pair<const char*, std::function<int()>>> calls{
      {"GetRegisterState", [] { return GetRegisterState().code; }},
      {"GetBusyStatus", [] { return upgrade::GetBusyStatus().code; }},
      {"Commit", [] { return feedback::Commit(feedback::Info{}).code; }},
      {"UploadBuriedPointEvent", [] { return event_track::UploadBuriedPointEvent({}).code; }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    for (const auto& executor : {Fiber::GetLogicExecutor(), Fiber::GetCallbackExecutor()}) {
      EXPECT_EQ(Fiber::Sync([&] { return call(); }, executor, "test.sync"), base::result::kBadRequest);
    }
  }
  EXPECT_TRUE(devman->Calls().empty());
}

TEST(ExportedFunctions, SuccessDropsTheMessageAndFailureDropsTheValue) {
  auto fake = std::make_shared<FakeUpgrade>();
  RegisteredModule<Upgrade> registered(fake);
  fake->Answer(std::string("https://m.example/app"));
  auto url = upgrade::GetMobileDownloadUrl();
  EXPECT_EQ(url.code, base::result::kSuccess);
  EXPECT_EQ(url.value, "https://m.example/app");
  EXPECT_EQ(url.message, "");
  fake->Throw(902058, "already in latest version.");
  auto info = upgrade::GetLastVersionUpdateInfo();
  EXPECT_EQ(info.code, 902058);
  EXPECT_EQ(info.message, "already in latest version.");
  EXPECT_EQ(info.value, upgrade::VersionUpdateInfo{});
  auto busy = upgrade::GetBusyStatus();
  EXPECT_EQ(busy.code, 902058);
  EXPECT_FALSE(busy.value);
}

TEST(ClientApisWithoutModules, AnswerModuleNotInitAndConnectNothing) {
  EXPECT_EQ(GetRegisterState().code, base::result::kModuleNotInit);
  EXPECT_EQ(upgrade::GetBusyStatus().code, base::result::kModuleNotInit);
  EXPECT_EQ(feedback::Commit(feedback::Info{}).code, base::result::kModuleNotInit);
  EXPECT_EQ(event_track::UploadBuriedPointEvent({}).code, base::result::kModuleNotInit);
  std::promise<std::pair<int, std::string>> exported;
  LogExportApi::ExportLog2("/tmp", [&](int code, const std::string&, std::string path) {
    exported.set_value({code, path});
  });
  auto future = exported.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(static_cast<int>(base::result::kModuleNotInit), std::string()));

  struct Quiet : DevmanObserver, upgrade::UpgradeObserver, feedback::FeedbackObserver, log_export::LogExportObserver {};
  auto observer = std::make_shared<Quiet>();
  LogCapture log;
  DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(observer));
  UpgradeApi::AddObserver(std::weak_ptr<upgrade::UpgradeObserver>(observer));
  FeedbackApi::AddObserver(std::weak_ptr<feedback::FeedbackObserver>(observer));
  LogExportApi::AddObserver(std::weak_ptr<log_export::LogExportObserver>(observer));
  EXPECT_GT(log.Count({"[marl.devman]", "DevmanApi::AddObserver"}), 0);
  EXPECT_GT(log.Count({"[marl.upgrade]", "UpgradeApi::AddObserver"}), 0);
  EXPECT_GT(log.Count({"[marl.feedback]", "FeedbackApi::AddObserver"}), 0);
  EXPECT_GT(log.Count({"[marl.log_export]", "LogExportApi::AddObserver"}), 0);
}

TEST(ClientApis, TheCallersRecordsAreCopiedAtTheCall) {
  auto fake = std::make_shared<FakeEventTrack>();
  RegisteredModule<EventTrack> registered(fake);
  std::promise<void> release;
  auto released = release.get_future().share();
  fake->SetScript([released](const FakeEventTrack::Call&) -> std::any {
    released.wait();
    return {};
  });
  std::promise<int> answered;
  {
    event_track::BuriedPointEvent event{"meeting", "mute", {{"source", "toolbar"}}};
    EventTrackApi::UploadBuriedPointEvent(event, [&](int code, const std::string&) { answered.set_value(code); });
    event.keyId = "changed";
    event.attributes.clear();
  }
  release.set_value();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), base::result::kSuccess);
  const auto recorded = std::any_cast<std::tuple<event_track::BuriedPointEvent>>(fake->LastCall().arguments);
  EXPECT_EQ(std::get<0>(recorded).scenes, "meeting");
  EXPECT_EQ(std::get<0>(recorded).keyId, "mute");
  EXPECT_EQ(std::get<0>(recorded).attributes, (std::map<std::string, std::string>{{"source", "toolbar"}}));
}

TEST(ClientApis, SecretsReachNoLogLine) {
  auto fake = std::make_shared<FakeDevman>();
  RegisteredModule<Devman> registered(fake);
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  RegisterInfo info;
  info.clientSN = "SN-secret-4711";
  EXPECT_EQ(SetRegisterInfos(info).code, base::result::kSuccess);
  std::promise<void> done;
  DevmanApi::SetAccessToken("token-secret-0815", [&](int, const std::string&) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  Drain(Fiber::GetLogicExecutor());
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  EXPECT_EQ(log.Count("secret"), 0) << log.All();
}

TEST(UpgradeApiExecutors, AConfirmWaitingForTheSlaveHoldsNoLogicCall) {
  auto fake = std::make_shared<FakeUpgrade>();
  RegisteredModule<Upgrade> registered(fake);
  std::promise<void> slave;
  auto confirmed = slave.get_future().share();
  fake->SetScript([confirmed](const FakeUpgrade::Call& call) -> std::any {
    if (call.name == "ConfirmUpgrade") {
      confirmed.wait();
      return true;
    }
    return true;
  });
  std::promise<int> confirmDone;
  UpgradeApi::ConfirmUpgrade("2.0.0", [&](int code, const std::string&) { confirmDone.set_value(code); });
  ASSERT_TRUE(WaitUntil([&] { return !fake->Calls().empty(); }));
  const auto busy = upgrade::GetBusyStatus();
  EXPECT_EQ(busy.code, base::result::kSuccess);
  EXPECT_TRUE(busy.value);
  slave.set_value();
  auto future = confirmDone.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), base::result::kSuccess);
  Drain(Fiber::GetCallbackExecutor());
}

using Recorder = client_api::test::EventRecorder;

struct DevmanRecorder : DevmanObserver, Recorder {
  void onRegisterStateChanged(RegisterState a) override { Record("onRegisterStateChanged", a); }
  void onDevmanEnableChanged(bool a) override { Record("onDevmanEnableChanged", a); }
};

struct UpgradeRecorder : upgrade::UpgradeObserver, Recorder {
  void onNewVersion(const upgrade::PackageInfo& a) override { Record("onNewVersion", a); }
  void onNewVersionFromStore(const upgrade::VersionUpdateInfo& a) override { Record("onNewVersionFromStore", a); }
  void onTalkStartEvent(int a) override { Record("onTalkStartEvent", a); }
  void onTalkStopEvent(int a) override { Record("onTalkStopEvent", a); }
  void onTalkReplaceEvent(int a, int b) override { Record("onTalkReplaceEvent", a, b); }
  void onUpgradeFailure(int a, const std::string& b) override { Record("onUpgradeFailure", a, b); }
};

struct FeedbackRecorder : feedback::FeedbackObserver, Recorder {
  void onChecking(int a) override { Record("onChecking", a); }
  void onCommitting(int a) override { Record("onCommitting", a); }
  void onCommitFinish(int a, int b, const std::string& c) override { Record("onCommitFinish", a, b, c); }
  void onMeetingQualityEvaluationChecking(int a) override { Record("onMeetingQualityEvaluationChecking", a); }
  void onMeetingQualityEvaluationCommitting(int a) override { Record("onMeetingQualityEvaluationCommitting", a); }
  void onMeetingQualityEvaluationCommitFinish(int a, int b, const std::string& c) override {
    Record("onMeetingQualityEvaluationCommitFinish", a, b, c);
  }
};

#define EVENT(k, Block, Observer, block, member) \
  client_api::test::MakeEventRow<Fields>(#member, k, block, &Block::member, &Observer::member)

TEST(ClientApiObservers, EventKReachesObserverSlotKOnTheCallbackExecutor) {
  const auto callback = ThreadOf(Fiber::GetCallbackExecutor());
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  {
    SCOPED_TRACE("devman");
    auto fake = std::make_shared<FakeDevman>();
    RegisteredModule<Devman> registered(fake);
    auto& s = fake->signals;
    const std::vector<client_api::test::EventRow> rows{
        EVENT(0, DevmanSignals, DevmanObserver, s, onRegisterStateChanged),
        EVENT(1, DevmanSignals, DevmanObserver, s, onDevmanEnableChanged),
    };
    auto observer = std::make_shared<DevmanRecorder>();
    LogCapture log;
    AddObserver(std::weak_ptr<DevmanObserver>(observer));
    EXPECT_GT(log.Count({"[marl.devman]", "addObserver, observer=[0x"}), 0);
    client_api::test::ExpectEventsDelivered(rows, *observer, callback);
    EXPECT_TRUE(log.WaitFor("Observer finish async call:[DevmanObserver.onDevmanEnableChanged]"));
    RemoveObserver(std::weak_ptr<DevmanObserver>(observer));
    s.onDevmanEnableChanged(false);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(observer->Records().size(), rows.size());
  }
  {
    SCOPED_TRACE("upgrade");
    auto fake = std::make_shared<FakeUpgrade>();
    RegisteredModule<Upgrade> registered(fake);
    auto& s = fake->signals;
    using upgrade::UpgradeObserver;
    using upgrade::UpgradeSignals;
    const std::vector<client_api::test::EventRow> rows{
        EVENT(0, UpgradeSignals, UpgradeObserver, s, onNewVersion),
        EVENT(1, UpgradeSignals, UpgradeObserver, s, onNewVersionFromStore),
        EVENT(2, UpgradeSignals, UpgradeObserver, s, onTalkStartEvent),
        EVENT(3, UpgradeSignals, UpgradeObserver, s, onTalkStopEvent),
        EVENT(4, UpgradeSignals, UpgradeObserver, s, onTalkReplaceEvent),
        EVENT(5, UpgradeSignals, UpgradeObserver, s, onUpgradeFailure),
    };
    auto observer = std::make_shared<UpgradeRecorder>();
    upgrade::AddObserver(std::weak_ptr<UpgradeObserver>(observer));
    client_api::test::ExpectEventsDelivered(rows, *observer, callback);
    // The master/slave members reach no observer.
    s.onBusyStatusChanged(true);
    s.onNewVersionSlave(upgrade::PackageInfo{});
    s.onUpgradeConfirmed("2.0.0");
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(observer->Records().size(), rows.size());
    upgrade::RemoveObserver(std::weak_ptr<UpgradeObserver>(observer));
  }
  {
    SCOPED_TRACE("feedback");
    auto fake = std::make_shared<FakeFeedback>();
    RegisteredModule<feedback::Feedback> registered(fake);
    auto& s = fake->signals;
    using feedback::FeedbackObserver;
    using feedback::FeedbackSignals;
    const std::vector<client_api::test::EventRow> rows{
        EVENT(0, FeedbackSignals, FeedbackObserver, s, onChecking),
        EVENT(1, FeedbackSignals, FeedbackObserver, s, onCommitting),
        EVENT(2, FeedbackSignals, FeedbackObserver, s, onCommitFinish),
        EVENT(3, FeedbackSignals, FeedbackObserver, s, onMeetingQualityEvaluationChecking),
        EVENT(4, FeedbackSignals, FeedbackObserver, s, onMeetingQualityEvaluationCommitting),
        EVENT(5, FeedbackSignals, FeedbackObserver, s, onMeetingQualityEvaluationCommitFinish),
    };
    auto observer = std::make_shared<FeedbackRecorder>();
    feedback::AddObserver(std::weak_ptr<FeedbackObserver>(observer));
    client_api::test::ExpectEventsDelivered(rows, *observer, callback);
    feedback::RemoveObserver(std::weak_ptr<FeedbackObserver>(observer));
  }
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
}

TEST(ClientApiObservers, LifetimesTwiceAddedDestroyedAndRemovedDuringDelivery) {
  auto fake = std::make_shared<FakeDevman>();
  RegisteredModule<Devman> registered(fake);
  base::log::LogManager::SetLevel(base::log::Level::kDebug);

  // The first observer, called first, drops the last owner of the second:
  // the second's closure finds it gone and skips it.
  struct Dropper : DevmanRecorder {
    std::shared_ptr<DevmanRecorder>* victim = nullptr;
    void onRegisterStateChanged(RegisterState a) override {
      DevmanRecorder::onRegisterStateChanged(a);
      if (victim) victim->reset();
    }
  };
  auto first = std::make_shared<Dropper>();
  auto second = std::make_shared<DevmanRecorder>();
  std::weak_ptr<DevmanRecorder> secondWatch = second;
  first->victim = &second;
  DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(first));
  DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(second));
  {
    LogCapture log;
    fake->signals.onRegisterStateChanged(RegisterStateRegistered);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_TRUE(secondWatch.expired());
    EXPECT_EQ(first->Records().size(), 1u);
    EXPECT_TRUE(log.WaitFor("Async observer nullptr:[DevmanObserver.onRegisterStateChanged]"));
  }
  {
    SCOPED_TRACE("added twice: every event twice, one removal ends both");
    DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(first));
    fake->signals.onDevmanEnableChanged(true);
    ASSERT_TRUE(WaitUntil([&] { return first->Records().size() == 3; }));
    DevmanApi::RemoveObserver(std::weak_ptr<DevmanObserver>(first));
    fake->signals.onDevmanEnableChanged(false);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(first->Records().size(), 3u);
  }
  {
    SCOPED_TRACE("removed by another observer while an event is delivered");
    struct Remover : DevmanRecorder {
      std::weak_ptr<DevmanObserver> other;
      void onDevmanEnableChanged(bool a) override {
        DevmanRecorder::onDevmanEnableChanged(a);
        DevmanApi::RemoveObserver(other);
      }
    };
    auto remover = std::make_shared<Remover>();
    auto removed = std::make_shared<DevmanRecorder>();
    remover->other = removed;
    DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(remover));
    DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>(removed));
    fake->signals.onDevmanEnableChanged(true);
    Drain(Fiber::GetCallbackExecutor());
    const auto seen = removed->Records().size();
    EXPECT_LE(seen, 1u);
    fake->signals.onDevmanEnableChanged(false);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(removed->Records().size(), seen);
    EXPECT_EQ(remover->Records().size(), 2u);
    DevmanApi::RemoveObserver(std::weak_ptr<DevmanObserver>(remover));
  }
  {
    SCOPED_TRACE("an expired observer connects nothing; removing a stranger does nothing");
    LogCapture log;
    DevmanApi::AddObserver(std::weak_ptr<DevmanObserver>());
    EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
    auto stranger = std::make_shared<DevmanRecorder>();
    DevmanApi::RemoveObserver(std::weak_ptr<DevmanObserver>(stranger));
    EXPECT_TRUE(log.Contains("removeObserver, observer=[0x"));
  }
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
}

TEST(ClientApiObservers, RemovalOnOneApiLeavesTheSameObjectsOtherRegistrations) {
  auto feedbackModule = std::make_shared<FakeFeedback>();
  auto logModule = std::make_shared<FakeLogExport>();
  base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(LogExport)), logModule);
  RegisteredModule<feedback::Feedback> registered(feedbackModule);
  struct Both : feedback::FeedbackObserver, log_export::LogExportObserver, Recorder {
    void onChecking(int a) override { Record("onChecking", a); }
    void onLogExport(const std::string& a) override { Record("onLogExport", a); }
  };
  auto both = std::make_shared<Both>();
  FeedbackApi::AddObserver(std::weak_ptr<feedback::FeedbackObserver>(both));
  LogExportApi::AddObserver(std::weak_ptr<log_export::LogExportObserver>(both));
  FeedbackApi::RemoveObserver(std::weak_ptr<feedback::FeedbackObserver>(both));
  feedbackModule->signals.onChecking(1);
  logModule->signals.onLogExport("/tmp/extra");
  Drain(Fiber::GetCallbackExecutor());
  ASSERT_EQ(both->Records().size(), 1u);
  EXPECT_EQ(both->Records()[0].name, "onLogExport");
  LogExportApi::RemoveObserver(std::weak_ptr<log_export::LogExportObserver>(both));
}

class LogExportDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/log_export_api_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    // The module's export: raise onLogExport with the collecting folder, then
    // answer the archive's path when the listeners' files are there.
    m_fake->SetScript([this](const FakeLogExport::Call&) -> std::any {
      m_fake->signals.onLogExport(m_folder.string());
      const auto extra = m_folder / "app.log";
      if (!std::filesystem::exists(extra)) return std::string("no extra log");
      return (m_folder / "export.zip").string();
    });
  }
  void TearDown() override {
    Drain(Fiber::GetCallbackExecutor());
    std::filesystem::remove_all(m_folder);
  }

  std::pair<int, std::string> ExportLog2() {
    auto answered = std::make_shared<std::promise<std::pair<int, std::string>>>();
    log_export::ExportLog2(m_folder.string(), [answered](int code, const std::string& message, std::string path) {
      answered->set_value({code, path.empty() ? message : path});
    });
    auto future = answered->get_future();
    if (future.wait_for(5s) != std::future_status::ready) return {-1, "no answer"};
    return future.get();
  }

  struct Writer : log_export::LogExportObserver {
    std::atomic<std::thread::id> thread;
    bool fail = false;
    void onLogExport(const std::string& folder) override {
      thread = std::this_thread::get_id();
      if (fail) throw base::exception::MarlException("disk full", 901052);
      std::ofstream(std::filesystem::path(folder) / "app.log") << "application log\n";
    }
  };

  std::filesystem::path m_folder;
  std::shared_ptr<FakeLogExport> m_fake = std::make_shared<FakeLogExport>();
  RegisteredModule<LogExport> m_registered{m_fake};
};

TEST_F(LogExportDelivery, TheExportWaitsForTheObserversFile) {
  auto writer = std::make_shared<Writer>();
  log_export::AddObserver(std::weak_ptr<log_export::LogExportObserver>(writer));
  EXPECT_EQ(ExportLog2(), std::make_pair(static_cast<int>(base::result::kSuccess), (m_folder / "export.zip").string()));
  EXPECT_EQ(writer->thread.load(), ThreadOf(Fiber::GetCallbackExecutor()));

  // Raised from another thread, the emitter waits while the observer writes
  // on the callback executor.
  std::filesystem::remove(m_folder / "app.log");
  m_fake->signals.onLogExport(m_folder.string());
  EXPECT_TRUE(std::filesystem::exists(m_folder / "app.log"));
  EXPECT_EQ(writer->thread.load(), ThreadOf(Fiber::GetCallbackExecutor()));
  log_export::RemoveObserver(std::weak_ptr<log_export::LogExportObserver>(writer));
}

TEST_F(LogExportDelivery, AThrowingObserverEndsTheExportWithItsFailure) {
  auto writer = std::make_shared<Writer>();
  writer->fail = true;
  log_export::AddObserver(std::weak_ptr<log_export::LogExportObserver>(writer));
  EXPECT_EQ(ExportLog2(), std::make_pair(901052, std::string("disk full")));
  EXPECT_THROW(m_fake->signals.onLogExport(m_folder.string()), base::exception::MarlException);
  log_export::RemoveObserver(std::weak_ptr<log_export::LogExportObserver>(writer));
}

TEST_F(LogExportDelivery, AnExpiredObserverIsSkippedAndTheExportGoesOn) {
  auto writer = std::make_shared<Writer>();
  log_export::AddObserver(std::weak_ptr<log_export::LogExportObserver>(writer));
  writer.reset();
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  EXPECT_EQ(ExportLog2(), std::make_pair(static_cast<int>(base::result::kSuccess), std::string("no extra log")));
  EXPECT_TRUE(log.Contains("Sync observer nullptr:[LogExportObserver.onLogExport]"));
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
}

}  // namespace
}  // namespace marl::devman::test
