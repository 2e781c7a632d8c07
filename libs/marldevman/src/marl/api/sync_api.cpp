// The exported functions of the five client APIs: waiting functions,
// pass-throughs of the caller's callback and observer forwarders.

#include "api_frame.h"
#include "marl/devman/devman_sync_api.h"
#include "marl/event_track/event_track_sync_api.h"
#include "marl/feedback/feedback_sync_api.h"
#include "marl/log_export/log_export_sync_api.h"
#include "marl/upgrade/upgrade_sync_api.h"

using marl::devman::detail::Hooks;

#define MARL_DEVMAN_WAIT(Name, Params, ...)                                                                      \
  MARL_API_SYNC(Hooks(), marl::devman, marl::devman::detail::kDevmanTag, marl::devman::DevmanApi,                \
                marl::devman::Devman, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_DEVMAN_PASS(Name, Params, ...)                                                                      \
  MARL_API_FORWARD(marl::devman, marl::devman::detail::kDevmanTag, marl::devman::DevmanApi, Name, Params         \
                       __VA_OPT__(, ) __VA_ARGS__)

void marl::devman::AddObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept {
  DevmanApi::AddObserver(observer);
}
void marl::devman::RemoveObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept {
  DevmanApi::RemoveObserver(observer);
}

MARL_DEVMAN_WAIT(SetDevmanEnable, (bool enable), enable)
MARL_DEVMAN_WAIT(GetDevmanEnable, ())
MARL_DEVMAN_WAIT(SetDispatcherHost, (const std::string& host), host)
MARL_DEVMAN_WAIT(GetDispatcherHost, ())
MARL_DEVMAN_WAIT(SetDevmanDispatcherHost, (const std::string& host), host)
MARL_DEVMAN_WAIT(GetDevmanDispatcherHost, ())
MARL_DEVMAN_WAIT(GetRegisterState, ())
MARL_DEVMAN_WAIT(SetRegisterInfos, (const RegisterInfo& info), info)
MARL_DEVMAN_PASS(UploadDevmanOtherInfo, (const OtherInfo& info, const DevmanApi::ResultCallback& callback), info,
                 callback)
MARL_DEVMAN_PASS(UploadEvent, (const Event& event, const DevmanApi::ResultCallback& callback), event, callback)
MARL_DEVMAN_PASS(UploadAlarm, (const Alarm& alarm, const DevmanApi::ResultCallback& callback), alarm, callback)
MARL_DEVMAN_PASS(UploadAlarm2, (const AlarmInfo& alarm, const DevmanApi::ResultCallback& callback), alarm, callback)
MARL_DEVMAN_PASS(GetStaticMessageList, (const DevmanApi::ValueCallback<StaticMessageList>& callback), callback)
MARL_DEVMAN_PASS(DownloadFile, (const DownloadInfo& info, const DevmanApi::ResultCallback& callback), info, callback)
MARL_DEVMAN_WAIT(SetAutoPStatus, (bool status), status)
MARL_DEVMAN_WAIT(GetAutoPStatus, ())
MARL_DEVMAN_WAIT(SetLanguage, (const std::string& language), language)

#define MARL_UPGRADE_WAIT(Name, WaitKind, Params, ...)                                                           \
  MARL_API_SYNC(Hooks(), marl::upgrade, marl::devman::detail::kUpgradeTag, marl::upgrade::UpgradeApi,            \
                marl::upgrade::Upgrade, WaitKind, Name, Params __VA_OPT__(, ) __VA_ARGS__)

void marl::upgrade::AddObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept {
  UpgradeApi::AddObserver(observer);
}
void marl::upgrade::RemoveObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept {
  UpgradeApi::RemoveObserver(observer);
}

MARL_UPGRADE_WAIT(SetMode, kLimited, (UpgradeMode mode), mode)
MARL_UPGRADE_WAIT(GetCurrentLatestVersion, kLimited, ())
MARL_UPGRADE_WAIT(EnableUpgrade, kLimited, (bool enable), enable)
MARL_UPGRADE_WAIT(GetMobileDownloadUrl, kUnlimited, ())
MARL_UPGRADE_WAIT(GetBusyStatus, kLimited, ())
MARL_UPGRADE_WAIT(ReportUpgradeFailure, kLimited, (const std::string& sessionId, FailureReason reason), sessionId,
                  reason)
MARL_UPGRADE_WAIT(SetPairMode, kLimited, (PairMode mode), mode)
MARL_API_FORWARD(marl::upgrade, marl::devman::detail::kUpgradeTag, marl::upgrade::UpgradeApi, ConfirmUpgrade,
                 (const std::string& version, const UpgradeApi::ResultCallback& callback), version, callback)
MARL_UPGRADE_WAIT(GetLastVersionUpdateInfo, kLimited, ())

#define MARL_FEEDBACK_WAIT(Name, WaitKind, Params, ...)                                                          \
  MARL_API_SYNC(Hooks(), marl::feedback, marl::devman::detail::kFeedbackTag, marl::feedback::FeedbackApi,        \
                marl::feedback::Feedback, WaitKind, Name, Params __VA_OPT__(, ) __VA_ARGS__)

void marl::feedback::AddObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept {
  FeedbackApi::AddObserver(observer);
}
void marl::feedback::RemoveObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept {
  FeedbackApi::RemoveObserver(observer);
}

MARL_FEEDBACK_WAIT(Commit, kUnlimited, (const Info& info), info)
MARL_FEEDBACK_WAIT(Commit2, kUnlimited, (const Info2& info), info)
MARL_FEEDBACK_WAIT(MeetingQualityEvaluationCommit, kUnlimited, (const MeetingQualityEvaluationInfo& info), info)
MARL_FEEDBACK_WAIT(Cancel, kUnlimited, (int commitId), commitId)
MARL_FEEDBACK_WAIT(GetProgress, kUnlimited, (int commitId), commitId)
MARL_FEEDBACK_WAIT(GetPictureMaxSize, kLimited, ())
MARL_FEEDBACK_WAIT(CommitCustom, kUnlimited, (const CustomInfo& info), info)

void marl::log_export::AddObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept {
  LogExportApi::AddObserver(observer);
}
void marl::log_export::RemoveObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept {
  LogExportApi::RemoveObserver(observer);
}

MARL_API_FORWARD(marl::log_export, marl::devman::detail::kLogExportTag, marl::log_export::LogExportApi, ExportLog,
                 (const std::string& exportDir, const LogExportApi::ResultCallback& callback), exportDir, callback)
MARL_API_FORWARD(marl::log_export, marl::devman::detail::kLogExportTag, marl::log_export::LogExportApi, ExportLog2,
                 (const std::string& exportDir, const LogExportApi::ValueCallback<std::string>& callback), exportDir,
                 callback)

MARL_API_SYNC(Hooks(), marl::event_track, marl::devman::detail::kEventTrackTag, marl::event_track::EventTrackApi,
              marl::event_track::EventTrack, kLimited, UploadBuriedPointEvent, (const BuriedPointEvent& event), event)
