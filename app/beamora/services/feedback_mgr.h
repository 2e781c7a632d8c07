#pragma once
// The feedback dialog's link to the device-management library's feedback
// and log-export functions: commits a report after writing a fresh
// "DeviceInfo.txt" beside the logs, turns the module's progress events into
// tips and signals on the UI thread, and relays a log export's outcome.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/feedback/feedback_observer.h"
#include "marl/feedback/feedback_records.h"
#include "marl/log_export/log_export_observer.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on
#include <QString>
#include <memory>
#include <string>


namespace marl::devman {
struct OtherInfo;
}

class FeedbackMgr : public QObject {
  Q_OBJECT

 public:
  // Made on the first call (UI thread), then Init runs on it once.
  static FeedbackMgr* Instance();

  // Writes "DeviceInfo.txt", then commits synchronously. True: `commitId`
  // holds the module's id. False: the failure tip and NotifyCommitFinished
  // with the caller's previous id.
  bool Commit(marl::feedback::Info2 info, int& commitId);

  void ExportLogOver();
  void ExportLogError();
  void SetExportedLogPath(const QString& path);
  QString GetExportedLogPath() const;

  // Whole megabytes the module accepts per picture; 20 when unknown.
  int GetFeedbackPictureMaxSize();
  void CommitMeetingQualityEvaluation(const marl::feedback::MeetingQualityEvaluationInfo& info);
  QString getLogPath();
  void RemoveFeedbackObserver();

  void ShowCommitSuccessTip();
  void ShowCommitFailedTip(int bizCode);

  // "<AppDataLocation>/marl/log/DeviceInfo.txt".
  static QString DeviceInfoPath();
  // The file's text for `info` (keys and values byte for byte).
  static std::string DeviceInfoText(const marl::devman::OtherInfo& info);

 signals:
  void NotifyCommitting(int nCommitID);
  void NotifyCommitFinished(int nCommitID, int bizCode, QString message);
  void NotifyExportLogFinished();
  void NotifyExportLogError();

 private slots:
  void OnCommitFinish(int32_t commitId, int32_t bizCode, QString message);
  void OnChecking(int32_t commitId);
  void OnCommitting(int32_t commitId);

 private:
  FeedbackMgr();
  // Registers both observer adapters with the library and connects the
  // feedback adapter's signals to the slots, queued onto this thread.
  void Init();
  void WriteDeviceInfo();

  QString m_exportedLogPath;
};

class FeedbackObserverImpl : public QObject, public marl::feedback::FeedbackObserver {
  Q_OBJECT

 public:
  static std::shared_ptr<FeedbackObserverImpl> GetInstance();

  void onChecking(int commitId) override;
  void onCommitting(int commitId) override;
  void onCommitFinish(int commitId, int bizCode, const std::string& message) override;
  void onMeetingQualityEvaluationChecking(int) override {}
  void onMeetingQualityEvaluationCommitting(int) override {}
  void onMeetingQualityEvaluationCommitFinish(int, int, const std::string&) override {}

 signals:
  void CommitFinish(int32_t commitId, int32_t bizCode, QString message);
  void Checking(int32_t commitId);
  void Committing(int32_t commitId);
};

// Moves the application's dump tree into the export folder and writes the
// user's journal there as "system.log"; runs on the library's callback thread.
class LogExportObserverImpl : public QObject, public marl::log_export::LogExportObserver {
  Q_OBJECT

 public:
  static std::shared_ptr<LogExportObserverImpl> GetInstance();

  void onLogExport(const std::string& exportPath) override;

  // Files of `source` copied to `destination` and removed once copied,
  // subfolders likewise; failures logged, the move goes on.
  static void MoveDumpDirectory(const QString& source, const QString& destination);

 signals:
  // Declared, never emitted.
  void SingalLogExport(QString path);
  void LogExport(QString path);
};
