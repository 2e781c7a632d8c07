#pragma once
// Watching the UI thread from threads of their own, and timing start-up
// phases. The monitor threads run event loops that end on quit().

#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

#include "marlui/marlui_export.h"

// The UI thread's heartbeat: the application's alive timer calls Alive; the
// monitor's own thread looks every check interval (default 5000 ms) and
// warns, once per stretch, when three looks in a row saw no beat.
class MARLUI_EXPORT UIThreadMonitor : public QThread {
  Q_OBJECT

 public:
  static UIThreadMonitor* getInstance();
  void SetCheckInterval(int ms) { m_intervalMs = ms; }
  int MissedBeats() const { return m_missed.load(); }

 public slots:
  void Alive() { m_beats.fetch_add(1); }

 signals:
  // On the monitor thread, when the warning is written.
  void SignalUiThreadNotAlive(int missed);

 protected:
  void run() override;

 private:
  UIThreadMonitor() = default;
  std::atomic<int> m_beats{0};
  std::atomic<int> m_missed{0};
  std::atomic<int> m_intervalMs{5000};
};

// Stall detection: every capture interval (default 500 ms) the detector's
// thread posts a probe to the UI thread; a probe unanswered for longer than
// the detect value (default 800 ms) writes one warning per stall (no stack:
// Linux keeps no sampler here).
class MARLUI_EXPORT SlowlyDetectHelper : public QThread {
  Q_OBJECT

 public:
  static SlowlyDetectHelper* getInstance();
  static void SetDetectValue(int ms) { getInstance()->m_detectMs = ms; }
  static void SetCaptureStackFrequency(int ms) { getInstance()->m_frequencyMs = ms; }
  static void StartDetect() { getInstance()->start(); }
  int StallCount() const { return m_stalls.load(); }

 signals:
  void SignalUiThreadStalled(int ms);

 protected:
  void run() override;

 private:
  SlowlyDetectHelper() = default;
  std::atomic<int> m_detectMs{800};
  std::atomic<int> m_frequencyMs{500};
  std::atomic<int> m_stalls{0};
};

// Start-up phases on the framework clock: LogEnd writes "phase <name> took
// <n> ms" (info, tag "SlowlyDetectLoginfo"; with the memory figure when
// enabled) for phases of at least the minimum; WriteLog writes the summary.
// UI thread only.
class MARLUI_EXPORT SlowlyDetectLoginfo {
 public:
  static SlowlyDetectLoginfo* getInstance();
  void SetEnable(bool enable) { m_enable = enable; }
  void SetDetectCpuMemEnable(bool enable) { m_cpuMem = enable; }
  void SetMinDetectVal(int ms) { m_minMs = ms; }
  void SetAppVersion(const QString& version) { m_version = version; }
  void SetAppId(const QString& id) { m_appId = id; }
  void LogBegin(const QString& name);
  void LogEnd(const QString& name, const QString& extra);
  // LogEnd once the event loop has run the events queued so far.
  void DelayLogEnd(const QString& name, const QString& extra);
  void WriteLog();

 private:
  SlowlyDetectLoginfo() = default;
  bool m_enable = false;
  bool m_cpuMem = false;
  int m_minMs = 0;
  QString m_version, m_appId;
  QHash<QString, long long> m_begins;
  QStringList m_done;
};
