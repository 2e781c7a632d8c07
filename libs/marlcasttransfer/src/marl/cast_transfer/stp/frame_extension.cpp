/*
 * Maps a FrameExtension onto RTP header extension elements and back, leaving the RTP header and
 * the framing of the extension to the rtp library. Both the length and the write function build
 * their element list through Elements, so the size a caller budgets with and the header appended
 * later come from the same list. Parsing goes the other way: rtp::ParseRtp splits the packet, then
 * a callback fills the fields by element id and size.
 */
#include "marl/cast_transfer/stp/frame_extension.h"

#include <array>

#include "marl/base/algorithm/byte_order.h"

namespace marl::cast_transfer::stp {

using base::algorithm::ReadBigEndian16;
using base::algorithm::ReadBigEndian32;
using base::algorithm::WriteBigEndian16;
using base::algorithm::WriteBigEndian32;

namespace {

constexpr size_t kFrameElement = 8;
constexpr size_t kInfoElement = 10;

// The elements of `ext`, over the bytes in `frame` and `info`.
size_t Elements(const FrameExtension& ext, std::array<uint8_t, kFrameElement>& frame,
                std::array<uint8_t, kInfoElement>& info, std::array<rtp::ExtensionElement, 3>& out) {
  WriteBigEndian32(frame.data(), ext.frameNumber);
  WriteBigEndian16(frame.data() + 4, ext.packetIndex);
  WriteBigEndian16(frame.data() + 6, ext.packetCount);
  size_t n = 0;
  // The element only points at the caller's array, so frame, info and ext must outlive the use of
  // out.
  out[n++] = {1, frame.data(), frame.size()};
  if (ext.hasInfo) {
    WriteBigEndian16(info.data(), ext.width);
    WriteBigEndian16(info.data() + 2, ext.height);
    WriteBigEndian32(info.data() + 4, static_cast<uint32_t>(ext.vid));
    info[8] = ext.encodeType;
    info[9] = ext.keyFrame ? 1 : 0;
    out[n++] = {2, info.data(), info.size()};
    // Splice data goes out only together with the info element, and an empty one is left out, so n
    // ends between 1 and 3.
    if (!ext.spliceData.empty()) out[n++] = {3, ext.spliceData.data(), ext.spliceData.size()};
  }
  return n;
}

}  // namespace

size_t RtpHeaderLength(const FrameExtension& ext) {
  std::array<uint8_t, kFrameElement> frame{};
  std::array<uint8_t, kInfoElement> info{};
  std::array<rtp::ExtensionElement, 3> elements;
  size_t n = Elements(ext, frame, info, elements);
  return rtp::RtpHeaderLength(std::span(elements.data(), n));
}

void WriteRtpHeader(const RtpHeader& header, const FrameExtension& ext, std::vector<uint8_t>& out) {
  std::array<uint8_t, kFrameElement> frame{};
  std::array<uint8_t, kInfoElement> info{};
  std::array<rtp::ExtensionElement, 3> elements;
  size_t n = Elements(ext, frame, info, elements);
  rtp::WriteRtpHeader(header, std::span(elements.data(), n), out);
}

std::optional<ParsedRtp> ParseRtp(const uint8_t* data, size_t size) {
  auto packet = rtp::ParseRtp(data, size);
  if (!packet) return std::nullopt;
  ParsedRtp p;
  p.header = packet->header;
  p.payload = packet->payload;
  p.payloadSize = packet->payloadSize;
  FrameExtension ext;
  bool haveFrame = false;
  packet->ForEachExtension([&](const rtp::ExtensionElement& e) {
    // Id 1 or 2 with another size is ignored, which keeps the fixed-offset reads inside the
    // element.
    if (e.id == 1 && e.size == kFrameElement) {
      ext.frameNumber = ReadBigEndian32(e.data);
      ext.packetIndex = ReadBigEndian16(e.data + 4);
      ext.packetCount = ReadBigEndian16(e.data + 6);
      haveFrame = true;
    } else if (e.id == 2 && e.size == kInfoElement) {
      ext.hasInfo = true;
      ext.width = ReadBigEndian16(e.data);
      ext.height = ReadBigEndian16(e.data + 2);
      ext.vid = static_cast<int32_t>(ReadBigEndian32(e.data + 4));
      ext.encodeType = e.data[8];
      ext.keyFrame = e.data[9] & 1;
    } else if (e.id == 3) {
      ext.spliceData.assign(e.data, e.data + e.size);
    }
  });
  // Info or splice data without a frame element leaves p.ext empty, since nothing then tells which
  // frame the packet belongs to.
  if (haveFrame) p.ext = std::move(ext);
  return p;
}

}  // namespace marl::cast_transfer::stp
