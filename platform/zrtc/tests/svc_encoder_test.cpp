/*
 * Tests the choice of simulcast-like spatial layers and the encoder that runs them. PlanSvcLayers
 * turns a VideoConfig, a frame rate and a bandwidth into a plan, and SvcEncoder::Create takes such
 * a plan. EncodeRange feeds numbered pictures and sorts the returned units by spatial id into a
 * LayerRun, whose lists the tests then inspect or write to files for an outside decoder. Picture
 * numbers carry on across calls within a test, so timestamps do not run backwards when layers are
 * switched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/temp_dir.h"
#include "engine_test_support.h"
#include "svc_encoder.h"
#include "svc_layers.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;

// Each size is followed by a space, the last one too, so the expected strings in the table end in
// one.
std::string Sizes(const SvcLayerPlan& plan) {
  std::string s;
  for (const auto& l : plan.layers) s += std::to_string(l.width) + "x" + std::to_string(l.height) + " ";
  return s;
}

TEST(SvcLayerPlanTest, SizesFollowLimitsGroupsAndBandwidth) {
  struct Case {
    const char* name;
    int32_t maxW, maxH;
    std::vector<std::pair<int32_t, int32_t>> disabled;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> groups;
    int64_t bandwidth;
    float fps;
    std::string sizes;
    int32_t temporal;
  };
  // A bandwidth of 0 means no limit. A limit takes layers off the top: 1000000 bit/s leaves two of
  // the 720p ladder's three, and 100000 still leaves the smallest. In a group at most one size
  // survives: with 3000000 bit/s 1280x720 is taken instead of 1920x1080, and without a limit
  // 1920x1080 wins.
  const Case cases[] = {
      {"720p conference", 1280, 720, {}, {}, 2500000, 30, "320x180 640x360 1280x720 ", 2},
      {"unlimited link", 1280, 720, {}, {}, 0, 30, "320x180 640x360 1280x720 ", 2},
      {"thin link drops the top", 1280, 720, {}, {}, 1000000, 30, "320x180 640x360 ", 2},
      {"thinner than the base keeps it", 1280, 720, {}, {}, 100000, 30, "320x180 ", 2},
      {"1080p keeps the three largest", 1920, 1080, {}, {}, 0, 30, "640x360 1280x720 1920x1080 ", 2},
      {"disabled size", 1280, 720, {{640, 360}}, {}, 0, 30, "320x180 1280x720 ", 2},
      {"group takes its largest that fits", 1920, 1080, {}, {{{1920, 1080}, {1280, 720}}}, 3000000, 30,
       "320x180 640x360 1280x720 ", 2},
      {"group with room takes the largest", 1920, 1080, {}, {{{1920, 1080}, {1280, 720}}}, 0, 30,
       "320x180 640x360 1920x1080 ", 2},
      {"60 fps has three temporal layers", 640, 360, {}, {}, 0, 60, "320x180 640x360 ", 3},
  };
  for (const auto& c : cases) {
    VideoConfig config;
    config.SetMaxSize(c.maxW, c.maxH);
    for (auto [w, h] : c.disabled) config.AddDisableResolution(w, h);
    for (const auto& g : c.groups) {
      NonCoexistGroup group;
      for (auto [w, h] : g) group.AddNonCoexistResolution(w, h);
      config.AddNonCoexistGroup(group);
    }
    auto plan = PlanSvcLayers(config, c.fps, c.bandwidth);
    EXPECT_EQ(Sizes(plan), c.sizes) << c.name;
    EXPECT_EQ(plan.temporalLayers, c.temporal) << c.name;
  }
  // The configuration's rates and frame rates replace the ladder's.
  VideoConfig config;
  config.SetMaxSize(1280, 720);
  config.SetMaxFps(25);
  // The setting is in kbit/s and the plan in bit/s, so 800 becomes 800000. The 5000000 set for the
  // smallest layer would be 5000000000, more than a signed 32-bit value holds.
  config.AddBitrateSetting(1280, 720, 800);
  config.AddFramerateSetting(640, 360, 15);
  config.AddBitrateSetting(320, 180, 5000000);  // past what a layer's bit/s can hold: the ladder's rate stays
  auto plan = PlanSvcLayers(config, 30, 0);
  ASSERT_EQ(plan.layers.size(), 3u);
  EXPECT_EQ(plan.layers[2].bitrate, 800000);
  // The configured maximum of 25 wins over the 30 passed to PlanSvcLayers; the middle layer's own
  // setting of 15 goes lower still.
  EXPECT_EQ(plan.layers[2].fps, 25.0f);
  EXPECT_EQ(plan.layers[1].fps, 15.0f);
  EXPECT_EQ(plan.layers[0].bitrate, 256000);
}

// Gives the three layers 320x180, 640x360 and 1280x720, as the table's first row shows; the
// encoder tests rely on those indexes 0 to 2.
SvcLayerPlan ConferencePlan() {
  VideoConfig config;
  config.SetMaxSize(1280, 720);
  return PlanSvcLayers(config, 30, 2500000);
}

// Units are kept per spatial id in the order they were encoded. The three lists exist from the
// start, so a layer that sent nothing has an empty list.
struct LayerRun {
  std::vector<std::vector<SvcLayerUnit>> layers = std::vector<std::vector<SvcLayerUnit>>(3);
};

// Encodes pictures from up to but not including to, 33 ms apart. A failed ASSERT here returns from
// this helper alone and the calling test runs on, so callers check the number of units themselves.
void EncodeRange(SvcEncoder& encoder, int from, int to, LayerRun& run, int width = 1280, int height = 720) {
  std::vector<SvcLayerUnit> units;
  for (int n = from; n < to; ++n) {
    auto planes = test::Pattern(n, width, height);
    ASSERT_TRUE(encoder.Encode(planes[0].data(), width, planes[1].data(), width / 2, planes[2].data(), width / 2,
                               width, height, n * 33, units));
    // A spatial id past 2 makes at() throw instead of writing outside the lists.
    for (auto& u : units) run.layers.at(u.spatialId).push_back(std::move(u));
  }
}

// Each layer is a stream of its own that an independent decoder reads at
// its size, key frame first; the temporal ids alternate with the marks the
// frame-marking element needs.
TEST(SvcEncoderTest, EachLayerIsAStreamAnIndependentDecoderReads) {
  BEAMORA_REQUIRE_FFMPEG();
  auto encoder = SvcEncoder::Create(ConferencePlan(), false);
  ASSERT_TRUE(encoder);
  LayerRun run;
  // A camera of another size is scaled to the top layer.
  EncodeRange(*encoder, 0, 30, run, 960, 540);
  beamora::testing::TempDir dir("svc_encoder");
  const int sizes[3][2] = {{320, 180}, {640, 360}, {1280, 720}};
  for (int s = 0; s < 3; ++s) {
    const auto& units = run.layers[s];
    ASSERT_EQ(units.size(), 30u) << s;
    const fs::path file = dir.path / ("layer" + std::to_string(s) + ".h264");
    {
      // The inner block closes the file, and so flushes it, before the probe reads it.
      std::ofstream out(file, std::ios::binary);
      for (const auto& u : units) out.write(reinterpret_cast<const char*>(u.annexB.data()), u.annexB.size());
    }
    auto probe = beamora::testing::ProbeH264(file.string());
    EXPECT_EQ(probe.stream, "h264," + std::to_string(sizes[s][0]) + "," + std::to_string(sizes[s][1]) + ",30\n");
    EXPECT_TRUE(probe.FirstIsKey());
    EXPECT_TRUE(units[0].idr);
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].width, sizes[s][0]);
      // With two temporal layers, even pictures form the base and odd ones are discardable. The
      // base index advances with each base picture and the odd one shares it: pictures 0 and 1
      // have 0, 2 and 3 have 1, 28 and 29 have 14.
      EXPECT_EQ(units[i].temporalId, static_cast<int32_t>(i % 2)) << s << " " << i;
      EXPECT_EQ(units[i].discardable, i % 2 == 1);
      EXPECT_EQ(units[i].baseSync, i % 2 == 1);
      EXPECT_EQ(units[i].tl0PicIdx, static_cast<uint8_t>(i / 2));
      if (i > 0) {
        EXPECT_FALSE(units[i].idr) << s << " " << i;
      }
    }
  }
}

// A layer nobody wants stops; wanted again it starts with an IDR, and the
// layers that ran on stay readable across the change.
TEST(SvcEncoderTest, LayersSwitchOffAndBackOnWithAnIdr) {
  BEAMORA_REQUIRE_FFMPEG();
  auto encoder = SvcEncoder::Create(ConferencePlan(), false);
  ASSERT_TRUE(encoder);
  LayerRun run;
  EncodeRange(*encoder, 0, 10, run);
  // Bit s of the mask stands for spatial layer s, so 0b011 stops the top one.
  ASSERT_TRUE(encoder->SetActiveLayers(0b011));
  EXPECT_EQ(encoder->ActiveLayers(), 0b011u);
  EncodeRange(*encoder, 10, 20, run);
  EXPECT_EQ(run.layers[2].size(), 10u);
  EXPECT_EQ(run.layers[1].size(), 20u);
  ASSERT_TRUE(encoder->SetActiveLayers(0b111));
  EncodeRange(*encoder, 20, 30, run);
  ASSERT_EQ(run.layers[2].size(), 20u);
  // The top layer has units for pictures 0 to 9 and then from 20 on, so its entry 10 is the first
  // after the pause.
  EXPECT_TRUE(run.layers[2][10].idr);
  // With no layer active Encode still succeeds but returns no units, so the smallest layer stays
  // at its 30.
  ASSERT_TRUE(encoder->SetActiveLayers(0));
  EncodeRange(*encoder, 30, 32, run);
  EXPECT_EQ(run.layers[0].size(), 30u);

  beamora::testing::TempDir dir("svc_switch");
  // Layer 1 ran through both changes; layer 2 has ten pictures missing in the middle. Its file
  // decodes in full because the part after the gap opens with an IDR.
  for (int s : {1, 2}) {
    const fs::path file = dir.path / ("layer" + std::to_string(s) + ".h264");
    {
      std::ofstream out(file, std::ios::binary);
      for (const auto& u : run.layers[s]) out.write(reinterpret_cast<const char*>(u.annexB.data()), u.annexB.size());
    }
    auto probe = beamora::testing::ProbeH264(file.string());
    EXPECT_EQ(probe.frames.size(), run.layers[s].size()) << probe.framesOutput;
    EXPECT_TRUE(probe.FirstIsKey());
  }
}

// A key-frame request for one layer gives an IDR on that layer only.
TEST(SvcEncoderTest, KeyFrameRequestReachesOneLayer) {
  auto encoder = SvcEncoder::Create(ConferencePlan(), false);
  ASSERT_TRUE(encoder);
  LayerRun run;
  // The first pictures take every layer past its opening IDR, which would otherwise hide whether a
  // request had worked.
  EncodeRange(*encoder, 0, 5, run);
  // Every pass encodes a single picture into a fresh run. Since the targets change, an IDR request
  // that lingered from the pass before would show up on the wrong layer.
  for (int32_t target : {1, 0, 2}) {
    encoder->RequestKeyFrame(target);
    LayerRun next;
    EncodeRange(*encoder, 5, 6, next);
    for (int s = 0; s < 3; ++s) {
      ASSERT_EQ(next.layers[s].size(), 1u);
      EXPECT_EQ(next.layers[s][0].idr, s == target) << "target " << target << " layer " << s;
    }
  }
  // A target of -1 asks for a key frame on all layers.
  encoder->RequestKeyFrame(-1);
  LayerRun all;
  EncodeRange(*encoder, 6, 7, all);
  for (int s = 0; s < 3; ++s) EXPECT_TRUE(all.layers[s].at(0).idr);
}

// The plans are refused for having no layers, an odd width, sizes that shrink from one layer to
// the next, and four layers where three are the limit.
TEST(SvcEncoderTest, RefusesPlansItCannotRun) {
  SvcLayerPlan empty;
  EXPECT_FALSE(SvcEncoder::Create(empty, false));
  SvcLayerPlan odd{{{321, 180, 200000, 30}}, 2};
  EXPECT_FALSE(SvcEncoder::Create(odd, false));
  SvcLayerPlan descending{{{640, 360, 500000, 30}, {320, 180, 200000, 30}}, 2};
  EXPECT_FALSE(SvcEncoder::Create(descending, false));
  SvcLayerPlan four{{{160, 90, 1, 30}, {320, 180, 1, 30}, {640, 360, 1, 30}, {1280, 720, 1, 30}}, 2};
  EXPECT_FALSE(SvcEncoder::Create(four, false));
}

}  // namespace
}  // namespace zrtc
