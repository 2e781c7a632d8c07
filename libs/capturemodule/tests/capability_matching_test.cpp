#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_capture/device_info_impl.h"
#include "modules/video_capture/video_capture_defines.h"

namespace webrtc::videocapturemodule {
namespace {

using VT = VideoType;

class TableDeviceInfo : public DeviceInfoImpl {
 public:
  explicit TableDeviceInfo(std::vector<VideoCaptureCapability> caps) : caps_(std::move(caps)) {}
  uint32_t NumberOfDevices() override { return 1; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override { return 0; }
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override {
    return -1;
  }

 protected:
  int32_t Init() override { return 0; }
  int32_t CreateCapabilityMap(const char* id) override {
    if (std::strcmp(id, "cam") != 0) {
      return -1;
    }
    captureCapabilities_ = caps_;
    return static_cast<int32_t>(caps_.size());
  }

 private:
  std::vector<VideoCaptureCapability> caps_;
};

VideoCaptureCapability Cap(int w, int h, int fps, VT type) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.maxFPS = fps;
  c.videoType = type;
  return c;
}

struct MatchCase {
  const char* name;
  std::vector<VideoCaptureCapability> table;
  VideoCaptureCapability request;
  int32_t expectedIndex;
};

class CapabilityMatchingTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CapabilityMatchingTest, ChoosesTheExpectedEntry) {
  const MatchCase& c = GetParam();
  TableDeviceInfo info(c.table);
  VideoCaptureCapability result;
  const int32_t index = info.GetBestMatchedCapability("cam", c.request, result);
  ASSERT_EQ(index, c.expectedIndex);
  if (index >= 0) {
    EXPECT_EQ(result, c.table[index]);
  }
}

const std::vector<MatchCase> kCases = {
    {"ExactMatchWinsOverEarlierSameSize",
     {Cap(1280, 720, 30, VT::kYUY2), Cap(1280, 720, 30, VT::kMJPEG)},
     Cap(1280, 720, 30, VT::kMJPEG),
     1},
    {"GreaterSizeScored",
     {Cap(640, 480, 30, VT::kYUY2), Cap(1920, 1080, 30, VT::kYUY2)},
     Cap(1280, 720, 30, VT::kI420),
     1},
    {"OnlySmallerUsesWidest",
     {Cap(320, 240, 30, VT::kYUY2), Cap(640, 480, 30, VT::kYUY2)},
     Cap(1280, 720, 30, VT::kI420),
     1},
    {"NoPositiveScoreFallsBackToWidest",
     {Cap(1920, 1080, 30, VT::kYUY2), Cap(3840, 2160, 30, VT::kYUY2)},
     Cap(640, 360, 30, VT::kI420),
     1},
    {"LowestAdequateRateOfRequestedType",
     {Cap(640, 480, 15, VT::kNV12), Cap(640, 480, 30, VT::kNV12), Cap(640, 480, 60, VT::kNV12)},
     Cap(640, 480, 24, VT::kNV12),
     1},
    {"HighestRateWhenNoneIsFastEnough",
     {Cap(640, 480, 15, VT::kNV12), Cap(640, 480, 30, VT::kNV12), Cap(640, 480, 60, VT::kNV12)},
     Cap(640, 480, 90, VT::kNV12),
     2},
    {"RequestedTypeBeatsLowerRate",
     {Cap(640, 480, 30, VT::kYUY2), Cap(640, 480, 60, VT::kNV12)},
     Cap(640, 480, 24, VT::kNV12),
     1},
    {"RawTypeBeatsMjpeg",
     {Cap(640, 480, 30, VT::kMJPEG), Cap(640, 480, 30, VT::kYV12)},
     Cap(640, 480, 30, VT::kNV12),
     1},
    {"FirstAdequateWhenNoTypeFits",
     {Cap(640, 480, 60, VT::kMJPEG), Cap(640, 480, 30, VT::kMJPEG)},
     Cap(640, 480, 24, VT::kNV12),
     1},
    {"ZeroWidthTakesEntryZero",
     {Cap(1920, 1080, 30, VT::kYUY2), Cap(640, 480, 30, VT::kYUY2)},
     Cap(0, 480, 30, VT::kYUY2),
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, CapabilityMatchingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST(CapabilityMatchingFailures, UnknownNullAndEmpty) {
  TableDeviceInfo info({Cap(640, 480, 30, VT::kYUY2)});
  VideoCaptureCapability result = Cap(1, 2, 3, VT::kARGB);
  EXPECT_EQ(info.GetBestMatchedCapability(nullptr, Cap(640, 480, 30, VT::kYUY2), result), -1);
  EXPECT_EQ(info.GetBestMatchedCapability("other", Cap(640, 480, 30, VT::kYUY2), result), -1);
  EXPECT_EQ(result, Cap(1, 2, 3, VT::kARGB));
  TableDeviceInfo empty({});
  EXPECT_EQ(empty.GetBestMatchedCapability("cam", Cap(640, 480, 30, VT::kYUY2), result), -1);
}

TEST(VideoTypeTables, FourCcAndFrameLengths) {
  EXPECT_EQ(CalcBufferSize(VT::kI420, 640, 480), 640 * 480 * 3 / 2);
  EXPECT_EQ(CalcBufferSize(VT::kNV12, 641, 481), 641 * 481 + 241 * 642);
  EXPECT_EQ(CalcBufferSize(VT::kYUY2, 1280, 720), 1280 * 720 * 2);
  EXPECT_EQ(CalcBufferSize(VT::kBGRA, 2, 2), 16);
  EXPECT_EQ(CalcBufferSize(VT::kRGB24, 2, 2), 12);
  EXPECT_EQ(CalcBufferSize(VT::kMJPEG, 640, 480), 0);
  EXPECT_EQ(CalcBufferSize(VT::kUnknown, 640, 480), 0);
  // NV12 keeps its own code and IYUV converts with the I420 plane order.
  EXPECT_EQ(ConvertVideoType(VT::kNV12), 0x3231564Eu);           // 'NV12'
  EXPECT_EQ(ConvertVideoType(VT::kIYUV), 0x56555949u);           // 'IYUV'
  EXPECT_EQ(ConvertVideoType(VT::kYV12), 0x32315659u);           // 'YV12'
  EXPECT_EQ(ConvertVideoType(VT::kUnknown), static_cast<uint32_t>(-1));
}

}  // namespace
}  // namespace webrtc::videocapturemodule
