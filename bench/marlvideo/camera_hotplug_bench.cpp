// A camera plugged in until the application's observer has the new list:
// FakeCameraRegistry::AddCamera through the watcher, the camera device
// module's refresh over the real video module of libmarlvideo.so and the
// observer's onCamerasChanged, against EnumerateCameras alone on the same
// cameras (what the refresh costs at the least).

#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/fake_camera.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/temp_profile.h"
#include "marl/camera_device/device_sync_api.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::os::FakeCameraRegistry;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kPresent = 2;  // cameras attached besides the one plugged

struct ListObserver : marl::camera_device::DeviceObserver {
  void onCamerasChanged(const std::vector<marl::camera_device::DeviceInfo>& cameras) override {
    std::lock_guard<std::mutex> lock(mutex);
    size = cameras.size();
    ++changes;
    changed.notify_all();
  }
  // Waits for the change after `seen` (at most 5 s).
  bool WaitBeyond(int seen) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return changes > seen; });
  }
  int Changes() {
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  size_t size = 0;
};

beamora::os::FakeCameraConfig Camera(const std::string& id) {
  beamora::os::FakeCameraConfig camera;
  camera.unique_id = id;
  camera.name = "Camera " + id;
  return camera;
}

void BM_HotPlugToObserver(benchmark::State& state) {
  beamora::testing::TempProfile profile;
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  registry.Clear();
  registry.SetEnabled(true);
  registry.SetHideRealDevices(true);
  for (int i = 0; i < kPresent; ++i) registry.AddCamera(Camera("present-" + std::to_string(i)));
  if (!dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    state.SkipWithError(dlerror());
    return;
  }
  marl::entry2::Entry2::Create();
  std::atomic<int> started{0};
  marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
  while (started == 0) std::this_thread::yield();
  auto observer = std::make_shared<ListObserver>();
  marl::camera_device::AddObserver(observer);
  while (marl::camera_device::GetCameras().value.size() != kPresent) std::this_thread::yield();

  for (auto _ : state) {
    const int seen = observer->Changes();
    const auto start = std::chrono::steady_clock::now();
    registry.AddCamera(Camera("plugged"));
    if (!observer->WaitBeyond(seen)) {
      state.SkipWithError("no onCamerasChanged within 5 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const int afterPlug = observer->Changes();
    registry.RemoveCamera("plugged");
    observer->WaitBeyond(afterPlug);
  }
  marl::camera_device::RemoveObserver(observer);
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  registry.Clear();
}
BENCHMARK(BM_HotPlugToObserver)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EnumerateCamerasAlone(benchmark::State& state) {
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  registry.Clear();
  registry.SetEnabled(true);
  registry.SetHideRealDevices(true);
  for (int i = 0; i < kPresent; ++i) registry.AddCamera(Camera("present-" + std::to_string(i)));
  registry.AddCamera(Camera("plugged"));
  for (auto _ : state) benchmark::DoNotOptimize(beamora::os::EnumerateCameras());
  registry.Clear();
}
BENCHMARK(BM_EnumerateCamerasAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("camera plugged in to the observer's list", "BM_HotPlugToObserver/manual_time",
             "BM_EnumerateCamerasAlone", 1.3);
  benchmark::Shutdown();
  return 0;
}
