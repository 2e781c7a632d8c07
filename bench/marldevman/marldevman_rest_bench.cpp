// The REST client's costs against their anchors, on the simulator over TLS:
// a heartbeat through the whole pipeline (dispatcher, envelope, check) against
// the same POST on a bare connection of the manager; static-message replies
// read by the client against nlohmann's parse of the same text; a 100 MiB log
// uploaded as a form against curl -F to the same route.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <typeindex>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "manager_world.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_client.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/dispatcher/reply_sink.h"
#include "timed_command.h"

namespace {

// The client, the bare POST and the curl form all use this id, so the compared requests reach the
// same client's routes.
constexpr const char* kClientId = "bench-client";
// Both heartbeat benchmarks send this many per iteration. Their ratio compares whole iterations,
// so the count has to be shared, and the label printed by main spells it out as 1000.
constexpr int kHeartBeats = 1000;
constexpr int kReplies = 10000;
// 104,857,600 bytes, a whole number of the 1 MiB blocks MakeLog writes, so the file comes out at
// exactly this size.
constexpr size_t kLogSize = 100u << 20;

class BenchDispatcher : public marl::dispatcher::Dispatcher {
 public:
  BenchDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
};

// Runs the task on the logic executor and hands back its result. Callers capture locals by
// reference and time the call from outside, so both rely on Fiber::Sync returning only after the
// task has ended.
template <typename F>
auto OnLogic(F&& task) {
  return marl::base::threading::Fiber::Sync(std::forward<F>(task), marl::base::threading::Fiber::GetLogicExecutor(),
                                            "bench");
}

// The simulator, connection manager, dispatcher and client shared by the networked benchmarks. If
// the base has no manager, the constructor leaves client null, and that null is what each of those
// benchmarks tests before doing work.
struct RestWorld : beamora::bench::ManagerWorld {
  std::shared_ptr<BenchDispatcher> dispatcher;
  std::shared_ptr<marl::common::devman::DevmanClient> client;
  std::string server;  // the devman server's address
  std::string log = "/dev/shm/devman_rest_bench_log.zip";

  RestWorld() : ManagerWorld("Devman REST Bench CA") {
    if (!manager) return;
    // Registered under its type before the client exists, because the client is handed a
    // dispatcher but no connection manager.
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::connection::HttpConnectionManager)), manager);
    // The ports in the reply are keyed by service name, so the "M" in the request and the "M" in
    // the lookup below have to stay the same.
    const auto ports = sim.Command({{"cmd", "services"}, {"services", {{"devman", {{{"name", "M"}}}}}}})["ports"];
    server = "https://127.0.0.1:" + std::to_string(ports["M"]["port"].get<int>());
    OnLogic([&] {
      dispatcher = std::make_shared<BenchDispatcher>();
      // The client gets the dispatcher's host, not the devman address; it has to discover its
      // servers. Only the bare POST and curl use the server string directly.
      dispatcher->SetDispatcherHost(sim.Base("dispatcher"));
      client = std::make_shared<marl::common::devman::DevmanClient>();
      client->SetDispatcher(dispatcher);
      client->SetClientId(kClientId);
      // Started last, once the dispatcher and the client id are in place.
      client->OnStart();
    });
  }
  ~RestWorld() {
    // Torn down on the executor where they were made, the client first because it was given the
    // dispatcher.
    OnLogic([&] {
      client.reset();
      dispatcher.reset();
    });
    marl::base::module::ModuleManager::GetInstance()->Clear();
    // Removing a file that was never made is no error, so this also holds when no upload benchmark
    // ran.
    std::filesystem::remove(log);
  }
  // Both upload benchmarks call this before their timed loops. Whichever comes second finds the
  // file and returns at once, so both send the same bytes.
  void MakeLog() {
    if (std::filesystem::exists(log)) return;
    std::ofstream out(log, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Takes bits 24 to 31 of a multiplicative hash of the index, so neighbouring bytes differ: i =
    // 1 gives 158 (0x9E), i = 2 gives 316, which the cast cuts to 60 (0x3C).
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (size_t written = 0; written < kLogSize; written += block.size()) out << block;
  }
};

RestWorld& TheWorld() { return beamora::testing::BenchWorld<RestWorld>::Get(); }

void HeartBeatPipeline(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.client) return state.SkipWithError("simulator not started");
  // One untimed heartbeat first, so the discovery of the servers is not charged to the first
  // iteration.
  OnLogic([&] { world.client->HeartBeat(); });  // servers discovered
  for (auto _ : state) {
    // The whole batch runs in one hop to the logic executor, which spreads the cost of the hop
    // over 1000 heartbeats. BarePost is built the same way, so the hop weighs equally on both
    // sides.
    OnLogic([&] {
      for (int i = 0; i < kHeartBeats; ++i) world.client->HeartBeat();
    });
  }
}

void BarePost(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.client) return state.SkipWithError("simulator not started");
  const std::string path = std::string("/clients/") + kClientId + "/heart?expire=300";
  for (auto _ : state) {
    OnLogic([&] {
      for (int i = 0; i < kHeartBeats; ++i) {
        // Sink and connection are made anew for each POST, so their setup is part of the anchor's
        // cost.
        auto sink = std::make_shared<std::string>();
        auto connection = world.manager->CreateConnection(true);
        connection->SetUrl(world.server);
        connection->SetReceiveCallback(marl::dispatcher::BoundedSink(sink));
        connection->AddHeader("Expect", "");
        benchmark::DoNotOptimize(connection->Post(path).httpCode);
      }
    });
  }
}

