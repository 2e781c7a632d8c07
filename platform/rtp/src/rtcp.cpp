/*
 * Builds RTCP packets and reads received ones. Each Append function adds one whole packet to the
 * end of the buffer, so several calls in a row make a compound packet. Header and PutBlock write
 * the parts the report types share, and GetBlock reverses PutBlock. ParseRtcp walks a compound
 * packet by the length fields and collects what it finds into a single RtcpFeedback, leaving out
 * feedback meant for another stream.
 */
#include "rtp/rtcp.h"

#include <algorithm>

#include "marl/base/algorithm/byte_order.h"

namespace rtp {

using marl::base::algorithm::AppendBigEndian16;
using marl::base::algorithm::AppendBigEndian32;
using marl::base::algorithm::ReadBigEndian16;
using marl::base::algorithm::ReadBigEndian32;

namespace {

// Here words is the whole packet in 32-bit units, header included; the field on the wire holds one
// less. 0x80 is version 2 without padding.
void Header(std::vector<uint8_t>& o, uint8_t count, uint8_t type, size_t words) {
  o.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
  o.push_back(type);
  AppendBigEndian16(o, static_cast<uint16_t>(words - 1));
}

void PutBlock(std::vector<uint8_t>& o, const ReportBlock& b) {
  AppendBigEndian32(o, b.ssrc);
  // The loss is a signed 24-bit field, so -1 is sent as 0xFFFFFF. The mask keeps the sign bits out
  // of fractionLost.
  uint32_t lost = static_cast<uint32_t>(std::clamp(b.cumulativeLost, -0x800000, 0x7FFFFF)) & 0xFFFFFF;
  AppendBigEndian32(o, (static_cast<uint32_t>(b.fractionLost) << 24) | lost);
  AppendBigEndian32(o, b.highestSequence);
  AppendBigEndian32(o, b.jitter);
  AppendBigEndian32(o, b.lastSr);
  AppendBigEndian32(o, b.delaySinceLastSr);
}

// Reads 24 bytes, so the caller must have checked the length against the block count.
ReportBlock GetBlock(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = ReadBigEndian32(p);
  uint32_t w = ReadBigEndian32(p + 4);
  b.fractionLost = static_cast<uint8_t>(w >> 24);
  int32_t lost = static_cast<int32_t>(w & 0xFFFFFF);
  // Restores the sign: 0xFFFFFF - 0x1000000 = -1.
  if (lost & 0x800000) lost -= 0x1000000;
  b.cumulativeLost = lost;
  b.highestSequence = ReadBigEndian32(p + 8);
  b.jitter = ReadBigEndian32(p + 12);
  b.lastSr = ReadBigEndian32(p + 16);
  b.delaySinceLastSr = ReadBigEndian32(p + 20);
  return b;
}

}  // namespace

void AppendSenderReport(uint32_t ssrc, const SenderInfo& info, std::vector<uint8_t>& out) {
  AppendSenderReport(ssrc, info, {}, out);
}

void AppendSenderReport(uint32_t ssrc, const SenderInfo& info, std::span<const ReportBlock> blocks,
                        std::vector<uint8_t>& out) {
  // The count field has five bits, so blocks beyond 31 are dropped.
  blocks = blocks.first(std::min<size_t>(blocks.size(), 31));
  // Seven words are the header, the SSRC and five of sender info; with one block the packet has
  // 13.
  Header(out, static_cast<uint8_t>(blocks.size()), 200, 7 + 6 * blocks.size());
  AppendBigEndian32(out, ssrc);
  AppendBigEndian32(out, static_cast<uint32_t>(info.ntp >> 32));
  AppendBigEndian32(out, static_cast<uint32_t>(info.ntp));
  AppendBigEndian32(out, info.rtpTimestamp);
  AppendBigEndian32(out, info.packetCount);
  AppendBigEndian32(out, info.octetCount);
  for (const auto& b : blocks) PutBlock(out, b);
}

// Without a block this still writes a valid report of 8 bytes with a count of 0.
void AppendReceiverReport(uint32_t ssrc, const std::optional<ReportBlock>& block, std::vector<uint8_t>& out) {
  AppendReceiverReport(ssrc, block ? std::span<const ReportBlock>(&*block, 1) : std::span<const ReportBlock>(), out);
}

void AppendReceiverReport(uint32_t ssrc, std::span<const ReportBlock> blocks, std::vector<uint8_t>& out) {
  blocks = blocks.first(std::min<size_t>(blocks.size(), 31));
  Header(out, static_cast<uint8_t>(blocks.size()), 201, 2 + 6 * blocks.size());
  AppendBigEndian32(out, ssrc);
  for (const auto& b : blocks) PutBlock(out, b);
}

void AppendSdesCname(uint32_t ssrc, std::string_view cname, std::vector<uint8_t>& out) {
  // The item's length is a single byte.
  cname = cname.substr(0, 255);
  // SSRC, CNAME item (type, length, text), end item, padded to 32 bits.
  const size_t bytes = 4 + 2 + cname.size() + 1;
  const size_t words = 1 + (bytes + 3) / 4;
  Header(out, 1, 202, words);
  AppendBigEndian32(out, ssrc);
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(cname.size()));
  out.insert(out.end(), cname.begin(), cname.end());
  // Writes the end item and the padding in one go. A 5-letter name makes 12 bytes and 4 words and
  // needs one zero; with 6 letters it is 13 bytes, 5 words and four zeros.
  out.insert(out.end(), (words - 1) * 4 - (bytes - 1), 0);
}

