#pragma once
// zxTimer, a QTimer the timer recorder counts, and the recorder, which logs
// one line per interval while it is enabled.

#include <QObject>
#include <QTimer>
#include <atomic>

#include "marlui/marlui_export.h"

// A QTimer by another name; every one alive and each of its timeouts is
// counted for the recorder. Same thread rules as QTimer.
class MARLUI_EXPORT zxTimer : public QTimer {
  Q_OBJECT

 public:
  explicit zxTimer(QObject* parent = nullptr);
  ~zxTimer() override;
};

// Process-wide; made on first use, which must be on the UI thread (its own
// timer runs there). While enabled with a positive interval it writes one
// info line per interval (tag "zxTimerRecorder"): the zxTimers alive and the
// timeouts since the previous line.
class MARLUI_EXPORT zxTimerRecorder : public QObject {
  Q_OBJECT

 public:
  static zxTimerRecorder* getInstance();

  void SetTimerRecordEnable(bool enable);
  // Milliseconds; a value below 1 stops the lines (with a warning) until a
  // positive one is set.
  void SetTimerRecordInterval(int ms);
  bool IsTimerRecordEnable() const { return m_enable; }
  int GetTimerRecordInterval() const { return m_interval; }

  // Counters the lines report (any thread).
  static int AliveTimerCount();
  static void NoteTimerCreated();
  static void NoteTimerDestroyed();
  static void NoteTimeout();

 signals:
  // After each line, with what it reported.
  void SignalTimerRecorded(int aliveTimers, int timeouts);

 private:
  zxTimerRecorder();
  void Apply();
  void Record();

  QTimer m_tick;
  bool m_enable = false;
  int m_interval = 60000;
};

// Times a scope on the framework clock; its end writes a warning
// "<name> took <n> ms" (tag "TimeWasteMark") when the scope took `warnMs`
// (default 300) or longer.
class MARLUI_EXPORT TimeWasteMark {
 public:
  explicit TimeWasteMark(const char* name, int warnMs = 300);
  ~TimeWasteMark();
  TimeWasteMark(const TimeWasteMark&) = delete;
  TimeWasteMark& operator=(const TimeWasteMark&) = delete;
  long long ElapsedMs() const;

 private:
  const char* m_name;
  int m_warnMs;
  long long m_startNs;
};
