#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine_frame.h"

namespace zrtc {

// A few engine-owned I420 buffers reused by the frame input: a buffer is free
// again once only the pool holds it.
class FramePool {
 public:
  static constexpr size_t kBuffers = 4;
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A free buffer of the size (or a new one beyond the pool's count); null
  // for an impossible size.
  FrameRef Acquire(int32_t width, int32_t height);

 private:
  std::mutex m_mutex;
  std::vector<EngineFrame*> m_frames;
};

// The largest picture of `width` × `height` (aspect kept, even) within
// `maxWidth` × `maxHeight` (0: no limit).
void FitWithin(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& outWidth,
               int32_t& outHeight);

// An encodable I420 picture of `frame`: the frame itself by reference when it
// is an I420 memory frame of even size, within the limit, whose Clone
// succeeds; otherwise a converted (libyuv) and, above the limit, scaled copy
// in a pool buffer. Empty for formats and plane layouts it cannot read.
FrameRef ToEncodable(IVideoFrame* frame, int32_t maxWidth, int32_t maxHeight, FramePool& pool);

}  // namespace zrtc
