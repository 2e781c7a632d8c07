#pragma once

// The face effects objects a camera's face-detect node drives: the detector
// fills a frame's face regions, the plate cutter cuts faces out as small
// encoded images. Each is released, then destroyed, by its owner.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "marl/video/frame/frame_block.h"

namespace videoefx {
class IVideoFrameBase;
}

namespace marl::business::talk::media::video {

// A face cut out for the face search: the plate cutter writes the encoded
// picture into `Data()` (at most `BufferSize()` bytes) and sets its length.
// Not `Image`: the effects adapters have their own class of that name in this
// namespace, and two polymorphic classes of one name share one vtable symbol.
class CutoutImage {
 public:
  static constexpr int kSide = 112;
  static constexpr int kBufferSize = 44652;
  static constexpr int kCapacity = kSide * kSide * 3;

  CutoutImage() : m_buffer(kBufferSize, 0) {}
  virtual ~CutoutImage() = default;
  CutoutImage(const CutoutImage&) = delete;
  CutoutImage& operator=(const CutoutImage&) = delete;

  // Clamped to the buffer.
  virtual void SetDataLen(int length) { m_dataLen = length < 0 ? 0 : (length > kBufferSize ? kBufferSize : length); }
  virtual int GetWidth() const { return m_width; }
  virtual int GetHeight() const { return m_height; }
  virtual int GetDepth() const { return m_depth; }
  virtual uint8_t* GetData() { return m_buffer.data(); }
  virtual int GetCapacity() const { return m_capacity; }
  virtual int GetDataLen() const { return m_dataLen; }
  virtual int GetLast() const { return m_last; }
  static constexpr int BufferSize() { return kBufferSize; }

 private:
  int m_width = kSide;
  int m_height = kSide;
  int m_depth = kSide;
  std::vector<uint8_t> m_buffer;
  int m_dataLen = 0;
  int m_capacity = kCapacity;
  int m_last = 0;
};

inline constexpr int kCutoutSlots = 10;
using CutoutImages = std::array<std::unique_ptr<CutoutImage>, kCutoutSlots>;

class IFaceDetect {
 public:
  virtual ~IFaceDetect() = default;
  // Operation 0: the faces of `frame` into `result`, at most its capacity;
  // 0 on success.
  virtual int Process(const videoefx::IVideoFrameBase& frame, RoiResult& result) = 0;
  // Operation 1.
  virtual void Release() = 0;
  // Operation 3.
  virtual void Destroy() = 0;
};

class IEPlateCutter {
 public:
  virtual ~IEPlateCutter() = default;
  // Operation 0: the faces of `result` cut out of `frame` into the slots.
  virtual int Process(const videoefx::IVideoFrameBase& frame, const RoiResult& result, CutoutImages& slots) = 0;
  virtual void Release() = 0;
  virtual void Destroy() = 0;
};

// The face detector of the effect plug-ins, else the built-in one over the
// cascade named by the profile's "video.face_detect.cascade". Null, after one
// warning "face detector not available: {}" per process, when neither can be
// had.
std::shared_ptr<IFaceDetect> CreateFaceDetect();
// Null: no plate cutter is built in, and none of the plug-ins is adapted.
std::shared_ptr<IEPlateCutter> CreateEPlateCutter();

}  // namespace marl::business::talk::media::video
