/*
 * Merges bursts of startJudge calls: calls made while the single-shot timer runs lead to at most
 * one SignalJudgeAction when it ends.
 */
#include "marlui/cjugder_update.h"

CJugderUpdate::CJugderUpdate(QObject* parent) : QObject(parent) {
  m_timer.setSingleShot(true);
  // A coarse timer may end the window up to 5 % early.
  m_timer.setTimerType(Qt::PreciseTimer);
  m_timer.setInterval(200);
  connect(&m_timer, &QTimer::timeout, this, &CJugderUpdate::OnWindowEnd);
}

void CJugderUpdate::setJudgerTime(int ms) { m_timer.setInterval(ms < 0 ? 0 : ms); }

void CJugderUpdate::startJudge() {
  if (m_timer.isActive()) {
    m_pending = true;
    return;
  }
  m_timer.start();
  // The first call fires at once here, so a lone call gives no second signal at window end.
  if (m_firstActionIfIdle) {
    m_pending = false;
    emit SignalJudgeAction();
  } else {
    m_pending = true;
  }
}

void CJugderUpdate::OnWindowEnd() {
  if (!m_pending) return;
  m_pending = false;
  emit SignalJudgeAction();
}
