/*
 * Watches the UI thread from outside and times named phases. One thread checks that a beat counter
 * keeps moving, another posts small probes to the UI event loop and measures how long they stay
 * unanswered. Both report a stall once and arm themselves again when the UI thread responds. The
 * phase log pairs a begin with an end and keeps those that reach a minimum time for a summary.
 */
#include "marlui/ui_monitors.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <chrono>

#include "marl/base/threading/clock.h"
#include "marlui/log.h"

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             marl::base::threading::Clock::Now().time_since_epoch())
      .count();
}

QString ResidentMemory() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return QString::fromLatin1(line.mid(6).trimmed());
  }
  return {};
}

}  // namespace

UIThreadMonitor* UIThreadMonitor::getInstance() {
  static UIThreadMonitor* instance = new UIThreadMonitor;
  return instance;
}

void UIThreadMonitor::run() {
  // Created inside run so that it belongs to this thread. The handler may capture locals by
  // reference because exec keeps this frame alive while the timer can fire.
  QTimer check;
  int seen = m_beats.load();
  m_missed.store(0);
  bool warned = false;
  connect(&check, &QTimer::timeout, [&] {
    const int now = m_beats.load();
    if (now != seen) {
      seen = now;
      m_missed.store(0);
      warned = false;
      return;
    }
    const int missed = m_missed.fetch_add(1) + 1;
    // The third check in a row without a beat warns; further misses stay quiet until a beat resets
    // the flag.
    if (missed >= 3 && !warned) {
      warned = true;
      MARLUI_LOG_WARN("UIThreadMonitor", "UI thread missed {} alive beats", missed);
      emit SignalUiThreadNotAlive(missed);
    }
  });
  // The interval is read once, so a new value takes effect when the thread is next started.
  check.start(m_intervalMs.load());
  exec();
}

SlowlyDetectHelper* SlowlyDetectHelper::getInstance() {
  static SlowlyDetectHelper* instance = new SlowlyDetectHelper;
  return instance;
}

void SlowlyDetectHelper::run() {
  // Probe sent at (ms on the framework clock), 0 while none is open.
  auto sent = std::make_shared<std::atomic<long long>>(0);
  bool reported = false;
  QTimer tick;
  // The probe time is captured as a shared pointer by value, since a queued probe may run on the
  // UI thread after this function has returned.
  connect(&tick, &QTimer::timeout, [&, sent] {
    const long long open = sent->load();
    if (open == 0) {
      reported = false;
      // Stored before the probe is posted: otherwise a fast answer could write its 0 first and be
      // overwritten, leaving the probe open for good.
      sent->store(NowMs());
      QObject* ui = QCoreApplication::instance();
      if (ui) QMetaObject::invokeMethod(ui, [sent] { sent->store(0); }, Qt::QueuedConnection);
      return;
    }
    const long long waited = NowMs() - open;
    // With a limit of 500 ms and a tick of 200 ms, the report comes at about 600 ms. It gives the
    // wait so far, not the full stall.
    if (waited > m_detectMs.load() && !reported) {
      reported = true;
      m_stalls.fetch_add(1);
      MARLUI_LOG_WARN("SlowlyDetectHelper", "UI thread stalled for {} ms", waited);
      emit SignalUiThreadStalled(static_cast<int>(waited));
    }
  });
  tick.start(m_frequencyMs.load());
  exec();
}

SlowlyDetectLoginfo* SlowlyDetectLoginfo::getInstance() {
  static SlowlyDetectLoginfo instance;
  return &instance;
}

void SlowlyDetectLoginfo::LogBegin(const QString& name) { m_begins.insert(name, NowMs()); }

void SlowlyDetectLoginfo::LogEnd(const QString& name, const QString& extra) {
  auto it = m_begins.find(name);
  if (it == m_begins.end()) return;
  const long long ms = NowMs() - it.value();
  // Removed before the filters below, so a second end without a new begin is ignored.
  m_begins.erase(it);
  if (!m_enable || ms < m_minMs) return;
  const QString line = m_cpuMem ? QStringLiteral("phase %1 took %2 ms %3 (rss %4)").arg(name).arg(ms).arg(extra, ResidentMemory())
                                : QStringLiteral("phase %1 took %2 ms %3").arg(name).arg(ms).arg(extra);
  m_done << line.trimmed();
  MARLUI_LOG_INFO("SlowlyDetectLoginfo", "{}", line.trimmed());
}

void SlowlyDetectLoginfo::DelayLogEnd(const QString& name, const QString& extra) {
  // The zero timer fires once control is back in the event loop, so the phase includes the rest of
  // the current handler.
  QTimer::singleShot(0, QCoreApplication::instance(), [this, name, extra] { LogEnd(name, extra); });
}

void SlowlyDetectLoginfo::WriteLog() {
  if (!m_enable) return;
  MARLUI_LOG_INFO("SlowlyDetectLoginfo", "{} {}: {} slow phases{}{}", m_appId, m_version, m_done.size(),
                  m_done.isEmpty() ? "" : "; ", m_done.join(QStringLiteral("; ")));
}
