#pragma once
// Coalesces repeated refresh requests into one SignalJudgeAction per judge
// window. UI thread (the object's thread) only.

#include <QObject>
#include <QTimer>

#include "marlui/marlui_export.h"
#include "marlui/zx_timer.h"

class MARLUI_EXPORT CJugderUpdate : public QObject {
  Q_OBJECT

 public:
  explicit CJugderUpdate(QObject* parent = nullptr);

  // The window's length (default 200 ms).
  void setJudgerTime(int ms);
  // Idle starts emit at once (inside startJudge) and open a window.
  void setFirstActionIfIdle(bool enable) { m_firstActionIfIdle = enable; }
  // Idle: opens a window (emitting first with first-action-if-idle). Inside
  // a window: one emission at its end, however many starts; a start never
  // postpones the end.
  void startJudge();
  bool isJudging() const { return m_timer.isActive(); }

 signals:
  void SignalJudgeAction();

 private:
  void OnWindowEnd();

  QTimer m_timer;
  bool m_firstActionIfIdle = false;
  bool m_pending = false;
};
