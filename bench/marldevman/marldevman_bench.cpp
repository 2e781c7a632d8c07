// The connection manager against what a user would otherwise run: small
// POSTs on one kept-alive connection (the curl command line with a config
// of the same requests, and a bare libcurl loop), and a large download into
// tmpfs (curl -o). All against the simulator on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bare_curl.h"
#include "timed_command.h"
#include "manager_world.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "beamora/testing/devman_sim.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/log/log_manager.h"
#include "marl/connection/http_connection_manager_impl.h"
#include "marl/connection/http_download_impl.h"

namespace {

// Runs small POSTs, parallel POSTs and large downloads through the connection manager and through
// plain curl or libcurl, all against one simulator held in a shared world. In-process contenders
// are timed by wall clock and curl processes by the duration of their command. Some also report
// CPU time per request, taken as the difference of two resource readings. The latency benchmark
// combines both kinds of load by sending small POSTs while a download runs in a second thread.
// Finally main pairs the recorded times by benchmark name and prints the ratios.
constexpr int kBatch = 200;  // requests per iteration, the same for every contender
const std::string kBody = R"({"sn":"A1","mac":"aa:bb:cc:dd:ee:ff","state":1})";

struct World : beamora::bench::ManagerWorld {
  World() : ManagerWorld("Devman Bench CA") {}
  std::string Url(const std::string& path) { return sim.Base("plain") + path; }
};

// The benchmarks share this one world, so simulator start and certificate setup stay outside the
// measured loops. A null manager in it means the simulator did not start.
World& TheWorld() { return beamora::testing::BenchWorld<World>::Get(); }

// Adds user and system time: 1 s + 2 s and 300,000 + 400,000 microseconds give 3.7. `who` selects
// this process with all its threads, or its children that have ended and been waited for.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void ManagerPost(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  // The reading covers the whole process, so work done on the manager's own threads is charged to
  // its requests as well.
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // Each request gets a new connection object, so its creation and setup are part of the
      // measured cost.
      auto connection = world.manager->CreateConnection(false);
      connection->SetUrl(world.sim.Base("plain"));
      connection->SetBody(kBody, "application/json");
      if (connection->Post("/bench/echo").httpCode != 200) return state.SkipWithError("request failed");
    }
  }
  // CPU seconds become microseconds per request: 0.05 s over 2 iterations is 50,000 / 400 = 125.
  state.counters["cpu_us_per_request"] = (CpuSeconds(RUSAGE_SELF) - cpu0) * 1e6 / (state.iterations() * kBatch);
}

// Must match the --parallel-max value in CurlParallel, or the two sides would run at different
// concurrency.
constexpr int kParallel = 64;

// 64 requests handed over at once, waited for together.
void ManagerParallel(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  for (auto _ : state) {
    // The callbacks capture these locals by reference, so the iteration has to wait for all 64
    // before it leaves this scope.
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    bool failed = false;
    std::vector<std::shared_ptr<marl::connection::Connection>> batch;
    for (int i = 0; i < kParallel; ++i) {
      auto connection = world.manager->CreateConnection(false);
      connection->SetUrl(world.sim.Base("plain"));
      connection->SetBody(kBody, "application/json");
      connection->SetDoneCallback([&](const http::HttpResponse& response) {
        std::lock_guard<std::mutex> lock(mutex);
        failed |= response.httpCode != 200;
        ++done;
        // Notifying while the lock is held keeps the waiter from returning and destroying the
        // condition variable during the call.
        changed.notify_all();
      });
      connection->PreparePost("/bench/echo");
      batch.push_back(connection);
    }
    world.manager->SendRequests(batch);
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before sleeping, so callbacks that finished earlier are not missed.
    // `failed` is read with the lock held again, after the wait.
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return done == kParallel; }) || failed) {
      return state.SkipWithError("parallel requests failed");
    }
  }
}

