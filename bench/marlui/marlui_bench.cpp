// The UI base library against what a caller would otherwise run, side by
// side in each iteration (counter "ratio" = library time / anchor time):
// - a log call with two arguments to a backend that drops the line, against
//   fmt::format of the same line; goal <= 1.5;
// - an event-bus dispatch to one same-thread subscriber, against emitting a
//   direct Qt signal to one slot; goal <= 3;
// - a task through the UI task pool to its completion on the UI thread,
//   against QThreadPool plus invokeMethod back; goal <= 1.5;
// - under a private Xvfb: starting a program until its styled
//   SharpShadowWindow is exposed, and its memory then, against a bare Qt
//   Widgets program showing a plain widget; goal <= 1.3 for both.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRunnable>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <memory>

#include "beamora/testing/xvfb_server.h"
#include "marlui/ui_task_action.h"

#include "marlui/log.h"
#include "marlui/zx_event_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
// Measures library operations next to an equivalent built from fmt or plain Qt and reports the
// outcome as counters. The in-process pairs go through SideBySide, which times a batch of each in
// turn; the start-up pair launches a separate probe program for each variant and reads its output.
// The benchmarks that need an event loop or signals build their own QCoreApplication on the stack,
// so it is gone before the next one creates another.
constexpr int kBatch = 256;

// Passing the text to DoNotOptimize keeps the formatted line observable, so the compiler cannot
// drop the work being measured.
class NullLog : public marlui::log::LogWrapperInterface {
 public:
  void WriteLog(int, std::string_view, std::string_view, const std::string& text) override {
    benchmark::DoNotOptimize(text.data());
  }
};

// Runs kBatch library calls, then kBatch anchor calls, within one iteration, so a change in
// machine load hits both sides alike. Reading the clock per batch spreads its cost over 256 calls.
// The benchmark's own time column covers both sides together; only the counters tell them apart.
// The callables receive an index that restarts at 0 in each batch.
template <typename Library, typename Anchor>
void SideBySide(benchmark::State& state, Library library, Anchor anchor) {
  Clock::duration libraryTime{}, anchorTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) library(i);
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) anchor(i);
    auto t2 = Clock::now();
    libraryTime += t1 - t0;
    anchorTime += t2 - t1;
  }
  // Per-call figures divide by iterations times batch: 1000 iterations make 256000 calls per side.
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  const double libraryNs = std::chrono::duration<double, std::nano>(libraryTime).count() / calls;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchorTime).count() / calls;
  state.counters["library_ns"] = libraryNs;
  state.counters["anchor_ns"] = anchorNs;
  state.counters["ratio"] = anchorNs > 0 ? libraryNs / anchorNs : 0;
}

void BM_LogCallVsFmtFormat(benchmark::State& state) {
  NullLog backend;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&backend);
  SideBySide(
      state, [](int i) { MARLUI_LOG_INFO("Bench", "share {} started with {} frames", "Room 4", i); },
      [](int i) {
        std::string text = fmt::format("share {} started with {} frames", "Room 4", i);
        benchmark::DoNotOptimize(text.data());
      });
  // The manager was given the address of a local, so it must be unregistered before backend leaves
  // scope.
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
}
BENCHMARK(BM_LogCallVsFmtFormat);

// Q_OBJECT in a source file needs the generated moc code included at the end of that same file.
class Emitter : public QObject {
  Q_OBJECT

 signals:
  void Fired(QVariant value);
};

void BM_BusDispatchVsDirectSignal(benchmark::State& state) {
  // QCoreApplication keeps a reference to argc, so the variable has to outlive app.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QObject context;
  long long sum = 0;
  ZXEventBus::EventBus::getInstance()->subscribeEvt("bench.topic", &context,
                                                     [&](const ZXEventBus::Event& e) { sum += e.getParameter().toInt(); });
  Emitter emitter;
  // A direct connection runs the slot inside emit, so the sum is updated before the batch's end
  // time is taken.
  QObject::connect(&emitter, &Emitter::Fired, &context, [&](QVariant v) { sum += v.toInt(); }, Qt::DirectConnection);
  SideBySide(
      state,
      [](int i) {
        ZXEventBus::Event event("bench.topic");
        event.setParameter(i);
        event.dispatch();
      },
      [&](int i) { emit emitter.Fired(QVariant(i)); });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BusDispatchVsDirectSignal);

// The counter is a plain int because the waiting loop reads it on the UI thread, where completions
// are delivered.
class CountingCallback : public qTaskCallBack {
 public:
  void OnTaskFinish(qTaskAction*) override { ++finished; }
  int finished = 0;
};

