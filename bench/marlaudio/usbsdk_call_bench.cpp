// One executor-bound call into the SDK (UsbSdkWrapper::IsSupportAec over the
// stand-in SDK: Fiber::Await onto the wrapper's one-thread executor, the
// entry point resolved and called there) against what a caller would write
// without the framework: a std::packaged_task posted to one std::thread and
// awaited, and a direct call of the same entry point on the calling thread.
// The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/fake_usbsdk.h"
#include "marl/audio_device/usb_sdk_wrapper.h"
#include "marl/base/filesystem/library.h"
#include "marl/base/log/log_manager.h"

namespace {

using marl::business::talk::media::audio_device::UsbSdkWrapper;

void BM_SdkCall_Wrapper(benchmark::State& state) {
  auto& wrapper = UsbSdkWrapper::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(wrapper.IsSupportAec(1));
}

// One worker thread running posted jobs in order.
class Worker {
 public:
  Worker() : m_thread([this] { Run(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_stop = false;
  std::thread m_thread;
};

// The same entry point of the library the wrapper loaded, resolved once.
using AecEntry = bool (*)(unsigned short);
AecEntry LoadedEntry() {
  void* library = ::dlopen(FAKE_USBSDK_DIR "/libcorvaneusbsdk.so", RTLD_NOW | RTLD_NOLOAD);
  return library ? reinterpret_cast<AecEntry>(::dlsym(library, "Corvane_IsAECSupported")) : nullptr;
}

void BM_SdkCall_Direct(benchmark::State& state) {
  AecEntry entry = LoadedEntry();
  if (!entry) {
    state.SkipWithError("the stand-in SDK is not loaded");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(entry(1));
  }
}

void BM_SdkCall_PackagedTask(benchmark::State& state) {
  Worker worker;
  AecEntry entry = LoadedEntry();
  if (!entry) {
    state.SkipWithError("the stand-in SDK is not loaded");
    return;
  }
  for (auto _ : state) {
    auto task = std::make_shared<std::packaged_task<bool()>>([entry] { return entry(1); });
    auto answer = task->get_future();
    worker.Post([task] { (*task)(); });
    benchmark::DoNotOptimize(answer.get());
  }
}

}  // namespace

BENCHMARK(BM_SdkCall_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdkCall_PackagedTask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdkCall_Direct)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  marl::base::filesystem::Library::SetSearchFolders({FAKE_USBSDK_DIR});
  if (!UsbSdkWrapper::GetInstance().Init()) return 1;
  beamora::testing::FakeUsbSdk fake;
  FakeUsbSdkDevice device{};
  device.deviceId = 1;
  device.serialNumber = "SN1";
  fake.AddDevice(device);
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("sdk_call_hop", "BM_SdkCall_Wrapper", "BM_SdkCall_PackagedTask", 3.0);
  beamora::testing::PrintRatio("sdk_call_hop against a direct call", "BM_SdkCall_Wrapper", "BM_SdkCall_Direct", 3.0);
  return 0;
}