// A static-message reply of about 4 KiB.
const std::string& StaticReply() {
  // Built once, on the first call. Both readers fetch it before their loops, so generating the
  // text is never timed.
  static const std::string text = [] {
    nlohmann::json texts = nlohmann::json::array();
    nlohmann::json banners = nlohmann::json::array();
    for (int i = 0; i < 8; ++i) {
      // nlohmann turns a braced list of pairs with string keys into an object and other lists into
      // arrays, so the two plain dates of duration become an array while textInfoMap becomes an
      // object.
      texts.push_back({{"messageId", "m" + std::to_string(i)},
                       {"displayType", "popup"},
                       {"duration", {"2026-01-01", "2026-12-31"}},
                       {"textInfoMap",
                        {{"en_US", {{"text", "Maintenance tonight"}, {"link", "https://x/y"}}},
                         {"zh_CN", {{"text", "今晚维护"}, {"link", "https://x/z"}}}}}});
      banners.push_back({{"messageId", "b" + std::to_string(i)},
                         {"displayType", "banner"},
                         {"duration", {"2026-01-01"}},
                         {"bannerInfoMap",
                          {{"en_US",
                            {{{"detailId", "d"},
                              {"qdvMessageImageUrl", "https://img/1.png"},
                              {"qdvMessageLink", "https://l/1"},
                              {"qdmMessageImageUrl", "https://img/2.png"},
                              {"qdmMessageLink", "https://l/2"}}}}}}});
    }
    return nlohmann::json{{"ret", 0}, {"data", {{"textMessageList", texts}, {"bannerMessageList", banners}}}}.dump();
  }();
  return text;
}

// Needs no simulator, as it works on text in memory. The check is timed along with the parse, so
// the ratio covers the client's whole reading of a reply.
void StaticReplyReader(benchmark::State& state) {
  const auto& text = StaticReply();
  for (auto _ : state) {
    for (int i = 0; i < kReplies; ++i) {
      auto reply = marl::common::devman::ParseDevmanReply<marl::devman::StaticMessageList>(text);
      marl::common::devman::CheckDevmanReply(reply, true);
      benchmark::DoNotOptimize(reply.data->textMessageList.size());
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}

void JsonParseAlone(benchmark::State& state) {
  const auto& text = StaticReply();
  for (auto _ : state) {
    // Parses into a generic tree. The size read from it is just 2, for ret and data, a cheap use
    // that keeps the parse from being optimized away.
    for (int i = 0; i < kReplies; ++i) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  }
}

void UploadLog(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.client) return state.SkipWithError("simulator not started");
  world.MakeLog();
  for (auto _ : state) OnLogic([&] { world.client->UploadLog("bench-session", world.log); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogSize));
}

void CurlForm(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.client) return state.SkipWithError("simulator not started");
  world.MakeLog();
  // For curl, a header name with no value removes that header, so the large form does not wait for
  // a 100 Continue. With --fail an HTTP error gives a non-zero exit status, which RunTimed reports
  // as a failure.
  const std::string command = "curl -s -o /dev/null --fail --cacert " + world.pki.CaCertificate() +
                              " -H 'Expect:' -F 'param={\"sessionId\":\"bench-session\"}' -F log=@" + world.log + " " +
                              world.server + "/clients/" + kClientId + "/logs";
  // On failure RunTimed has already marked the state as skipped, so no throughput is set.
  if (!beamora::bench::RunTimed(state, command)) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogSize));
}

// Real time is needed because the work runs on the logic executor, outside the benchmark thread's
// CPU time. Iterations and the time mode become part of the reported name,
// "HeartBeatPipeline/iterations:3/real_time", which main uses as a key; change both together.
BENCHMARK(HeartBeatPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BarePost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// MinTime(1) shows up in the name as "/min_time:1.000", the form main looks up.
BENCHMARK(StaticReplyReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(JsonParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(UploadLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Manual time, because RunTimed sets each iteration's time itself; the name then ends in
// "/manual_time".
BENCHMARK(CurlForm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("1000 heartbeats, pipeline vs bare Connection::Post",
                               "HeartBeatPipeline/iterations:3/real_time", "BarePost/iterations:3/real_time", 1.2);
  beamora::testing::PrintRatio("10000 static-message replies, ParseDevmanReply vs nlohmann::json::parse",
                               "StaticReplyReader/min_time:1.000/real_time", "JsonParseAlone/min_time:1.000/real_time",
                               1.5);
  // The ratio is of times, so its bound is the inverse of the throughput goal: 1.1 times as long
  // means about 0.91 of curl's throughput.
  beamora::testing::PrintRatio("100 MiB log upload time, UploadLog vs curl -F", "UploadLog/iterations:3/real_time",
                               "CurlForm/iterations:3/manual_time", "<= 1.1x (throughput >= 0.9x)");
  beamora::testing::BenchWorld<RestWorld>::Reset();
  return 0;
}
