#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtp {

// RTP (RFC 3550) header, version 2, written without padding or CSRC; header
// extension elements (RFC 8285) are optional.
inline constexpr size_t kRtpHeaderSize = 12;

struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// One header extension element: its id and its bytes.
struct ExtensionElement {
  uint8_t id = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Size of a header carrying `elements` (none: no extension block). Elements
// are written in the one-byte form (0xBEDE) when every element holds 1..16
// bytes, else in the two-byte form (0x1000); the block is zero-padded to a
// multiple of 4 bytes.
size_t RtpHeaderLength(std::span<const ExtensionElement> elements = {});

// Writes the plain header (no extension) to the first kRtpHeaderSize bytes of
// `out`.
void WriteRtpHeader(const RtpHeader& header, uint8_t* out);

// Appends header and extension block to `out`.
void WriteRtpHeader(const RtpHeader& header, std::span<const ExtensionElement> elements,
                    std::vector<uint8_t>& out);

struct ParsedRtp {
  RtpHeader header;
  // The extension block's profile and elements (both forms), empty when the
  // packet has none.
  uint16_t extensionProfile = 0;
  const uint8_t* extension = nullptr;
  size_t extensionSize = 0;
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;

  // Calls `visit(const ExtensionElement&)` for each element in order; padding
  // is skipped and a one-byte element of id 15 ends the list. Does nothing for
  // profiles other than the two of RFC 8285.
  template <typename Visit>
  void ForEachExtension(Visit&& visit) const;
};

// Parses untrusted bytes; empty for anything that is not a well-formed RTP
// packet (element lengths included).
std::optional<ParsedRtp> ParseRtp(const uint8_t* data, size_t size);

// RTP and RTCP share one port (RFC 5761): RTCP packet types 192..223.
bool LooksLikeRtcp(const uint8_t* data, size_t size);

namespace detail {
// Walks an extension block; false when an element overruns it.
template <typename Visit>
bool WalkExtension(uint16_t profile, const uint8_t* e, size_t size, Visit&& visit) {
  const uint8_t* end = e + size;
  bool one = profile == 0xBEDE;
  bool two = (profile & 0xFFF0) == 0x1000;
  if (!one && !two) return true;
  while (e < end) {
    ExtensionElement element;
    if (*e == 0) {  // padding
      ++e;
      continue;
    }
    if (one) {
      element.id = *e >> 4;
      element.size = (*e & 0x0F) + 1u;
      if (element.id == 15) break;  // reserved: stop reading
      ++e;
    } else {
      if (end - e < 2) return false;
      element.id = e[0];
      element.size = e[1];
      e += 2;
    }
    if (element.size > static_cast<size_t>(end - e)) return false;
    element.data = e;
    visit(element);
    e += element.size;
  }
  return true;
}
}  // namespace detail

template <typename Visit>
void ParsedRtp::ForEachExtension(Visit&& visit) const {
  if (extension != nullptr) detail::WalkExtension(extensionProfile, extension, extensionSize, visit);
}

}  // namespace rtp
