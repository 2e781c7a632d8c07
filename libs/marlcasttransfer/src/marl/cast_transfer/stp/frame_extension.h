#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtp/rtp_packet.h"

namespace marl::cast_transfer::stp {

// RTP (RFC 3550) as the stream transport writes it, on rtp's header: the
// header extension (RFC 8285) always present.
//   PT 96: H.264 payload (RFC 6184, packetization-mode 1)
//   PT 97: any other encode type, the frame bytes cut into fragments
// The marker bit is set on the last packet of a frame; all packets of a
// frame share the RTP timestamp (90 kHz).
//
// Extension elements (one-byte form 0xBEDE when every element fits in 16
// bytes, else two-byte form 0x1000; both are read):
//   id 1, 8 bytes, every packet:  frame number u32 | packet index u16 | packet count u16
//   id 2, 10 bytes, packet 0:     width u16 | height u16 | video id i32 | encode type u8 | flags u8 (bit 0 key frame)
//   id 3, 1..255 bytes, packet 0: splice data (absent when empty)
// Multi-byte fields are big-endian. Unknown element ids are skipped.
inline constexpr uint8_t kPayloadTypeH264 = 96;
inline constexpr uint8_t kPayloadTypeGeneric = 97;

using rtp::kRtpHeaderSize;
using rtp::LooksLikeRtcp;
using rtp::RtpHeader;

struct FrameExtension {
  uint32_t frameNumber = 0;
  uint16_t packetIndex = 0;
  uint16_t packetCount = 0;
  bool hasInfo = false;  // id 2 present
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t vid = 0;
  uint8_t encodeType = 0;
  bool keyFrame = false;
  std::vector<uint8_t> spliceData;
};

// Size of the header with the extension for `ext`.
size_t RtpHeaderLength(const FrameExtension& ext);

// Appends header and extension to `out`.
void WriteRtpHeader(const RtpHeader& header, const FrameExtension& ext, std::vector<uint8_t>& out);

struct ParsedRtp {
  RtpHeader header;
  std::optional<FrameExtension> ext;  // empty when the packet has no frame element (id 1)
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

// Parses untrusted bytes; empty for anything that is not a well-formed RTP packet.
std::optional<ParsedRtp> ParseRtp(const uint8_t* data, size_t size);

}  // namespace marl::cast_transfer::stp
