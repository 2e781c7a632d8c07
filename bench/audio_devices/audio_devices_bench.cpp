// The device wrapper's costs against what a caller would otherwise pay:
// - device_refresh: both list refreshes over 40 sinks and 40 remapped
//   sources on a private daemon, against one libpulse listing of sinks and
//   sources alone on a connected context;
// - wrapper_call: WebRtcDevice::Recording() from a logic-executor task,
//   against Fiber::Await of an empty task on a worker strand;
// - loopback_latency: a click every 500 ms played by one audio device module
//   to the share sink and detected by a second one recording its monitor,
//   from the block's hand-over to its detection, against pacat and parec
//   (10 ms latency each) fed and read through small pipes, timed the same way.
//   The module's playout keeps the server at its 40 ms target and its own
//   ring 20 ms ahead, so its floor is about 50 ms; 10 ms ahead saves 10 ms
//   but let a 20 ms server request find the ring short (silence) under load;
// - share_latency: the same clicks played by pacat into the share sink while
//   the audio state module shares sound, detected in its share frames,
//   against pacat and parec above (goal: at most 20 ms more).
// The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/pulse_server.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "admwrap/adm_api.h"
#include "admwrap/stable_id.h"
#include "beamora/testing/process.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using marl::base::threading::Fiber;
using marl::business::webrtcdevice::WebRtcDevice;

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

std::map<std::string, double>& Times() { return RatioReporter::Times(); }

// The modules of the 40 listing sinks and sources.
std::vector<int>& ListingModules() {
  static std::vector<int> modules;
  return modules;
}

beamora::testing::PulseServer& Daemon() {
  static auto* server = [] {
    auto* s = new beamora::testing::PulseServer;
    if (s->Start()) {
      for (int i = 0; i < 40; ++i) {
        ListingModules().push_back(s->LoadNullSink("bench" + std::to_string(i)));
        ListingModules().push_back(
            s->LoadRemapSource("benchmic" + std::to_string(i), "bench" + std::to_string(i) + ".monitor"));
      }
    }
    return s;
  }();
  return *server;
}

// One connected libpulse context on its own main loop.
class PlainListing {
 public:
  PlainListing() {
    m_loop = pa_mainloop_new();
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "bench");
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) &&
           pa_context_get_state(m_context) != PA_CONTEXT_READY) {
      pa_mainloop_iterate(m_loop, 1, nullptr);
    }
  }
  ~PlainListing() {
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    pa_mainloop_free(m_loop);
  }
  bool Ready() const { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }
  int List() {
    int count = 0;
    pa_operation* sinks = pa_context_get_sink_info_list(
        m_context, [](pa_context*, const pa_sink_info* i, int eol, void* c) { *static_cast<int*>(c) += eol == 0 && i; },
        &count);
    pa_operation* sources = pa_context_get_source_info_list(
        m_context,
        [](pa_context*, const pa_source_info* i, int eol, void* c) { *static_cast<int*>(c) += eol == 0 && i; }, &count);
    while (pa_operation_get_state(sinks) == PA_OPERATION_RUNNING ||
           pa_operation_get_state(sources) == PA_OPERATION_RUNNING) {
      pa_mainloop_iterate(m_loop, 1, nullptr);
    }
    pa_operation_unref(sinks);
    pa_operation_unref(sources);
    return count;
  }

 private:
  pa_mainloop* m_loop;
  pa_context* m_context;
};

void BM_DeviceRefresh_Wrapper(benchmark::State& state) {
  if (!Daemon().Running()) {
    state.SkipWithError(("no daemon: " + Daemon().Error()).c_str());
    return;
  }
  auto device = std::make_shared<WebRtcDevice>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->EnumAudioPlayOutDevices());
    benchmark::DoNotOptimize(device->EnumAudioRecordDevices());
  }
}

void BM_DeviceRefresh_PlainListing(benchmark::State& state) {
  if (!Daemon().Running()) {
    state.SkipWithError("no daemon");
    return;
  }
  PlainListing listing;
  if (!listing.Ready()) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(listing.List());
}

constexpr int kCallsPerTask = 100;

