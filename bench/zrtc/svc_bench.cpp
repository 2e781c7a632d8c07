// The SVC encoder against its anchor in one run: one picture through the
// simulcast encoder (1280x720, 640x360, 320x180, two temporal layers)
// against three independent openh264 encoders of the same sizes and rates on
// the same pictures (each fed its own scaled copy, as the simulcast encoder
// scales inside). CPU time per picture.

#include <benchmark/benchmark.h>
#include <libyuv/scale.h>

#include <cmath>
#include <memory>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "h264_encoder.h"
#include "svc_encoder.h"
#include "svc_layers.h"

namespace {

// Feeds a fixed cycle of synthetic pictures to one layered encoder and then to a set of
// single-layer ones, and compares their CPU cost. Both benchmarks take their layers from the same
// plan and their input from the same picture set, which is built on first use and kept for the
// process. The reporter handed to the run also collects the times, and the ratio is looked up by
// benchmark name after the run.
constexpr int kW = 1280, kH = 720, kPictures = 60;

struct Picture {
  std::vector<uint8_t> y, u, v;
};

// A textured box moving over a gradient, new texture in every picture.
const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = [] {
    std::vector<Picture> out(kPictures);
    for (int n = 0; n < kPictures; ++n) {
      auto& p = out[n];
      p.y.resize(static_cast<size_t>(kW) * kH);
      p.u.assign(p.y.size() / 4, 110);
      p.v.assign(p.y.size() / 4, 150);
      for (int r = 0; r < kH; ++r) {
        for (int c = 0; c < kW; ++c) {
          // The box is 320 wide and moves 8 pixels a picture, so picture 10 has it in columns 80
          // to 399 and rows 241 to 479. The modulo keeps its right edge inside the picture.
          const bool box = c >= (n * 8) % (kW - kW / 4) && c < (n * 8) % (kW - kW / 4) + kW / 4 && r > kH / 3 &&
                           r < 2 * kH / 3;
          p.y[static_cast<size_t>(r) * kW + c] =
              box ? static_cast<uint8_t>(120 + 60 * std::sin(c / 5.0 + n * 0.4) * std::cos(r / 7.0 - n * 0.3))
                  : static_cast<uint8_t>(30 + (r / 3 + c / 5) % 160);
        }
      }
    }
    return out;
  }();
  return pictures;
}

zrtc::SvcLayerPlan Plan() {
  zrtc::VideoConfig config;
  config.SetMaxSize(kW, kH);
  return zrtc::PlanSvcLayers(config, 30, 2500000);
}

void BM_SvcLayeredEncode(benchmark::State& state) {
  auto encoder = zrtc::SvcEncoder::Create(Plan(), false);
  if (!encoder) {
    state.SkipWithError("no SVC encoder");
    return;
  }
  std::vector<zrtc::SvcLayerUnit> units;
  int n = 0;
  for (auto _ : state) {
    const auto& p = Pictures()[n % kPictures];
    // The picture index wraps but the time does not: iteration 60 sends picture 0 again with time
    // 1980, so time keeps rising.
    encoder->Encode(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, kW, kH, n * 33, units);
    ++n;
    benchmark::DoNotOptimize(units.data());
  }
}
BENCHMARK(BM_SvcLayeredEncode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ThreeIndependentEncoders(benchmark::State& state) {
  const auto plan = Plan();
  std::vector<std::unique_ptr<zrtc::H264Encoder>> encoders;
  for (const auto& l : plan.layers) {
    encoders.push_back(zrtc::H264Encoder::Create({l.width, l.height, l.bitrate, l.fps, false, 0, false}));
    if (!encoders.back()) {
      state.SkipWithError("no encoder");
      return;
    }
  }
  // Sized for a full 1280x720 I420 picture, so a smaller layer's three planes fit back to back. At
  // 640x360 U starts at byte 230400 and V at 288000. The next scaled layer overwrites it.
  std::vector<uint8_t> scaled(static_cast<size_t>(kW) * kH * 3 / 2), unit;
  int n = 0;
  for (auto _ : state) {
    const auto& p = Pictures()[n % kPictures];
    for (size_t i = 0; i < encoders.size(); ++i) {
      const int w = plan.layers[i].width, h = plan.layers[i].height;
      const uint8_t *y = p.y.data(), *u = p.u.data(), *v = p.v.data();
      // The full-size layer reads the source planes directly. Its width equals kW, so the strides
      // passed below hold in both cases.
      if (w != kW) {
        uint8_t* sy = scaled.data();
        uint8_t* su = sy + static_cast<size_t>(w) * h;
        uint8_t* sv = su + static_cast<size_t>(w / 2) * (h / 2);
        libyuv::I420Scale(y, kW, u, kW / 2, v, kW / 2, kW, kH, sy, w, su, w / 2, sv, w / 2, w, h, libyuv::kFilterBox);
        y = sy, u = su, v = sv;
      }
      encoders[i]->Encode(y, w, u, w / 2, v, w / 2, n * 33, false, unit);
      benchmark::DoNotOptimize(unit.data());
    }
    ++n;
  }
}
BENCHMARK(BM_ThreeIndependentEncoders)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter(beamora::testing::RatioTime::kCpuUnlessManual);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones, including the suffix that MinTime adds; change both
  // together.
  beamora::testing::PrintRatio("layered encode (SVC encoder vs three encoders)", "BM_SvcLayeredEncode/min_time:3.000",
                               "BM_ThreeIndependentEncoders/min_time:3.000", 1.1);
  benchmark::Shutdown();
  return 0;
}
