// The SVC engine's configuration rules: join bandwidth by negotiation mode,
// the camera, content and smooth-share configurations' sizes, frame rates,
// groups and bitrate tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "marl/video/engine/svc_engine_config.h"

namespace marl::business::talk::media::zrtc_video_engine {
namespace {

using Sizes = std::vector<std::pair<int, int>>;

// One fps argument fills both the camera and the share rate, so a test sees it whichever
// configuration type it builds. The mode comes in as a plain int and is cast here, which lets the
// tables below list it as a number.
video::SvcJoinParam Param(int mode, int fps = 30) {
  video::SvcJoinParam p;
  p.userId = 11;
  p.maxWidth = 1280;
  p.maxHeight = 720;
  p.maxBandwidth = 2500000;
  p.videoStreamFps = fps;
  p.shareStreamFps = fps;
  p.svcVisualConfig.svcUpNegotiationMode = static_cast<marl::video::SvcUpNegotiationMode>(mode);
  return p;
}

// Finds a rate by exact width and height and takes the first match. A size missing from the table
// gives 0, so an expected non-zero rate also proves that the entry exists.
int Rate(const zrtc::VideoConfig& c, int w, int h) {
  for (const auto& s : c.Bitrates()) {
    if (s.width == w && s.height == h) return s.value;
  }
  return 0;
}

// Keeps the order of the group, so a comparison with a Sizes literal checks the sequence of the
// resolutions as well as their presence.
Sizes GroupSizes(const zrtc::NonCoexistGroup& g) {
  Sizes out;
  for (const auto& r : g.Resolutions()) out.push_back({r.width, r.height});
  return out;
}

TEST(SvcEngineConfigTest, JoinBandwidthFollowsTheNegotiationSetting) {
  struct Case {
    int enable, mode, lowBitrate, bandwidth;
  };
  // With enable 0 the mode and the low-bitrate cap have no effect: {0, 3, 900000} still gives the
  // 2500000 of the parameters. With it on, modes 0 and 4 give 0, modes 1 and 2 keep 2500000, and
  // mode 3 takes the cap, falling back to 2500000 when the cap is 0.
  for (const auto& c : std::vector<Case>{{0, 0, 0, 2500000},
                                         {0, 3, 900000, 2500000},
                                         {1, 0, 0, 0},
                                         {1, 1, 0, 2500000},
                                         {1, 2, 0, 2500000},
                                         {1, 3, 900000, 900000},
                                         {1, 3, 0, 2500000},
                                         {1, 4, 0, 0}}) {
    SvcEngineSettings s;
    s.negotiationEnable = c.enable;
    s.lowBitrateMaxVideoBandwidth = c.lowBitrate;
    EXPECT_EQ(SvcJoinBandwidth(Param(c.mode), s), c.bandwidth) << c.enable << " mode " << c.mode;
  }
}

TEST(SvcEngineConfigTest, RateTablesBySizeModeAndFrameRate) {
  struct Case {
    int type, mode, fps, svcUpMax;
    std::vector<int> rates;  // 2160p, 1800p, 1080p, 720p
    bool lowBitrate;
  };
  // In mode 1, 60 fps raises just 1080p and 720p: 2048 becomes 3072 and 1536 becomes 2304, while
  // the two larger sizes stay. The factor is not shared by the modes: in mode 3, 800 becomes 1536
  // and 400 becomes 800. An svcUpMax of 600 selects a lower mode 3 table, where 720p drops from
  // 400 to 256.
  const std::vector<Case> cases = {
      {0, 1, 60, 0, {3072, 2560, 3072, 2304}, false},  // x 1.5 at 60 fps
      {0, 1, 30, 0, {3072, 2560, 2048, 1536}, false},
      {0, 2, 60, 0, {4096, 3072, 3840, 3072}, false},
      {0, 3, 60, 0, {1536, 1024, 1536, 800}, true},
      {0, 3, 30, 0, {1536, 1024, 800, 400}, true},
      {0, 3, 30, 600, {1024, 1024, 384, 256}, true},
      {0, 0, 30, 0, {4096, 3072, 2560, 2048}, false},
      {1, 3, 30, 0, {2048, 1280, 1024, 512}, true},
      {1, 3, 15, 600, {1280, 1024, 512, 384}, true},
      {1, 0, 15, 0, {3072, 3072, 2048, 1536}, false},
  };
  for (const auto& c : cases) {
    auto p = Param(c.mode, c.fps);
    p.svcVisualConfig.svcUpMaxBandwidth = c.svcUpMax;
    auto config = BuildSvcEngineConfig(p, c.type, SvcEngineSettings{});
    // A type 0 build yields the camera entry here. A type 1 build lists content first and smooth
    // share second, so its rows check the content table.
    const auto& v = config.videoConfigs.front();
    SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode) + " fps " +
                 std::to_string(c.fps));
    EXPECT_EQ((std::vector<int>{Rate(v, 3840, 2160), Rate(v, 2880, 1800), Rate(v, 1920, 1080), Rate(v, 1280, 720)}),
              c.rates);
    EXPECT_EQ(v.options.lowBitrate, c.lowBitrate);
    EXPECT_EQ(v.Framerates().size(), c.fps == 60 ? 4u : 0u);
  }
  // The smooth-share table differs from the content one only in mode 0.
  auto smooth = BuildSvcEngineConfig(Param(0, 30), 1, SvcEngineSettings{}).videoConfigs.at(1);
  // Both figures equal the camera's mode 0 row above, where the content row has 3072 and 1536.
  EXPECT_EQ(Rate(smooth, 3840, 2160), 4096);
  EXPECT_EQ(Rate(smooth, 1280, 720), 2048);
}

