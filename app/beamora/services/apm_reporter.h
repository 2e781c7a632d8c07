#pragma once
// The memory crashes the crash watcher left (one subfolder each of the
// memory-crash folder), packed into one zip and reported to the
// performance-monitoring server as an event with the zip attached. One run
// at a time per process.

#include <QString>
#include <QStringList>

#include "services/apm_client.h"
#include "services/live_runners.h"

class APMReporter : public Reporter {
  Q_OBJECT

 public:
  APMReporter() = default;
  void DoWork() override;

  // Reported folders carry this suffix and are never packed again.
  static constexpr const char* kReportedSuffix = "_old";
  // Reported folders kept after a report, the newest by name.
  static constexpr int kKeptFolders = 5;

  static QString MemoryCrashFolder();

 private:
  // The zip path (even when it could not be written); empty when no folder waits.
  QString Pack(QStringList& packed);
  bool Send(const QString& zipPath);
  void CleanUp(const QString& zipPath, const QStringList& packed);

  ApmDeviceInfo m_device;
};
