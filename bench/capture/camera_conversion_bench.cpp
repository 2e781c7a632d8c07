// Per-frame cost of the camera module's intake (checks, YUY2 -> I420 into the
// reused buffer, hand-over to the sink) against libyuv's conversion alone.
// Counter "ratio" = anchor time / module time; the goal is >= 0.95.
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/video_common.h>

#include "rtckit/api/video/i420_buffer.h"
#include "modules/video_capture/video_capture_impl.h"
#include "rtckit/rtc_base/ref_counted_object.h"

namespace {

// Times two conversions of one synthetic 1280x720 frame back to back in each iteration, first
// through the capture module with a sink registered, then through libyuv directly. Both read the
// same input, and their separate clock totals become per-iteration means and a ratio once the loop
// ends.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class BenchModule : public webrtc::videocapturemodule::VideoCaptureImpl {};

// Reads only the frame's width, never its pixels, so delivery adds little to the module's time.
class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { benchmark::DoNotOptimize(frame.width()); }
};

std::vector<uint8_t> MakeYuy2() {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
  for (size_t i = 0; i < frame.size(); ++i) {
    // The shifted term changes every 2048 bytes; without it the low byte of i * 7 would repeat
    // every 256 bytes.
    frame[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  }
  return frame;
}

void BM_CameraYuy2ToI420(benchmark::State& state) {
  const std::vector<uint8_t> yuy2 = MakeYuy2();
  auto module = rtc::make_ref_counted<BenchModule>();
  CountingSink sink;
  module->RegisterCallback(&sink);
  // Allocated once before the loop, so the anchor's time holds no allocation.
  rtc::scoped_refptr<webrtc::I420Buffer> anchor = webrtc::I420Buffer::Create(kWidth, kHeight);
  using Clock = std::chrono::steady_clock;
  Clock::duration moduleTime{};
  Clock::duration anchorTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    module->IncomingFrame(yuy2.data(), yuy2.size(), kWidth, kHeight, webrtc::VideoType::kYUY2, false, 0);
    // Ends the module's interval and starts the anchor's.
    const auto t1 = Clock::now();
    libyuv::ConvertToI420(yuy2.data(), yuy2.size(), anchor->MutableDataY(), anchor->StrideY(),
                          anchor->MutableDataU(), anchor->StrideU(), anchor->MutableDataV(), anchor->StrideV(), 0, 0,
                          kWidth, kHeight, kWidth, kHeight, libyuv::kRotate0, libyuv::FOURCC_YUY2);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(anchor->DataY());
    moduleTime += t1 - t0;
    anchorTime += t2 - t1;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double moduleNs = std::chrono::duration<double, std::nano>(moduleTime).count() / iterations;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchorTime).count() / iterations;
  state.counters["module_ns"] = moduleNs;
  state.counters["anchor_ns"] = anchorNs;
  // Above 1 means the module was faster: 95 ns against 100 ns gives 0.95.
  state.counters["ratio"] = moduleNs > 0 ? anchorNs / moduleNs : 0;
  // The sink is declared after the module and so destroyed first; unregister it while it still
  // exists.
  module->DeregisterCallback();
}
BENCHMARK(BM_CameraYuy2ToI420)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
