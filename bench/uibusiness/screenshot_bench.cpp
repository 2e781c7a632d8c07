// The screenshot overlay on a 3840 × 2160 Xvfb: the overlay's and the
// magnifier's paint per mouse move against a bare QPainter::drawImage of the
// same scaled region on the same widget, and the window finder per move
// against a lookup in a cached list. Runs at the device pixel ratio the
// environment gives (QT_SCALE_FACTOR); without one it runs again at 2 in a
// child after its own run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/process.h"
#include "beamora/testing/test_desktop.h"
#include "beamora/testing/qt_bench.h"
#include "uibusiness/screenshot/zx_screenshot.h"
#include "uibusiness/screenshot/zx_screenshot_common_helper.h"

namespace {

using beamora::testing::Percentile;

// A widget that only draws `image`'s `source` into `target`.
class BareImageWidget : public QWidget {
 public:
  BareImageWidget(QWidget* parent, const QImage& image) : QWidget(parent), m_image(image) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QRect source;
  QRect target;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(target, m_image, source);
  }

 private:
  QImage m_image;
};

std::vector<QPoint> MovePath(const QSize& screen) {
  std::vector<QPoint> path;
  for (int i = 0; i < 64; ++i) {
    path.emplace_back(200 + (i * 97) % (screen.width() - 400), 200 + (i * 61) % (screen.height() - 400));
  }
  return path;
}

void SendMove(QWidget* widget, const QPoint& p) {
  QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

// Paints and flushes to the server what the last step marked dirty, as the
// event loop does after an input event. Unfiltered, as the loop sends them:
// Qt drops delivered entries from its posted-event list only then, so a
// filtered send would scan a list that grows with every step.
void FlushPaints() { QCoreApplication::sendPostedEvents(); }

// Times each step by hand; reports p99 in ms as a counter.
void TimedLoop(benchmark::State& state, const std::function<void(int)>& step) {
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    step(i++);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1000.0);
  }
  if (!samples.empty()) state.counters["p99_ms"] = Percentile(samples, 0.99);
}

zxScreenShot* g_overlay = nullptr;

// A move and the paint it causes: the hovered window's old and new frames,
// the magnifier's old and new boxes (the whole screen when the hovered
// rectangle changes to or from the desktop).
void BM_OverlayPaintPerMove(benchmark::State& state) {
  const auto path = MovePath(g_overlay->size());
  FlushPaints();
  TimedLoop(state, [&](int i) {
    SendMove(g_overlay, path[static_cast<size_t>(i) % path.size()]);
    FlushPaints();
  });
}

// A move followed by a paint of the whole overlay (as when it is exposed).
void BM_OverlayFullRepaintPerMove(benchmark::State& state) {
  const auto path = MovePath(g_overlay->size());
  TimedLoop(state, [&](int i) {
    SendMove(g_overlay, path[static_cast<size_t>(i) % path.size()]);
    g_overlay->repaint();
  });
}

void BM_OverlayAnchorDrawImage(benchmark::State& state) {
  const QImage image = zxScreenShotCommonHelper::GrabImage(g_overlay->getGlobalScreen());
  BareImageWidget bare(g_overlay, image);
  bare.setGeometry(g_overlay->rect());
  bare.source = image.rect();
  bare.target = bare.rect();
  bare.show();
  TimedLoop(state, [&](int) { bare.repaint(); });
}

// The magnifier's paint per move and its anchor, a bare drawImage of the same
// zoom (30 × 22 source pixels into the box's width) on a widget of its own in
// a corner the magnifier's path never reaches; in turns of 64 calls, so that
// the machine's load falls on both alike while each paint still waits for the
// server's copy of the one before it from the same side, as the moves of one
// drag do. The first two calls of a turn are left out; median calls compare.
void MagnifierInTurns(benchmark::State& state, const char* name, const std::function<QPoint(int)>& at) {
  constexpr int kTurn = 64;
  constexpr int kSettle = 2;
  const QImage image = zxScreenShotCommonHelper::GrabImage(g_overlay->getGlobalScreen());
  zxScreenShotAmplifier* magnifier = g_overlay->amplifier();
  BareImageWidget bare(g_overlay, image);
  bare.setGeometry(QRect(QPoint(0, 0), magnifier->size()));
  const qreal d = image.devicePixelRatio();
  bare.target = QRect(0, 0, magnifier->width(), static_cast<int>(magnifier->width() * 90.0 / 136.0));
  bare.show();
  FlushPaints();
  std::vector<double> ours, anchor;
  int i = 0;
  auto turn = [&](std::vector<double>& samples, const std::function<void(const QPoint&)>& step) {
    double total = 0;
    for (int k = 0; k < kTurn; ++k) {
      const QPoint p = at(i + k);
      QElapsedTimer timer;
      timer.start();
      step(p);
      const double us = static_cast<double>(timer.nsecsElapsed()) / 1e3;
      total += us;
      if (k >= kSettle) samples.push_back(us);
    }
    return total;
  };
  for (auto _ : state) {
    double us = turn(ours, [&](const QPoint& p) {
      magnifier->onPostionChange(p.x(), p.y());
      FlushPaints();
    });
    us += turn(anchor, [&](const QPoint& p) {
      bare.source = QRect(static_cast<int>(p.x() * d) - 15, static_cast<int>(p.y() * d) - 11, 30, 22);
      bare.repaint();
    });
    i += kTurn;
    state.SetIterationTime(us / 1e6);
  }
  if (ours.empty()) return;
  auto& times = beamora::testing::RatioReporter::Times();
  times[std::string(name) + "/p50"] = Percentile(ours, 0.5);
  times[std::string(name) + "Anchor/p50"] = Percentile(anchor, 0.5);
  state.counters["ours_p50_us"] = Percentile(ours, 0.5);
  state.counters["ours_p99_us"] = Percentile(ours, 0.99);
  state.counters["anchor_p50_us"] = Percentile(anchor, 0.5);
  state.counters["anchor_p99_us"] = Percentile(anchor, 0.99);
}

