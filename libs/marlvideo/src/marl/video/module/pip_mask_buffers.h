#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::business::talk::media::video {

// The gray mask DecodePipMaskInfo answers: one buffer the module owns and
// reuses for every call, grown when a call needs more. Thread-safe.
class PipMaskBuffers {
 public:
  // The largest mask side accepted.
  static constexpr int kMaxSide = 8192;

  // An all-zero, invalid record for a non-positive or oversized size;
  // otherwise the module's buffer as a width × height record, cleared, given
  // to `fill` under the lock and then answered valid.
  marl::video::MaskInfo Decode(int width, int height, const std::function<void(marl::video::MaskInfo&)>& fill);
  // Frees the module's buffer when `address` is its address (the next Decode
  // makes a new one); 0 is ignored and answers true; any other address
  // answers false and nothing is freed.
  bool Destroy(long long address);

 private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_buffer;
  marl::video::MaskInfo m_gray;
};

}  // namespace marl::business::talk::media::video
