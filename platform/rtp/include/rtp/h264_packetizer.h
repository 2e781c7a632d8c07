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

// The payloads of PacketizeH264, one at a time, written straight into the
// caller's packet buffer: a sender builds each packet once, header in front
// and room for the SRTP tag behind, and protects it in place. The frame must
// outlive the packetizer.
class H264Packetizer {
 public:
  H264Packetizer(std::span<const uint8_t> frame, size_t firstBudget, size_t budget);

  // Writes the next payload to `out` (room for the budget of that payload)
  // and answers its size, 0 when none is left; *last is set on the frame's
  // final payload.
  size_t Next(uint8_t* out, bool* last);

 private:
  size_t Room() const { return m_first ? m_firstBudget : m_budget; }

  std::vector<std::span<const uint8_t>> m_nals;
  size_t m_firstBudget;
  size_t m_budget;
  size_t m_nal = 0;       // the unit the next payload starts in
  size_t m_fragment = 0;  // inside a unit sent as FU-A: the next byte, else 0
  bool m_first = true;
};

// Rebuilds an Annex B frame (four-byte start codes) from the payloads of one
// frame in order; empty on a malformed or incomplete payload sequence.
std::optional<std::vector<uint8_t>> DepacketizeH264(const std::vector<std::vector<uint8_t>>& payloads);

}  // namespace rtp