void AppendBye(uint32_t ssrc, std::vector<uint8_t>& out) {
  Header(out, 1, 203, 2);
  AppendBigEndian32(out, ssrc);
}

// The name is cut or filled with spaces to four characters. The padding of data is not marked on
// the wire, so 5 bytes arrive as 8 and a receiver needs its own way to tell the true length.
void AppendApp(uint32_t ssrc, uint8_t subtype, std::string_view name, std::span<const uint8_t> data,
               std::vector<uint8_t>& out) {
  const size_t words = 3 + (data.size() + 3) / 4;
  Header(out, subtype, 204, words);
  AppendBigEndian32(out, ssrc);
  for (size_t i = 0; i < 4; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : ' ');
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), (words - 3) * 4 - data.size(), 0);
}

void AppendPli(uint32_t ssrc, uint32_t mediaSsrc, std::vector<uint8_t>& out) {
  Header(out, 1, 206, 3);
  AppendBigEndian32(out, ssrc);
  AppendBigEndian32(out, mediaSsrc);
}

void AppendFir(uint32_t ssrc, uint32_t mediaSsrc, uint8_t sequence, std::vector<uint8_t>& out) {
  Header(out, 4, 206, 5);
  AppendBigEndian32(out, ssrc);
  AppendBigEndian32(out, 0);  // media source of the common header: unused
  AppendBigEndian32(out, mediaSsrc);
  out.push_back(sequence);
  // Reserved bytes that fill the entry up to 8.
  out.insert(out.end(), 3, 0);
}

// Packs lost sequence numbers into pairs of a first number and a mask of the 16 after it. The list
// is taken by value because it is trimmed and sorted here.
void AppendNack(uint32_t ssrc, uint32_t mediaSsrc, std::vector<uint16_t> seqs, std::vector<uint8_t>& out) {
  if (seqs.empty()) return;
  // Trimmed before sorting, so the first 1000 in the caller's order are kept.
  if (seqs.size() > 1000) seqs.resize(1000);
  // Sort in sequence order relative to the first, so that a wrap stays in order.
  uint16_t base = seqs.front();
  std::sort(seqs.begin(), seqs.end(),
            [base](uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - base) < static_cast<uint16_t>(b - base); });
  std::vector<std::pair<uint16_t, uint16_t>> items;  // (pid, blp)
  for (uint16_t s : seqs) {
    if (!items.empty()) {
      uint16_t d = static_cast<uint16_t>(s - items.back().first);
      if (d == 0) continue;
      if (d <= 16) {
        // Bit 0 stands for the number right after the first: 65534, 65535 and 1 become one pair
        // with bits 0 and 2 set, a mask of 5.
        items.back().second |= static_cast<uint16_t>(1u << (d - 1));
        continue;
      }
    }
    items.emplace_back(s, 0);
  }
  Header(out, 1, 205, 3 + items.size());
  AppendBigEndian32(out, ssrc);
  AppendBigEndian32(out, mediaSsrc);
  for (auto [pid, blp] : items) {
    AppendBigEndian16(out, pid);
    AppendBigEndian16(out, blp);
  }
}

