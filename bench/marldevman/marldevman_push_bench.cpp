// The dispatcher's reply readers against the JSON parse alone, the push
// sign against one bare HMAC and its Base64, and a pushed item's way from
// the simulator's release of a held checksync to the subscriber against the
// same three POSTs by a bare libcurl loop on one kept-alive connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "bare_curl.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "manager_world.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/connection/http_connection_manager_impl.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/dispatcher/dispatcher_records.h"
#include "marl/dispatcher/push_authorization.h"
#include "marl/push_service/push_service.h"

namespace {

constexpr int kReplies = 10000;

// A server-info reply of 5 services with 10 entries each (about 4 KiB).
const std::string& ServerInfoReply() {
  static const std::string text = [] {
    nlohmann::json data = nlohmann::json::object();
    for (const char* service : {"zga", "devman", "zlap", "smart", "upgradeserver"}) {
      auto& list = data[service] = nlohmann::json::array();
      for (int i = 0; i < 10; ++i) {
        list.push_back({{"serviceName", service},
                        {"schema", "https"},
                        {"host", "10.0.0." + std::to_string(i)},
                        {"port", 443},
                        {"weight", 1},
                        {"ipVersion", "v4"},
                        {"meta", {{"external.soft_client_verify_port", "8443"}}}});
      }
    }
    return nlohmann::json{{"ret", 0}, {"bizCode", 900200}, {"data", data}}.dump();
  }();
  return text;
}

void ReplyReaders(benchmark::State& state) {
  const auto& text = ServerInfoReply();
  for (auto _ : state) {
    for (int i = 0; i < kReplies; ++i) {
      auto envelope = marl::dispatcher::ReadReplyEnvelope<marl::dispatcher::ServiceMap>(text);
      marl::dispatcher::CheckReplyEnvelope(envelope, true);
      benchmark::DoNotOptimize(envelope.data->size());
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}

void JsonParseAlone(benchmark::State& state) {
  const auto& text = ServerInfoReply();
  for (auto _ : state) {
    for (int i = 0; i < kReplies; ++i) {
      auto json = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(json.size());
    }
  }
}

const std::string kKey = "testkey";
const std::string kPath = "/zpush/api/v1/polling";

void PushSign(benchmark::State& state) {
  int64_t stamp = 1766303659123;
  for (auto _ : state) {
    auto value = marl::dispatcher::BuildPushAuthorization(kPath, "POST", ++stamp, kKey, ":00000000");
    benchmark::DoNotOptimize(value.data());
  }
}

void BareHmac(benchmark::State& state) {
  const std::string text = "1766303659123:00000000\nqds\nPOST\n" + kPath + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    auto sign = marl::base::algorithm::Base64Encode(digest, length);
    benchmark::DoNotOptimize(sign.data());
  }
}

using Steady = std::chrono::steady_clock;

class BenchDispatcher : public marl::dispatcher::Dispatcher {
 public:
  BenchDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
};

class BenchPush : public marl::push_service::PushService {
 public:
  BenchPush() : PushService("marl.common.devman", 1) { m_tenantId = 200; }
};

struct PushWorld : beamora::bench::ManagerWorld {
  std::shared_ptr<BenchDispatcher> dispatcher;
  std::shared_ptr<BenchPush> push;
  std::string entry;  // base address of the access server
  std::mutex mutex;
  std::condition_variable arrived;
  Steady::time_point deliveredAt;
  int delivered = 0;
  marl::base::threading::SignalConnection subscription;

  PushWorld() : ManagerWorld("Devman Push Bench CA") {
    if (!manager) return;
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::connection::HttpConnectionManager)), manager);
    const auto ports = sim.Command({{"cmd", "services"}, {"services", {{"zga", {{{"name", "A"}}}}}}})["ports"];
    entry = "https://127.0.0.1:" + std::to_string(ports["A"]["port"].get<int>());
    sim.Command({{"cmd", "push_hold"}, {"seconds", 5}});
    marl::base::threading::Fiber::Sync(
        [&] {
          dispatcher = std::make_shared<BenchDispatcher>();
          dispatcher->SetDispatcherHost(sim.Base("dispatcher"));
          push = std::make_shared<BenchPush>();
          push->OnStart();
          push->SetDispatcher(dispatcher);
          push->SetClientId("bench");
        },
        marl::base::threading::Fiber::GetLogicExecutor(), "bench");
    subscription = push->onZPushMessages().Connect(
        [this](const marl::push_service::PushMessages&) {
          std::lock_guard<std::mutex> lock(mutex);
          deliveredAt = Steady::now();
          ++delivered;
          arrived.notify_all();
        },
        marl::base::threading::Fiber::GetCallbackExecutor(), "bench.push");
  }
  ~PushWorld() {
    subscription.Disconnect();
    if (push) {
      marl::base::threading::Fiber::Sync([&] { push->StopPollTask(); },
                                         marl::base::threading::Fiber::GetLogicExecutor(), "bench");
      beamora::testing::WaitUntil([&] { return push.use_count() == 1; }, std::chrono::seconds(10));
      marl::base::threading::Fiber::Sync(
          [&] {
            push.reset();
            dispatcher.reset();
          },
          marl::base::threading::Fiber::GetLogicExecutor(), "bench");
    }
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  void Queue(int seq) {
    sim.Command({{"cmd", "push"},
                 {"sid", 1},
                 {"msgType", 65536},
                 {"items", {{{"sender", "s"}, {"content", "c"}, {"seqId", seq}, {"stime", seq}}}}});
  }
};