TEST(SvcEngineConfigTest, CameraEngineConfiguration) {
  auto p = Param(0);
  SvcEngineSettings s;
  auto config = BuildSvcEngineConfig(p, 0, s);
  EXPECT_EQ(config.configType, 0);
  // The user id doubles as the ssrc, so the 11 set by Param comes back.
  EXPECT_EQ(config.ssrc, 11u);
  EXPECT_EQ(config.videoType, 1);
  EXPECT_EQ(config.shareType, -1);
  EXPECT_EQ(config.bitrate, 2500000);
  EXPECT_TRUE(config.congestionControl);
  EXPECT_EQ(config.groupName, "group_name");
  ASSERT_EQ(config.videoConfigs.size(), 1u);
  const auto& v = config.videoConfigs.front();
  EXPECT_EQ(v.MaxWidth(), 1280);
  EXPECT_EQ(v.MaxFps(), 30);
  ASSERT_EQ(v.Groups().size(), 1u);
  EXPECT_EQ(GroupSizes(v.Groups()[0]), (Sizes{{1920, 1080}, {1280, 720}}));
  ASSERT_EQ(v.Disabled().size(), 1u);  // no 4K main stream
  EXPECT_EQ(v.Disabled()[0].width, 3840);
  EXPECT_EQ(v.options.encodeStrategy, 1);

  // These switches are set together, so the checks below prove their joint result: 720p has left
  // the first group, 3840x2160 and 2880x1800 have joined it, a second group holds three small
  // sizes, and nothing is disabled.
  s.coexist720p1080p = 1;
  s.noCoexistSmallSizes = 1;
  p.mainStream4KEnable = true;
  p.uhdEncodeStrategy = 1;
  p.hardwareType = 5;
  s.h265EncodeEnable = 1;
  // This assignment replaces the vector that v refers into, so v must not be read from here on; h
  // is bound to the new content.
  config = BuildSvcEngineConfig(p, 0, s);
  const auto& h = config.videoConfigs.front();
  ASSERT_EQ(h.Groups().size(), 2u);
  EXPECT_EQ(GroupSizes(h.Groups()[0]), (Sizes{{3840, 2160}, {2880, 1800}, {1920, 1080}}));
  EXPECT_EQ(GroupSizes(h.Groups()[1]), (Sizes{{320, 180}, {256, 144}, {160, 90}}));
  EXPECT_TRUE(h.Disabled().empty());
  EXPECT_EQ(h.options.encodeStrategy, 0);
  EXPECT_TRUE(h.options.h265);
  EXPECT_EQ(config.platformType, 4);
  EXPECT_EQ(config.encodeMode, 1);
}

TEST(SvcEngineConfigTest, ContentAndSmoothShareConfigurations) {
  struct Fps {
    int share, content, smooth;
  };
  // Content is held to 15 fps and smooth share to at least 30: a share rate of 60 gives 15 and 60,
  // a rate of 10 gives 10 and 30.
  for (const auto& f : std::vector<Fps>{{30, 15, 30}, {60, 15, 60}, {10, 10, 30}}) {
    auto config = BuildSvcEngineConfig(Param(0, f.share), 1, SvcEngineSettings{});
    EXPECT_EQ(config.videoType, 2);
    ASSERT_EQ(config.videoConfigs.size(), 2u);
    EXPECT_EQ(config.videoConfigs[0].MaxFps(), f.content) << f.share;
    EXPECT_EQ(config.videoConfigs[1].MaxFps(), f.smooth) << f.share;
    EXPECT_TRUE(config.videoConfigs[0].options.yuv444);
  }
  auto p = Param(0, 30);
  p.maxWidth = 3840;
  p.maxHeight = 2160;
  p.enableHdSmoothShare = true;
  auto smooth = BuildSvcEngineConfig(p, 1, SvcEngineSettings{}).videoConfigs[1];
  EXPECT_EQ(smooth.MaxWidth(), 3840);
  EXPECT_EQ(smooth.MaxHeight(), 2160);
  ASSERT_EQ(smooth.Groups().size(), 1u);
  EXPECT_EQ(GroupSizes(smooth.Groups()[0]), (Sizes{{3840, 2160}, {2880, 1800}, {1920, 1080}, {1280, 720}}));

  // p still asks for 3840x2160 with HD smooth share on, so the smaller sizes below come from the
  // hardware type alone.
  p.hardwareType = 5;  // both limited to 1080p
  auto limited = BuildSvcEngineConfig(p, 1, SvcEngineSettings{});
  EXPECT_EQ(limited.videoConfigs[0].MaxWidth(), 1920);
  EXPECT_EQ(limited.videoConfigs[1].MaxWidth(), 1920);
  EXPECT_EQ(limited.videoConfigs[1].MaxHeight(), 1080);
  EXPECT_EQ(limited.videoConfigs[1].options.kind, 3);

  p = Param(0, 15);  // neither size given nor HD smooth share: 720p
  p.shareMode = 2;
  auto plain = BuildSvcEngineConfig(p, 1, SvcEngineSettings{});
  EXPECT_EQ(plain.shareType, 2);
  EXPECT_EQ(plain.videoConfigs[1].MaxWidth(), 1280);
  // The group still lists 1080p although the largest width is 1280: the group is not cut down to
  // the configured size.
  EXPECT_EQ(GroupSizes(plain.videoConfigs[1].Groups()[0]), (Sizes{{1920, 1080}, {1280, 720}}));
}

}  // namespace
}  // namespace marl::business::talk::media::zrtc_video_engine
