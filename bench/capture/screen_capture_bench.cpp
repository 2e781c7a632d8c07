// Screen capture cost per frame against its anchors, in the same run:
// - BM_WindowListCapture1080p/still and /moving: a 1920x1080 display captured
//   by the window-list path at 30 fps into a sink that keeps the latest frame
//   (as the share road's sink does: a reference, the pixels read once), CPU
//   time per frame of this process, against `ffmpeg -f x11grab -framerate 30
//   -video_size 1920x1080 -f null -` on the same Xvfb display, which does not
//   copy the picture either. "still": an 800x600 window that does not change;
//   "moving": a 640x480 window moved every 1/30 s (by a helper process) while
//   each side runs. Each side is sampled for 20 s. Counter "ratio" = our CPU
//   per frame / ffmpeg's; "cursor_thread_us_per_frame" and
//   "capture_thread_us_per_frame" split ours by thread (the cursor timer, the
//   capture timer; the rest is mostly the source thread's deliveries).
// - BM_Scaler4kToNv12: the CPU scaler, 3840x2160 BGRA -> 1920x1080 NV12,
//   against libyuv's box scaling and conversion alone. "ratio" = anchor time /
//   scaler time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "zxcapture/hwcapture/hw_scalar.h"
#include "zxcapture/video_capture_interface.h"

namespace {

using namespace zrtc::zxcapture;

// Keeps the latest frame until the next one arrives and reads one byte of
// it, so that every frame is really delivered and held.
class KeepingSink final : public IVideoFrameDeliverySink {
 public:
  ~KeepingSink() override {
    if (kept_) kept_->Release();
  }
  void OnFrameIncoming(const VideoDeliveryFrame& frame) override {
    const uint8_t* data = frame.GetPlaneData(kPlanePacked);
    const int size = frame.GetPlaneSize(kPlanePacked);
    if (!data || size <= 0) return;
    benchmark::DoNotOptimize(data[size / 2]);
    if (kept_) kept_->Release();
    kept_ = frame.Clone();
    ++frames;
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo&) override {}
  std::atomic<int> frames{0};

