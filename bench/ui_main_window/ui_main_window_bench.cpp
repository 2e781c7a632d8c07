// The main window and its dialogs against bare Qt widgets, side by side in
// each run under a private Xvfb (counter "ratio" = ours / anchor):
// - createAppFrameWindow and initAppFrameWindow until the shown window's
//   first paint, against a bare frameless QWidget with as many labels as the
//   window holds; goal <= 3;
// - the longest UI-thread stall seen by a 0-ms QTimer probe (absolute value
//   in "stall_ms") during initAppFrameWindow, QuitApp and each dialog's first
//   opening until its first paint, against opening a bare QDialog with as
//   many widgets; goal <= 2.
// The idle memory of the program on its home page against a bare Qt program
// is measured by beamora_start_bench (counter "rss_ratio").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "main_window/about_dialog.h"
#include "main_window/app_frame_window.h"
#include "main_window/debug_mode_dialog.h"
#include "main_window/reboot_dialog.h"
#include "main_window/setting_dialog.h"
#include "main_window/user_agreement_dialog.h"
#include "marlui/theme_helper.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"
// After the framework headers: it brings Qt in.
#include "beamora/testing/qt_bench.h"

namespace {

constexpr qint64 kLimitMs = 20000;

// Notes the first paint of one widget.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QElapsedTimer* clock) : m_clock(clock) {}
  void Watch(QWidget* widget) {
    m_paintedAt = -1;
    widget->installEventFilter(this);
  }
  bool Painted() const { return m_paintedAt >= 0; }
  qint64 PaintedAtNs() const { return m_paintedAt; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && m_paintedAt < 0 && object->isWidgetType()) m_paintedAt = m_clock->nsecsElapsed();
    return false;
  }

 private:
  QElapsedTimer* m_clock;
  qint64 m_paintedAt = -1;
};

// Processes events until `done` holds (bounded).
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > kLimitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Lets posted deletions run.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// The longest gap between the ticks of a 0-ms timer while `operation` (run
// from the event loop) goes on and until `done` holds.
double LongestStallMs(const std::function<void()>& operation, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  probe.start();
  bool ran = false;
  QTimer::singleShot(0, [&] {
    operation();
    ran = true;
  });
  PumpUntil([&] { return ran && done(); });
  // The tick after the end closes the last gap.
  const qint64 end = clock.nsecsElapsed();
  PumpUntil([&] { return last >= end; });
  probe.stop();
  return static_cast<double>(longest) / 1e6;
}

int CountChildren(QWidget* widget) { return widget ? widget->findChildren<QWidget*>().size() : 0; }

// A bare frameless window of `labels` labels, shown until its first paint.
double BareWindowToPaintMs(int labels) {
  QElapsedTimer clock;
  clock.start();
  PaintWatch watch(&clock);
  auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  auto* layout = new QVBoxLayout(window.get());
  for (int i = 0; i < labels; ++i) layout->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)));
  window->resize(960, 640);
  watch.Watch(window.get());
  window->show();
  PumpUntil([&] { return watch.Painted(); });
  return static_cast<double>(watch.PaintedAtNs()) / 1e6;
}

// A bare dialog of `widgets` widgets opened until its first paint.
double BareDialogStallMs(int widgets) {
  std::unique_ptr<QDialog> dialog;
  QElapsedTimer clock;
  clock.start();
  PaintWatch watch(&clock);
  const double stall = LongestStallMs(
      [&] {
        dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog.get());
        for (int i = 0; i < widgets; ++i) layout->addWidget(new QLabel(QStringLiteral("Text %1").arg(i)));
        watch.Watch(dialog.get());
        dialog->show();
      },
      [&] { return watch.Painted(); });
  dialog.reset();
  Settle();
  return stall;
}

struct Pair {
  double ours = 0;
  double anchor = 0;
};

// Runs `once` per iteration and reports the means and their ratio.
void SideBySide(benchmark::State& state, const char* ours, const char* anchor, const std::function<Pair()>& once) {
  Pair sum;
  int runs = 0;
  for (auto _ : state) {
    const Pair one = once();
    if (one.ours < 0) {
      state.SkipWithError("the window or dialog was never painted");
      return;
    }
    sum.ours += one.ours;
    sum.anchor += one.anchor;
    ++runs;
  }
  if (runs == 0) return;
  state.counters[ours] = sum.ours / runs;
  state.counters[anchor] = sum.anchor / runs;
  state.counters["ratio"] = sum.anchor > 0 ? sum.ours / sum.anchor : 0;
}

void DropMainWindow() {
  uninitAppFrameWindow();
  destroyAppFrameWindow();
  Settle();
}

