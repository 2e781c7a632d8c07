// A UI-SDK call's round trip as a user's program makes it: a Python client
// process calling IsInCast over the socket, side by side with its anchor in
// each run (counter "ratio" = ours / anchor of the medians):
// - uisdk_is_in_cast: the real handler, its hop to the idle UI thread
//   included; the anchor is the same client and the same Thrift stack
//   (socket, protocol, multiplexer, processor) with a handler answering on
//   the connection thread. "hop_us" = the medians' difference, goal < 1000;
//   goal ratio <= 1.5;
// - "busy_p99_us" and "busy_max_us": the real handler's 99th percentile and
//   longest round trip while the UI thread is busy for 50 ms out of every
//   100 ms (a call waits for it, by design; one call in flight, so few wait).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora_thrift/Beamora.h"
#include "uisdk/rpc_server.h"
#include "uisdk/uisdk_beamora_server_impl.h"

namespace {

namespace fs = std::filesystem;
constexpr int kCalls = 500;
// Enough calls to span several busy periods.
constexpr int kBusyCalls = 3000;

class Direct : public beamora_thrift::BeamoraNull {
 public:
  void IsInCast(beamora_thrift::BoolResponse& out) override {
    out.__set_errorCode(0);
    out.__set_data(false);
  }
};

struct Latency {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// The client's round trips against a server with `handler`, the UI thread
// serving events meanwhile (busy 50 ms of every 100 ms when asked).
Latency Measure(std::shared_ptr<beamora_thrift::BeamoraIf> handler, bool busy) {
  beamora::testing::TempDir dir("uisdk_bench");
  const fs::path socket = dir.path / "uisdk.sock";
  Latency result;
  {
    rpc::server::RpcServer server(socket.string());
    server.RegisterProcessor("beamora", std::make_shared<beamora_thrift::BeamoraProcessor>(handler));
    if (!server.Start()) return result;
    while (!fs::is_socket(socket)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTimer load;
    QObject::connect(&load, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (busy) load.start(100);
    const fs::path output = dir.path / "client.out";
    const pid_t pid = beamora::testing::SpawnLogged(
        {"/usr/bin/python3", BEAMORA_UISDK_CLIENT, "--gen-py", BEAMORA_THRIFT_GEN_PY, "--socket", socket.string(),
         "IsInCast", "time:" + std::to_string(busy ? kBusyCalls : kCalls) + ":IsInCast"},
        output.string());
    // The UI thread idles in its event loop, as the application's does.
    QEventLoop loop;
    QTimer ended;
    QObject::connect(&ended, &QTimer::timeout, [&] {
      if (pid <= 0 || beamora::testing::WaitForExit(pid, std::chrono::milliseconds(0))) loop.quit();
    });
    ended.start(20);
    loop.exec();
    load.stop();
    server.Stop();
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      if (!json.is_object() || !json.contains("us")) continue;
      std::vector<double> us = json["us"].get<std::vector<double>>();
      if (us.empty()) continue;
      std::sort(us.begin(), us.end());
      result.p50 = us[us.size() / 2];
      result.p99 = us[us.size() * 99 / 100];
      result.max = us.back();
    }
  }
  return result;
}

void uisdk_is_in_cast(benchmark::State& state) {
  auto real = std::make_shared<CUISDKBeamoraServerImpl>();
  auto direct = std::make_shared<Direct>();
  Latency ours;
  Latency anchor;
  Latency busy;
  for (auto _ : state) {
    ours = Measure(real, false);
    anchor = Measure(direct, false);
    busy = Measure(real, true);
  }
  state.counters["p50_us"] = ours.p50;
  state.counters["p99_us"] = ours.p99;
  state.counters["anchor_p50_us"] = anchor.p50;
  state.counters["hop_us"] = ours.p50 - anchor.p50;
  state.counters["busy_p99_us"] = busy.p99;
  state.counters["busy_max_us"] = busy.max;
  state.counters["ratio"] = anchor.p50 > 0 ? ours.p50 / anchor.p50 : 0;
}
BENCHMARK(uisdk_is_in_cast)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
