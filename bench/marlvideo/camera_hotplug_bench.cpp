// A camera plugged in until the application's observer has the new list:
// FakeCameraRegistry::AddCamera through the watcher, the camera device
// module's refresh over the real video module of libmarlvideo.so and the
// observer's onCamerasChanged (timed where the observer is called), against
// EnumerateCameras alone on the same cameras (what the refresh costs at the
// least), and against the same enumeration carried over the road's five
// thread hand-overs (watcher thread, logic executor, video executor, logic
// executor, callback executor) between plain threads: the floor of any road
// that keeps those threads, since each hand-over wakes an idle thread.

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
#include "marl/base/log/log_manager.h"
#include "marl/camera_device/device_sync_api.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::os::FakeCameraRegistry;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kPresent = 2;  // cameras attached besides the one plugged

struct ListObserver : marl::camera_device::DeviceObserver {
  void onCamerasChanged(const std::vector<marl::camera_device::DeviceInfo>& cameras) override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    size = cameras.size();
    ++changes;
    heard = now;
    changed.notify_all();
  }
  std::chrono::steady_clock::time_point Heard() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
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
  std::chrono::steady_clock::time_point heard;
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
  // As the application does once the framework has started.
  marl::base::log::LogManager::SetEnableConsole("", false);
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
    state.SetIterationTime(std::chrono::duration<double>(observer->Heard() - start).count());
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

// Threads handing one token on in a ring of stages, each waking the next;
// stage `kEnumerating` enumerates the cameras on the way.
class HandOffChain {
 public:
  static constexpr int kStages = 5;
  static constexpr int kEnumerating = 2;
  HandOffChain() {
    for (int i = 0; i < kStages; ++i) m_threads.emplace_back([this, i] { Run(i); });
  }
  ~HandOffChain() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    for (auto& wake : m_wake) wake.notify_all();
    m_done.notify_all();
    for (auto& thread : m_threads) thread.join();
  }
  // Hands the token to the first stage; answers when the last one had it.
  std::chrono::steady_clock::time_point Pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stage = 0;
    m_wake[0].notify_one();
    m_done.wait(lock, [&] { return m_stage == kStages || m_stop; });
    return m_end;
  }

 private:
  void Run(int stage) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake[stage].wait(lock, [&] { return m_stage == stage || m_stop; });
      if (m_stop) return;
      if (stage == kEnumerating) {
        lock.unlock();
        benchmark::DoNotOptimize(beamora::os::EnumerateCameras());
        lock.lock();
      }
      m_stage = stage + 1;
      if (m_stage < kStages) {
        m_wake[m_stage].notify_one();
      } else {
        m_end = std::chrono::steady_clock::now();
        m_done.notify_one();
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake[kStages];
  std::condition_variable m_done;
  int m_stage = -1;
  bool m_stop = false;
  std::chrono::steady_clock::time_point m_end;
  std::vector<std::thread> m_threads;
};

void BM_EnumerateOverHandOffsAlone(benchmark::State& state) {
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  registry.Clear();
  registry.SetEnabled(true);
  registry.SetHideRealDevices(true);
  for (int i = 0; i < kPresent; ++i) registry.AddCamera(Camera("present-" + std::to_string(i)));
  registry.AddCamera(Camera("plugged"));
  HandOffChain chain;
  for (auto _ : state) {
    // Idle in between, as the road's threads are between two plug events.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto start = std::chrono::steady_clock::now();
    const auto end = chain.Pass();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  registry.Clear();
}
BENCHMARK(BM_EnumerateOverHandOffsAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("camera plugged in to the observer's list", "BM_HotPlugToObserver/manual_time",
             "BM_EnumerateCamerasAlone", 1.3);
  PrintRatio("camera plugged in to the observer's list, against the enumeration over the same thread hand-overs",
             "BM_HotPlugToObserver/manual_time", "BM_EnumerateOverHandOffsAlone/manual_time", "none: the threads' floor");
  benchmark::Shutdown();
  return 0;
}
