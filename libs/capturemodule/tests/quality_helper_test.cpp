#include <memory>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "marl/base/threading/fake_clock.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/helper/quality_helper.h"

namespace zrtc::zxcapture {
namespace {

// The registry is process-wide; each test leaves measuring off again.
class QualityHelperTest : public ::testing::Test {
 protected:
  void TearDown() override { zxCapture_SetTimeInterval(0); }

  std::string Report(int size = 4096) {
    std::string buffer(static_cast<size_t>(size), '\x7f');
    int length = -1;
    zxCapture_GetQuality(buffer.data(), size, length);
    lastLength = length;
    return length < size - 1 ? std::string(buffer.c_str()) : std::string();
  }

  int lastLength = 0;
  marl::base::threading::FakeClock clock;
};

TEST_F(QualityHelperTest, OffUntilAnIntervalIsSet) {
  char buffer[16] = "unchanged";
  int length = -1;
  zxCapture_GetQuality(buffer, sizeof(buffer), length);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "unchanged");

  zxCapture_SetTimeInterval(1000);
  zxCapture_GetQuality(buffer, 2, length);
  EXPECT_EQ(length, 0);
  zxCapture_GetQuality(nullptr, 100, length);
  EXPECT_EQ(length, 0);
}

TEST_F(QualityHelperTest, NoSourceGivesNullAndTooSmallBufferStaysUntouched) {
  zxCapture_SetTimeInterval(1000);
  EXPECT_EQ(Report(), "null");
  EXPECT_EQ(lastLength, 4);
  char small[5] = "abcd";
  int length = 0;
  zxCapture_GetQuality(small, 5, length);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(small, "abcd");
  char fits[6] = {};
  zxCapture_GetQuality(fits, 6, length);
  EXPECT_STREQ(fits, "null");
}

TEST_F(QualityHelperTest, RateOverOneIntervalAndZeroAfterAGap) {
  auto info = std::make_shared<QualityInfo>("Camera_collect");
  QualityHelper::Instance().Register(info);
  zxCapture_SetTimeInterval(1000);

  // The first computation (last time 0) is a long pause: rate 0.
  EXPECT_EQ(Report(), "[{\"frame_rate\":0,\"height\":0,\"id\":0,\"name\":\"Camera_collect\",\"width\":0}]");
  for (int i = 0; i < 25; ++i) {
    info->CountFrame(1280, 720, 0);
    clock.Advance(std::chrono::milliseconds(40));
  }
  EXPECT_EQ(Report(), "[{\"frame_rate\":25,\"height\":720,\"id\":0,\"name\":\"Camera_collect\",\"width\":1280}]");
  info->CountFrame(1280, 720, 0);
  clock.Advance(std::chrono::milliseconds(2500));
  EXPECT_NE(Report().find("\"frame_rate\":0"), std::string::npos);

  info.reset();
  EXPECT_EQ(Report(), "null");
}

TEST_F(QualityHelperTest, LogsEveryTenthCopiedReportAndEarlyReturnsDoNotCount) {
  zxCapture_SetTimeInterval(1000);
  testing::LogCollector log;
  const std::string line = "QualityHelper, max_len = ";
  // The call counter is process-wide: first find its phase.
  int calls = 0;
  while (log.Count(line) == 0 && calls < 11) {
    Report();
    ++calls;
  }
  ASSERT_EQ(log.Count(line), 1);
  char small[2];
  int length = 0;
  for (int i = 0; i < 5; ++i) {
    zxCapture_GetQuality(small, 2, length);
  }
  for (int i = 0; i < 9; ++i) {
    Report();
  }
  EXPECT_EQ(log.Count(line), 1);
  Report();
  EXPECT_EQ(log.Count(line), 2);
}

}  // namespace
}  // namespace zrtc::zxcapture