PushWorld& ThePushWorld() { return beamora::testing::BenchWorld<PushWorld>::Get(); }

std::vector<double>& Samples(const std::string& name) {
  static std::map<std::string, std::vector<double>> samples;
  return samples[name];
}

int NextSeq() {
  static int seq = 1000;
  return ++seq;
}

void PushDelivery(benchmark::State& state) {
  auto& world = ThePushWorld();
  if (!world.push) return state.SkipWithError("simulator not started");
  marl::base::threading::Fiber::Sync([&] { world.push->StartPollTask(); },
                                     marl::base::threading::Fiber::GetLogicExecutor(), "bench");
  int held = 0;
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(world.mutex);
      before = world.delivered;
    }
    // Released only once the next checksync is held. The time runs from the
    // moment the simulator's held answer wakes, not from the command that
    // wakes it: that command's way through the simulator is no client's.
    if (!world.sim.WaitForHeld(held)) return state.SkipWithError("no checksync held");
    held = world.sim.HeldChecksyncs();
    const size_t release = world.sim.Releases();
    world.Queue(NextSeq());
    std::unique_lock<std::mutex> lock(world.mutex);
    if (!world.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return world.delivered > before; })) {
      return state.SkipWithError("not delivered");
    }
    const auto deliveredAt = world.deliveredAt;
    lock.unlock();
    const auto released = world.sim.WaitForRelease(release);
    if (!released || *released > deliveredAt) return state.SkipWithError("no release before the delivery");
    const double seconds = std::chrono::duration<double>(deliveredAt - *released).count();
    state.SetIterationTime(seconds);
    Samples("push").push_back(seconds);
  }
  marl::base::threading::Fiber::Sync([&] { world.push->StopPollTask(); },
                                     marl::base::threading::Fiber::GetLogicExecutor(), "bench");
}

// The three POSTs of a delivery, each run by `perform` (easy handle → result).
template <typename Perform>
bool BarePosts(PushWorld& world, CURL* easy, int seq, Perform&& perform) {
  const nlohmann::json basic = {{"clientId", "bench"}, {"platform", "pc"}, {"tenantId", 200}};
  auto post = [&](const std::string& path, const std::string& action, const nlohmann::json& sids) {
    nlohmann::json body = {{"basic", basic}};
    body["basic"]["action"] = action;
    if (!sids.is_null()) body["sids"] = sids;
    const std::string text = body.dump();
    const std::string url = world.entry + path;
    const std::string sign = "Z-Authorization: " + marl::dispatcher::BuildPushAuthorization(path, "POST", 0);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8");
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, sign.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
    const bool ok = perform(easy) == CURLE_OK;
    curl_slist_free_all(headers);
    return ok;
  };
  return post("/zpush/api/v1/polling", "checksync", nullptr) &&
         post("/zpush/api/v1/gateway", "sync", {{{"sid", 1}, {"limit", 10}}}) &&
         post("/zpush/api/v1/gateway", "ack", {{{"sid", 1}, {"seqId", seq}}});
}

