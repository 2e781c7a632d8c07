/*
 * Counts live zxTimer objects and their timeouts, and logs both at a set interval; a separate
 * class warns when a scope takes too long. Each timer reports to global counters, which the
 * recorder reads on its own plain QTimer, so its ticks are not counted.
 */
#include "marlui/zx_timer.h"

#include "marlui/log.h"
#include "marl/base/threading/clock.h"

namespace {
std::atomic<int> g_alive{0};
std::atomic<int> g_timeouts{0};
}  // namespace

zxTimer::zxTimer(QObject* parent) : QTimer(parent) {
  zxTimerRecorder::NoteTimerCreated();
  // Direct, so the timeout is counted at once in the emitting thread without passing through an
  // event loop.
  connect(this, &QTimer::timeout, this, [] { zxTimerRecorder::NoteTimeout(); }, Qt::DirectConnection);
}

zxTimer::~zxTimer() { zxTimerRecorder::NoteTimerDestroyed(); }

zxTimerRecorder* zxTimerRecorder::getInstance() {
  static zxTimerRecorder* instance = new zxTimerRecorder;
  return instance;
}

zxTimerRecorder::zxTimerRecorder() {
  connect(&m_tick, &QTimer::timeout, this, &zxTimerRecorder::Record);
}

int zxTimerRecorder::AliveTimerCount() { return g_alive.load(); }
void zxTimerRecorder::NoteTimerCreated() { g_alive.fetch_add(1); }
void zxTimerRecorder::NoteTimerDestroyed() { g_alive.fetch_sub(1); }
void zxTimerRecorder::NoteTimeout() { g_timeouts.fetch_add(1, std::memory_order_relaxed); }

void zxTimerRecorder::SetTimerRecordEnable(bool enable) {
  m_enable = enable;
  Apply();
}

void zxTimerRecorder::SetTimerRecordInterval(int ms) {
  if (ms < 1) MARLUI_LOG_WARN("zxTimerRecorder", "interval {} ms is not positive: no timer lines", ms);
  // A value below 1 is stored too, and Apply then stops the recording until a valid one is set.
  m_interval = ms;
  Apply();
}

void zxTimerRecorder::Apply() {
  if (!m_enable || m_interval < 1) {
    m_tick.stop();
    return;
  }
  // Starts a fresh count, so the first record does not include timeouts from before the recording
  // began.
  g_timeouts.store(0);
  m_tick.start(m_interval);
}

void zxTimerRecorder::Record() {
  const int alive = g_alive.load();
  // Reads and resets in one atomic step, so a timeout from another thread falls into this record
  // or the next but is not lost.
  const int timeouts = g_timeouts.exchange(0);
  MARLUI_LOG_INFO("zxTimerRecorder", "timer record: {} zxTimer alive, {} timeouts in the last {} ms", alive, timeouts,
                  m_interval);
  emit SignalTimerRecorded(alive, timeouts);
}

namespace {
long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             marl::base::threading::Clock::Now().time_since_epoch())
      .count();
}
}  // namespace

TimeWasteMark::TimeWasteMark(const char* name, int warnMs) : m_name(name ? name : ""), m_warnMs(warnMs), m_startNs(NowNs()) {}

// Whole milliseconds, rounded down: 1,999,999 ns gives 1.
long long TimeWasteMark::ElapsedMs() const { return (NowNs() - m_startNs) / 1000000; }

TimeWasteMark::~TimeWasteMark() {
  const long long ms = ElapsedMs();
  // With a limit of 50, 49.9 ms counts as 49 and stays silent, while 50.0 ms is logged.
  if (ms >= m_warnMs) MARLUI_LOG_WARN("TimeWasteMark", "{} took {} ms", m_name, ms);
}