// A bare easy handle set up for the echo POST.
class EchoPost {
 public:
  // libcurl copies the URL but keeps only pointers to the header list and the body. The list
  // therefore lives as long as this object, and the body is a namespace constant.
  explicit EchoPost(World& world)
      : m_easy(beamora::bench::BareEasy(world.pki.CaPem())),
        m_headers(curl_slist_append(nullptr, "Content-Type: application/json")),
        m_url(world.Url("/bench/echo")) {
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, kBody.c_str());
  }
  ~EchoPost() {
    curl_slist_free_all(m_headers);
    curl_easy_cleanup(m_easy);
  }
  EchoPost(const EchoPost&) = delete;
  EchoPost& operator=(const EchoPost&) = delete;
  CURL* Easy() const { return m_easy; }

 private:
  CURL* m_easy;
  curl_slist* m_headers;
  std::string m_url;
};

void BareLibcurl(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  EchoPost post(world);
  CURL* easy = post.Easy();
  // Connections are cached in the multi handle, so keeping one for the whole run lets later
  // requests reuse the first one's connection.
  CURLM* multi = curl_multi_init();
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      curl_multi_add_handle(multi, easy);
      // Starts at 1 only to enter the loop; curl_multi_perform then overwrites it with the real
      // count of transfers.
      int running = 1;
      while (running > 0) {
        curl_multi_perform(multi, &running);
        // Polling is skipped once nothing runs; otherwise a finished request would sit in the poll
        // for up to a second.
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      int left = 0;
      while (curl_multi_info_read(multi, &left) != nullptr) {
      }
      // A finished handle has to leave the multi handle before adding it again starts a new
      // transfer.
      curl_multi_remove_handle(multi, easy);
    }
  }
  state.counters["cpu_us_per_request"] = (CpuSeconds(RUSAGE_SELF) - cpu0) * 1e6 / (state.iterations() * kBatch);
  curl_multi_cleanup(multi);
}

// The bare loop's requests handed to a thread of their own and waited for:
// the two hand-offs every manager request makes, without the manager.
void BareLibcurlHandedOver(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  EchoPost post(world);
  // Declared after the handle's owner, so it is destroyed first: its thread is joined before the
  // easy handle is freed.
  beamora::bench::BareWorker worker;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // The call blocks until the result is back, so there is one request in flight at a time and
      // the worker's single slot is enough.
      if (worker.Perform(post.Easy()) != CURLE_OK) return state.SkipWithError("request failed");
    }
  }
}

// A curl config of `count` echo POSTs; its path.
std::string WriteCurlConfig(World& world, const std::string& name, int count) {
  const std::string config = (std::filesystem::temp_directory_path() / name).string();
  // The stream closes when the function returns, so the file is fully written before a curl
  // process opens it.
  std::ofstream out(config);
  out << "silent\nheader = \"Content-Type: application/json\"\n";
  for (int i = 0; i < count; ++i) {
    out << "url = \"" << world.Url("/bench/echo") << "\"\ndata = '" << kBody << "'\noutput = /dev/null\n";
  }
  return config;
}

using beamora::bench::RunTimed;

