#pragma once

#include <cstdint>

#include "rtckit/api/scoped_refptr.h"
#include "rtckit/rtc_base/ref_count.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

class I420BufferInterface;

// Pixels of one frame, shared by reference count.
class RTCKIT_EXPORT VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  enum class Type { kNative, kI420 };

  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;

  // The pixels as I420: this buffer itself for kI420, null for kinds that
  // cannot be converted here.
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;
  // The buffer as I420 without conversion; null unless type() is kI420.
  virtual const I420BufferInterface* GetI420() const { return nullptr; }

 protected:
  ~VideoFrameBuffer() override = default;
};

// Planar YUV 4:2:0: a full-size Y plane and U and V planes of
// ChromaWidth() x ChromaHeight(), i.e. (w + 1) / 2 x (h + 1) / 2.
class RTCKIT_EXPORT I420BufferInterface : public VideoFrameBuffer {
 public:
  Type type() const final { return Type::kI420; }

  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

  int ChromaWidth() const { return (width() + 1) / 2; }
  int ChromaHeight() const { return (height() + 1) / 2; }

  rtc::scoped_refptr<I420BufferInterface> ToI420() final { return this; }
  const I420BufferInterface* GetI420() const final { return this; }

 protected:
  ~I420BufferInterface() override = default;
};

}  // namespace webrtc