class NoWork : public qTaskAction {
 protected:
  void doTask() override { benchmark::ClobberMemory(); }
};

// One task at a time, each waited for on the UI thread.
void BM_TaskPoolVsThreadPool(benchmark::State& state) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QObject home;
  UITaskAction_Init(&home, 5, 1800000, 17, 5000);
  CountingCallback callback;
  QThreadPool pool;
  pool.setMaxThreadCount(5);
  int anchorFinished = 0;
  // Blocks in the event loop until something arrives, then checks the counter again, since an
  // unrelated event can also wake it.
  auto pump = [&](const int& counter, int target) {
    while (counter < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };
  SideBySide(
      state,
      [&](int) {
        // Taken before the task is queued: with 7 finished the target is 8, so exactly one task is
        // in flight.
        const int target = callback.finished + 1;
        UITaskAction_AddTask(new NoWork, &callback, 0);
        pump(callback.finished, target);
      },
      [&](int) {
        const int target = anchorFinished + 1;
        pool.start(QRunnable::create([&] {
          benchmark::ClobberMemory();
          // The queued call runs in the thread home lives in, so anchorFinished is only touched
          // there and needs no lock.
          QMetaObject::invokeMethod(&home, [&] { ++anchorFinished; }, Qt::QueuedConnection);
        }));
        pump(anchorFinished, target);
      });
  // Comes while callback, home and app still exist, as locals are destroyed only after this call.
  UITaskAction_ClearTask(true);
}
BENCHMARK(BM_TaskPoolVsThreadPool);

struct ProbeRun {
  double shownMs = 0;
  double rssKb = 0;
  bool ok = false;
};

// Starts the probe on the given display and times it from before process creation until "shown"
// arrives on its output. No event loop runs here; the blocking waitFor calls drive the process. If
// the start fails, the returned run keeps ok false.
ProbeRun RunProbe(const QString& display, const char* mode) {
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Keeps a platform theme chosen in the caller's environment from being loaded and counted as
  // start-up time.
  env.remove("QT_QPA_PLATFORMTHEME");
  probe.setProcessEnvironment(env);
  QElapsedTimer timer;
  timer.start();
  probe.start(MARLUI_STARTUP_PROBE, {mode, MARLUI_BENCH_THEME_DIR});
  ProbeRun run;
  if (!probe.waitForStarted(10000)) return run;
  // Output is accumulated because a pipe may deliver it in arbitrary pieces, and the memory line
  // may come along with "shown".
  QByteArray out;
  while (!out.contains("shown") && probe.waitForReadyRead(10000)) out += probe.readAllStandardOutput();
  run.shownMs = timer.nsecsElapsed() / 1e6;
  probe.waitForFinished(10000);
  out += probe.readAllStandardOutput();
  // "rss 51200\n" yields 51200: the text after the four-character prefix, trimmed. Without the
  // line the value is 0.
  const int at = out.indexOf("rss ");
  run.rssKb = at >= 0 ? out.mid(at + 4).trimmed().toDouble() : 0;
  run.ok = out.contains("shown") && probe.exitCode() == 0;
  return run;
}

// One server serves all iterations, so its own start is not part of the figures. Each iteration
// runs the library probe and then the bare one, and a single failed probe ends the benchmark
// without counters.
void BM_StartupToStyledWindowVsBareQt(benchmark::State& state) {
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(&error);
  if (!server) {
    state.SkipWithError(("Xvfb: " + error).c_str());
    return;
  }
  const QString display = QString::fromStdString(server->display_name());
  double libraryMs = 0, bareMs = 0, libraryKb = 0, bareKb = 0;
  for (auto _ : state) {
    const ProbeRun library = RunProbe(display, "library");
    const ProbeRun bare = RunProbe(display, "bare");
    if (!library.ok || !bare.ok) {
      state.SkipWithError("a probe did not show its window");
      return;
    }
    libraryMs += library.shownMs;
    bareMs += bare.shownMs;
    libraryKb += library.rssKb;
    bareKb += bare.rssKb;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["library_ms"] = libraryMs / n;
  state.counters["anchor_ms"] = bareMs / n;
  state.counters["ratio"] = bareMs > 0 ? libraryMs / bareMs : 0;
  state.counters["library_rss_kb"] = libraryKb / n;
  state.counters["anchor_rss_kb"] = bareKb / n;
  state.counters["rss_ratio"] = bareKb > 0 ? libraryKb / bareKb : 0;
}
// The count is fixed at 5 since an iteration launches two whole programs; the averages divide by
// it.
BENCHMARK(BM_StartupToStyledWindowVsBareQt)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "marlui_bench.moc"
