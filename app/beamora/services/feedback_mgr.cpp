/*
 * Joins the feedback and log-export functions of the marl library to the UI. Two observer
 * adapters, kept alive for the whole run, receive the library's callbacks. The feedback adapter
 * re-emits them as Qt signals, which a queued connection carries to the manager, where they become
 * log lines, tips and signals. A commit therefore reports twice: Commit answers whether the report
 * was accepted, and OnCommitFinish later delivers the outcome. The log-export adapter works
 * differently: it fills the export folder directly inside its callback. Instance has to run before
 * a commit, since it registers both adapters.
 */
#include "services/feedback_mgr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/devman/devman_records.h"
#include "marl/feedback/feedback_sync_api.h"
#include "marl/log_export/log_export_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
#include "marlui/log.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/system_journal.h"
#include "services/live_service.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "FeedbackMgr";
constexpr int kSuccess = marl::base::result::kSuccess;
constexpr int kTipRequired = 0x20007;
constexpr int kTipSubmitFailed = 0x20008;
constexpr int kTipSubmitOk = 0x20009;
constexpr int kPictureRequirementFailure = 902057;

// The text between double quotes, nothing inside escaped.
std::string QuoteString(const std::string& text) { return "\"" + text + "\""; }

// Appends one indented line of the object. Every entry but the last needs its trailing comma, so
// the caller has to pass last = true exactly once, for the entry just before the closing brace.
void Item(std::string& out, const std::string& key, const std::string& value, bool last = false) {
  out += "  " + QuoteString(key) + ": " + QuoteString(value) + (last ? "\n" : ",\n");
}

}  // namespace

Q_DECLARE_METATYPE(int32_t)

FeedbackMgr* FeedbackMgr::Instance() {
  // A plain pointer with no lock around the check, so the first call has to come from the UI
  // thread. The object also takes its thread affinity from that call, and the queued slots run
  // there.
  static FeedbackMgr* instance = nullptr;
  if (!instance) {
    // Stored first: a call made during Init answers the same manager.
    instance = new FeedbackMgr();
    instance->Init();
  }
  return instance;
}

void FeedbackMgr::Init() {
  auto feedback = FeedbackObserverImpl::GetInstance();
  // The library receives only a weak reference. The static shared_ptr inside GetInstance is what
  // keeps the adapter alive; without it the registration would expire as soon as the local went
  // out of scope.
  marl::feedback::AddObserver(std::weak_ptr<marl::feedback::FeedbackObserver>(feedback));
  marl::log_export::AddObserver(
      std::weak_ptr<marl::log_export::LogExportObserver>(LogExportObserverImpl::GetInstance()));
  // Queued because the adapter emits on whichever thread the library calls from, while the slots
  // show tips and must run on the manager's thread.
  connect(feedback.get(), &FeedbackObserverImpl::CommitFinish, this, &FeedbackMgr::OnCommitFinish,
          Qt::QueuedConnection);
  connect(feedback.get(), &FeedbackObserverImpl::Checking, this, &FeedbackMgr::OnChecking, Qt::QueuedConnection);
  connect(feedback.get(), &FeedbackObserverImpl::Committing, this, &FeedbackMgr::OnCommitting, Qt::QueuedConnection);
}

FeedbackMgr::FeedbackMgr() : QObject(nullptr) {}

QString FeedbackMgr::DeviceInfoPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/marl/log/DeviceInfo.txt");
}

// Builds one flat object in which the extension keys repeat, so only the order of lines tells
// which values belong together. An extension "cam" with one info pair "fw" and "2" gives
// ExtensionName "cam", DeviceInfoKey "fw", DeviceInfoValue "2", followed by the fixed fields. A
// reader that keeps one value per key would lose all but one extension.
std::string FeedbackMgr::DeviceInfoText(const marl::devman::OtherInfo& info) {
  const auto& d = info.device;
  std::string out = "{\n";
  for (const auto& extension : d.extensions) {
    Item(out, "ExtensionName", extension.name);
    for (const auto& item : extension.infos) {
      Item(out, "DeviceInfoKey", item.key);
      Item(out, "DeviceInfoValue", item.value);
    }
  }
  Item(out, "Cpu", d.cpu);
  Item(out, "HostName", d.hostname);
  Item(out, "IP", d.ip);
  Item(out, "IPV6", d.ipv6);
  Item(out, "Memory", d.memory);
  Item(out, "Model", d.model);
  Item(out, "Resolution", d.resolution);
  Item(out, "WifiMAC", d.wifiMAC, true);
  out += "}";
  return out;
}

