/*
 * Lends picture records from a fixed number of slots; a slot becomes free again when the last
 * outside holder drops its pointer, with no return call.
 */
#include "zxcapture/video/frame_pool.h"

namespace zrtc::zxcapture {

FramePool::FramePool(size_t capacity) : slots_(capacity == 0 ? kDefaultCapacity : capacity) {}

template <typename Assign>
std::shared_ptr<FrameWrapper> FramePool::AcquireWith(Assign&& assign) {
  for (std::shared_ptr<FrameWrapper>& slot : slots_) {
    if (!slot) {
      slot = std::make_shared<FrameWrapper>();
      assign(*slot);
      slot->inUse.store(1);
      return slot;
    }
    // A count of 1 means that only the slot itself holds the record.
    if (slot.use_count() == 1) {
      assign(*slot);
      slot->inUse.exchange(1);
      return slot;
    }
  }
  return nullptr;
}

std::shared_ptr<FrameWrapper> FramePool::Acquire(const rtc::scoped_refptr<webrtc::I420BufferInterface>& buffer) {
  return AcquireWith([&](FrameWrapper& w) {
    w.i420 = buffer;
    // A reused record may still carry the other kind of picture, so it is cleared.
    w.desktop.reset();
  });
}

std::shared_ptr<FrameWrapper> FramePool::Acquire(const std::shared_ptr<webrtc::DesktopFrame>& frame) {
  return AcquireWith([&](FrameWrapper& w) {
    w.desktop = frame;
    w.i420 = nullptr;
  });
}

}  // namespace zrtc::zxcapture
