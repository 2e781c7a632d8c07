/*
 * Checks how the local video capability is put together from the encoder list of the video module
 * and two profile keys. A row describes the profile, the encoders and the expected result. For
 * each row the loop applies the profile, registers a fake video module or leaves it out, makes one
 * call and compares the overall, H.264 and H.265 parts. The profile and the module manager are
 * global state, so both are set again for each row.
 */
#include "marl/cast/sessions/local_video_capability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "beamora/testing/video_fake.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using marl::video::VideoCodec;
using marl::video::test::FakeVideo;

// Builds one entry of the encode list. The params are text flags such as format-yuv444 set to 1,
// and it is the exact text that decides whether a format is added.
VideoCodec Encoder(const std::string& name, int width, int height, int fps,
                   std::map<std::string, std::string> params = {}) {
  VideoCodec codec;
  codec.name = name;
  codec.width = width;
  codec.height = height;
  codec.frameRate = fps;
  codec.param.params = std::move(params);
  return codec;
}

using Formats = std::set<std::string>;

struct Row {
  const char* name;
  // When false the fake is not registered, so its encoder list is out of reach and the defaults
  // must come back.
  bool videoModule;
  std::optional<bool> yuv444;  // "video.enable_yuv444_send"; empty: no override
  bool h265;                   // "video.h265_encode_enable"
  std::vector<VideoCodec> encoders;
  // Expected: overall, H.264 and H.265 maxima {w, h, fps} and formats.
  int overall[3];
  // An H.265 encoder can raise the overall maxima while these stay put: the 4K60 row expects 3840,
  // 2160, 60 overall but 1920, 1080, 30 here.
  int h264[3];
  Formats h264Formats;
  int h265Max[3];
  // Empty means no H.265 encoder was taken. The maxima cannot show that, as they read 1920, 1080,
  // 30 in that case too.
  Formats h265Formats;
};

// What H.264 lists before an encoder is looked at. YUV444 is in it even in the rows that disable
// 4:4:4 sending.
const Formats kDefault264{"YCBCR_420_888", "YUV444"};