void FeedbackMgr::WriteDeviceInfo() {
  // Without a live service the file is still written, from a default-constructed record.
  const marl::devman::OtherInfo info =
      LiveService::GetInstance() ? LiveService::GetInstance()->GetOtherInfo() : marl::devman::OtherInfo{};
  const QString path = DeviceInfoPath();
  // QFile::open does not create missing folders, so the directory has to exist first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    MARLUI_LOG_WARN(kTag, "{}:open {} failed.", "WriteDeviceInfo", path.toStdString());
    // A failure here is only logged; Commit goes on and submits the report regardless.
    return;
  }
  const std::string text = DeviceInfoText(info);
  file.write(text.data(), static_cast<qint64>(text.size()));
}

bool FeedbackMgr::Commit(marl::feedback::Info2 info, int& commitId) {
  // Comes before the library call so that the device file is already fresh when the report is
  // submitted.
  WriteDeviceInfo();
  const auto response = marl::feedback::Commit2(info);
  if (response.code == kSuccess) {
    commitId = response.value;
    MARLUI_LOG_INFO(kTag, "{}:commit success.", "Commit");
    return true;
  }
  // Passing 0 selects the general failure tip, since ShowCommitFailedTip singles out only the
  // picture code. The library's real code still reaches listeners through the signal, and directly
  // connected ones run before Commit returns.
  ShowCommitFailedTip(0);
  emit NotifyCommitFinished(commitId, response.code, QString());
  MARLUI_LOG_WARN(kTag, "{}:commit failed[{}].", "Commit", response.code);
  return false;
}

void FeedbackMgr::OnCommitFinish(int32_t commitId, int32_t bizCode, QString message) {
  if (bizCode == kSuccess) {
    ShowCommitSuccessTip();
    MARLUI_LOG_INFO(kTag, "{}:commit[{}] finished.", "OnCommitFinish", commitId);
  } else {
    ShowCommitFailedTip(bizCode);
    MARLUI_LOG_WARN(kTag, "{}:commit[{}] failed[{}].", "OnCommitFinish", commitId, bizCode);
  }
  emit NotifyCommitFinished(commitId, bizCode, message);
}

void FeedbackMgr::OnChecking(int32_t commitId) { MARLUI_LOG_INFO(kTag, "FeedbackMgr checking:commitID[{}].", commitId); }

void FeedbackMgr::OnCommitting(int32_t commitId) {
  MARLUI_LOG_INFO(kTag, "FeedbackMgr committing:commitID[{}].", commitId);
}

void FeedbackMgr::ExportLogOver() {
  MARLUI_LOG_INFO(kTag, "FeedbackMgr FeedbackMgr::ExportLogOver");
  emit NotifyExportLogFinished();
}

void FeedbackMgr::ExportLogError() {
  MARLUI_LOG_INFO(kTag, "FeedbackMgr FeedbackMgr::ExportLogError");
  emit NotifyExportLogError();
}

namespace {
// Guards the exported path for setter and getter alike. Living at file scope, it can be locked
// from the const getter without a mutable member.
std::mutex s_pathMutex;
}

void FeedbackMgr::SetExportedLogPath(const QString& path) {
  std::lock_guard<std::mutex> lock(s_pathMutex);
  m_exportedLogPath = path;
}

QString FeedbackMgr::GetExportedLogPath() const {
  std::lock_guard<std::mutex> lock(s_pathMutex);
  return m_exportedLogPath;
}

int FeedbackMgr::GetFeedbackPictureMaxSize() {
  const auto response = marl::feedback::GetPictureMaxSize();
  MARLUI_LOG_INFO(kTag, "FeedbackMgr GetFeedbackPictureMaxSize:bizCode[{}],message[{}],data[{}].", response.code,
                  response.message, response.value);
  // Integer division from bytes to mebibytes rounds down: a limit of 5767168 bytes is 5.5 and is
  // reported as 5, so the figure never exceeds the real limit.
  if (response.code == kSuccess && response.value > 0) return response.value / 1048576;
  return 20;
}

// Unlike Commit, a failure here shows no tip and emits no signal; it is only logged. The success
// tip appears on acceptance, because the adapter ignores the later evaluation callbacks.
void FeedbackMgr::CommitMeetingQualityEvaluation(const marl::feedback::MeetingQualityEvaluationInfo& info) {
  const auto response = marl::feedback::MeetingQualityEvaluationCommit(info);
  if (response.code == kSuccess) {
    MARLUI_LOG_INFO(kTag, "{}:commit success, commit id:[{}]", "CommitMeetingQualityEvaluation", response.value);
    ShowCommitSuccessTip();
  } else {
    MARLUI_LOG_WARN(kTag, "{}:commit failed,bizcode:[{}], message:[{}]", "CommitMeetingQualityEvaluation",
                    response.code, response.message);
  }
}

QString FeedbackMgr::getLogPath() {
  const std::string path = marl::base::log::LogManager::GetLogDirectory();
  MARLUI_LOG_INFO(kTag, "{} {}", "getLogPath", path);
  return QString::fromStdString(path);
}

