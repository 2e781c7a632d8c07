// The observer adapter's hop from a framework thread to the UI thread, side
// by side with its anchor in each run (counter "ratio" = ours / anchor):
// - adapter_hop: 10^5 CastConnectObserver::onConnecting calls from a plain
//   thread, one in flight at a time, each reaching a queued slot on the main
//   thread; "p99_us" is the
//   99th percentile of call-to-slot latency; goal: ratio <= 1.2;
// the anchor is a bare QObject emitting a queued int signal the same way.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "pairing/cast_connect_observer.h"

namespace {

constexpr int kEvents = 100000;
using Clock = std::chrono::steady_clock;

class BareSender : public QObject {
  Q_OBJECT

 signals:
  void SignalValue(int value);
};

// Sends kEvents through `send` from a thread while the main thread
// delivers them; answers the 99th percentile latency in microseconds.
template <typename Connect, typename Send>
double P99Micros(Connect connect, Send send) {
  std::vector<Clock::time_point> sent(kEvents);
  std::vector<double> latency;
  latency.reserve(kEvents);
  std::atomic<int> received{0};
  QObject receiver;
  auto connection = connect(&receiver, [&] {
    const int i = static_cast<int>(latency.size());
    latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count());
    received.store(i + 1, std::memory_order_release);
  });
  // One event in flight at a time: the latency of the hop, not of a backlog.
  std::thread sender([&] {
    for (int i = 0; i < kEvents; ++i) {
      while (received.load(std::memory_order_acquire) < i) std::this_thread::yield();
      sent[i] = Clock::now();
      send(i);
    }
  });
  while (static_cast<int>(latency.size()) < kEvents) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  sender.join();
  QObject::disconnect(connection);
  std::nth_element(latency.begin(), latency.begin() + kEvents * 99 / 100, latency.end());
  return latency[kEvents * 99 / 100];
}

double Ours() {
  auto adapter = CastConnectObserver::GetInstance();
  return P99Micros(
      [&](QObject* receiver, auto slot) {
        return QObject::connect(adapter.get(), &CastConnectObserver::SignalConnecting, receiver,
                                [slot](marl::cast_connect::ConnectingState) { slot(); }, Qt::QueuedConnection);
      },
      [&](int) { adapter->onConnecting(static_cast<marl::cast_connect::ConnectingState>(0)); });
}

double Anchor() {
  BareSender bare;
  return P99Micros(
      [&](QObject* receiver, auto slot) {
        return QObject::connect(&bare, &BareSender::SignalValue, receiver, [slot](int) { slot(); },
                                Qt::QueuedConnection);
      },
      [&](int i) { emit bare.SignalValue(i); });
}

void adapter_hop(benchmark::State& state) {
  double ours = 0;
  double anchor = 0;
  int runs = 0;
  for (auto _ : state) {
    ours += Ours();
    anchor += Anchor();
    ++runs;
  }
  if (runs == 0) return;
  state.counters["p99_us"] = ours / runs;
  state.counters["anchor_p99_us"] = anchor / runs;
  state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(adapter_hop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "adapter_hop_bench.moc"
