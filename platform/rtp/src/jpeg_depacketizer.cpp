/*
 * Rebuilds a JPEG image from the RTP payloads of one frame. The loop checks each payload's header,
 * takes size, type and quality from the first one, and joins the scan data; after it the
 * quantization tables are settled and the JPEG segments are written around the scan. No state is
 * kept between frames, so a frame must bring its own tables or a quality they can be computed
 * from. The output holds no Huffman tables, so the decoder has to supply the standard ones.
 */
#include "rtp/jpeg_depacketizer.h"

#include <algorithm>
#include <cstring>

namespace rtp {
namespace {

// A frame whose last packet never comes would otherwise grow its scan without end.
constexpr size_t kMaxScan = 8u << 20;

// Natural-order base tables of the JPEG standard's example (quality 50).
constexpr uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void Put16(std::vector<uint8_t>& o, size_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Writes both tables in zigzag order, the order a DQT segment stores. For q 75 the scale is 50,
// and the first luma entry becomes (16 * 50 + 50) / 100 = 8.
void JpegTablesOfQ(int q, uint8_t luma[64], uint8_t chroma[64]) {
  const int factor = std::clamp(q, 1, 99);
  const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
  for (int i = 0; i < 64; ++i) {
    // The lower bound matters at high quality: at q 99 the scale is 2 and 16 would round to 0,
    // which is no valid divisor.
    luma[i] = static_cast<uint8_t>(std::clamp((kLuma[kZigzag[i]] * scale + 50) / 100, 1, 255));
    chroma[i] = static_cast<uint8_t>(std::clamp((kChroma[kZigzag[i]] * scale + 50) / 100, 1, 255));
  }
}

std::optional<JpegPicture> DepacketizeJpeg(const std::vector<std::vector<uint8_t>>& payloads) {
  if (payloads.empty()) return std::nullopt;
  JpegPicture picture;
  std::vector<uint8_t> scan;
  uint8_t tables[128];
  bool haveTables = false;
  int q = 0;
  uint16_t restartInterval = 0;
  for (const auto& p : payloads) {
    if (p.size() < 8) return std::nullopt;
    const uint32_t offset = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    const int type = p[4];
    // Dimensions travel in units of 8 pixels in one byte, so the largest side is 2040.
    const int width = p[6] * 8, height = p[7] * 8;
    size_t at = 8;
    if (offset != scan.size()) return std::nullopt;  // lost or reordered fragment
    if (offset == 0) {
      // Types 64 to 127 are the same formats with a restart header added, so 65 is handled as type
      // 1 plus that header.
      if ((type & 63) > 1 || type > 127 || width == 0 || height == 0) return std::nullopt;
      picture.width = width;
      picture.height = height;
      picture.type = type & 63;
      q = p[5];
    } else if ((type & 63) != picture.type) {
      return std::nullopt;
    }
    if (type >= 64) {
      if (p.size() < at + 4) return std::nullopt;
      // The last two bytes of the restart header are passed over, as the fragments are joined in
      // order anyway.
      restartInterval = static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
      at += 4;
    }
    // From 128 on, q means that tables travel in the frame, and their header sits in the first
    // packet alone.
    if (offset == 0 && q >= 128) {
      if (p.size() < at + 4) return std::nullopt;
      const uint8_t precision = p[at + 1];
      const size_t length = (size_t(p[at + 2]) << 8) | p[at + 3];
      at += 4;
      if (length > p.size() - at) return std::nullopt;
      // A length of 0 means the sender left the tables out; haveTables then stays false and the
      // frame is refused after the loop.
      if (length != 0) {
        if (precision != 0 || length < 64) return std::nullopt;  // 8-bit tables
        std::memcpy(tables, p.data() + at, 64);
        // One table only (some senders share it): chroma takes it as well.
        std::memcpy(tables + 64, p.data() + at + (length >= 128 ? 64 : 0), 64);
        haveTables = true;
      }
      at += length;
    }
    if (scan.size() + (p.size() - at) > kMaxScan) return std::nullopt;
    scan.insert(scan.end(), p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
  }
  if (q >= 128 && !haveTables) return std::nullopt;
  // JpegTablesOfQ clamps its input, so 0 is treated as 1 and 100 to 127 as 99.
  if (q < 128) JpegTablesOfQ(q, tables, tables + 64);

  auto& o = picture.jpeg;
  // The segments around the scan take at most 181 bytes, so the buffer does not grow again while
  // being filled.
  o.reserve(scan.size() + 640);
  o.insert(o.end(), {0xFF, 0xD8});
  for (int t = 0; t < 2; ++t) {  // DQT
    o.insert(o.end(), {0xFF, 0xDB});
    // Segment lengths count their own two bytes: 2 + 1 for the table id + 64 entries.
    Put16(o, 67);
    o.push_back(static_cast<uint8_t>(t));
    o.insert(o.end(), tables + t * 64, tables + t * 64 + 64);
  }
  o.insert(o.end(), {0xFF, 0xC0});  // SOF0
  Put16(o, 17);
  o.push_back(8);
  Put16(o, static_cast<size_t>(picture.height));
  Put16(o, static_cast<size_t>(picture.width));
  o.push_back(3);
  // Luma is sampled 2x1 for type 0 and 2x2 for type 1; both chroma components use table 1.
  o.insert(o.end(), {1, static_cast<uint8_t>(picture.type == 0 ? 0x21 : 0x22), 0, 2, 0x11, 1, 3, 0x11, 1});
  if (restartInterval != 0) {
    o.insert(o.end(), {0xFF, 0xDD});
    Put16(o, 4);
    Put16(o, restartInterval);
  }
  o.insert(o.end(), {0xFF, 0xDA});  // SOS
  Put16(o, 12);
  o.insert(o.end(), {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  o.insert(o.end(), scan.begin(), scan.end());
  // Some scans already end with the EOI marker, and it must not be doubled.
  if (o.size() < 2 || o[o.size() - 2] != 0xFF || o.back() != 0xD9) o.insert(o.end(), {0xFF, 0xD9});
  return picture;
}

}  // namespace rtp
