// The firmware download as the launcher makes it (the RPC client's file
// download through the gadget tunnel from the pod's Download::FileServer,
// pod_host.py on loopback) against curl fetching the same file from a plain
// HTTP server (python3 -m http.server) on loopback, in the same run. Reports
// the download's throughput as a share of curl's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/gadget_fake.h"
#include "beamora/testing/process.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "rpc_client_impl.h"

namespace fs = std::filesystem;
using beamora::testing::RatioReporter;

namespace {

// 50,331,648 bytes, a whole number of the 1 MiB blocks written by Served, so the loop ends exactly
// on it.
constexpr long long kFirmwareBytes = 48ll << 20;
// The port the module dials. GadgetFake maps it to the port the pod host really listens on, so the
// two need not be equal.
constexpr int kFilePodPort = 7100;

// Writes the firmware both benchmarks fetch. The generator's seed is fixed, so the bytes are the
// same in each run.
struct Served {
  Served() {
    std::mt19937_64 random(7);
    // 131,072 words of 8 bytes make 1 MiB; 48 rounds, each refilled with new random words, give
    // the file.
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(file, std::ios::binary);
    for (long long done = 0; done < kFirmwareBytes; done += static_cast<long long>(block.size() * 8)) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // Declared before file, whose initializer uses its path. Downloads and the server's log go into
  // the same directory.
  beamora::testing::TempDir dir{"launcher_download_bench"};
  fs::path file = dir.path / "DPX5.rom";
};

Served& Firmware() {
  static Served served;
  return served;
}

// Uses the overload that reports through ec, so a missing file yields false and not an exception.
bool SameSize(const fs::path& file) {
  std::error_code ec;
  return static_cast<long long>(fs::file_size(file, ec)) == kFirmwareBytes && !ec;
}

void BM_LauncherDownload(benchmark::State& state) {
  // Declared first and so destroyed last: the trust stays in force for as long as the pod and the
  // module exist.
  beamora::testing::RoomTrustScope trust;
  beamora::testing::RoomHost::Options options;
  options.pod = true;
  options.extraArgs = {"--file", Firmware().file.string()};
  beamora::testing::RoomHost pod(options);
  beamora::testing::GadgetFake gadget;
  gadget.MapPort(kFilePodPort, pod.Port("file"));
  auto module = std::make_shared<marl::rpc_client::RpcClientImpl>();
  module->OnStart();
  const fs::path target = Firmware().dir.path / "download.rom";
  for (auto _ : state) {
    // Both the returned count and the size on disk have to match, so a short transfer is caught
    // whichever of them shows it.
    const long long got = module->DownloadFile("127.0.0.1", kFilePodPort, target.string(), kFirmwareBytes, false);
    if (got != kFirmwareBytes || !SameSize(target)) {
      state.SkipWithError("download failed");
      // Leaves the loop but not the function, so OnStop still runs after a failed download.
      break;
    }
    // Without this, the next iteration's size check could pass on the old file.
    fs::remove(target);
  }
  module->OnStop();
  state.SetBytesProcessed(state.iterations() * kFirmwareBytes);
}
BENCHMARK(BM_LauncherDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload(benchmark::State& state) {
  const fs::path log = Firmware().dir.path / "http.log";
  // Port 0 lets the system choose a free port, so the real one has to be read from the log.
  // Python's -u turns off output buffering; otherwise the startup line could stay in the buffer
  // and the wait would time out.
  const pid_t server = beamora::testing::SpawnLogged(
      {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", Firmware().dir.path.string()},
      log.string());
  std::string port;
  beamora::testing::WaitUntil(
      [&] {
        const std::string text = beamora::testing::ReadFile(log);
        const auto at = text.find(" port ");
        if (at == std::string::npos) return false;
        port = text.substr(at + 6, text.find(' ', at + 6) - at - 6);
        return !port.empty();
      },
      std::chrono::seconds(10));
  // An empty port after the wait stands for a timeout. A child that did start is still stopped
  // before returning.
  if (server <= 0 || port.empty()) {
    state.SkipWithError("http.server did not start");
    if (server > 0) beamora::testing::StopChild(server, std::chrono::seconds(2));
    return;
  }
  const fs::path target = Firmware().dir.path / "curl.rom";
  // With -f an HTTP error becomes a non-zero exit status, so an error page is not taken for the
  // firmware.
  const std::string command =
      "curl -sf -o '" + target.string() + "' http://127.0.0.1:" + port + "/" + Firmware().file.filename().string();
  for (auto _ : state) {
    int status = -1;
    beamora::testing::ShellOutput(command, &status);
    if (status != 0 || !SameSize(target)) {
      state.SkipWithError("curl failed");
      break;
    }
    fs::remove(target);
  }
  beamora::testing::StopChild(server, std::chrono::seconds(2));
  state.SetBytesProcessed(state.iterations() * kFirmwareBytes);
}
// Real time, because curl runs as a child process whose work is not in this process's CPU time.
// The full name, with iterations and time mode, is the key main uses.
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = RatioReporter::Times();
  const std::string measured = "BM_LauncherDownload/iterations:3/real_time";
  const std::string anchor = "BM_CurlDownload/iterations:3/real_time";
  // Both results are needed, and a filter may have left one out; the test for zero guards the
  // division.
  if (t.count(measured) && t.count(anchor) && t[measured] > 0) {
    // For equal sizes the throughput ratio is the inverse of the time ratio, so curl's time is on
    // top: 100 ms against the launcher's 110 ms prints 0.91x.
    std::printf("download throughput: %.2fx of curl's (goal >= 0.9x)\n", t[anchor] / t[measured]);
  }
  return 0;
}