// One curl process doing the batch on one connection, process start included.
void CurlCommandLine(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  const std::string config = WriteCurlConfig(world, "devman_bench_curl.cfg", kBatch);
  const std::string command = "curl --cacert " + world.pki.CaCertificate() + " --config " + config;
  // Child time is counted only after a child has ended and been waited for, so the second reading
  // has to come after the command is done.
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  if (!RunTimed(state, command)) return;
  state.counters["cpu_us_per_request"] = (CpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1e6 / (state.iterations() * kBatch);
  std::filesystem::remove(config);
}

// The same 64 requests through one curl --parallel process.
void CurlParallel(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  const std::string config = WriteCurlConfig(world, "devman_bench_parallel.cfg", kParallel);
  RunTimed(state, "curl --parallel --parallel-max 64 --cacert " + world.pki.CaCertificate() + " --config " + config);
  std::filesystem::remove(config);
}

// 256 << 20 is 268,435,456 bytes.
constexpr size_t kDownloadSize = size_t{256} << 20;

// The file is written once, on the first call, and later calls only return its path. It lies in
// shared memory, so disk speed does not enter the download times; main deletes it at the end.
std::string ServedFile() {
  static const std::string path = [] {
    const std::string file = "/dev/shm/devman_bench_served.bin";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The cast keeps the low 8 bits, giving a pattern instead of zeros: i = 1 gives 31 and i = 9
    // gives 279 - 256 = 23. It repeats every 256 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    // 268,435,456 / 1,048,576 = 256 writes of the 1 MiB block.
    for (size_t i = 0; i < kDownloadSize / block.size(); ++i) out.write(block.data(), block.size());
    return file;
  }();
  return path;
}

// The 256 MiB download through the manager; with `exact`, as the upgrade
// fetches a package of announced size: held to that exact size.
void RunManagerDownload(benchmark::State& state, bool exact) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  // The simulator must know the file under this name before the URL below can be fetched.
  world.sim.Command({{"cmd", "file"}, {"name", "bench.bin"}, {"path", ServedFile()}});
  const std::string target = "/dev/shm/devman_bench_target.bin";
  const std::string url = world.sim.Base("upload") + "/files/bench.bin";
  for (auto _ : state) {
    // Each iteration starts without a target, so no download meets the file left by the one
    // before.
    std::filesystem::remove(target);
    auto connection = world.manager->CreateConnection(false);
    // The connection carries no base address because the full URL is passed to DownloadFile.
    connection->SetUrl("");
    auto download = world.manager->CreateHttpDownload(connection);
    const auto response = exact ? download->DownloadFile(url, target, static_cast<int64_t>(kDownloadSize), true)
                                : download->DownloadFile(url, target);
    // Both codes are needed: a transfer that breaks off midway can already have status 200, and
    // only the curl code shows the break.
    if (response.httpCode != 200 || response.curlCode != 0) return state.SkipWithError("download failed");
  }
  // Three iterations count as 768 MiB, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadSize));
  std::filesystem::remove(target);
}

void ManagerDownload(benchmark::State& state) { RunManagerDownload(state, false); }
void ManagerDownloadExactSize(benchmark::State& state) { RunManagerDownload(state, true); }

// The p99 latency of up to 200 small POSTs, idle (argument 0), while a
// 256 MiB download runs on the same manager (1), or while curl makes the same
// download (2: what the shared server alone adds); each iteration reports its p99.
void SmallPostP99(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  world.sim.Command({{"cmd", "file"}, {"name", "bench.bin"}, {"path", ServedFile()}});
  const std::string target = "/dev/shm/devman_bench_busy.bin";
  for (auto _ : state) {
    // Cleared by the download thread and read by the request loop, hence atomic.
    std::atomic<bool> downloading{false};
    std::thread download;
    if (state.range(0) != 0) {
      // A file left by the previous iteration would satisfy the size check below before any new
      // data had arrived.
      std::filesystem::remove(target);
      downloading = true;
      download = std::thread([&] {
        const std::string url = world.sim.Base("upload") + "/files/bench.bin";
        if (state.range(0) == 2) {
          // The same download by another client: what the server alone costs the requests.
          beamora::testing::ShellOutput("curl -s --cacert " + world.pki.CaCertificate() + " -o " + target + " " + url);
        } else {
          auto connection = world.manager->CreateConnection(false);
          connection->SetUrl("");
          world.manager->CreateHttpDownload(connection)->DownloadFile(url, target);
        }
        downloading = false;
      });
      // Measured once the body flows.
      beamora::testing::WaitUntil([&] { return std::filesystem::exists(target) && std::filesystem::file_size(target) > (8u << 20); },
                                  std::chrono::seconds(20));
    }
    // While busy, only the requests that ended before the download did count.
    std::vector<double> latencies;
    for (int i = 0; i < kBatch; ++i) {
      // The clock starts before the connection object is created, so a latency covers setup as
      // well as the exchange.
      const auto start = std::chrono::steady_clock::now();
      auto connection = world.manager->CreateConnection(false);
      connection->SetUrl(world.sim.Base("plain"));
      connection->SetBody(kBody, "application/json");
      if (connection->Post("/bench/echo").httpCode != 200) return state.SkipWithError("request failed");
      // Checked after the response, so a request that outlived the download is dropped and ends
      // the sampling. When idle, all 200 are kept.
      if (state.range(0) != 0 && !downloading) break;
      latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The thread uses this iteration's flag and the target file, so it has to end before either is
    // reused or goes away.
    if (download.joinable()) download.join();
    // Fewer than 20 samples are rejected, as a high percentile of so few would say little.
    if (latencies.size() < 20) return state.SkipWithError("the download ended before 20 requests");
    // The percentile itself is reported as the iteration's time, so the benchmark's result is the
    // mean of five p99 values and not a duration of the loop.
    state.SetIterationTime(beamora::testing::Percentile(latencies, 0.99));
  }
  std::filesystem::remove(target);
}

void CurlDownload(benchmark::State& state) {
  auto& world = TheWorld();
  if (!world.manager) return state.SkipWithError("simulator not started");
  world.sim.Command({{"cmd", "file"}, {"name", "bench.bin"}, {"path", ServedFile()}});
  const std::string command = "curl -s --cacert " + world.pki.CaCertificate() + " -o /dev/shm/devman_bench_curl.bin " +
                              world.sim.Base("upload") + "/files/bench.bin";
  // On failure the benchmark ends here, without reporting a throughput.
  if (!RunTimed(state, command)) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadSize));
  std::filesystem::remove("/dev/shm/devman_bench_curl.bin");
}

