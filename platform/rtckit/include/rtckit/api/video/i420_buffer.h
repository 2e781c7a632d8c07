#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/api/scoped_refptr.h"
#include "rtckit/api/video/video_frame_buffer.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// An I420 buffer that owns its planes (one 64-byte aligned allocation,
// contents unspecified until written or InitializeData is called).
class RTCKIT_EXPORT I420Buffer : public I420BufferInterface {
 public:
  // Strides width, (width + 1) / 2, (width + 1) / 2. Null when a size is not
  // positive or the planes would not fit in memory.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  // Explicit strides; null when a stride is below its plane's width.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u,
                                               int stride_v);
  // A new buffer with the same size and pixels as `source` (tight strides).
  static rtc::scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override;
  const uint8_t* DataV() const override;
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }

  uint8_t* MutableDataY() { return const_cast<uint8_t*>(DataY()); }
  uint8_t* MutableDataU() { return const_cast<uint8_t*>(DataU()); }
  uint8_t* MutableDataV() { return const_cast<uint8_t*>(DataV()); }

  // Zero-fills all three planes including stride padding.
  void InitializeData();
  // Sets the picture to black (Y 0, U and V 128).
  void SetBlack();

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
  ~I420Buffer() override;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  size_t AllocationSize() const;

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  std::unique_ptr<uint8_t, FreeDeleter> data_;
};

}  // namespace webrtc