void BareThreePosts(benchmark::State& state) {
  auto& world = ThePushWorld();
  if (!world.push) return state.SkipWithError("simulator not started");
  CURL* easy = beamora::bench::BareEasy(world.pki.CaPem());
  for (auto _ : state) {
    const int seq = NextSeq();
    world.Queue(seq);
    const auto began = Steady::now();
    const bool ok = BarePosts(world, easy, seq, [](CURL* handle) { return curl_easy_perform(handle); });
    const double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    if (!ok) return state.SkipWithError("request failed");
    state.SetIterationTime(seconds);
    Samples("bare").push_back(seconds);
  }
  curl_easy_cleanup(easy);
}

// The same three POSTs with the hand-offs of a delivery and nothing else: a
// thread of its own runs them, each through an engine thread and back, and
// hands the end to the waiting thread.
void BareThreePostsHandedOver(benchmark::State& state) {
  auto& world = ThePushWorld();
  if (!world.push) return state.SkipWithError("simulator not started");
  CURL* easy = beamora::bench::BareEasy(world.pki.CaPem());
  beamora::bench::BareWorker engine;
  std::mutex mutex;
  std::condition_variable changed;
  int wanted = 0;  // rounds asked for
  int done = 0;
  int seqOfRound = 0;
  bool stop = false;
  bool ok = true;
  std::thread logic([&] {
    for (int round = 1;; ++round) {
      int seq = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || wanted >= round; });
        if (stop) return;
        seq = seqOfRound;
      }
      const bool posted = BarePosts(world, easy, seq, [&](CURL* handle) { return engine.Perform(handle); });
      std::lock_guard<std::mutex> lock(mutex);
      ok = ok && posted;
      done = round;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    const int seq = NextSeq();
    world.Queue(seq);
    const auto began = Steady::now();
    std::unique_lock<std::mutex> lock(mutex);
    seqOfRound = seq;
    ++wanted;
    changed.notify_all();
    changed.wait(lock, [&] { return done == wanted; });
    const double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    if (!ok) {
      state.SkipWithError("request failed");
      break;
    }
    state.SetIterationTime(seconds);
    Samples("handed over").push_back(seconds);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  logic.join();
  curl_easy_cleanup(easy);
}

void PrintPercentileRatios() {
  const auto& push = Samples("push");
  const auto& bare = Samples("bare");
  const auto& handedOver = Samples("handed over");
  if (push.empty() || bare.empty()) return;
  for (const auto& [q, goal] : {std::pair{0.5, 1.2}, std::pair{0.99, 1.5}}) {
    const double ours = beamora::testing::Percentile(push, q);
    const double anchor = beamora::testing::Percentile(bare, q);
    std::printf("push delivery latency p%.0f: %.2f ms vs %.2f ms, %.2fx of the anchor (goal <= %.1fx)\n", q * 100,
                ours * 1e3, anchor * 1e3, ours / anchor, goal);
    if (handedOver.empty()) continue;
    const double floor = beamora::testing::Percentile(handedOver, q);
    std::printf("  the bare POSTs with a delivery's hand-offs p%.0f: %.2f ms, %.2fx of the anchor; push %.2fx of it\n",
                q * 100, floor * 1e3, floor / anchor, ours / floor);
  }
}

}  // namespace

BENCHMARK(PushDelivery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BareThreePosts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BareThreePostsHandedOver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(ReplyReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(JsonParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(PushSign)->UseRealTime()->MinTime(0.5);
BENCHMARK(BareHmac)->UseRealTime()->MinTime(0.5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("10000 server-info replies, readers vs nlohmann::json::parse",
                               "ReplyReaders/min_time:1.000/real_time", "JsonParseAlone/min_time:1.000/real_time", 1.3);
  beamora::testing::PrintRatio("push sign vs bare HMAC and Base64", "PushSign/min_time:0.500/real_time",
                               "BareHmac/min_time:0.500/real_time", 1.5);
  PrintPercentileRatios();
  beamora::testing::BenchWorld<PushWorld>::Reset();
  benchmark::Shutdown();
  return 0;
}
