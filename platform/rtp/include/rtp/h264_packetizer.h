#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtp {

// NAL units of an Annex B buffer (3- or 4-byte start codes); a buffer
// without start code is one NAL unit. Empty units are skipped.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> frame);

bool ContainsIdr(std::span<const uint8_t> frame);

// Payloads of RFC 6184 packetization-mode 1: single NAL unit packets,
// STAP-A for runs of small units, FU-A for units larger than a packet. The
// first payload may take `firstBudget` bytes, the others `budget`.
std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> frame, size_t firstBudget,
                                                size_t budget);

// Rebuilds an Annex B frame (four-byte start codes) from the payloads of one
// frame in order; empty on a malformed or incomplete payload sequence.
std::optional<std::vector<uint8_t>> DepacketizeH264(const std::vector<std::vector<uint8_t>>& payloads);

}  // namespace rtp
