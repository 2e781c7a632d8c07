/*
 * Checks the cursor arithmetic with tables of numbers, then the decision when a cursor change is
 * reported. The second half feeds hand-made images and pointer positions straight into OnSample
 * and reads the recorded callbacks, so it needs neither an X server nor a polling thread. Each
 * sample is judged against what the capturer kept from earlier ones, which makes the order of the
 * calls in a test part of its meaning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "hw_recording_callback.h"
#include "zxcapture/hwcapture/screen_dup.h"
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {
namespace {

struct AreaCase {
  const char* name;
  double x, y, width, height;
  float scale;
  DisplayArea want;
};

// Width 101 at scale 1.5 is 151.5 and becomes 151, and height 51 becomes 76. A scale of 0 stands
// for a display without a screen and turns the whole area into zeros.
TEST(CursorMathsTest, PixelBoundsScaleEachValueAndTruncate) {
  const AreaCase cases[] = {
      {"Retina", 1440, 0, 1280, 800, 2.0f, {2880, 0, 2560, 1600}},
      {"X11PixelsAsTheyAre", -1920, 0, 1920, 1080, 1.0f, {-1920, 0, 1920, 1080}},
      {"FractionalScaleTruncates", 10, 10, 101, 51, 1.5f, {15, 15, 151, 76}},
      {"DisplayWithoutScreenIsZero", 1440, 0, 1280, 800, 0.0f, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DisplayArea a = PixelBoundsOf(c.x, c.y, c.width, c.height, c.scale);
    EXPECT_EQ(a.x, c.want.x) << c.name;
    EXPECT_EQ(a.y, c.want.y) << c.name;
    EXPECT_EQ(a.width, c.want.width) << c.name;
    EXPECT_EQ(a.height, c.want.height) << c.name;
  }
}

struct PositionCase {
  const char* name;
  double pointerX, pointerY, hotX, hotY;
  float scale;
  DisplayArea area;
  int32_t wantX, wantY, wantHotX, wantHotY;
};

// Pointer and hot spot are scaled and truncated one by one, then subtracted along with the area's
// left or top edge. In the first row 3080 - 8 - 2880 gives 192. The order shows with fractions:
// 20.25 and 1.5 become 20 and 1, so y is 19, whereas subtracting first would give 18.75 and so 18.
TEST(CursorMathsTest, PositionIsTheImageCornerInDisplayPixels) {
  const PositionCase cases[] = {
      // Scale 2, bounds (1440, 0, 1280, 800) points, mouse at (1540, 100), hot spot (4, 4).
      {"SecondRetinaDisplay", 1540, 100, 4, 4, 2.0f, {2880, 0, 2560, 1600}, 192, 192, 8, 8},
      {"X11DisplayLeftOfThePrimary", -1000, 20, 3, 5, 1.0f, {-1920, 0, 1920, 1080}, 917, 15, 3, 5},
      // A negative width puts the area's left edge at x + width.
      {"NegativeWidthMeasuresFromTheOtherEdge", 150, 50, 0, 0, 1.0f, {200, 0, -100, 100}, 50, 50, 0, 0},
      {"PointerLeftOfTheAreaIsNegative", 5, 5, 10, 10, 1.0f, {0, 0, 100, 100}, -5, -5, 10, 10},
      {"FractionalPositionsTruncate", 10.75, 20.25, 1.5, 1.5, 1.0f, {0, 0, 100, 100}, 9, 19, 1, 1},
      {"DisplayWithoutScreenGivesZeros", 1540, 100, 4, 4, 0.0f, {0, 0, 0, 0}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const CursorInfo info = CursorInfoAt(c.pointerX, c.pointerY, c.hotX, c.hotY, c.scale, c.area, 32, 24);
    EXPECT_EQ(info.valid, 1) << c.name;
    EXPECT_EQ(info.x, c.wantX) << c.name;
    EXPECT_EQ(info.y, c.wantY) << c.name;
    EXPECT_EQ(info.hotX, c.wantHotX) << c.name;
    EXPECT_EQ(info.hotY, c.wantHotY) << c.name;
    EXPECT_EQ(info.width, 32) << c.name;
    EXPECT_EQ(info.height, 24) << c.name;
    EXPECT_EQ(info.areaWidth, c.area.width) << c.name;
    EXPECT_EQ(info.areaHeight, c.area.height) << c.name;
  }
}

// The interval is a second divided by the whole-number part of the rate, with the remainder
// dropped: 59.94 counts as 59, so the expected value is 16949152 ns and not the 16683350 of the
// exact rate.
TEST(CursorMathsTest, PollingFollowsTheRefreshRateButNeverBelow30Hz) {
  const struct {
    double refresh;
    float rate;
    int64_t intervalNs;
  } cases[] = {
      {0, 30, 33333333},        // a mode that reports no rate
      {24, 30, 33333333},       {30, 30, 33333333},   {59.94, 59.94f, 16949152},
      {60, 60, 16666666},       {120, 120, 8333333},  {144, 144, 6944444},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(CursorRateFor(c.refresh), c.rate) << c.refresh;
    EXPECT_EQ(CursorPollInterval(CursorRateFor(c.refresh)), std::chrono::nanoseconds(c.intervalNs)) << c.refresh;
  }
}

beamora::os::X11CursorImage Arrow(uint32_t serial, uint32_t colour, int size = 4) {
  beamora::os::X11CursorImage image;
  image.width = size;
  image.height = size;
  image.hot_x = 1;
  image.hot_y = 2;
  image.serial = serial;
  image.pixels.assign(static_cast<size_t>(size * size), colour);
  return image;
}

// The capturer's poll outcome, sample by sample. The work handler is never
// started: OnSample runs on the test thread as it would on the work thread.
class CursorReportTest : public ::testing::Test {
 protected:
  RecordingCallback m_callback;
  NSCursorCapturer m_capturer{std::make_shared<WorkHandler>(), &m_callback};
  const DisplayArea m_area{100, 0, 800, 600};
};

// A report is a pair: position changed, image changed. The first sample sets both and its repeat
// is silent; the last one keeps serial 2 but has other pixels and is still reported, so the serial
// alone does not decide.
TEST_F(CursorReportTest, ReportsOnlyWhatChanged) {
  using Report = std::pair<bool, bool>;
  const auto arrow = Arrow(1, 0xff000000u);
  m_capturer.OnSample(arrow, std::make_pair(150, 50), m_area);
  m_capturer.OnSample(arrow, std::make_pair(150, 50), m_area);  // nothing changed: no report
  m_capturer.OnSample(arrow, std::make_pair(151, 50), m_area);
  m_capturer.OnSample(Arrow(2, 0xffffffffu), std::make_pair(151, 50), m_area);
  m_capturer.OnSample(Arrow(2, 0xff00ff00u), std::make_pair(151, 50), m_area);  // same serial, new pixels
  EXPECT_EQ(m_callback.reports,
            (std::vector<Report>{{true, true}, {true, false}, {false, true}, {false, true}}));

  const CursorInfo info = m_capturer.cursorInfo();
  EXPECT_EQ(info.x, 151 - 100 - 1);
  EXPECT_EQ(info.y, 50 - 0 - 2);
  EXPECT_EQ(info.areaWidth, 800);
  const Frame image = m_capturer.cursorImage();
  ASSERT_TRUE(image);
  const auto* memory = static_cast<const MemoryBuffer*>(image.get());
  EXPECT_EQ(memory->format, kFormatBA24);
  // Four pixels of four bytes make a 16-byte row, and four rows make 64 bytes.
  EXPECT_EQ(memory->planes[0].stride, 16);
  EXPECT_EQ(memory->planes[0].size, 64);
  EXPECT_EQ(memory->planes[0].data[1], 0xff);  // G of 0xff00ff00, bytes B, G, R, A
}

// The pointer moves from 150 to 160 between the two samples, yet with no usable image not even the
// position is reported.
TEST_F(CursorReportTest, ImagesThatCannotBeExportedAreNotReported) {
  auto empty = Arrow(1, 0xff000000u);
  empty.width = 0;
  m_capturer.OnSample(empty, std::make_pair(150, 50), m_area);
  auto shortOfPixels = Arrow(2, 0xff000000u);
  shortOfPixels.pixels.resize(3);  // 4 x 4 claimed
  m_capturer.OnSample(shortOfPixels, std::make_pair(160, 50), m_area);
  EXPECT_TRUE(m_callback.reports.empty());
  EXPECT_FALSE(m_capturer.cursorImage());
}

// A poll whose pointer query fails keeps the new image; its change is
// reported with the next position, not lost.
TEST_F(CursorReportTest, ImageChangeWaitsForAPositionInsteadOfBeingLost) {
  m_capturer.OnSample(Arrow(1, 0xff000000u), std::make_pair(150, 50), m_area);
  m_capturer.OnSample(Arrow(2, 0xffffffffu), std::nullopt, m_area);
  EXPECT_EQ(m_callback.reports.size(), 1u);
  // The pointer is where the first sample had it, so the report carries just the image; the repeat
  // after it is silent because the change has been delivered.
  m_capturer.OnSample(Arrow(2, 0xffffffffu), std::make_pair(150, 50), m_area);
  m_capturer.OnSample(Arrow(2, 0xffffffffu), std::make_pair(150, 50), m_area);
  EXPECT_EQ(m_callback.reports, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
}

}  // namespace
}  // namespace zrtc::zxcapture::hwcapture
