#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::business::talk::media::video {

// The gray masks DecodePipMaskInfo hands out: each answer is a fresh buffer
// the caller owns until it gives the address back. Only addresses handed out
// here are freed; any other is refused. Thread-safe.
class PipMaskBuffers {
 public:
  // The largest mask side accepted.
  static constexpr int kMaxSide = 8192;

  // An all-zero, invalid record for a non-positive or oversized size;
  // otherwise a zeroed width × height buffer, valid.
  marl::video::MaskInfo Decode(const marl::video::MaskInfo& mask, int width, int height);
  // False (and nothing freed) for an address not handed out here; 0 is
  // ignored and answers true.
  bool Destroy(long long address);
  std::size_t Outstanding() const;

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<long long, std::unique_ptr<std::vector<uint8_t>>> m_buffers;
};

}  // namespace marl::business::talk::media::video