void BM_WrapperCall_Recording(benchmark::State& state) {
  // No server: the null module answers at once, so the wrapper is measured.
  const std::string saved = std::getenv("PULSE_SERVER") ?: "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/bench/native", 1);
  auto device = std::make_shared<WebRtcDevice>();
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  auto logic = Fiber::GetLogicExecutor();
  for (auto _ : state) {
    Fiber::Sync(
        [&] {
          for (int i = 0; i < kCallsPerTask; ++i) benchmark::DoNotOptimize(device->Recording());
        },
        logic, "bench.wrapper");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerTask);
}

void BM_WrapperCall_AwaitEmptyTask(benchmark::State& state) {
  auto strand = std::make_shared<marl::base::threading::StrandExecutor>("bench.strand", Fiber::GetWorkerExecutor());
  auto logic = Fiber::GetLogicExecutor();
  for (auto _ : state) {
    Fiber::Sync(
        [&] {
          for (int i = 0; i < kCallsPerTask; ++i) Fiber::Await([] {}, strand, "bench.empty");
        },
        logic, "bench.anchor");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerTask);
}

using Clock = std::chrono::steady_clock;
constexpr int kClicks = 8;
constexpr std::size_t kClickEvery = 24000;  // samples per channel: 500 ms
constexpr int16_t kClickLevel = 20000;
constexpr int16_t kThreshold = 8000;

struct LatencyStats {
  double p50 = 0;
  double p99 = 0;
  double jitter = 0;  // standard deviation of the intervals between hand-overs, ms
};

LatencyStats Summarise(std::vector<double> latencies, const std::vector<Clock::time_point>& handovers) {
  LatencyStats stats;
  if (latencies.empty()) return stats;
  std::sort(latencies.begin(), latencies.end());
  stats.p50 = latencies[latencies.size() / 2];
  stats.p99 = latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(latencies.size() * 0.99))];
  std::vector<double> intervals;
  for (std::size_t i = 1; i < handovers.size(); ++i) {
    intervals.push_back(std::chrono::duration<double, std::milli>(handovers[i] - handovers[i - 1]).count());
  }
  if (!intervals.empty()) {
    double mean = 0;
    for (double v : intervals) mean += v;
    mean /= static_cast<double>(intervals.size());
    double var = 0;
    for (double v : intervals) var += (v - mean) * (v - mean);
    stats.jitter = std::sqrt(var / static_cast<double>(intervals.size()));
  }
  return stats;
}

// Click source and detector shared by both measurements: a block with a
// click is handed over at a known time; a detected click is matched to the
// oldest unmatched hand-over.
struct ClickLog {
  std::mutex mutex;
  std::vector<Clock::time_point> handovers;
  std::vector<double> latencies;
  bool inClick = false;
  void HandedOver() {
    std::lock_guard<std::mutex> lock(mutex);
    handovers.push_back(Clock::now());
  }
  void Scan(const int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const bool loud = std::abs(samples[i]) > kThreshold;
      if (loud && !inClick) {
        std::lock_guard<std::mutex> lock(mutex);
        if (latencies.size() < handovers.size()) {
          latencies.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - handovers[latencies.size()]).count());
        }
      }
      inClick = loud;
    }
  }
  std::size_t Detected() {
    std::lock_guard<std::mutex> lock(mutex);
    return latencies.size();
  }
};

// Fills 10 ms blocks of silence with a 1 ms click every 500 ms.
struct ClickBlocks {
  uint64_t position = 0;
  int clicks = 0;
  // Answers whether this block holds a click.
  bool Fill(int16_t* data, std::size_t frames, std::size_t channels) {
    bool click = false;
    for (std::size_t i = 0; i < frames; ++i, ++position) {
      const auto phase = position % kClickEvery;
      const bool on = position >= kClickEvery && phase < 48 && clicks < kClicks;
      if (on && phase == 0) {
        click = true;
        ++clicks;
      }
      for (std::size_t c = 0; c < channels; ++c) data[i * channels + c] = on ? kClickLevel : 0;
    }
    return click;
  }
};

class ClickPlayer : public admwrap::AudioFrameObserver {
 public:
  explicit ClickPlayer(ClickLog& log) : m_log(log) {}
  int32_t OnRecordedFrame(const admwrap::AdmFrame&) override { return 0; }
  int32_t OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t*, int64_t*) override {
    if (m_blocks.Fill(frame.data, frame.samplesPerChannel, frame.channels)) m_log.HandedOver();
    *written = frame.samplesPerChannel * frame.channels;
    return 0;
  }

 private:
  ClickLog& m_log;
  ClickBlocks m_blocks;
};

