#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtp/rtp_packet.h"

namespace rtp {

// The frame-marking header extension element (draft-ietf-avtext-framemarking),
// carried as RFC 8285 one-byte element id 4. Written in the 3-byte long form
// of scalable streams:
//   byte 0: S E I D B TID(3)   start, end, independent (IDR), discardable
//                              (top temporal layer), base-layer sync, temporal id
//   byte 1: LID                spatial layer id
//   byte 2: TL0PICIDX          running index of temporal base pictures
// The 1-byte short form (S E I D 0000) of non-scalable streams is read as
// layer 0 of temporal layer 0.
inline constexpr uint8_t kFrameMarkingExtensionId = 4;
inline constexpr const char* kFrameMarkingUri = "urn:ietf:params:rtp-hdrext:framemarking";
inline constexpr size_t kFrameMarkingSize = 3;

struct FrameMarking {
  bool start = false;
  bool end = false;
  bool independent = false;
  bool discardable = false;
  bool baseSync = false;
  uint8_t temporalId = 0;  // 0..7
  uint8_t layerId = 0;
  uint8_t tl0PicIdx = 0;

  bool operator==(const FrameMarking&) const = default;
};

// Writes the long form into `out` (kFrameMarkingSize bytes); the temporal
// id is cut to its 3 bits.
void WriteFrameMarking(const FrameMarking& marking, uint8_t* out);

// Reads an element's bytes: the 1-byte short or 3-byte long form; empty for
// any other size or a short form with its reserved bits set.
std::optional<FrameMarking> ParseFrameMarking(const uint8_t* data, size_t size);

// The element of id kFrameMarkingExtensionId in a parsed packet, if any and
// well-formed.
std::optional<FrameMarking> FindFrameMarking(const ParsedRtp& packet);

}  // namespace rtp
