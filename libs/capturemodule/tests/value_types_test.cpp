/*
 * Pins down the defaults, limits and copy rules of the plain types that carry capture settings.
 * The tests build values directly, with no thread or device involved, and look mainly at the
 * edges: what happens to input beyond the capacity, and what a copy takes over or leaves behind.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {
namespace {

// The sides are left, right, top, bottom. Each i gives a different, non-empty rectangle, so a slot
// can be recognised by its content.
DirtyRect Rect(int i) { return DirtyRect{i, i + 10, i, i + 5}; }

DirtyRegion RegionOf(int n) {
  DirtyRegion r;
  for (int i = 0; i < n; ++i) {
    r.AddRect(Rect(i));
  }
  return r;
}

TEST(ValueTypesTest, DefaultSourceInfoMatchesTheContract) {
  VideoCaptureSourceInfo info;
  EXPECT_EQ(info.sourceType, -1);
  EXPECT_EQ(info.format.width, 0);
  EXPECT_EQ(info.format.height, 0);
  EXPECT_EQ(info.format.frameRate, 1);
  EXPECT_EQ(info.format.rawType, kVideoI420);
  EXPECT_FALSE(info.format.hardware);
  EXPECT_TRUE(info.screen.monitorFilterSelfProcess);
  EXPECT_TRUE(info.screen.detectFrameRate);
  EXPECT_TRUE(info.screen.delayEnable);
  EXPECT_FALSE(info.screen.cursorSplit);
  EXPECT_EQ(info.screen.handleCount, 0);
  EXPECT_EQ(info.screen.cursorFps, 0);
  EXPECT_EQ(info.camera.deviceId.length, 0);
  EXPECT_EQ(info.picture.path.length, 0);
}

TEST(ValueTypesTest, CaptureStringSetRules) {
  std::string big(3000, 'x');
  VideoCaptureString s;
  s.Set(big.data(), static_cast<int32_t>(big.size()));
  // Of 3000 bytes only 2048 are kept, and the shortened string still counts as valid.
  EXPECT_EQ(s.length, 2048);
  EXPECT_TRUE(s.CheckValid());

  // A null pointer overrides the length given with it: the string becomes empty rather than
  // keeping 5.
  s.Set(nullptr, 5);
  EXPECT_EQ(s.length, 0);
  EXPECT_FALSE(s.CheckValid());
  EXPECT_EQ(s.data[0], 0);

  s.Set("abc", 0);
  EXPECT_FALSE(s.CheckValid());

  VideoCaptureString a("camera-1", 8);
  // Longer than the value assigned next, so bytes left over from it would show up when data is
  // read as a C string.
  VideoCaptureString b("a much longer previous value", 28);
  b = a;
  EXPECT_EQ(b.length, 8);
  EXPECT_EQ(std::string(b.data), "camera-1");  // zeroed before the copy
  // Assignment zeroes the target before it copies, so assigning a string to itself would wipe it
  // without a check for that case.
  b = b;
  EXPECT_EQ(b.length, 8);
}

TEST(ValueTypesTest, DirtyRegionAddRectDropsEmptyAndOverflow) {
  DirtyRegion r;
  // Left equals right, so the width is 0 and the rectangle is dropped.
  r.AddRect(DirtyRect{5, 5, 0, 10});
  EXPECT_TRUE(r.IsEmpty());
  r = RegionOf(30);
  EXPECT_EQ(r.count, 30);
  // A region holds 30 rectangles. The 31st is dropped and does not overwrite the last slot.
  r.AddRect(Rect(100));
  EXPECT_EQ(r.count, 30);
  EXPECT_EQ(r.rects[29], Rect(29));
}

TEST(ValueTypesTest, DirtyRegionAddRegionOnlyWhenBothFit) {
  struct Case {
    int have;
    int add;
    int expected;
  };
  // A region is added whole or not at all: 28 + 3 would be 31, so the count stays 28 and not even
  // two of them are taken, while 27 + 3 fills the 30 slots exactly.
  for (const Case& c : {Case{28, 3, 28}, Case{27, 3, 30}, Case{0, 30, 0}, Case{2, 2, 4}}) {
    DirtyRegion r = RegionOf(c.have);
    r.AddRegion(RegionOf(c.add));
    EXPECT_EQ(r.count, c.expected) << c.have << " + " << c.add;
  }
}

TEST(ValueTypesTest, DirtyRegionClearAndCopies) {
  DirtyRegion r = RegionOf(4);
  DirtyRegion copy(r);
  EXPECT_EQ(copy, r);
  r.clear();
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.IsEmpty());
  // clear resets the slots as well as the count.
  for (const DirtyRect& rect : r.rects) {
    EXPECT_EQ(rect, DirtyRect());
  }
  EXPECT_NE(copy, r);

  // Assignment copies the valid rectangles and leaves the rest alone.
  DirtyRegion target = RegionOf(6);
  target = RegionOf(2);
  EXPECT_EQ(target.count, 2);
  EXPECT_EQ(target.rects[5], Rect(5));
  // Slots 2 to 5 still hold old rectangles, so equality can look only at the first count entries.
  EXPECT_EQ(target, RegionOf(2));
}

TEST(ValueTypesTest, ScreenRectGeometry) {
  ScreenRect r{10, 30, 5, 25};
  EXPECT_EQ(r.Width(), 20);
  EXPECT_EQ(r.Height(), 20);
  EXPECT_FALSE(r.IsEmpty());
  EXPECT_TRUE((ScreenRect{10, 10, 0, 5}).IsEmpty());
  // Moves the right side and keeps the left: 10 + 4 = 14.
  r.SetWidth(4);
  EXPECT_EQ(r.right, 14);
  r.Clear();
  EXPECT_EQ(r, ScreenRect());
}

TEST(ValueTypesTest, CaptureFormatSetKeepsOrSetsHardware) {
  VideoCaptureFormat f(0, 0, 1, kVideoI420, true);
  // Without the last argument the hardware flag keeps its value; the call below passes it and so
  // changes it.
  f.Set(640, 480, 30, kVideoYUY2);
  EXPECT_TRUE(f.hardware);
  f.Set(1280, 720, 25, kVideoNV12, false);
  EXPECT_EQ(f.frameRate, 25);
  EXPECT_EQ(f.rawType, 11);
  EXPECT_FALSE(f.hardware);
}

TEST(ValueTypesTest, ScreenParamCopiesOnlyUsedHandles) {
  VideoScreenCaptureParam p;
  p.handles[0] = 7;
  p.handles[1] = 8;
  // Lies beyond the handleCount of 2, so the copy must not take it over and has 0 in this slot.
  p.handles[2] = 9;
  p.handleCount = 2;
  p.cursorFps = 15;
  p.coverImageFile.Set("/tmp/cover.jpg", 14);
  VideoScreenCaptureParam q(p);
  EXPECT_EQ(q.handles[1], 8u);
  EXPECT_EQ(q.handles[2], 0u);
  EXPECT_EQ(q.cursorFps, 15);
  EXPECT_EQ(q.coverImageFile.length, 14);

  p.handleCount = 1000;  // out of range: clamped for the copy, kept as given
  VideoScreenCaptureParam r;
  r = p;
  EXPECT_EQ(r.handles[2], 9u);
  EXPECT_EQ(r.handleCount, 1000);
}

TEST(ValueTypesTest, DescriptorFromPointersSetsOnlyValidStrings) {
  // The null name comes with a length of 10, which must not end up in the descriptor.
  VideoCameraDeviceDescriptor d("id-1", 4, nullptr, 10);
  EXPECT_EQ(d.deviceId.length, 4);
  EXPECT_EQ(d.deviceName.length, 0);
}

}  // namespace
}  // namespace zrtc::zxcapture
