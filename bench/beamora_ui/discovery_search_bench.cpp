// The discovery panel's search page under a private Xvfb, side by side with
// its anchor in each run (counter "ratio" = ours / anchor):
// - discovery_search/cpu: the process's CPU time over 10 s while the search
//   view runs a search (multicast-DNS queries on loopback through the real
//   cast-transfer module, its rings repainted every 8 ms); goal ratio <= 1.2;
// the anchor is a bare QWidget of the same size repainting two rings every
// 8 ms for the same 10 s, in the same process with the framework running.
#include <benchmark/benchmark.h>

// The framework headers name parameters "signals": before any Qt header.
#include "marl/ultrasound/ultrasound_sync_api.h"
// clang-format off
#include <QApplication>
// clang-format on
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/qt_bench.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "marlui/theme_helper.h"
#include "pairing/find_device_widget.h"

namespace {

constexpr int kWindowMs = 10000;
constexpr int kWidth = 460;
constexpr int kHeight = 230;

// Two rings growing as the search view's do, repainted every 8 ms.
class BareRings : public QWidget {
 public:
  BareRings() {
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      m_leading = m_leading >= 299 ? 30 : m_leading + 2;
      m_trailing = m_trailing >= 299 ? 30 : m_trailing + 2;
      update();
    });
    m_timer.start(8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int d : {m_trailing, m_leading}) {
      painter.setPen(QColor(16, 194, 155, 128));
      painter.drawEllipse(QRect(230 - d / 2, 78 - d / 2, d, d));
    }
  }

 private:
  QTimer m_timer;
  int m_leading = 30;
  int m_trailing = 182;
};

// CPU seconds of this process while `widget` is shown for the window.
double CpuWhileShown(QWidget& widget) {
  widget.resize(kWidth, kHeight);
  widget.show();
  const double before = beamora::testing::CpuSeconds();
  QEventLoop loop;
  QTimer::singleShot(kWindowMs, &loop, &QEventLoop::quit);
  loop.exec();
  const double used = beamora::testing::CpuSeconds() - before;
  widget.hide();
  return used;
}

void BM_SearchCpu(benchmark::State& state) {
  double ours = 0;
  double anchor = 0;
  for (auto _ : state) {
    FindDeviceWidget view(nullptr);
    if (!view.StartSearch()) {
      state.SkipWithError("the search did not start");
      return;
    }
    ours = CpuWhileShown(view);
    view.FinishSearch(true);
    BareRings bare;
    anchor = CpuWhileShown(bare);
  }
  state.counters["search_cpu_s"] = ours;
  state.counters["anchor_cpu_s"] = anchor;
  state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
  std::printf("discovery search page CPU over 10 s: %.3f s, bare rings %.3f s: %.2fx of the anchor (goal <= 1.2x)\n",
              ours, anchor, anchor > 0 ? ours / anchor : 0);
}
BENCHMARK(BM_SearchCpu)->Name("discovery_search/cpu")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return beamora::testing::RunOnPrivateDisplay(argc, argv, [&] {
    beamora::testing::TempProfile profile;
    beamora::testing::UiFramework framework;
    if (!framework.Start()) {
      std::fprintf(stderr, "the framework did not start\n");
      return 1;
    }
    // The search without the microphone: what is measured is the page.
    marl::ultrasound::SetUltrasoundRecvEnable(false);
    beamora::testing::RunBenchmarks(argc, argv);
    return 0;
  });
}
