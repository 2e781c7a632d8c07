// The pod's HID access against the device simulator: the collected-file pull
// of 4 MiB through HidDpxImpl (request, event, pull, delete) against the raw
// typed pull of the same file through the device proxy, at report lengths 64
// and 1024; and the TLS check on the HID executor while a pull waits for the
// pod's event, against the same check on an idle executor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../libs/usblink/tests/hid_descriptors.h"
#include "beamora/os/device_backend.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/devsim/pod_device.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/dpx_hid/hid_dpx_impl.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;
using beamora::testing::devsim::PodDevice;
using beamora::testing::devsim::PodScenario;
using beamora::testing::devsim::Simulator;
using marl::base::threading::Fiber;
using marl::dpx_hid::hid_impl::HidDpxImpl;

constexpr size_t kFileSize = 4 << 20;
constexpr char kCollected[] = "/tmp/collect/system.tar";

// One simulated pod of `reportLen`-byte reports and an opened access object.
struct World {
  explicit World(int reportLen, int collectDelayMs = 0) : dir("pod_hid_bench") {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    sim.Plug(usblink_test::Pod({{"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(reportLen - 1), {}}}));
    PodScenario s;
    s.collectName = kCollected;
    s.collectBytes.resize(kFileSize);
    for (size_t i = 0; i < kFileSize; ++i) s.collectBytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    s.collectDelayMs = collectDelayMs;
    s.tlsReply = std::vector<uint8_t>(512, 0x5A);
    pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", s, reportLen);
    hid = std::make_unique<HidDpxImpl>(0x6993, 0xB022, "SIM0001", 0xFF02);
    opened = hid->OpenHid();
  }
  ~World() {
    hid->Close();
    hid.reset();
    pod.reset();
    beamora::os::SetDeviceBackendForTesting(nullptr);
  }
  beamora::testing::TempDir dir;
  Simulator sim;
  std::unique_ptr<PodDevice> pod;
  std::unique_ptr<HidDpxImpl> hid;
  bool opened = false;
};

void BM_PullCollectedFile(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  if (!world.opened) return state.SkipWithError("pod not opened");
  const std::string target = (world.dir.path / "pulled.tar").string();
  for (auto _ : state) {
    if (!world.hid->PullCollectedFile(target)) return state.SkipWithError("pull failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PullCollectedFile)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawProxyPull(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  if (!world.opened) return state.SkipWithError("pod not opened");
  world.pod->Km3().SetFile(0, kCollected, std::vector<uint8_t>(kFileSize, 0x11));
  const std::string target = (world.dir.path / "raw.tar").string();
  for (auto _ : state) {
    if (world.hid->FilePull(static_cast<NS_USBLINK::FileTypeR>(0), kCollected, target.c_str(), nullptr) != 0) {
      return state.SkipWithError("raw pull failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawProxyPull)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The TLS check awaited on the one-thread HID executor, with (range 1) or
// without (range 0) a pull waiting there for the pod's event.
void BM_TlsCheck(benchmark::State& state) {
  const bool behindPull = state.range(0) != 0;
  World world(1024, behindPull ? 60000 : 0);
  if (!world.opened) return state.SkipWithError("pod not opened");
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("bench.hid", 1);
  auto* hid = world.hid.get();
  const std::string target = (world.dir.path / "waiting.tar").string();
  if (behindPull) {
    executor->Post([hid, target] { hid->PullCollectedFile(target); }, "bench.pull");
    while (world.pod->CollectRequests().empty()) std::this_thread::yield();
  }
  const std::string challenge(256, 'c');
  for (auto _ : state) {
    std::string answer;
    const bool ok = Fiber::Sync([&] { return hid->VerifyTlsInfo(challenge, answer); }, executor, "bench.tls");
    if (!ok) return state.SkipWithError("check failed");
  }
  // The waiting pull ends with the simulator; the executor drops what is left.
  world.pod.reset();
  executor->Stop();
}
BENCHMARK(BM_TlsCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::Framework framework;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("collected-file pull, 64-byte reports", "BM_PullCollectedFile/64/iterations:3/real_time",
             "BM_RawProxyPull/64/iterations:3/real_time", 1.1);
  PrintRatio("collected-file pull, 1024-byte reports", "BM_PullCollectedFile/1024/iterations:3/real_time",
             "BM_RawProxyPull/1024/iterations:3/real_time", 1.1);
  PrintRatio("TLS check behind a waiting pull", "BM_TlsCheck/1/real_time", "BM_TlsCheck/0/real_time", 1.5);
  return 0;
}