 private:
  VideoDeliveryFrame* kept_ = nullptr;
};

void BM_WindowListCapture1080p(benchmark::State& state) {
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(options, &error);
  if (!server) {
    state.SkipWithError(("Xvfb cannot start: " + error).c_str());
    return;
  }
  beamora::os::X11Connection::SetDisplayName(server->display_name());
  const bool moving = state.range(0) != 0;
  state.SetLabel(moving ? "moving" : "still");
  beamora::testing::WindowOptions spec;
  spec.width = moving ? 640 : 800;
  spec.height = moving ? 480 : 600;
  auto window = beamora::testing::CreateTestWindowInChild(server->display_name(), spec);
  std::vector<beamora::os::X11Monitor> monitors;
  beamora::os::X11Desktop::Monitors(&monitors);
  if (!window || monitors.empty()) {
    state.SkipWithError("no window or display");
    return;
  }
  // Long enough that the anchor's CPU time, counted in clock ticks, is
  // resolved to a few per cent.
  constexpr double kSeconds = 20.0;
  // Moves the window at 30 Hz (back and forth across the screen). The
  // mover runs in this process but serves both sides: its own CPU time
  // (`moverCpu`, microseconds) is taken out of ours.
  std::atomic<bool> quit{false};
  std::atomic<int64_t> moverCpu{0};
  std::thread mover;
  if (moving) {
    mover = std::thread([&] {
      auto next = std::chrono::steady_clock::now();
      int x = 0, step = 12;
      while (!quit.load()) {
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
        if (x + step < 0 || x + step + spec.width > 1920) step = -step;
        x += step;
        window->Move(x, 300);
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        moverCpu = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
      }
    });
  }
  struct Join {
    std::atomic<bool>& quit;
    std::thread& thread;
    ~Join() {
      quit = true;
      if (thread.joinable()) thread.join();
    }
  } join{quit, mover};
  for (auto _ : state) {
    // Ours.
    IVideoCaptureSource* source = nullptr;
    IVideoCaptureSource::CreateDataCapturerInstance(source);
    KeepingSink sink;
    source->ConnectToDeliverySink(&sink);
    VideoCaptureSourceInfo info;
    info.sourceType = kCaptureSourceData;
    info.format.rawType = kVideoARGB;
    info.format.frameRate = 30;
    info.screen.target = monitors.front().id;
    info.screen.cursorSplit = true;
    source->Start(info, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    const pid_t cursorThread = beamora::testing::ThreadNamed("cursor_capturer_wrapper");
    const pid_t captureThread = beamora::testing::ThreadNamed("data_capturer_wrapper");
    const double cursor0 = cursorThread ? beamora::testing::ThreadCpuSeconds(cursorThread) : 0;
    const double capture0 = captureThread ? beamora::testing::ThreadCpuSeconds(captureThread) : 0;
    const int f0 = sink.frames.load();
    const double c0 = beamora::testing::CpuSeconds();
    const int64_t m0 = moverCpu.load();
    const double s0 = beamora::testing::CpuSeconds(server->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double ours = beamora::testing::CpuSeconds() - c0 - static_cast<double>(moverCpu.load() - m0) / 1e6;
    const double oursServer = beamora::testing::CpuSeconds(server->pid()) - s0;
    const int frames = sink.frames.load() - f0;
    const double cursorCpu = cursorThread ? beamora::testing::ThreadCpuSeconds(cursorThread) - cursor0 : 0;
    const double captureCpu = captureThread ? beamora::testing::ThreadCpuSeconds(captureThread) - capture0 : 0;
    source->Stop();
    source->DisconnectToDeliverySink(&sink);
    IVideoCaptureSource::DestroyInstance(source);

    // ffmpeg on the same display.
    const pid_t pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
             "-video_size", "1920x1080", "-i", server->display_name().c_str(), "-f", "null", "-",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double a0 = beamora::testing::CpuSeconds(pid);
    const double t0 = beamora::testing::CpuSeconds(server->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double anchor = beamora::testing::CpuSeconds(pid) - a0;
    const double anchorServer = beamora::testing::CpuSeconds(server->pid()) - t0;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    const double anchorFrames = 30.0 * kSeconds;  // x11grab paces at the frame rate
    const double oursPerFrame = frames > 0 ? ours / frames : 0;
    const double anchorPerFrame = a0 >= 0 ? anchor / anchorFrames : 0;
    state.counters["frames"] = frames;
    state.counters["cpu_us_per_frame"] = oursPerFrame * 1e6;
    state.counters["cursor_thread_us_per_frame"] = frames > 0 ? cursorCpu / frames * 1e6 : 0;
    state.counters["capture_thread_us_per_frame"] = frames > 0 ? captureCpu / frames * 1e6 : 0;
    state.counters["server_us_per_frame"] = frames > 0 ? oursServer / frames * 1e6 : 0;
    state.counters["ffmpeg_cpu_us_per_frame"] = anchorPerFrame * 1e6;
    state.counters["ffmpeg_server_us_per_frame"] = anchorServer / anchorFrames * 1e6;
    state.counters["ratio"] = anchorPerFrame > 0 ? oursPerFrame / anchorPerFrame : 0;
  }
}
BENCHMARK(BM_WindowListCapture1080p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Scaler4kToNv12(benchmark::State& state) {
  auto src = beamora::os::PixelBuffer::Create(3840, 2160, beamora::os::kPixelBGRA);
  for (int y = 0; y < 2160; ++y)
    for (int x = 0; x < 3840 * 4; ++x) src->base()[y * src->bytes_per_row() + x] = static_cast<uint8_t>(x ^ y);
  auto dst = beamora::os::PixelBuffer::Create(1920, 1080, beamora::os::kPixel420v);
  auto scaler = hwcapture::CreateSoftScaler();
  scaler->SetTargetRect(0, 0, 1920, 1080);
  scaler->SetOutputDataSpace(0, 2, 0, 0);
  std::vector<uint8_t> scaled(1920 * 1080 * 4), y(1920 * 1080), uv(1920 * 540);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, anchor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    scaler->Process(*src, *dst);
    const auto t1 = Clock::now();
    libyuv::ARGBScale(src->base(), src->bytes_per_row(), 3840, 2160, scaled.data(), 1920 * 4, 1920, 1080,
                      libyuv::kFilterBox);
    libyuv::ARGBToNV12(scaled.data(), 1920 * 4, y.data(), 1920, uv.data(), 1920, 1920, 1080);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(y.data());
    ours += t1 - t0;
    anchor += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double oursMs = std::chrono::duration<double, std::milli>(ours).count() / n;
  const double anchorMs = std::chrono::duration<double, std::milli>(anchor).count() / n;
  state.counters["scaler_ms"] = oursMs;
  state.counters["libyuv_ms"] = anchorMs;
  state.counters["ratio"] = oursMs > 0 ? anchorMs / oursMs : 0;
}
BENCHMARK(BM_Scaler4kToNv12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