void FeedbackMgr::RemoveFeedbackObserver() {
  // Wraps the same shared instance that Init registered, so the library can match it. The
  // log-export adapter stays registered.
  marl::feedback::RemoveObserver(std::weak_ptr<marl::feedback::FeedbackObserver>(FeedbackObserverImpl::GetInstance()));
}

void FeedbackMgr::ShowCommitSuccessTip() {
  _ShowTipInfo tip;
  tip.nResultCode = kTipSubmitOk;
  tip.eTopTipType = TOP_TIP_WAITING;
  ShowToastTip(tip);
}

void FeedbackMgr::ShowCommitFailedTip(int bizCode) {
  _ShowTipInfo tip;
  tip.eTopTipType = TOP_TIP_WARNING;
  // This code gets a specific text telling the user what to correct; any other code, including 0,
  // falls back to the general failure message chosen by result code.
  if (bizCode == kPictureRequirementFailure) {
    tip.strText = zxTranslateMgr::GetInstance()->GetTranslateResult(
        QStringLiteral("modules.Submission failed, the uploaded screenshot does not meet the image requirements. "
                       "Please check the image format and size"));
  } else {
    tip.nResultCode = kTipSubmitFailed;
  }
  ShowToastTip(tip);
}

// ---- observers ----

std::shared_ptr<FeedbackObserverImpl> FeedbackObserverImpl::GetInstance() {
  static const std::shared_ptr<FeedbackObserverImpl> instance = [] {
    qRegisterMetaType<int32_t>("int32_t");
    return std::make_shared<FeedbackObserverImpl>();
  }();
  return instance;
}

void FeedbackObserverImpl::onChecking(int commitId) {
  TimeWasteMark mark("OnChecking");
  emit Checking(commitId);
}

void FeedbackObserverImpl::onCommitting(int commitId) {
  TimeWasteMark mark("OnCommitting");
  emit Committing(commitId);
}

void FeedbackObserverImpl::onCommitFinish(int commitId, int bizCode, const std::string& message) {
  TimeWasteMark mark("OnCommitFinish");
  // Copies the text into a QString before returning, so the queued signal does not depend on the
  // caller's string staying alive.
  emit CommitFinish(commitId, bizCode, QString::fromUtf8(message.data(), static_cast<int>(message.size())));
}

std::shared_ptr<LogExportObserverImpl> LogExportObserverImpl::GetInstance() {
  static const std::shared_ptr<LogExportObserverImpl> instance = std::make_shared<LogExportObserverImpl>();
  return instance;
}

void LogExportObserverImpl::onLogExport(const std::string& exportPath) {
  const QString folder = QString::fromStdString(exportPath);
  MARLUI_LOG_INFO("LogExport", "UI LogExport dump");
  // The two steps are independent: the journal is written even when there was no dump folder to
  // move.
  MoveDumpDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/trace/dump"),
                    folder + QStringLiteral("/dump"));
  const bool written = WriteSystemJournal(folder + QStringLiteral("/system.log"));
  MARLUI_LOG_INFO("LogExport", "UI LogExport system file ret={}", written ? 1 : 0);
}

// Copies and then deletes file by file, so a source file goes away only once its copy exists.
// QFile::copy refuses to overwrite: if "a.dmp" is already in the destination, the copy fails, the
// failure is logged and the source stays. Source folders themselves are left in place, emptied of
// what was moved.
void LogExportObserverImpl::MoveDumpDirectory(const QString& source, const QString& destination) {
  QDir from(source);
  if (!from.exists()) {
    MARLUI_LOG_WARN("LogExport", "initial dmp dir error");
    return;
  }
  if (!QDir(destination).exists() && !QDir().mkpath(destination)) {
    MARLUI_LOG_WARN("LogExport", "create dmp dir error");
    return;
  }
  // The listing is a snapshot taken before the loop, so deleting files inside it does not disturb
  // the iteration.
  for (const QFileInfo& file : from.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
    const QString target = destination + QLatin1Char('/') + file.fileName();
    if (!QFile::copy(file.absoluteFilePath(), target)) {
      MARLUI_LOG_WARN("LogExport", "copy dmp File error {}", file.absoluteFilePath().toStdString());
      continue;
    }
    if (!QFile::remove(file.absoluteFilePath())) {
      MARLUI_LOG_WARN("LogExport", "remove dmp File error {}", file.absoluteFilePath().toStdString());
    }
  }
  for (const QFileInfo& dir : from.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort)) {
    // Each subfolder is recreated under the same name, and a failure inside one does not stop its
    // siblings.
    MoveDumpDirectory(dir.absoluteFilePath(), destination + QLatin1Char('/') + dir.fileName());
  }
}