// Wall time is used because the requests are carried on other threads, which the caller's own CPU
// time would miss. The settings also shape the name, here "ManagerPost/min_time:2.000/real_time",
// which main must spell the same way.
BENCHMARK(ManagerPost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BareLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BareLibcurlHandedOver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CurlCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(ManagerParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CurlParallel)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
// A fixed count of 3 bounds the data moved and puts "iterations:3" in the name instead of a
// minimum time.
BENCHMARK(ManagerDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ManagerDownloadExactSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The argument selects the load: 0 idle, 1 a manager download, 2 a curl download.
BENCHMARK(SmallPostP99)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("200 small POSTs, manager vs bare libcurl loop", "ManagerPost/min_time:2.000/real_time",
                               "BareLibcurl/min_time:2.000/real_time", 1.2);
  beamora::testing::PrintRatio("200 small POSTs, manager vs the bare loop handed to a thread and back",
                               "ManagerPost/min_time:2.000/real_time",
                               "BareLibcurlHandedOver/min_time:2.000/real_time", 1.2);
  // Takes the previous ratio's anchor against the plain loop, which separates the cost of
  // switching threads from the manager's own.
  beamora::testing::PrintRatio("200 small POSTs, bare loop handed to a thread and back vs the bare loop",
                               "BareLibcurlHandedOver/min_time:2.000/real_time",
                               "BareLibcurl/min_time:2.000/real_time", "the hand-offs' own share");
  beamora::testing::PrintRatio("200 small POSTs, manager vs curl --config", "ManagerPost/min_time:2.000/real_time",
                               "CurlCommandLine/min_time:2.000/manual_time", 1.5);
  beamora::testing::PrintRatio("64 parallel POSTs, manager vs curl --parallel", "ManagerParallel/min_time:2.000/real_time",
                               "CurlParallel/min_time:2.000/manual_time", 1.5);
  beamora::testing::PrintRatio("256 MiB download time, manager vs curl -o", "ManagerDownload/iterations:3/real_time",
                               "CurlDownload/iterations:3/manual_time", "<= 1.1x (throughput >= 0.9x)");
  beamora::testing::PrintRatio("256 MiB download held to its exact size, manager vs curl -o",
                               "ManagerDownloadExactSize/iterations:3/real_time", "CurlDownload/iterations:3/manual_time",
                               "<= 1.1x (throughput >= 0.9x)");
  beamora::testing::PrintRatio("p99 of small POSTs during a 256 MiB download vs idle",
                               "SmallPostP99/1/iterations:5/manual_time", "SmallPostP99/0/iterations:5/manual_time",
                               2.0);
  // Read next to the ratio above: slowdown that shows up here too comes from sharing the server
  // and machine, not from the manager.
  beamora::testing::PrintRatio("p99 of small POSTs while curl downloads the same 256 MiB vs idle",
                               "SmallPostP99/2/iterations:5/manual_time", "SmallPostP99/0/iterations:5/manual_time",
                               2.0);
  // Removed only after all benchmarks have run, because the path is cached and the file would not
  // be written again.
  std::filesystem::remove("/dev/shm/devman_bench_served.bin");
  beamora::testing::BenchWorld<World>::Reset();
  return 0;
}
