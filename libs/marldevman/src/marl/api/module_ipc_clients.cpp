// The request proxies and signal clients of the feedback, log-export,
// upgrade and event-tracking modules.

#include "marl/event_track/event_track_ipc_client.h"
#include "marl/feedback/feedback_ipc_client.h"
#include "marl/log_export/log_export_ipc_client.h"
#include "marl/upgrade/upgrade_ipc_client.h"

namespace {
using marl::app_communication::ipc::Named;
using marl::app_communication::ipc::ReadLimits;
}  // namespace

namespace marl::feedback {

FeedbackSignals_IpcClient::FeedbackSignals_IpcClient(std::string name)
    : SignalSubscriber(std::move(name), ReadLimits{}) {}

const std::vector<FeedbackSignals_IpcClient::Row>& FeedbackSignals_IpcClient::Rows() {
  using S = FeedbackSignals;
  static const std::vector<Row> rows{
      Emit("onChecking", &S::onChecking, "commitId"),
      Emit("onCommitting", &S::onCommitting, "commitId"),
      Emit("onCommitFinish", &S::onCommitFinish, "commitId", "bizCode", "message"),
      Emit("onMeetingQualityEvaluationChecking", &S::onMeetingQualityEvaluationChecking, "commitId"),
      Emit("onMeetingQualityEvaluationCommitting", &S::onMeetingQualityEvaluationCommitting, "commitId"),
      Emit("onMeetingQualityEvaluationCommitFinish", &S::onMeetingQualityEvaluationCommitFinish, "commitId",
           "bizCode", "message"),
  };
  return rows;
}

Feedback_IpcClient::Feedback_IpcClient(const std::string& appName) : m_client(appName, "/marl/feedback/Feedback/") {}

Feedback_IpcClient::~Feedback_IpcClient() = default;

void Feedback_IpcClient::SetSignals(const std::shared_ptr<FeedbackSignals>& signals) {
  m_client.SetSignals(signals);
}

int Feedback_IpcClient::Commit(const Info& info) {
  return m_client.CallWithin<int>(ReadLimits{}, "Commit", Named("info", info));
}

int Feedback_IpcClient::Commit2(const Info2& info) {
  return m_client.CallWithin<int>(ReadLimits{}, "Commit2", Named("info", info));
}

int Feedback_IpcClient::MeetingQualityEvaluationCommit(const MeetingQualityEvaluationInfo& info) {
  return m_client.CallWithin<int>(ReadLimits{}, "MeetingQualityEvaluationCommit", Named("info", info));
}

void Feedback_IpcClient::Cancel(int commitId) { m_client.Call<void>("Cancel", Named("commitId", commitId)); }

int Feedback_IpcClient::GetProgress(int commitId) {
  return m_client.CallWithin<int>(ReadLimits{}, "GetProgress", Named("commitId", commitId));
}

int Feedback_IpcClient::GetPictureMaxSize() { return m_client.CallWithin<int>(ReadLimits{}, "GetPictureMaxSize"); }

int Feedback_IpcClient::CommitCustom(const CustomInfo& info) {
  return m_client.CallWithin<int>(ReadLimits{}, "CommitCustom", Named("info", info));
}

}  // namespace marl::feedback

namespace marl::log_export {

LogExportSignals_IpcClient::LogExportSignals_IpcClient(std::string name)
    : SignalSubscriber(std::move(name), ReadLimits{}) {}

const std::vector<LogExportSignals_IpcClient::Row>& LogExportSignals_IpcClient::Rows() {
  static const std::vector<Row> rows;
  return rows;
}

LogExport_IpcClient::LogExport_IpcClient(const std::string& appName)
    : m_client(appName, "/marl/log_export/LogExport/") {}

LogExport_IpcClient::~LogExport_IpcClient() = default;

void LogExport_IpcClient::SetSignals(const std::shared_ptr<LogExportSignals>& signals) {
  m_client.SetSignals(signals);
}

void LogExport_IpcClient::ExportLog(const std::string& dstPath) {
  m_client.Call<void>("ExportLog", Named("dstPath", dstPath));
}

std::string LogExport_IpcClient::ExportLog2(const std::string& dstPath) {
  return m_client.CallWithin<std::string>(ReadLimits{}, "ExportLog2", Named("dstPath", dstPath));
}

}  // namespace marl::log_export

namespace marl::upgrade {

UpgradeSignals_IpcClient::UpgradeSignals_IpcClient(std::string name)
    : SignalSubscriber(std::move(name), ReadLimits{}) {}

const std::vector<UpgradeSignals_IpcClient::Row>& UpgradeSignals_IpcClient::Rows() {
  using S = UpgradeSignals;
  static const std::vector<Row> rows{
      Emit("onNewVersion", &S::onNewVersion, "info"),
      Emit("onNewVersionFromStore", &S::onNewVersionFromStore, "info"),
      Emit("onTalkStartEvent", &S::onTalkStartEvent, "talkId"),
      Emit("onTalkStopEvent", &S::onTalkStopEvent, "talkId"),
      Emit("onTalkReplaceEvent", &S::onTalkReplaceEvent, "oldTalkId", "newTalkId"),
      Emit("onUpgradeFailure", &S::onUpgradeFailure, "bizCode", "message"),
  };
  return rows;
}

Upgrade_IpcClient::Upgrade_IpcClient(const std::string& appName) : m_client(appName, "/marl/upgrade/Upgrade/") {}

Upgrade_IpcClient::~Upgrade_IpcClient() = default;

void Upgrade_IpcClient::SetSignals(const std::shared_ptr<UpgradeSignals>& signals) { m_client.SetSignals(signals); }

void Upgrade_IpcClient::SetMode(UpgradeMode mode) { m_client.Call<void>("SetMode", Named("mode", mode)); }

PackageInfo Upgrade_IpcClient::GetCurrentLatestVersion() {
  return m_client.CallWithin<PackageInfo>(ReadLimits{}, "GetCurrentLatestVersion");
}

void Upgrade_IpcClient::EnableUpgrade(bool enable) { m_client.Call<void>("EnableUpgrade", Named("enable", enable)); }

std::string Upgrade_IpcClient::GetMobileDownloadUrl() {
  return m_client.CallWithin<std::string>(ReadLimits{}, "GetMobileDownloadUrl");
}

bool Upgrade_IpcClient::GetBusyStatus() { return m_client.CallWithin<bool>(ReadLimits{}, "GetBusyStatus"); }

void Upgrade_IpcClient::ReportUpgradeFailure(const std::string& sessionId, FailureReason reason) {
  m_client.Call<void>("ReportUpgradeFailure", Named("sessionId", sessionId), Named("reason", reason));
}

void Upgrade_IpcClient::SetPairMode(PairMode mode) { m_client.Call<void>("SetPairMode", Named("mode", mode)); }

void Upgrade_IpcClient::ConfirmUpgrade(const std::string& version) {
  m_client.Call<void>("ConfirmUpgrade", Named("version", version));
}

VersionUpdateInfo Upgrade_IpcClient::GetLastVersionUpdateInfo() {
  return m_client.CallWithin<VersionUpdateInfo>(ReadLimits{}, "GetLastVersionUpdateInfo");
}

}  // namespace marl::upgrade

namespace marl::event_track {

EventTrack_IpcClient::EventTrack_IpcClient(const std::string& appName) : m_appName(appName) {}

void EventTrack_IpcClient::UploadBuriedPointEvent(const BuriedPointEvent& event) {
  app_communication::ipc::Call<void>(m_appName, "/marl/event_track/EventTrack/UploadBuriedPointEvent",
                                     Named("event", event));
}

}  // namespace marl::event_track
