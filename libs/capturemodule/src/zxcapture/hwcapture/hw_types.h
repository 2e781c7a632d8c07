#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "beamora/os/pixel_buffer.h"

namespace zrtc::zxcapture::hwcapture {

using beamora::os::MakeFourCC;

// Frame formats (first character in the most significant byte).
constexpr uint32_t kFormatAB24 = 0x41423234;
constexpr uint32_t kFormatAR24 = 0x41523234;
constexpr uint32_t kFormatAYUV = 0x41595556;
constexpr uint32_t kFormatBA24 = 0x42413234;
constexpr uint32_t kFormatNV12 = 0x4e563132;
constexpr uint32_t kFormatNV21 = 0x4e563231;
constexpr uint32_t kFormatNV24 = 0x4e563234;
constexpr uint32_t kFormatRA24 = 0x52413234;
constexpr uint32_t kFormatYU12 = 0x59553132;
constexpr uint32_t kFormatYV12 = 0x59563132;
constexpr uint32_t kFormatYU24 = 0x59553234;
constexpr uint32_t kFormatUNKN = 0x554e4b4e;

// Colour description: standard in bits 16-23, range in bits 27-28.
using DataSpace = uint32_t;
constexpr DataSpace kStandardBT709 = 0x10000;
constexpr DataSpace kStandardBT601 = 0x20000;
constexpr DataSpace kStandardBT2020 = 0x60000;
constexpr DataSpace kRangeFull = 0x8000000;
constexpr DataSpace kRangeLimited = 0x10000000;
constexpr DataSpace kRangeExtended = 0x18000000;

// The four bytes of a code in memory order ("42AB" for BA24).
std::string FormatBytes(uint32_t code);

// Header of every frame descriptor.
struct GraphicBuffer {
  uint32_t size = 0;  // 32 pixel-buffer descriptor, 152 memory buffer
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;
  DataSpace dataSpace = 0;
  uint32_t type = 0;  // 1 memory buffer, 3 pixel buffer
};

// Type 3: the pixels live in a pixel buffer (the descriptor does not own a
// reference; the shared pointer carrying it does).
struct AppleHardwareBuffer : GraphicBuffer {
  beamora::os::PixelBuffer* pixelBuffer = nullptr;
};

struct MemoryPlane {
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t stride = 0;
  uint32_t reserved = 0;
};

// Type 1: up to five planes of memory kept alive by the carrying pointer.
struct MemoryBuffer : GraphicBuffer {
  int32_t planeCount = 0;
  MemoryPlane planes[5];
};

using Frame = std::shared_ptr<GraphicBuffer>;

// The pixel buffer of a type-3 frame, or null.
beamora::os::PixelBuffer* PixelBufferOf(const GraphicBuffer* frame);

struct CaptureConfig {
  uint32_t type = 0;
  uint32_t format = kFormatBA24;
  std::string name;
  int64_t handle = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 30;
  int32_t poolSize = 5;
  int32_t repeatIntervalMs = 0;
  DataSpace dataSpace = 0;
  bool showsCursor = false;
  bool secondFlag = false;
};

// Nine 32-bit fields; equal when all 36 bytes are.
struct CursorInfo {
  int32_t valid = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotX = 0;
  int32_t hotY = 0;
  int32_t areaWidth = 0;
  int32_t areaHeight = 0;
  bool operator==(const CursorInfo& o) const;
  bool operator!=(const CursorInfo& o) const { return !(*this == o); }
};

// -2 reinitialise; 1 and -1 capture failed.
using CaptureStatus = int;

class CaptureSession;

class CaptureCallback {
 public:
  virtual ~CaptureCallback() = default;
  virtual void OnFrameAvailable(CaptureSession* session) = 0;
  virtual void OnCursorChanged(CaptureSession* session, bool positionChanged, bool imageChanged) = 0;
  virtual void OnCaptureStatusChanged(CaptureSession* session, CaptureStatus status) = 0;
  virtual void OnCaptureAreaChanged(CaptureSession* session, int32_t x, int32_t y, uint32_t width,
                                    uint32_t height) = 0;
};

// Wraps a pixel buffer as a type-3 frame holding a reference to it.
Frame WrapPixelbuffer(std::shared_ptr<beamora::os::PixelBuffer> buffer, DataSpace dataSpace, uint32_t formatHint);
// Pixel-buffer type for a frame format and data space; 0 when none.
uint32_t PixelTypeForFormat(uint32_t format, DataSpace dataSpace);

// Bounded pool of shared objects; an object is reused once only the pool
// holds it. Safe from any thread; the creator runs under the pool's mutex.
template <typename T>
class AutoObjectPool {
 public:
  AutoObjectPool(std::function<std::shared_ptr<T>()> creator, int maxSize)
      : creator_(std::move(creator)), maxSize_(maxSize) {}

  std::shared_ptr<T> Acquire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i] && objects_[i].use_count() == 1) {
          std::swap(objects_[i], objects_.back());
          return objects_.back();
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(objects_.size()) >= maxSize_ || !creator_) return nullptr;
    std::shared_ptr<T> created = creator_();
    if (created) objects_.push_back(created);
    return created;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.clear();
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.size();
  }

 private:
  std::mutex mutex_;
  std::function<std::shared_ptr<T>()> creator_;
  int maxSize_;
  std::vector<std::shared_ptr<T>> objects_;
};

// Plane layout of a frame format.
struct PlaneLayout {
  uint32_t planeFormat;
  uint32_t bytesPerPixel;
  uint32_t horizontalSubsampling;
  uint32_t verticalSubsampling;
};

// Nothing for a format without an entry.
const std::vector<PlaneLayout>* FindPlaneLayout(uint32_t format);
// Registers the three-plane 4:4:4 'YU24' pixel type (once per process).
void RegisterYuv444Planar();
bool Yuv444PlanarRegistered();

}  // namespace zrtc::zxcapture::hwcapture
