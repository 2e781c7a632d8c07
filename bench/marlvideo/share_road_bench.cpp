// The whole share road at 1920x1080 and 30 fps against what a user would
// otherwise run, on the same Xvfb display with the same moving window:
// - ours: the video module's share session (real RTC engine, SRTP) capturing
//   the display through StartShareCapture, packets out on onSendAvcNetData;
// - anchor: `ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -i :N
//   -c:v libx264 -preset ultrafast -tune zerolatency -threads 1 -f null -`.
// Counters: CPU per frame of each process and "cpu_ratio" = ours / ffmpeg's
// (goal <= 1.0); peak resident set (VmHWM) of each and "rss_ratio" (goal
// <= 1.0); capture-to-packet latency "latency_p50_ms" (goal <= 33) and
// "latency_p99_ms" (goal <= 66), from the input's onCaptureFrame (on the
// delivery thread, just before the engine call) to the marker packet of the
// access unit, matched by the RTP timestamp the engine takes when the frame
// enters it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/process.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "cast_stream_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/session_manager.h"
#include "marl/video_profile/video_profile_impl.h"

namespace {

using namespace marl::business::talk::media::video;
using marl::base::threading::Fiber;
using marl::video::VideoType;
using namespace std::chrono_literals;
using TimePoint = marl::base::threading::Clock::TimePoint;

constexpr int kTalk = 7;
// Both roads sleep this long before their first counter reading, so start-up work stays out of the
// CPU and frame deltas. The peak resident set is not a delta and still covers start-up.
constexpr auto kSettle = 1500ms;
constexpr auto kMeasure = 20s;  // the anchor's CPU in clock ticks resolved to ~1 %

// The engine's 90 kHz media clock (the RTP timestamp of a frame is this clock
// when the frame enters the engine).
uint32_t Stamp90k(TimePoint at) {
  // One microsecond is 0.09 tick, so 1,000,000 us gives 90,000. The cast keeps the low 32 bits,
  // which wrap about every 13.3 hours, so stamps may be compared only by wrapped subtraction, as
  // OnPacket does.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() * 9 / 100);
}

// A pattern window of a helper process moving over the display at 30 Hz.
class MovingWindow {
 public:
  explicit MovingWindow(const std::string& display) {
    m_thread = std::thread([this, display] {
      beamora::testing::WindowOptions spec;
      spec.width = 640;
      spec.height = 480;
      auto window = beamora::testing::CreateTestWindowInChild(display, spec);
      // Stored before m_started: the constructor waits for m_started alone, so once it returns
      // ready() already holds the final answer, for a failed creation too.
      m_ready = window != nullptr;
      m_started = true;
      if (!window) return;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; !m_stop; ++i) {
        // x stays within 0..1272 and y within 0..588, so the 640x480 window reaches at most 1912
        // and 1068 and never leaves the 1920x1080 display.
        window->Move((i * 24) % 1280, (i * 12) % 600);
        // The deadline advances from the previous deadline, not from the current time, so the time
        // spent in Move does not accumulate as drift.
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
    while (!m_started) std::this_thread::sleep_for(10ms);
  }
  ~MovingWindow() {
    // The flag must be set before the join, or the loop would never end. The join can take up to
    // one 33 ms step; after a failed creation the thread has already returned but must still be
    // joined.
    m_stop = true;
    m_thread.join();
  }
  bool ready() const { return m_ready; }

 private:
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Capture times of the frames entering the engine, and the latency of each
// access unit's marker packet.
class LatencyProbe {
 public:
  void OnCapture() {
    // Read once and before taking the lock, so the stamp and the time describe the same instant
    // and waiting for OnPacket does not shift it.
    const auto now = marl::base::threading::Clock::Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captures.push_back({Stamp90k(now), now});
    // Bounds the memory of a long run. At 30 fps 256 entries reach back about 8.5 s, well beyond
    // the one second that OnPacket accepts.
    if (m_captures.size() > 256) m_captures.pop_front();
  }
  void OnPacket(const std::vector<unsigned char>& bytes) {
    // An RTP header has at least 12 bytes, and the top bit of its second byte is the marker.
    // Packets without it are dropped, so an access unit split over many packets counts once, at
    // its end.
    if (bytes.size() < 12 || !(bytes[1] & 0x80)) return;
    const auto now = marl::base::threading::Clock::Now();
    // The RTP timestamp sits in bytes 4 to 7, most significant byte first.
    const uint32_t ts = uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7];
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted whether or not recording is on or a capture matches, so callers must take the
    // difference of two Units() readings to get the frames of an interval.
    ++m_units;
    // The latest capture stamped at or before the engine took the timestamp.
    const Capture* match = nullptr;
    for (const auto& capture : m_captures) {
      // The unsigned subtraction survives the wrap: ts 100 against stamp 4294967290 gives 106.
      // Negative values are captures after this frame, and 90000 ticks or more means over a second
      // old. The loop runs on after a hit, so the last, newest fitting capture wins.
      const auto ahead = static_cast<int32_t>(ts - capture.stamp);
      if (ahead >= 0 && ahead < 90000) match = &capture;
    }
    if (match && m_recording) {
      m_latencies.push_back(std::chrono::duration<double, std::milli>(now - match->at).count());
    }
  }
  void Record(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
  }
  long Units() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_units;
  }
  double Percentile(double p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_latencies.empty()) return 0;
    // Sorts a copy, leaving the samples in arrival order. The index is p times the count, rounded
    // down: 50 samples give index 25 for p50 and 49 for p99. The clamp keeps p = 1 inside the
    // array, and no samples give 0.
    auto sorted = m_latencies;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
  }

