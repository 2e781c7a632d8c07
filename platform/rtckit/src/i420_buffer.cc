/*
 * Stores a reference-counted I420 picture in one aligned block holding the Y, U and V planes one
 * after another. Create validates the geometry and is the path by which Copy obtains its buffer
 * too. Plane addresses are derived from strides and height, so they must agree with
 * AllocationSize.
 */
#include "rtckit/api/video/i420_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "libyuv/planar_functions.h"
#include "rtckit/rtc_base/ref_counted_object.h"

namespace webrtc {
namespace {
constexpr size_t kBufferAlignment = 64;
}  // namespace

// Memory from aligned_alloc has to go back through free, not delete.
void I420Buffer::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width), height_(height), stride_y_(stride_y), stride_u_(stride_u), stride_v_(stride_v) {
  const size_t size = AllocationSize();
  // aligned_alloc wants a size that is a multiple of the alignment. A 5x3 picture with strides 5,
  // 3 and 3 needs 15 + 6 + 6 = 27 bytes and gets 64.
  const size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
}

I420Buffer::~I420Buffer() = default;

size_t I420Buffer::AllocationSize() const {
  // Odd heights round up, so the last luma row still has a chroma row.
  const size_t chroma_height = static_cast<size_t>((height_ + 1) / 2);
  return static_cast<size_t>(stride_y_) * height_ + static_cast<size_t>(stride_u_) * chroma_height +
         static_cast<size_t>(stride_v_) * chroma_height;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u,
                                                  int stride_v) {
  if (width <= 0 || height <= 0) return nullptr;
  const int chroma_width = (width + 1) / 2;
  if (stride_y < width || stride_u < chroma_width || stride_v < chroma_width) return nullptr;
  // Keep the whole allocation addressable with int strides and offsets.
  const uint64_t chroma_height = static_cast<uint64_t>((height + 1) / 2);
  // The sum is done in 64 bits so that it cannot wrap before the limit check.
  const uint64_t total = static_cast<uint64_t>(stride_y) * height +
                         (static_cast<uint64_t>(stride_u) + stride_v) * chroma_height;
  if (total > static_cast<uint64_t>(std::numeric_limits<int>::max())) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer(
      new rtc::RefCountedObject<I420Buffer>(width, height, stride_y, stride_u, stride_v));
  // The constructor cannot report a failed allocation, so it is detected here.
  if (!buffer->data_) return nullptr;
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& source) {
  rtc::scoped_refptr<I420Buffer> buffer = Create(source.width(), source.height());
  if (!buffer) return nullptr;
  // The planes are copied with both sets of strides, so a padded source ends up tightly packed.
  libyuv::I420Copy(source.DataY(), source.StrideY(), source.DataU(), source.StrideU(), source.DataV(),
                   source.StrideV(), buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                   buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), source.width(),
                   source.height());
  return buffer;
}

const uint8_t* I420Buffer::DataU() const {
  return data_.get() + static_cast<size_t>(stride_y_) * height_;
}

const uint8_t* I420Buffer::DataV() const {
  // For the 5x3 example U starts at byte 15 and V at 21; only the start of the block is sure to be
  // aligned.
  return DataU() + static_cast<size_t>(stride_u_) * ((height_ + 1) / 2);
}

// Clears row padding as well. Zero chroma is not neutral, so this does not give a black picture.
void I420Buffer::InitializeData() { std::memset(data_.get(), 0, AllocationSize()); }

void I420Buffer::SetBlack() {
  // Black is luma 0 with both chroma planes at their neutral middle value, 128.
  libyuv::I420Rect(MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(), StrideV(), 0,
                   0, width(), height(), 0, 128, 128);
}

}  // namespace webrtc
