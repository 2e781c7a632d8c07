#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marl::cast_transfer::stp {

// NAL units of an Annex B buffer (3- or 4-byte start codes); a buffer
// without start code is one NAL unit. Empty units are skipped.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> frame);

bool ContainsIdr(std::span<const uint8_t> frame);

// Whether a frame of the encode type decodes on its own: H.264 with an IDR
// unit, H.265 with an IRAP unit (types 16..23); every frame of the other
// types (MJPEG, raw pictures) is.
bool IsKeyFrame(uint8_t encodeType, std::span<const uint8_t> frame);

// Payloads of RFC 6184 packetization-mode 1: single NAL unit packets,
// STAP-A for runs of small units, FU-A for units larger than a packet. The
// first payload may take `firstBudget` bytes, the others `budget`.
std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> frame, size_t firstBudget,
                                                size_t budget);

// The frame bytes in fragments (encode types other than H.264).
std::vector<std::vector<uint8_t>> PacketizeGeneric(std::span<const uint8_t> frame, size_t firstBudget,
                                                   size_t budget);

// Rebuilds an Annex B frame (four-byte start codes) from the payloads of one
// frame in order; empty on a malformed or incomplete payload sequence.
std::optional<std::vector<uint8_t>> DepacketizeH264(const std::vector<std::vector<uint8_t>>& payloads);

}  // namespace marl::cast_transfer::stp