 private:
  struct Capture {
    uint32_t stamp;
    TimePoint at;
  };
  std::mutex m_mutex;
  std::deque<Capture> m_captures;
  std::vector<double> m_latencies;
  long m_units = 0;
  bool m_recording = false;
};

// Runs the job on the logic executor and hands back its result. The jobs passed here capture
// locals by reference, so they must have finished by the time this returns.
template <typename F>
auto OnLogic(F&& job) {
  return Fiber::Sync(std::forward<F>(job), Fiber::GetLogicExecutor(), "bench.op");
}

// A road that fails leaves its per-frame costs at zero, which the ratio code treats as no figure.
struct Measured {
  double cpuPerFrame = 0;
  double serverCpuPerFrame = 0;
  double frames = 0;
  long peakRssKb = 0;
};

// Ours: the module made directly, as the application's framework makes it.
Measured ShareRoad(const beamora::testing::XvfbServer& server, unsigned long monitor, LatencyProbe& probe,
                   benchmark::State& state) {
  Measured measured;
  marl::entry2::Entry2::Create();
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  auto profile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
  modules->Add(std::type_index(typeid(marl::video_profile::VideoProfile)), profile);
  auto module = std::make_shared<VideoImpl>();
  OnLogic([&] { module->OnStart(); });
  module->SetStreamIdEnable(false);

  auto info = marlvideo_test::CastInfo('b');
  for (auto* codec : {&info.localCodec, &info.remoteCodec}) {
    codec->width = 1920;
    codec->height = 1080;
  }
  OnLogic([&] { module->CreateAvcSession(kTalk, VideoType::Share, info); });
  OnLogic([&] { module->StartShareSession(kTalk, {marl::video::MediaDirection::Send, marl::video::ShareMode::Document}); });
  auto input = GetSessionVideoInput(module->GetSessionManager()->GetSession(kTalk, VideoType::Share));
  // Both slots keep a reference to the probe, so they must be disconnected before the caller's
  // probe goes out of scope.
  auto captured = input->onCaptureFrame.Connect(
      [&probe](int, int, VideoType, const marl::video::VideoFrame&) { probe.OnCapture(); });
  marl::base::threading::ScopedSignalConnection sent = module->GetDataSignals().onSendAvcNetData.Connect(
      [&probe](int talk, VideoType, const std::vector<unsigned char>& bytes, marl::video::NetStreamType type) {
        // Other talks and other stream types are left out, since OnPacket would read their bytes
        // as RTP media headers and count them as access units.
        if (talk == kTalk && type == marl::video::NetStreamType::Data) probe.OnPacket(bytes);
      });

  marl::video::ShareWindow share;
  share.handle = static_cast<long long>(monitor);
  share.screenWidth = 1920;
  share.screenHeight = 1080;
  share.maxSampleRate = 30;
  OnLogic([&] { module->StartShareCapture(kTalk, share); });
  std::this_thread::sleep_for(kSettle);
  probe.Record(true);
  const long u0 = probe.Units();
  const double c0 = beamora::testing::CpuSeconds();
  // The X server does part of the capture work in its own process, so its CPU is sampled
  // separately and reported beside the road's own cost.
  const double s0 = beamora::testing::CpuSeconds(server.pid());
  std::this_thread::sleep_for(kMeasure);
  const double cpu = beamora::testing::CpuSeconds() - c0;
  const double serverCpu = beamora::testing::CpuSeconds(server.pid()) - s0;
  // The divisor is access units sent, not frames captured, so a dropped frame raises the cost per
  // frame. A full 30 fps over 20 s gives about 600.
  measured.frames = static_cast<double>(probe.Units() - u0);
  probe.Record(false);
  measured.peakRssKb = beamora::testing::PeakRssKb();
  if (measured.frames > 0) {
    measured.cpuPerFrame = cpu / measured.frames;
    measured.serverCpuPerFrame = serverCpu / measured.frames;
  } else {
    // No early return here: the teardown below has to run on this path too.
    state.SkipWithError("the share road sent no access unit");
  }

  // Capture stops first, then the probe's slots are dropped, and only then do the session, the
  // module and the global objects go, in roughly the reverse of their creation.
  OnLogic([&] { module->StopShareCapture(kTalk); });
  captured.Disconnect();
  sent = marl::base::threading::ScopedSignalConnection();
  OnLogic([&] { module->ReleaseSession(kTalk, VideoType::Share); });
  OnLogic([&] { module->OnStop(); });
  input.reset();
  module.reset();
  profile.reset();
  modules->Clear();
  marl::entry2::Entry2::Destroy();
  return measured;
}

// The frame count of ffmpeg's latest progress block.
long ProgressFrames(const std::string& file) {
  // The file grows by one block per report, so the last line starting with "frame=" holds the
  // current total; the offset 6 skips that prefix. A missing file or one without such a line gives
  // -1.
  std::ifstream in(file);
  long frames = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame=", 0) == 0) frames = std::atol(line.c_str() + 6);
  }
  return frames;
}