void BM_CreateToFirstPaintVsBareWindow(benchmark::State& state) {
  SideBySide(state, "window_ms", "bare_ms", [] {
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch(&clock);
    createAppFrameWindow();
    AppFrameWindow* window = AppFrameWindow::Instance();
    watch.Watch(window);
    initAppFrameWindow(true);
    const bool painted = PumpUntil([&] { return watch.Painted(); });
    const int labels = window->findChildren<QLabel*>().size();
    DropMainWindow();
    if (!painted) return Pair{-1, 0};
    return Pair{static_cast<double>(watch.PaintedAtNs()) / 1e6, BareWindowToPaintMs(labels)};
  });
}
BENCHMARK(BM_CreateToFirstPaintVsBareWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_InitStallVsBareDialog(benchmark::State& state) {
  SideBySide(state, "stall_ms", "bare_stall_ms", [] {
    createAppFrameWindow();
    AppFrameWindow* window = AppFrameWindow::Instance();
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch(&clock);
    watch.Watch(window);
    const double stall = LongestStallMs([] { initAppFrameWindow(true); }, [&] { return watch.Painted(); });
    const int widgets = CountChildren(window);
    DropMainWindow();
    return Pair{stall, BareDialogStallMs(widgets)};
  });
}
BENCHMARK(BM_InitStallVsBareDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QuitAppStallVsBareDialog(benchmark::State& state) {
  SideBySide(state, "stall_ms", "bare_stall_ms", [] {
    createAppFrameWindow();
    initAppFrameWindow(true);
    QPointer<AppFrameWindow> window = AppFrameWindow::Instance();
    PumpUntil([&] { return window->isVisible(); });
    const int widgets = CountChildren(window);
    const double stall =
        LongestStallMs([&] { window->QuitApp(false); }, [] { return AppFrameWindow::Instance() == nullptr; });
    destroyAppFrameWindow();
    if (window) delete window.data();
    Settle();
    return Pair{stall, BareDialogStallMs(widgets)};
  });
}
BENCHMARK(BM_QuitAppStallVsBareDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

// One dialog opened the first time over a shown main window.
struct DialogCase {
  const char* name;
  std::function<void(AppFrameWindow*)> open;
  std::function<QWidget*()> find;
};

QWidget* TopLevel(const char* className) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits(className) && top->isVisible()) return top;
  }
  return nullptr;
}

void BM_DialogFirstOpenStallVsBareDialog(benchmark::State& state, const DialogCase& c) {
  createAppFrameWindow();
  initAppFrameWindow(true);
  AppFrameWindow* window = AppFrameWindow::Instance();
  PumpUntil([&] { return window->isVisible(); });
  SideBySide(state, "stall_ms", "bare_stall_ms", [&] {
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch(&clock);
    QPointer<QWidget> dialog;
    const double stall = LongestStallMs(
        [&] {
          c.open(window);
          dialog = c.find();
          if (dialog) watch.Watch(dialog);
        },
        [&] { return !dialog || watch.Painted(); });
    if (!dialog) return Pair{-1, 0};
    const int widgets = CountChildren(dialog);
    dialog->close();
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    Settle();
    return Pair{stall, BareDialogStallMs(widgets)};
  });
  DropMainWindow();
}

const DialogCase kDialogs[] = {
    {"About", [](AppFrameWindow*) { ShowAboutDialog(); }, [] { return TopLevel("AboutDialog"); }},
    {"Setting", [](AppFrameWindow*) { ShowSettingDialog(); }, [] { return TopLevel("SettingDialog"); }},
    {"DebugMode", [](AppFrameWindow*) { ShowDebugModeDialog(); }, [] { return TopLevel("DebugModeDialog"); }},
    {"Reboot",
     [](AppFrameWindow* window) {
       auto* dialog = new RebootDialog(window);
       dialog->show();
     },
     [] { return TopLevel("RebootDialog"); }},
    {"UserAgreement", [](AppFrameWindow* window) { ShowUserAgreementDialog(window); },
     [] { return TopLevel("UserAgreementDialog"); }},
    {"ExitConfirm", [](AppFrameWindow* window) { window->ShowCloseTip(window); },
     [] { return TopLevel("ProjectionMessageDialog"); }},
};

}  // namespace

int main(int argc, char** argv) {
  return beamora::testing::RunOnPrivateDisplay(argc, argv, [&] {
    beamora::testing::TempProfile profile;
    beamora::testing::UiFramework framework;
    if (!framework.Start()) {
      std::fprintf(stderr, "the framework did not start\n");
      return 1;
    }
    ThemeHelper::SetBaseDir(QStringLiteral(UI_BENCH_THEME_DIR));
    framework.SetProfile("cast.device_pairing.enable", false);
    // The minimise-on-close choice is not asked, the agreements are taken.
    framework.SetProfile("general.ui_minimize_on_close_dismiss_alert", false);
    for (const char* key : {"privacy_policy_zh", "privacy_policy_en", "user_protocol_zh", "user_protocol_en"}) {
      const QString stored = PublicEnv::Instance()->GetProfile(QStringLiteral("account.") + key, QString());
      PublicEnv::Instance()->SetProfile(QStringLiteral("account.agreed_") + key, stored);
    }
    for (const auto& c : kDialogs) {
      benchmark::RegisterBenchmark((std::string("BM_DialogFirstOpenStallVsBareDialog/") + c.name).c_str(),
                                   [&c](benchmark::State& state) { BM_DialogFirstOpenStallVsBareDialog(state, c); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
    beamora::testing::RunBenchmarks(argc, argv);
    return 0;
  });
}
