#pragma once
// Busy intervals of the GUI thread's event loop, in milliseconds: from each
// wake-up to the dispatcher's next aboutToBlock. A wake-up is the
// dispatcher's awake or, when earlier, the first event the thread delivers
// after aboutToBlock: Qt's dispatchers emit awake as processEvents begins,
// before they block, so the timers, posted events and window-system events
// a wake-up dispatches fall after it and would be missed.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "beamora/testing/percentile.h"

namespace beamora::bench {

class BusyProbe : public QObject {
 public:
  // Watches the application's thread; made on it.
  BusyProbe() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    m_samples.reserve(1 << 16);
    m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { Wake(); });
    m_block = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
      if (!m_busy) return;
      m_busy = false;
      m_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_since).count());
    });
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~BusyProbe() override {
    QCoreApplication::instance()->removeEventFilter(this);
    QObject::disconnect(m_awake);
    QObject::disconnect(m_block);
  }
  // The intervals ended since the last Take. An interval under way goes on
  // from now: what the caller did since the loop last woke (outside the
  // loop, between two runs of it) is not the program's work.
  std::vector<double> Take() {
    if (m_busy) m_since = Clock::now();
    std::vector<double> taken;
    taken.reserve(1 << 16);
    std::swap(taken, m_samples);
    return taken;
  }

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    Wake();
    return false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Wake() {
    if (m_busy) return;
    m_busy = true;
    m_since = Clock::now();
  }
  QMetaObject::Connection m_awake;
  QMetaObject::Connection m_block;
  Clock::time_point m_since;
  bool m_busy = false;
  std::vector<double> m_samples;
};

struct BusyFigures {
  std::size_t count = 0;
  double p99 = 0;
  double max = 0;
};

inline BusyFigures Summarise(const std::vector<double>& samples) {
  BusyFigures f;
  f.count = samples.size();
  if (samples.empty()) return f;
  f.p99 = beamora::testing::Percentile(samples, 0.99);
  f.max = beamora::testing::Percentile(samples, 1.0);
  return f;
}

}  // namespace beamora::bench