Measured Ffmpeg(const beamora::testing::XvfbServer& server, benchmark::State& state) {
  Measured measured;
  const auto dir = std::filesystem::temp_directory_path();
  const std::string progress = (dir / ("share_road_progress_" + std::to_string(getpid()))).string();
  const std::string log = (dir / ("share_road_ffmpeg_" + std::to_string(getpid()))).string();
  // The 0.1 s stats period limits how stale a frame count can be: about 3 frames at 30 fps, or 0.5
  // % of the 600 expected in the interval.
  const pid_t pid = beamora::testing::SpawnLogged(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
       "-i", server.display_name(), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads",
       "1", "-progress", progress, "-stats_period", "0.1", "-f", "null", "-"},
      log);
  if (pid < 0) {
    state.SkipWithError("ffmpeg cannot start");
    return measured;
  }
  std::this_thread::sleep_for(kSettle);
  const long f0 = ProgressFrames(progress);
  const double c0 = beamora::testing::CpuSeconds(pid);
  const double s0 = beamora::testing::CpuSeconds(server.pid());
  std::this_thread::sleep_for(kMeasure);
  const long f1 = ProgressFrames(progress);
  const double cpu = beamora::testing::CpuSeconds(pid) - c0;
  const double serverCpu = beamora::testing::CpuSeconds(server.pid()) - s0;
  // Read before StopChild, while the process still exists to be asked.
  measured.peakRssKb = beamora::testing::PeakRssKb(pid);
  beamora::testing::StopChild(pid, 3s);
  std::filesystem::remove(progress);
  std::filesystem::remove(log);
  measured.frames = static_cast<double>(f1 - f0);
  // Without a first progress block or a first CPU reading the differences mean nothing, so the
  // per-frame costs stay zero and the caller reports a cpu_ratio of 0.
  if (f0 < 0 || c0 < 0 || measured.frames <= 0) {
    state.SkipWithError("ffmpeg reported no frames");
    return measured;
  }
  measured.cpuPerFrame = cpu / measured.frames;
  measured.serverCpuPerFrame = serverCpu / measured.frames;
  return measured;
}

void BM_ShareRoad1080p(benchmark::State& state) {
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(options, &error);
  if (!server) {
    state.SkipWithError(("Xvfb cannot start: " + error).c_str());
    return;
  }
  // This process must point at the private server before the monitors are listed and the share
  // session captures one of them.
  setenv("DISPLAY", server->display_name().c_str(), 1);
  beamora::os::X11Connection::SetDisplayName(server->display_name());
  std::vector<beamora::os::X11Monitor> monitors;
  beamora::os::X11Desktop::Monitors(&monitors);
  // Declared after the server, so it is destroyed first and its helper never outlives the display
  // it draws on.
  MovingWindow window(server->display_name());
  if (!window.ready() || monitors.empty()) {
    state.SkipWithError("no window or display");
    return;
  }
  for (auto _ : state) {
    LatencyProbe probe;
    // The two roads run one after the other, so neither takes CPU from the other while it is
    // measured.
    const Measured ours = ShareRoad(*server, monitors.front().id, probe, state);
    const Measured anchor = Ffmpeg(*server, state);
    state.counters["frames"] = ours.frames;
    state.counters["cpu_ms_per_frame"] = ours.cpuPerFrame * 1e3;
    state.counters["server_ms_per_frame"] = ours.serverCpuPerFrame * 1e3;
    state.counters["peak_rss_mb"] = static_cast<double>(ours.peakRssKb) / 1024;
    state.counters["latency_p50_ms"] = probe.Percentile(0.50);
    state.counters["latency_p99_ms"] = probe.Percentile(0.99);
    state.counters["ffmpeg_frames"] = anchor.frames;
    state.counters["ffmpeg_cpu_ms_per_frame"] = anchor.cpuPerFrame * 1e3;
    state.counters["ffmpeg_server_ms_per_frame"] = anchor.serverCpuPerFrame * 1e3;
    state.counters["ffmpeg_peak_rss_mb"] = static_cast<double>(anchor.peakRssKb) / 1024;
    // 6 ms against 8 ms gives 0.75. A 0 means that the anchor gave no figure, not that our road
    // was free.
    state.counters["cpu_ratio"] = anchor.cpuPerFrame > 0 ? ours.cpuPerFrame / anchor.cpuPerFrame : 0;
    state.counters["rss_ratio"] =
        anchor.peakRssKb > 0 ? static_cast<double>(ours.peakRssKb) / static_cast<double>(anchor.peakRssKb) : 0;
  }
}
// One iteration already lasts over 43 s, two settling and two measuring periods, so the library
// must not choose a count itself.
BENCHMARK(BM_ShareRoad1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