TEST(LocalVideoCapability, EncodeListAndProfileKeys) {
  // On an enabled H.265 encoder these two flags lead to all three formats. With 4:4:4 sending
  // disabled, the same flags leave just YCBCR_420_888.
  const std::map<std::string, std::string> both{{"format-yuv420r44", "1"}, {"format-yuv444", "1"}};
  // Width, height and rate are maximised separately, so the result need not match a real encoder:
  // 4096x1080 at 25 with 1920x2160 at 60 gives 4096x2160 at 60. Names match in upper or lower case
  // but otherwise exactly, so the entry with a trailing space is ignored.
  const Row rows[] = {
      {"no video module: defaults, 4:4:4 listed though disabled", false, false, false, {},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {}},
      {"empty encode list: defaults", true, false, true, {},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {}},
      {"H264 4K60 raises the H.264 and overall maxima", true, true, false, {Encoder("H264", 3840, 2160, 60)},
       {3840, 2160, 60}, {3840, 2160, 60}, kDefault264, {1920, 1080, 30}, {}},
      {"a smaller encoder never lowers the maxima", true, true, false, {Encoder("h264", 1280, 720, 15)},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {}},
      {"each field its own running maximum", true, true, false,
       {Encoder("h264", 4096, 1080, 25), Encoder("H264", 1920, 2160, 60)},
       {4096, 2160, 60}, {4096, 2160, 60}, kDefault264, {1920, 1080, 30}, {}},
      {"h265 ignored while disabled", true, true, false, {Encoder("h265", 3840, 2160, 60, both)},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {}},
      {"h265 taken when enabled, with its formats", true, true, true, {Encoder("H265", 3840, 2160, 60, both)},
       {3840, 2160, 60}, {1920, 1080, 30}, kDefault264, {3840, 2160, 60}, {"YCBCR_420_888", "YUV444", "YUV444S"}},
      {"h265 enabled, 4:4:4 disabled: 4:2:0 only", true, false, true, {Encoder("h265", 1920, 1080, 30, both)},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {"YCBCR_420_888"}},
      {"YUV444S from format-yuv444 on H.264", true, true, false, {Encoder("h264", 1920, 1080, 30, {{"format-yuv444", "1"}})},
       {1920, 1080, 30}, {1920, 1080, 30}, {"YCBCR_420_888", "YUV444", "YUV444S"}, {1920, 1080, 30}, {}},
      {"a value other than the single 1 adds nothing", true, true, true,
       {Encoder("h265", 1920, 1080, 30, {{"format-yuv444", "11"}, {"format-yuv420r44", "true"}}),
        Encoder("h265", 1920, 1080, 30, {{"format-yuv444", " 1"}, {"format-yuv420r44", ""}})},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {"YCBCR_420_888"}},
      {"no override: the shipped default leaves 4:4:4 out", true, std::nullopt, true,
       {Encoder("h265", 1920, 1080, 30, both)},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {"YCBCR_420_888"}},
      {"other encoders change nothing", true, true, true,
       {Encoder("MJPEG", 3840, 2160, 60, both), Encoder("h264 ", 3840, 2160, 60), Encoder("VP8", 4096, 4096, 120)},
       {1920, 1080, 30}, {1920, 1080, 30}, kDefault264, {1920, 1080, 30}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop, so each row has a profile object of its own.
    test::TemporaryProfile profile;
    if (row.yuv444) {
      ASSERT_TRUE(marl::profile::ProfileSet("video.enable_yuv444_send", *row.yuv444));
    } else {
      // Removing the key differs from setting it to false: the shipped default then decides.
      marl::profile::ProfileDelete("video.enable_yuv444_send");
    }
    ASSERT_TRUE(marl::profile::ProfileSet("video.h265_encode_enable", row.h265));
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    // Without this, a module registered earlier in the process could answer in the row that
    // expects none.
    manager->Clear();
    auto video = std::make_shared<FakeVideo>();
    video->Answer(row.encoders);
    if (row.videoModule) manager->Add(typeid(marl::video::Video), video);

    const LocalVideoCapability capability = GetLocalVideoCapability();
    EXPECT_EQ(capability.maxWidth, row.overall[0]);
    EXPECT_EQ(capability.maxHeight, row.overall[1]);
    EXPECT_EQ(capability.maxFrameRate, row.overall[2]);
    EXPECT_EQ(capability.h264.maxWidth, row.h264[0]);
    EXPECT_EQ(capability.h264.maxHeight, row.h264[1]);
    EXPECT_EQ(capability.h264.maxFrameRate, row.h264[2]);
    EXPECT_EQ(capability.h264.formats, row.h264Formats);
    EXPECT_EQ(capability.h265.maxWidth, row.h265Max[0]);
    EXPECT_EQ(capability.h265.maxHeight, row.h265Max[1]);
    EXPECT_EQ(capability.h265.maxFrameRate, row.h265Max[2]);
    EXPECT_EQ(capability.h265.formats, row.h265Formats);
    if (row.videoModule) {
      // The encoder list must be asked for once, and nothing else may be called on the video
      // module.
      ASSERT_EQ(video->Calls().size(), 1u);
      EXPECT_EQ(video->Calls()[0].name, "GetAvcEncodeList");
    }
    manager->Clear();
  }
  // Every call starts from the untouched defaults.
  const LocalVideoCapability fresh = GetLocalVideoCapability();
  // The manager is empty again here, and the rows before raised maxima and added formats. Seeing
  // plain defaults shows that no result carried over.
  EXPECT_EQ(fresh.maxWidth, 1920);
  EXPECT_EQ(fresh.h264.formats, kDefault264);
  EXPECT_TRUE(fresh.h265.formats.empty());
}

}  // namespace
}  // namespace marl::cast
