/*
 * Writes and parses RTP headers with optional header extensions. The vector writer and
 * RtpHeaderLength use the same helpers for element form and padded length, so a size computed
 * beforehand matches the bytes appended. Parsing copies no payload: ParsedRtp points into the
 * caller's buffer, which must outlive it.
 */
#include "rtp/rtp_packet.h"

#include "marl/base/algorithm/byte_order.h"

namespace rtp {

using marl::base::algorithm::AppendBigEndian16;
using marl::base::algorithm::AppendBigEndian32;
using marl::base::algorithm::ReadBigEndian16;
using marl::base::algorithm::ReadBigEndian32;
using marl::base::algorithm::WriteBigEndian16;
using marl::base::algorithm::WriteBigEndian32;

namespace {

bool TwoByteForm(std::span<const ExtensionElement> elements) {
  for (const auto& e : elements) {
    // One-byte elements store size minus 1 in four bits, so they hold 1 to 16 bytes; one element
    // outside that range moves the whole block to two-byte headers.
    if (e.size == 0 || e.size > 16) return true;
  }
  return false;
}

size_t ElementsLength(std::span<const ExtensionElement> elements) {
  size_t per = TwoByteForm(elements) ? 2 : 1;
  size_t n = 0;
  for (const auto& e : elements) n += per + e.size;
  // Rounds up to whole 32-bit words: data of 2 and 3 bytes in one-byte form takes 3 + 4 = 7,
  // padded to 8.
  return (n + 3) / 4 * 4;
}

}  // namespace

size_t RtpHeaderLength(std::span<const ExtensionElement> elements) {
  if (elements.empty()) return kRtpHeaderSize;
  return kRtpHeaderSize + 4 + ElementsLength(elements);
}

void WriteRtpHeader(const RtpHeader& h, uint8_t* out) {
  out[0] = 0x80;  // V=2
  out[1] = static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7F));
  WriteBigEndian16(out + 2, h.sequence);
  WriteBigEndian32(out + 4, h.timestamp);
  WriteBigEndian32(out + 8, h.ssrc);
}

void WriteRtpHeader(const RtpHeader& h, std::span<const ExtensionElement> elements,
                    std::vector<uint8_t>& out) {
  out.push_back(elements.empty() ? 0x80 : 0x90);  // V=2, X when extended
  out.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7F)));
  AppendBigEndian16(out, h.sequence);
  AppendBigEndian32(out, h.timestamp);
  AppendBigEndian32(out, h.ssrc);
  if (elements.empty()) return;
  bool two = TwoByteForm(elements);
  size_t length = ElementsLength(elements);
  AppendBigEndian16(out, two ? 0x1000 : 0xBEDE);
  // Counted in words without this 4-byte preamble, so 8 bytes of elements are written as 2.
  AppendBigEndian16(out, static_cast<uint16_t>(length / 4));
  size_t start = out.size();
  for (const auto& e : elements) {
    if (two) {
      out.push_back(e.id);
      out.push_back(static_cast<uint8_t>(e.size));
    } else {
      out.push_back(static_cast<uint8_t>((e.id << 4) | (e.size - 1)));
    }
    out.insert(out.end(), e.data, e.data + e.size);
  }
  while (out.size() - start < length) out.push_back(0);
}

bool LooksLikeRtcp(const uint8_t* data, size_t size) {
  // RTP with the marker set and payload type 64 to 95 also has 192 to 223 here and would be taken
  // for RTCP.
  return size >= 8 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

std::optional<ParsedRtp> ParseRtp(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kRtpHeaderSize || (data[0] >> 6) != 2) return std::nullopt;
  ParsedRtp p;
  bool padding = data[0] & 0x20;
  bool extension = data[0] & 0x10;
  size_t csrc = data[0] & 0x0F;
  p.header.marker = data[1] & 0x80;
  p.header.payloadType = data[1] & 0x7F;
  p.header.sequence = ReadBigEndian16(data + 2);
  p.header.timestamp = ReadBigEndian32(data + 4);
  p.header.ssrc = ReadBigEndian32(data + 8);
  size_t pos = kRtpHeaderSize + csrc * 4;
  if (pos > size) return std::nullopt;
  // Padding comes off first, so extension and payload are measured against the trimmed size. The
  // last byte counts itself, hence 0 is refused, and the count may not reach back into the header.
  if (padding) {
    uint8_t pad = data[size - 1];
    if (pad == 0 || pad > size - pos) return std::nullopt;
    size -= pad;
  }
  if (extension) {
    if (size - pos < 4) return std::nullopt;
    p.extensionProfile = ReadBigEndian16(data + pos);
    size_t len = static_cast<size_t>(ReadBigEndian16(data + pos + 2)) * 4;
    pos += 4;
    if (len > size - pos) return std::nullopt;
    // The empty callback makes this walk a pure check: a malformed element list refuses the whole
    // packet.
    if (!detail::WalkExtension(p.extensionProfile, data + pos, len, [](const ExtensionElement&) {})) {
      return std::nullopt;
    }
    p.extension = data + pos;
    p.extensionSize = len;
    pos += len;
  }
  p.payload = data + pos;
  p.payloadSize = size - pos;
  return p;
}

}  // namespace rtp
