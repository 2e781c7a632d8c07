#pragma once

#include <cstdint>

#include "zrtc/video_engine.h"

namespace zrtc {

enum class KeyVerdict { kProtected, kClear, kRejected };

// One direction's keys: both halves protected with exactly their suite's key
// and salt (30 bytes for suites 3 and 4, 46 for 5 and 6), both clear (suite
// 0, no bytes), or rejected (unknown suite, wrong length, bytes with suite 0,
// one half clear and the other protected).
KeyVerdict CheckChannelKeys(const ChannelKeys& keys);

// The key rule of one engine: a stream description is accepted (0) when
// neither direction is rejected; each clear direction is warned about once
// per engine, never with key bytes.
class StreamKeyCheck {
 public:
  int32_t Accept(const StreamDesc& desc);

 private:
  bool m_warnedSend = false;
  bool m_warnedRecv = false;
};

}  // namespace zrtc
