/*
 * Checks desktop frames, rectangles, regions and cursor images against small cases worked out by
 * hand. Frames store four bytes per pixel in rows, and the copy test fills them with byte indexes,
 * so a value found in a target tells which source pixel it came from. Every test builds its own
 * objects and shares no state with the others.
 */
#include "rtckit/modules/desktop_capture/desktop_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtckit/modules/desktop_capture/desktop_region.h"
#include "rtckit/modules/desktop_capture/mouse_cursor.h"

namespace {

using webrtc::BasicDesktopFrame;
using webrtc::DesktopRect;
using webrtc::DesktopSize;
using webrtc::DesktopVector;

TEST(DesktopFrameTest, BasicFrameIsZeroFilledWithTightStride) {
  BasicDesktopFrame frame(DesktopSize(7, 3));
  // 7 pixels * 4 bytes = 28 with no padding, so the loop below covers the whole 84-byte buffer.
  EXPECT_EQ(frame.stride(), 28);
  for (int i = 0; i < 7 * 3 * 4; ++i) ASSERT_EQ(frame.data()[i], 0) << i;
  EXPECT_TRUE(frame.updated_region().is_empty());
  EXPECT_TRUE(frame.dpi().is_zero());
}

TEST(DesktopFrameTest, CopyPixelsAndFrameInfo) {
  BasicDesktopFrame src(DesktopSize(4, 4));
  // Indexes 0 to 63 fit in a byte, so each value is unique; pixel (x, y) starts at y * 16 + x * 4.
  for (int i = 0; i < 4 * 4 * 4; ++i) src.data()[i] = static_cast<uint8_t>(i);
  src.set_dpi(DesktopVector(144, 144));
  src.set_top_left(DesktopVector(46, 56));
  src.set_may_contain_cursor(true);
  src.mutable_updated_region()->AddRect(DesktopRect::MakeXYWH(1, 1, 2, 2));

  BasicDesktopFrame dst(DesktopSize(4, 4));
  dst.CopyPixelsFrom(src, DesktopVector(2, 1), DesktopRect::MakeXYWH(0, 0, 2, 2));
  // Source pixel (2, 1) starts with byte 24 and (3, 2) with byte 44. Target pixel (2, 0) lies just
  // right of the 2x2 area and must stay zero.
  EXPECT_EQ(*dst.GetFrameDataAtPos(DesktopVector(0, 0)), *src.GetFrameDataAtPos(DesktopVector(2, 1)));
  EXPECT_EQ(*dst.GetFrameDataAtPos(DesktopVector(1, 1)), *src.GetFrameDataAtPos(DesktopVector(3, 2)));
  EXPECT_EQ(*dst.GetFrameDataAtPos(DesktopVector(2, 0)), 0);
  // A source area outside the source frame copies nothing.
  dst.CopyPixelsFrom(src, DesktopVector(3, 3), DesktopRect::MakeXYWH(0, 0, 2, 2));
  // The copy is refused as a whole, not clipped: clipping would have put byte 60 of source pixel
  // (3, 3) here instead of 24.
  EXPECT_EQ(*dst.GetFrameDataAtPos(DesktopVector(0, 0)), *src.GetFrameDataAtPos(DesktopVector(2, 1)));

  dst.CopyFrameInfoFrom(src);
  EXPECT_TRUE(dst.dpi().equals(DesktopVector(144, 144)));
  EXPECT_TRUE(dst.top_left().equals(DesktopVector(46, 56)));
  EXPECT_TRUE(dst.may_contain_cursor());
  EXPECT_EQ(dst.updated_region().rect_count(), 1u);

  auto copy = BasicDesktopFrame::CopyOf(src);
  EXPECT_EQ(copy->data()[63], 63);
  EXPECT_TRUE(copy->top_left().equals(src.top_left()));
  EXPECT_TRUE(copy->rect().equals(DesktopRect::MakeXYWH(46, 56, 4, 4)));
}

TEST(DesktopGeometryTest, RectIntersectionAndUnion) {
  struct Case {
    DesktopRect a, b, intersection;
  } cases[] = {
      {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(5, 5, 20, 20), DesktopRect::MakeLTRB(5, 5, 10, 10)},
      {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(10, 0, 20, 10), DesktopRect()},
      {DesktopRect::MakeXYWH(-5, -5, 10, 10), DesktopRect::MakeWH(100, 100), DesktopRect::MakeLTRB(0, 0, 5, 5)},
  };
  // Right and bottom edges are exclusive, so the second pair, which only touches at x = 10, must
  // equal a default rect.
  for (const Case& c : cases) {
    DesktopRect r = c.a;
    r.IntersectWith(c.b);
    EXPECT_TRUE(r.equals(c.intersection)) << r.left() << "," << r.top() << "," << r.right() << "," << r.bottom();
  }
  DesktopRect u = DesktopRect::MakeLTRB(0, 0, 1, 1);
  u.UnionWith(DesktopRect());
  // The union is a bounding box, so it also takes in the gap between the two rects.
  u.UnionWith(DesktopRect::MakeLTRB(5, 5, 6, 7));
  EXPECT_TRUE(u.equals(DesktopRect::MakeLTRB(0, 0, 6, 7)));
  EXPECT_TRUE(DesktopRect::MakeWH(3, 3).Contains(DesktopVector(2, 2)));
  EXPECT_FALSE(DesktopRect::MakeWH(3, 3).Contains(DesktopVector(3, 0)));
}

TEST(DesktopRegionTest, KeepsNonEmptyRectsInOrder) {
  webrtc::DesktopRegion region;
  region.AddRect(DesktopRect::MakeXYWH(5, 5, 1, 1));
  region.AddRect(DesktopRect::MakeXYWH(0, 0, 0, 4));  // empty: ignored
  region.AddRect(DesktopRect::MakeXYWH(0, 0, 2, 2));
  std::vector<int> lefts;
  for (webrtc::DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) lefts.push_back(it.rect().left());
  // 5 before 0 shows insertion order, not sorting by position.
  EXPECT_EQ(lefts, (std::vector<int>{5, 0}));
  // The rect at (5, 5) falls outside the 3x3 area and is dropped; the 2x2 one stays.
  region.IntersectWith(DesktopRect::MakeWH(3, 3));
  EXPECT_EQ(region.rect_count(), 1u);
  region.Clear();
  EXPECT_TRUE(region.is_empty());
}

TEST(MouseCursorTest, CopyOfOwnsItsOwnImage) {
  // The cursor takes over this raw pointer, so the test must not delete it.
  auto* image = new BasicDesktopFrame(DesktopSize(2, 2));
  image->data()[0] = 200;
  webrtc::MouseCursor cursor(image, DesktopVector(1, 1));
  std::unique_ptr<webrtc::MouseCursor> copy(webrtc::MouseCursor::CopyOf(cursor));
  ASSERT_TRUE(copy->image());
  EXPECT_NE(copy->image(), cursor.image());
  EXPECT_EQ(copy->image()->data()[0], 200);
  EXPECT_TRUE(copy->hotspot().equals(DesktopVector(1, 1)));
}

}  // namespace
