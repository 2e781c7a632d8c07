#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtckit/api/scoped_refptr.h"
#include "rtckit/api/video/video_frame_buffer.h"

namespace webrtc {
class DesktopFrame;
}

namespace zrtc::zxcapture {

// One delivered picture, shared by a pool slot and every frame object (and
// clone) that shows it. Holds either an I420 buffer or a desktop frame; the
// buffer is released with the last holder.
struct FrameWrapper {
  std::atomic<uint32_t> inUse{0};  // 1 while handed out; a clone's Release sets 0
  rtc::scoped_refptr<webrtc::I420BufferInterface> i420;
  std::shared_ptr<webrtc::DesktopFrame> desktop;
};

// Bounds the frames sinks may keep (through Clone) to `capacity` per source
// and format. Used by one thread (the source thread).
class FramePool {
 public:
  static constexpr size_t kDefaultCapacity = 5;

  // 0 gives the default capacity.
  explicit FramePool(size_t capacity = kDefaultCapacity);

  // A record showing `buffer`, or null when every slot is still held by a sink
  // (the caller drops the frame).
  std::shared_ptr<FrameWrapper> Acquire(const rtc::scoped_refptr<webrtc::I420BufferInterface>& buffer);
  std::shared_ptr<FrameWrapper> Acquire(const std::shared_ptr<webrtc::DesktopFrame>& frame);

  size_t capacity() const { return slots_.size(); }

 private:
  template <typename Assign>
  std::shared_ptr<FrameWrapper> AcquireWith(Assign&& assign);

  std::vector<std::shared_ptr<FrameWrapper>> slots_;
};

}  // namespace zrtc::zxcapture