// Jumps between far points: the old box and the new one are both painted.
void BM_MagnifierPaintPerMove(benchmark::State& state) {
  const auto path = MovePath(g_overlay->size());
  MagnifierInTurns(state, "MagnifierJump", [&](int i) { return path[static_cast<size_t>(i) % path.size()]; });
}

// Along a line in steps of 3 pixels, as a pointer's motion events come: the
// old and new boxes mostly overlap.
void BM_MagnifierPaintPerSmallMove(benchmark::State& state) {
  const int span = g_overlay->width() / 2;
  MagnifierInTurns(state, "MagnifierSmallMove", [&](int i) {
    const int step = (i * 3) % span;
    return QPoint(200 + step, 300 + step / 2);
  });
}

void BM_WindowFinderPerMove(benchmark::State& state) {
  QRect rect;
  zxScreenShotCommonHelper::getCurrentWindowFromCursor(rect, g_overlay);  // the list is taken once
  for (auto _ : state) {
    zxScreenShotCommonHelper::getCurrentWindowFromCursor(rect, g_overlay);
    benchmark::DoNotOptimize(rect);
  }
}

void BM_WindowFinderAnchorCachedList(benchmark::State& state) {
  QList<QRect> cached;
  for (const auto& spec : beamora::testing::TestDesktopSpecs()) cached.prepend(QRect(spec.x, spec.y, spec.width, spec.height));
  const QRect desktop = QApplication::desktop()->geometry();
  for (auto _ : state) {
    QRect rect = zxScreenShotCommonHelper::WindowAt(cached, QCursor::pos(), desktop);
    benchmark::DoNotOptimize(rect);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = getenv("QT_SCALE_FACTOR") != nullptr;
  const int result = beamora::testing::RunOnPrivateDisplay(
      argc, argv,
      [&] {
        const auto desktop = beamora::testing::StartTestDesktop(getenv("DISPLAY") ? getenv("DISPLAY") : "");
        if (desktop.windows.empty()) {
          std::fprintf(stderr, "the test windows did not start\n");
          return 1;
        }
        QCursor::setPos(700, 600);
        if (!zxScreenShot::beginShot()) return 1;
        g_overlay = zxScreenShot::Instance();
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        std::printf("device pixel ratio %.1f, screen %dx%d\n", qApp->devicePixelRatio(), g_overlay->width(),
                    g_overlay->height());
        benchmark::RegisterBenchmark("BM_OverlayPaintPerMove", BM_OverlayPaintPerMove)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OverlayFullRepaintPerMove", BM_OverlayFullRepaintPerMove)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OverlayAnchorDrawImage", BM_OverlayAnchorDrawImage)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_MagnifierPaintPerMove", BM_MagnifierPaintPerMove)->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_MagnifierPaintPerSmallMove", BM_MagnifierPaintPerSmallMove)->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_WindowFinderPerMove", BM_WindowFinderPerMove)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_WindowFinderAnchorCachedList", BM_WindowFinderAnchorCachedList)->Unit(benchmark::kMicrosecond);
        beamora::testing::RatioReporter reporter;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        beamora::testing::PrintRatio("overlay paint per move", "BM_OverlayPaintPerMove/manual_time",
                                     "BM_OverlayAnchorDrawImage/manual_time", 1.5);
        beamora::testing::PrintRatio("overlay full repaint per move", "BM_OverlayFullRepaintPerMove/manual_time",
                                     "BM_OverlayAnchorDrawImage/manual_time", 1.5);
        beamora::testing::PrintRatio("magnifier paint per move, median calls", "MagnifierJump/p50",
                                     "MagnifierJumpAnchor/p50", 1.5);
        beamora::testing::PrintRatio("magnifier paint per 3-pixel move, median calls", "MagnifierSmallMove/p50",
                                     "MagnifierSmallMoveAnchor/p50", 1.5);
        beamora::testing::PrintRatio("window finder per move", "BM_WindowFinderPerMove", "BM_WindowFinderAnchorCachedList", 1.1);
        g_overlay->close();
        zxScreenShot::destroy();
        return 0;
      },
      beamora::testing::XvfbServer::Options{3840, 2160});
  if (child || result != 0) return result;
  // The same at a device pixel ratio of 2.
  std::fflush(stdout);
  std::vector<std::string> again(argv, argv + argc);
  again[0] = "/proc/self/exe";
  const std::string log = "/tmp/uibusiness_screenshot_bench." + std::to_string(getpid()) + ".log";
  const pid_t pid = beamora::testing::SpawnLogged(again, log, {"QT_SCALE_FACTOR=2"});
  int status = 0;
  const bool ended = pid > 0 && beamora::testing::WaitForExit(pid, std::chrono::minutes(10), &status);
  if (pid > 0 && !ended) beamora::testing::StopChild(pid, std::chrono::seconds(3));
  std::cout << std::ifstream(log).rdbuf() << std::flush;
  ::unlink(log.c_str());
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