class ClickDetector : public admwrap::AudioFrameObserver {
 public:
  explicit ClickDetector(ClickLog& log) : m_log(log) {}
  int32_t OnRecordedFrame(const admwrap::AdmFrame& frame) override {
    m_log.Scan(frame.data, frame.samplesPerChannel * frame.channels);
    return 0;
  }
  int32_t OnPlayoutRequest(admwrap::AdmFrame&, std::size_t*, int64_t*, int64_t*) override { return 0; }

 private:
  ClickLog& m_log;
};

bool WaitClicks(ClickLog& log) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (log.Detected() < kClicks && Clock::now() < deadline) ::poll(nullptr, 0, 5);
  return log.Detected() >= kClicks;
}

void Report(benchmark::State& state, const std::string& key, const LatencyStats& stats) {
  state.counters["p50_ms"] = stats.p50;
  state.counters["p99_ms"] = stats.p99;
  state.counters["jitter_ms"] = stats.jitter;
  Times()[key] = stats.p50;
}

bool MeasureAudioDeviceModule(ClickLog& log, std::string* error) {
  ClickPlayer player(log);
  ClickDetector detector(log);
  auto out = admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
  auto in = admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
  out->Init();
  in->Init();
  out->SetStereoPlayout(true);
  in->SetStereoRecording(true);
  const std::string sinkId = std::to_string(admwrap::StableDeviceId("CorvaneAudioDevice"));
  const std::string monitorId = std::to_string(admwrap::StableDeviceId("CorvaneAudioDevice.monitor"));
  in->SetAudioCallback(&detector);
  out->SetAudioCallback(&player);
  if (in->SetRecordingDevice(monitorId.c_str()) != 0 || out->SetPlayoutDevice(sinkId.c_str()) != 0 ||
      in->InitRecording() != 0 || in->StartRecording() != 0 || out->InitPlayout() != 0 ||
      out->StartPlayout() != 0) {
    *error = "streams did not start";
    return false;
  }
  const bool done = WaitClicks(log);
  out->StopPlayout();
  in->StopRecording();
  out->SetAudioCallback(nullptr);
  in->SetAudioCallback(nullptr);
  if (!done) {
    *error = "clicks not detected";
    return false;
  }
  return true;
}

// pacat at 10 ms playing click blocks into the share sink through a small
// pipe; each click's hand-over is logged as its block is written.
class ClickFeeder {
 public:
  explicit ClickFeeder(ClickLog& log) : m_log(log) {}
  ~ClickFeeder() { Stop(); }

  bool Start() {
    int toPacat[2];
    if (::pipe2(toPacat, O_CLOEXEC) != 0) return false;
    ::fcntl(toPacat[1], F_SETPIPE_SZ, 4096);
    m_fd = toPacat[1];
    m_pacat = beamora::testing::SpawnWithFds({"pacat", "-d", "CorvaneAudioDevice", "--raw", "--format=s16le",
                                              "--rate=48000", "--channels=2", "--latency-msec=10"},
                                             toPacat[0], -1);
    ::close(toPacat[0]);
    m_writer = std::thread([this] {
      ClickBlocks blocks;
      int16_t block[960];
      while (!m_stop) {
        const bool click = blocks.Fill(block, 480, 2);
        if (::write(m_fd, block, sizeof(block)) != static_cast<ssize_t>(sizeof(block))) break;
        if (click) m_log.HandedOver();
      }
    });
    return m_pacat > 0;
  }
  void Stop() {
    if (m_fd < 0) return;
    m_stop = true;
    if (m_pacat > 0) beamora::testing::StopChild(m_pacat, std::chrono::seconds(2));
    ::close(m_fd);
    if (m_writer.joinable()) m_writer.join();
    m_fd = -1;
  }

 private:
  ClickLog& m_log;
  std::atomic<bool> m_stop{false};
  int m_fd = -1;
  pid_t m_pacat = -1;
  std::thread m_writer;
};