// A broken length or a truncated report, BYE or APP rejects the whole input, while feedback in an
// unexpected form is passed over. With mediaSsrc 0, feedback for any stream is taken.
std::optional<RtcpFeedback> ParseRtcp(const uint8_t* data, size_t size, uint32_t mediaSsrc) {
  RtcpFeedback fb;
  size_t pos = 0;
  bool first = true;
  while (pos < size) {
    if (size - pos < 4) return std::nullopt;
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) return std::nullopt;
    uint8_t count = p[0] & 0x1F;
    uint8_t type = p[1];
    size_t len = (static_cast<size_t>(ReadBigEndian16(p + 2)) + 1) * 4;
    // Keeps every later read, which is bounded by len, inside the buffer.
    if (len > size - pos) return std::nullopt;
    // The word after the header is read for each packet before its type is looked at.
    if (len < 8) return std::nullopt;
    uint32_t sender = ReadBigEndian32(p + 4);
    if (first) fb.senderSsrc = sender;
    first = false;
    auto aimed = [&](uint32_t media) { return mediaSsrc == 0 || media == mediaSsrc || media == 0; };
    switch (type) {
      case 200: {
        if (len < 28 + count * 24u) return std::nullopt;
        SenderInfo si;
        si.ntp = (static_cast<uint64_t>(ReadBigEndian32(p + 8)) << 32) | ReadBigEndian32(p + 12);
        si.rtpTimestamp = ReadBigEndian32(p + 16);
        si.packetCount = ReadBigEndian32(p + 20);
        si.octetCount = ReadBigEndian32(p + 24);
        // With several sender reports the last one stays, while report blocks add up.
        fb.senderReport = si;
        for (size_t i = 0; i < count; ++i) fb.reports.push_back(GetBlock(p + 28 + i * 24));
        break;
      }
      case 201: {
        if (len < 8 + count * 24u) return std::nullopt;
        for (size_t i = 0; i < count; ++i) fb.reports.push_back(GetBlock(p + 8 + i * 24));
        break;
      }
      case 205: {
        // Only format 1, the generic NACK, is read from this type.
        if (count != 1 || len < 12) break;
        if (!aimed(ReadBigEndian32(p + 8))) break;
        for (size_t at = 12; at + 4 <= len; at += 4) {
          uint16_t pid = ReadBigEndian16(p + at);
          uint16_t blp = ReadBigEndian16(p + at + 2);
          fb.nacks.push_back(pid);
          for (int b = 0; b < 16; ++b) {
            // The reverse of the mask in AppendNack; the cast lets 65535 be followed by 0.
            if (blp & (1u << b)) fb.nacks.push_back(static_cast<uint16_t>(pid + b + 1));
          }
        }
        break;
      }
      case 206: {
        if (count == 1 && len >= 12 && aimed(ReadBigEndian32(p + 8))) fb.pli = true;
        // A key frame request names its stream in each 8-byte entry and not in the common header,
        // so each entry is tested, and the last match sets the sequence.
        if (count == 4) {
          for (size_t at = 12; at + 8 <= len; at += 8) {
            if (!aimed(ReadBigEndian32(p + at))) continue;
            fb.fir = true;
            fb.firSequence = p[at + 4];
          }
        }
        break;
      }
      case 203: {
        // The list begins right behind the header, so its first entry is the same word as sender.
        if (len < 4 + count * 4u) return std::nullopt;
        for (size_t i = 0; i < count; ++i) fb.byes.push_back(ReadBigEndian32(p + 4 + i * 4));
        break;
      }
      case 204: {
        if (len < 12) return std::nullopt;
        RtcpFeedback::App app;
        app.ssrc = sender;
        // In this type the count bits hold the subtype.
        app.subtype = count;
        std::copy(p + 8, p + 12, app.name.begin());
        app.data.assign(p + 12, p + len);
        fb.apps.push_back(std::move(app));
        break;
      }
      default:
        break;  // SDES and others: not used
    }
    pos += len;
  }
  return fb;
}

}  // namespace rtp
