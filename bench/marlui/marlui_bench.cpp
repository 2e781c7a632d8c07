// The UI base library against what a caller would otherwise run, side by
// side in each iteration (counter "ratio" = library time / anchor time):
// - a log call with two arguments to a backend that drops the line, against
//   fmt::format of the same line; goal <= 1.5;
// - an event-bus dispatch to one same-thread subscriber, against emitting a
//   direct Qt signal to one slot; goal <= 3.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <chrono>

#include "marlui/log.h"
#include "marlui/zx_event_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 256;

class NullLog : public marlui::log::LogWrapperInterface {
 public:
  void WriteLog(int, std::string_view, std::string_view, const std::string& text) override {
    benchmark::DoNotOptimize(text.data());
  }
};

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
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
}
BENCHMARK(BM_LogCallVsFmtFormat);

class Emitter : public QObject {
  Q_OBJECT

 signals:
  void Fired(QVariant value);
};

void BM_BusDispatchVsDirectSignal(benchmark::State& state) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QObject context;
  long long sum = 0;
  ZXEventBus::EventBus::getInstance()->subscribeEvt("bench.topic", &context,
                                                     [&](const ZXEventBus::Event& e) { sum += e.getParameter().toInt(); });
  Emitter emitter;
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

}  // namespace

BENCHMARK_MAIN();

#include "marlui_bench.moc"
