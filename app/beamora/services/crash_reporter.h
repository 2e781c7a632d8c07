#pragma once
// What went wrong on this machine, reported in the background: the UI
// slowness logs and view-latency records as events to the
// performance-monitoring server, crash dumps as an alarm to the management
// server. One run at a time per process.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "services/apm_client.h"
#include "services/live_runners.h"


class CrashReporter : public Reporter {
  Q_OBJECT

 public:
  CrashReporter() = default;
  void DoWork() override;

  // The slowness lines kept for one stuck zip; older lines go first. Bounded:
  // a log without a versioned end line held the whole file in memory and zip.
  static constexpr qsizetype kStuckBufferLimit = 1 << 20;

  static QString LogFolder();
  // The empty marker of the running version in the trace dump folder.
  static QString VersionMarkerName();

 private:
  enum class Kind { kStuck, kViewLatency };
  // The files' events, one POST per file; the last POST's outcome.
  bool SendEvents(const QStringList& files, Kind kind);
  QJsonArray StuckEvents(const QString& path, const QString& server);
  QJsonArray ViewLatencyEvents(const QString& path);
  void ReportDumps();
  void ReplaceVersionMarkers();

  ApmDeviceInfo m_device;
};
