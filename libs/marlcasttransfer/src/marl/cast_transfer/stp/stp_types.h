#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_event_types.h"

namespace marl::cast_transfer::stp {

// Encode types of the stream transport; a received frame is reported to the
// module with codec = encode type + 1.
enum class EncodeType : uint8_t { kH264 = 0, kH265 = 1, kMjpeg = 2, kYuv = 3, kOther = 4 };

// What the sender knows about a frame; carried to the receiver in the RTP
// header extension of the frame's first packet.
struct FrameInfo {
  int32_t width = 0;   // 0..65535
  int32_t height = 0;  // 0..65535
  int32_t vid = 0;
  uint8_t encodeType = 0;  // EncodeType value (any 0..255 is carried)
  bool keyFrame = false;   // H.264 frames are also detected by their IDR NAL units
  std::vector<uint8_t> spliceData;  // at most kMaxSpliceData bytes
  // RTP timestamp (90 kHz); taken from a monotonic clock when absent.
  std::optional<uint32_t> rtpTimestamp;
};

inline constexpr size_t kMaxSpliceData = 255;
inline constexpr size_t kMaxFrameSize = 32u << 20;

// One frame the receiver assembled. H.264 frames come out in Annex B form
// with four-byte start codes; other encode types byte for byte as sent.
struct ReceivedFrame {
  std::vector<uint8_t> data;
  int32_t width = 0;
  int32_t height = 0;
  int32_t vid = 0;
  int64_t count = 0;       // the sender's frame number
  uint8_t encodeType = 0;
  bool keyFrame = false;
  std::vector<uint8_t> spliceData;
  uint32_t timestamp = 0;  // RTP timestamp of the frame
};

struct StpConfig {
  // The room's key line ("[tag] <suite> inline:<base64>[|params]"); empty
  // means no SRTP, accepted only with allowUnprotected.
  std::string key;
  bool allowUnprotected = false;
  uint32_t mtu = 1200;              // largest datagram
  int32_t startBps = 0;             // first bandwidth estimate; 0: 2 Mbit/s
  int32_t maxBps = 0;               // ceiling of the estimate; 0: 200 Mbit/s
  size_t maxQueuedFrames = 64;      // frames waiting to be sent before overflow
  size_t maxQueuedBytes = 64u << 20;
  uint32_t reportIntervalMs = 500;  // receiver reports
  uint32_t frameTimeoutMs = 300;    // how long a frame may take from its first packet to whole
  uint32_t retransmitCachePackets = 8192;  // packets kept by the sender for NACKs
  // Threads that may feed received datagrams at once (1..8); SRTP checks are
  // spread over as many independent stripes.
  uint32_t parallelInputs = 2;
  // No worker thread: the owner drives sending and timers by calling
  // StpSession::Poll, from the thread that calls Input.
  bool manualPoll = false;
};

struct StpCallbacks {
  // Sends one datagram to the peer. Called from the session's worker thread
  // and from the thread that calls Input (retransmissions), possibly at the
  // same time; must be thread-safe.
  std::function<void(const uint8_t* data, size_t size)> output;
  // A complete frame, in frame order; on the thread that calls Input or on
  // the worker thread, never two at once.
  std::function<void(ReceivedFrame&& frame)> onFrame;
  // Events of the sending side (StpEventInfo {0, 0} except for
  // STP_EVNT_UPDATE_BPS); same threads as onFrame, never two at once.
  std::function<void(StpEvent event, const StpEventInfo& info)> onEvent;
};

}  // namespace marl::cast_transfer::stp