bool MeasurePacatParec(ClickLog& log, std::string* error) {
  int fromParec[2];
  if (::pipe2(fromParec, O_CLOEXEC) != 0) {
    *error = "pipes";
    return false;
  }
  ::fcntl(fromParec[0], F_SETPIPE_SZ, 4096);
  const pid_t parec = beamora::testing::SpawnWithFds({"parec", "-d", "CorvaneAudioDevice.monitor", "--raw",
                                                      "--format=s16le", "--rate=48000", "--channels=2",
                                                      "--latency-msec=10"},
                                                     -1, fromParec[1]);
  ::close(fromParec[1]);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int16_t buffer[960];
    while (!stop) {
      pollfd readable{fromParec[0], POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fromParec[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      log.Scan(buffer, static_cast<std::size_t>(n) / 2);
    }
  });
  ClickFeeder feeder(log);
  const bool started = feeder.Start();
  const bool done = started && WaitClicks(log);
  feeder.Stop();
  stop = true;
  beamora::testing::StopChild(parec, std::chrono::seconds(2));
  reader.join();
  ::close(fromParec[0]);
  if (!done) {
    *error = "clicks not detected";
    return false;
  }
  return true;
}

// The sound share road: the audio state module shares the computer's sound
// (the share sink made the default output, its monitor recorded by the
// loopback source) and each click is detected in its share frames.
bool MeasureShareSource(ClickLog& log, std::string* error) {
  auto state = std::make_shared<marl::business::talk::media::audio_state::AudioStateImpl>();
  state->OnStart();
  auto connection = state->onShareFrame.Connect(
      [&log](int, int, const int16_t* data, int bytes) { log.Scan(data, static_cast<std::size_t>(bytes) / 2); });
  state->StartSoundShare();
  bool done = false;
  if (state->Loopback() && state->Loopback()->IsStarted()) {
    ClickFeeder feeder(log);
    done = feeder.Start() && WaitClicks(log);
  } else {
    *error = "sound share did not start";
  }
  state->StopSoundShare();
  connection.Disconnect();
  state->OnStop();
  if (!done && error->empty()) *error = "clicks not detected";
  return done;
}

// One measurement on the share sink of the daemon; its p50 kept under `key`.
void RunLoopback(benchmark::State& state, const std::string& key, bool (*measure)(ClickLog&, std::string*)) {
  if (!Daemon().Running()) {
    state.SkipWithError("no daemon");
    return;
  }
  const int sink = Daemon().LoadNullSink("CorvaneAudioDevice");
  for (auto _ : state) {
    ClickLog log;
    std::string error;
    if (!measure(log, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    Report(state, key, Summarise(log.latencies, log.handovers));
  }
  Daemon().UnloadModule(sink);
}

void BM_LoopbackLatency_AudioDeviceModule(benchmark::State& state) {
  RunLoopback(state, "loopback.adm", &MeasureAudioDeviceModule);
}
void BM_LoopbackLatency_PacatParec(benchmark::State& state) { RunLoopback(state, "loopback.pulse", &MeasurePacatParec); }
// The share road searches the first 32 recording devices for the share
// sink's monitor: the listing devices go first.
void BM_ShareLatency_AudioState(benchmark::State& state) {
  for (const int module : ListingModules()) Daemon().UnloadModule(module);
  ListingModules().clear();
  RunLoopback(state, "share.audio_state", &MeasureShareSource);
}

}  // namespace

BENCHMARK(BM_DeviceRefresh_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceRefresh_PlainListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapperCall_Recording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapperCall_AwaitEmptyTask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopbackLatency_AudioDeviceModule)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackLatency_PacatParec)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareLatency_AudioState)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  Daemon();  // exports the client environment before any client starts
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("device_refresh", "BM_DeviceRefresh_Wrapper", "BM_DeviceRefresh_PlainListing", 4.0);
  PrintRatio("wrapper_call", "BM_WrapperCall_Recording", "BM_WrapperCall_AwaitEmptyTask", 1.3);
  PrintRatio("loopback_latency (p50)", "loopback.adm", "loopback.pulse", 1.2);
  if (Times().count("share.audio_state") && Times().count("loopback.pulse")) {
    std::printf("share_latency (p50): %.1f ms, pacat/parec %.1f ms: %+.1f ms (goal <= +20 ms)\n",
                Times()["share.audio_state"], Times()["loopback.pulse"],
                Times()["share.audio_state"] - Times()["loopback.pulse"]);
  }
  Daemon().Stop();
  return 0;
}
