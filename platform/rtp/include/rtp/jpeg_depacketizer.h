#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rtp {

// One picture rebuilt from RTP/JPEG payloads (RFC 2435): a baseline JFIF
// stream (SOI, DQT, SOF0, DRI when restart markers are used, SOS, the scan,
// EOI) without DHT, decoders take the standard Huffman tables for it.
struct JpegPicture {
  int width = 0;
  int height = 0;
  int type = 0;  // 0 4:2:2, 1 4:2:0 (restart markers folded in)
  std::vector<uint8_t> jpeg;
};

// The payloads of one frame in order (fragment offsets contiguous from 0).
// Tables come in band (Q >= 128) or from the Q factor (1..99). Empty for
// anything malformed: short headers, gaps, sizes of 0, unknown types, table
// lengths that do not hold an 8-bit table (one table serves both when only
// one is sent), a scan larger than 8 MiB.
std::optional<JpegPicture> DepacketizeJpeg(const std::vector<std::vector<uint8_t>>& payloads);

// The two quantisation tables (luma, chroma; zigzag order) of a Q factor.
void JpegTablesOfQ(int q, uint8_t luma[64], uint8_t chroma[64]);

}  // namespace rtp
