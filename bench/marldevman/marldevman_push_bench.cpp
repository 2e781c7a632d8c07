// The dispatcher's reply readers against the JSON parse alone, and the push
// sign against one bare HMAC and its Base64.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>
#include <string>

#include "beamora/testing/bench_ratio.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/dispatcher/dispatcher_records.h"
#include "marl/dispatcher/push_authorization.h"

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

}  // namespace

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
  benchmark::Shutdown();
  return 0;
}
