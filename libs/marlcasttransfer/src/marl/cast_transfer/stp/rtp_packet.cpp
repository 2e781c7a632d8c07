/*
 * Writes and parses RTP packets whose header extension carries the frame fields, doing the byte
 * layout itself. The writer picks the one-byte or two-byte element form from the splice size and
 * computes the padded length up front, so the length helper and the appended elements have to
 * change together. The parser takes either form, checks lengths against the bytes left before it
 * reads, and returns a payload pointer into the caller's buffer, which must therefore outlive the
 * result.
 */
#include "marl/cast_transfer/stp/rtp_packet.h"

#include "marl/base/algorithm/byte_order.h"

namespace marl::cast_transfer::stp {

using base::algorithm::AppendBigEndian16;
using base::algorithm::AppendBigEndian32;
using base::algorithm::ReadBigEndian16;
using base::algorithm::ReadBigEndian32;

namespace {

constexpr size_t kFrameElement = 8;
constexpr size_t kInfoElement = 10;

// A one-byte element header keeps the length minus one in four bits, so 16 bytes is its limit; a
// longer splice switches all elements to two-byte headers.
bool TwoByteForm(const FrameExtension& ext) { return ext.spliceData.size() > 16; }

size_t ElementsLength(const FrameExtension& ext) {
  size_t per = TwoByteForm(ext) ? 2 : 1;
  size_t n = per + kFrameElement;
  if (ext.hasInfo) {
    n += per + kInfoElement;
    if (!ext.spliceData.empty()) n += per + ext.spliceData.size();
  }
  // The extension length is counted in 32-bit words, so it is rounded up: a frame element alone
  // takes 1 + 8 = 9 bytes and pads to 12.
  return (n + 3) / 4 * 4;
}

}  // namespace

size_t RtpHeaderLength(const FrameExtension& ext) { return kRtpHeaderSize + 4 + ElementsLength(ext); }

void WriteRtpHeader(const RtpHeader& h, const FrameExtension& ext, std::vector<uint8_t>& out) {
  out.push_back(0x90);  // V=2, X=1
  out.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7F)));
  AppendBigEndian16(out, h.sequence);
  AppendBigEndian32(out, h.timestamp);
  AppendBigEndian32(out, h.ssrc);
  bool two = TwoByteForm(ext);
  size_t elements = ElementsLength(ext);
  AppendBigEndian16(out, two ? 0x1000 : 0xBEDE);
  AppendBigEndian16(out, static_cast<uint16_t>(elements / 4));
  // Taken after the extension's own 4-byte header, which the elements length does not include, so
  // that the zero padding at the end stops at the right size.
  size_t start = out.size();
  auto element = [&](uint8_t id, size_t len) {
    if (two) {
      out.push_back(id);
      out.push_back(static_cast<uint8_t>(len));
    } else {
      // Id 1 with 8 bytes gives 0x17.
      out.push_back(static_cast<uint8_t>((id << 4) | (len - 1)));
    }
  };
  element(1, kFrameElement);
  AppendBigEndian32(out, ext.frameNumber);
  AppendBigEndian16(out, ext.packetIndex);
  AppendBigEndian16(out, ext.packetCount);
  if (ext.hasInfo) {
    element(2, kInfoElement);
    AppendBigEndian16(out, ext.width);
    AppendBigEndian16(out, ext.height);
    AppendBigEndian32(out, static_cast<uint32_t>(ext.vid));
    out.push_back(ext.encodeType);
    out.push_back(ext.keyFrame ? 1 : 0);
    if (!ext.spliceData.empty()) {
      element(3, ext.spliceData.size());
      out.insert(out.end(), ext.spliceData.begin(), ext.spliceData.end());
    }
  }
  while (out.size() - start < elements) out.push_back(0);
}

bool LooksLikeRtcp(const uint8_t* data, size_t size) {
  // Payload types 96 and 97 with the marker bit set read as 224 and 225 here, just above the RTCP
  // range, so media is not mistaken for it.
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
  if (padding) {
    uint8_t pad = data[size - 1];
    // The last byte counts the padding including itself, so 0 is malformed, and the count may not
    // reach back into the header.
    if (pad == 0 || pad > size - pos) return std::nullopt;
    size -= pad;
  }
  if (extension) {
    if (size - pos < 4) return std::nullopt;
    uint16_t profile = ReadBigEndian16(data + pos);
    size_t len = static_cast<size_t>(ReadBigEndian16(data + pos + 2)) * 4;
    pos += 4;
    if (len > size - pos) return std::nullopt;
    const uint8_t* e = data + pos;
    const uint8_t* end = e + len;
    bool one = profile == 0xBEDE;
    // The low four bits are application-defined and ignored, so 0x1000 to 0x100F all match.
    bool two = (profile & 0xFFF0) == 0x1000;
    if (one || two) {
      FrameExtension ext;
      bool haveFrame = false;
      while (e < end) {
        uint8_t id;
        size_t elen;
        if (one) {
          if (*e == 0) {  // padding
            ++e;
            continue;
          }
          id = *e >> 4;
          elen = (*e & 0x0F) + 1u;
          if (id == 15) break;  // reserved: stop reading
          ++e;
        } else {
          if (*e == 0) {
            ++e;
            continue;
          }
          if (end - e < 2) return std::nullopt;
          id = e[0];
          elen = e[1];
          e += 2;
        }
        if (elen > static_cast<size_t>(end - e)) return std::nullopt;
        if (id == 1 && elen == kFrameElement) {
          ext.frameNumber = ReadBigEndian32(e);
          ext.packetIndex = ReadBigEndian16(e + 4);
          ext.packetCount = ReadBigEndian16(e + 6);
          haveFrame = true;
        } else if (id == 2 && elen == kInfoElement) {
          ext.hasInfo = true;
          ext.width = ReadBigEndian16(e);
          ext.height = ReadBigEndian16(e + 2);
          ext.vid = static_cast<int32_t>(ReadBigEndian32(e + 4));
          ext.encodeType = e[8];
          ext.keyFrame = e[9] & 1;
        } else if (id == 3) {
          ext.spliceData.assign(e, e + elen);
        }
        e += elen;
      }
      if (haveFrame) p.ext = std::move(ext);
    }
    // Moves by the declared length rather than by e, so the payload start is right even after an
    // early stop at id 15 or an unknown profile.
    pos += len;
  }
  p.payload = data + pos;
  p.payloadSize = size - pos;
  return p;
}

}  // namespace marl::cast_transfer::stp
