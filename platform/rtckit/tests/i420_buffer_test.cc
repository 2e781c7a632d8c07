/*
 * Pins down the memory layout, size checks and shared lifetime of I420 buffers. A parameterized
 * test compares strides, plane offsets and chroma sizes with expected numbers, and single tests
 * cover refused sizes, copying and reference counts. Offsets are computed from strides rather than
 * widths, because rows may carry padding.
 */
#include "rtckit/api/video/i420_buffer.h"

#include <gtest/gtest.h>

#include "rtckit/api/video/video_frame.h"
#include "rtckit/rtc_base/ref_counted_object.h"

namespace {

struct StrideCase {
  int width, height;
  int stride_y, stride_u, stride_v;  // 0: use Create(w, h)
  int expect_y, expect_u, expect_v;
  int chroma_width, chroma_height;
};

class I420BufferStrideTest : public testing::TestWithParam<StrideCase> {};

TEST_P(I420BufferStrideTest, StridesPlanesAndChromaSize) {
  const StrideCase& c = GetParam();
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      c.stride_y ? webrtc::I420Buffer::Create(c.width, c.height, c.stride_y, c.stride_u, c.stride_v)
                 : webrtc::I420Buffer::Create(c.width, c.height);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->type(), webrtc::VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(buffer->StrideY(), c.expect_y);
  EXPECT_EQ(buffer->StrideU(), c.expect_u);
  EXPECT_EQ(buffer->StrideV(), c.expect_v);
  EXPECT_EQ(buffer->ChromaWidth(), c.chroma_width);
  EXPECT_EQ(buffer->ChromaHeight(), c.chroma_height);
  // Planes follow each other; the whole area is writable.
  EXPECT_EQ(buffer->DataU(), buffer->DataY() + c.expect_y * c.height);
  // Strides set the offsets: at 1280x720 with strides 1344 and 704, U starts 1344 * 720 = 967680
  // bytes after Y, and V 704 * 360 = 253440 bytes after U.
  EXPECT_EQ(buffer->DataV(), buffer->DataU() + c.expect_u * c.chroma_height);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->DataY()) % 64, 0u);
  buffer->InitializeData();
  // Touches the last byte of the last plane, padding included, so an allocation sized from widths
  // would be too short here.
  buffer->MutableDataV()[c.expect_v * c.chroma_height - 1] = 9;
  EXPECT_EQ(buffer->DataV()[c.expect_v * c.chroma_height - 1], 9);
}

// Odd sizes round chroma up: 5x3 gives 3x2 and 7x9 gives 4x5, so the last column and row still
// have chroma.
INSTANTIATE_TEST_SUITE_P(Sizes, I420BufferStrideTest,
                         testing::Values(StrideCase{640, 480, 0, 0, 0, 640, 320, 320, 320, 240},
                                         StrideCase{5, 3, 0, 0, 0, 5, 3, 3, 3, 2},
                                         StrideCase{1, 1, 0, 0, 0, 1, 1, 1, 1, 1},
                                         StrideCase{1280, 720, 1344, 704, 672, 1344, 704, 672, 640, 360},
                                         StrideCase{7, 9, 8, 4, 4, 8, 4, 4, 4, 5}));

TEST(I420BufferTest, RefusesBadSizesAndStrides) {
  EXPECT_FALSE(webrtc::I420Buffer::Create(0, 10));
  EXPECT_FALSE(webrtc::I420Buffer::Create(10, -1));
  EXPECT_FALSE(webrtc::I420Buffer::Create(10, 10, 9, 5, 5));
  // Width 11 needs 6 chroma bytes per row, so a U stride of 5 is too small even though Y and V
  // fit.
  EXPECT_FALSE(webrtc::I420Buffer::Create(11, 10, 11, 5, 6));
  // 10^10 luma bytes do not fit in a 32-bit int, so the size has to be rejected before allocation.
  EXPECT_FALSE(webrtc::I420Buffer::Create(100000, 100000));
}

TEST(I420BufferTest, CopyHasTightStridesAndSamePixels) {
  auto src = webrtc::I420Buffer::Create(6, 4, 16, 8, 8);
  ASSERT_TRUE(src);
  src->InitializeData();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) src->MutableDataY()[y * 16 + x] = static_cast<uint8_t>(y * 10 + x);
  // Row 1, column 2 of U: offset 8 + 2 with the padded stride, 3 + 2 in the tight copy.
  src->MutableDataU()[8 + 2] = 77;
  src->MutableDataV()[1] = 88;
  auto copy = webrtc::I420Buffer::Copy(*src);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->StrideY(), 6);
  EXPECT_EQ(copy->StrideU(), 3);
  EXPECT_EQ(copy->DataY()[3 * 6 + 5], 35);
  EXPECT_EQ(copy->DataU()[3 + 2], 77);
  EXPECT_EQ(copy->DataV()[1], 88);
}

TEST(I420BufferTest, ReferenceCountingSharesAndFrees) {
  rtc::scoped_refptr<webrtc::I420Buffer> a = webrtc::I420Buffer::Create(4, 4);
  // A plain pointer adds no reference, so it can watch the count without changing it. The cast
  // relies on Create() building a RefCountedObject.
  auto* counted = static_cast<rtc::RefCountedObject<webrtc::I420Buffer>*>(a.get());
  EXPECT_TRUE(counted->HasOneRef());
  {
    webrtc::VideoFrame frame(a, webrtc::kVideoRotation_90, 1234567);
    EXPECT_FALSE(counted->HasOneRef());
    EXPECT_EQ(frame.width(), 4);
    EXPECT_EQ(frame.rotation(), webrtc::kVideoRotation_90);
    EXPECT_EQ(frame.timestamp_us(), 1234567);
    // Microseconds are cut, not rounded: 1234567 gives 1234.
    EXPECT_EQ(frame.render_time_ms(), 1234);
    ASSERT_TRUE(frame.video_frame_buffer()->GetI420());
    EXPECT_EQ(frame.video_frame_buffer()->ToI420()->DataY(), a->DataY());
  }
  EXPECT_TRUE(counted->HasOneRef());
  // Moving into the base type hands over the single reference; counted stays valid because base
  // now holds the object.
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> base = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(counted->HasOneRef());
}

}  // namespace
