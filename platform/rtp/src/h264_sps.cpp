/*
 * Finds the picture size in an H.264 sequence parameter set, sent either as a single unit or
 * inside a STAP-A. Bits first strips the escape bytes and then serves the payload bit by bit.
 * ReadSpsSize has to step through every element ahead of the size fields, even those it ignores,
 * because their variable lengths decide where the size begins. A failed read or a value out of
 * range ends the parse with nullopt.
 */
#include "rtp/h264_sps.h"

#include <vector>

namespace rtp {
namespace {

constexpr uint8_t kSps = 7;
constexpr uint8_t kStapA = 24;

// Reads the RBSP bits of a NAL unit; every read past the end fails.
class Bits {
 public:
  Bits(const uint8_t* nal, size_t size) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      // The bytes 00 00 03 01 stand for 00 00 01; leaving the 3 in would shift every later field
      // by eight bits.
      if (zeros == 2 && nal[i] == 3) {  // emulation prevention
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      m_rbsp.push_back(nal[i]);
    }
  }
  bool Bit(uint32_t& out) {
    if (m_pos >= m_rbsp.size() * 8) return false;
    out = (m_rbsp[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
    ++m_pos;
    return true;
  }
  bool Read(int n, uint32_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t b;
      if (!Bit(b)) return false;
      out = (out << 1) | b;
    }
    return true;
  }
  // Exp-Golomb: as many bits follow the first one bit as zeros came before it. 00101 has two zeros
  // and the rest 01, giving 4 - 1 + 1 = 4.
  bool Ue(uint32_t& out) {
    int zeros = 0;
    uint32_t b = 0;
    while (true) {
      if (!Bit(b)) return false;
      if (b) break;
      // With at most 31 zeros the largest result is 2^32 - 2, which still fits the output.
      if (++zeros > 31) return false;
    }
    uint32_t rest;
    if (!Read(zeros, rest)) return false;
    out = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return true;
  }
  // Signed codes have the same length as unsigned ones, so a value that is thrown away needs no
  // sign mapping.
  bool Se() {
    uint32_t ignored;
    return Ue(ignored);
  }
  bool Skip(int n) {
    uint32_t ignored;
    return Read(n, ignored);
  }

 private:
  std::vector<uint8_t> m_rbsp;
  size_t m_pos = 0;
};

// The values must be tracked although they are discarded: once next becomes 0 the list holds no
// further codes, and the reader must stop there to stay aligned.
bool SkipScalingList(Bits& bits, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      uint32_t code;
      if (!bits.Ue(code)) return false;
      // Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2.
      const int64_t delta = (code & 1) ? int64_t{(code + 1) / 2} : -int64_t{code / 2};
      if (delta < -128 || delta > 127) return false;  // the range H.264 gives delta_scale
      // Adding 256 keeps the remainder from going negative: last 8 with delta -20 gives 244, and
      // delta -8 gives 0, which ends the codes.
      next = static_cast<int>((last + delta + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool HighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<PictureSize> ReadSpsSize(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size < 4 || (nal[0] & 0x1F) != kSps) return std::nullopt;
  Bits bits(nal + 1, size - 1);
  uint32_t profile, v;
  if (!bits.Read(8, profile) || !bits.Skip(16) || !bits.Ue(v) || v > 31) return std::nullopt;
  // Profiles without the chroma field imply 4:2:0.
  uint32_t chroma = 1;
  if (HighProfile(profile)) {
    if (!bits.Ue(chroma) || chroma > 3) return std::nullopt;
    if (chroma == 3 && !bits.Skip(1)) return std::nullopt;
    uint32_t scaling;
    if (!bits.Ue(v) || !bits.Ue(v) || !bits.Skip(1) || !bits.Read(1, scaling)) return std::nullopt;
    if (scaling) {
      // The first six lists have 16 entries and the rest 64; 4:4:4 carries four more of the large
      // ones.
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        uint32_t present;
        if (!bits.Read(1, present)) return std::nullopt;
        if (present && !SkipScalingList(bits, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  uint32_t pocType;
  if (!bits.Ue(v) || !bits.Ue(pocType) || pocType > 2) return std::nullopt;
  if (pocType == 0) {
    if (!bits.Ue(v)) return std::nullopt;
  } else if (pocType == 1) {
    uint32_t cycle;
    if (!bits.Skip(1) || !bits.Se() || !bits.Se() || !bits.Ue(cycle) || cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle; ++i) {
      if (!bits.Se()) return std::nullopt;
    }
  }
  uint32_t widthMbs, heightUnits, frameMbsOnly, cropping;
  if (!bits.Ue(v) || !bits.Skip(1) || !bits.Ue(widthMbs) || !bits.Ue(heightUnits) || !bits.Read(1, frameMbsOnly)) {
    return std::nullopt;
  }
  if (widthMbs > 1023 || heightUnits > 1023) return std::nullopt;  // beyond 16384 pixels
  // This flag is present only in streams that allow field coding.
  if (!frameMbsOnly && !bits.Skip(1)) return std::nullopt;
  if (!bits.Skip(1) || !bits.Read(1, cropping)) return std::nullopt;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (cropping && (!bits.Ue(left) || !bits.Ue(right) || !bits.Ue(top) || !bits.Ue(bottom))) return std::nullopt;
  // Crop offsets count chroma sample units, and heightUnits counts pairs of rows when fields are
  // allowed. For 1080p, 67 gives 68 * 16 = 1088 rows, and a bottom offset of 4 times cropY 2
  // brings it to 1080.
  const int cropX = chroma == 0 || chroma == 3 ? 1 : 2;
  const int cropY = (chroma == 1 ? 2 : 1) * (2 - static_cast<int>(frameMbsOnly));
  // Offsets may come close to 2^32, so the sums are made in 64 bits, where an oversized crop shows
  // up as a size of zero or less.
  const int64_t width = (int64_t{widthMbs} + 1) * 16 - int64_t{cropX} * (int64_t{left} + right);
  const int64_t height =
      (int64_t{heightUnits} + 1) * 16 * (2 - frameMbsOnly) - int64_t{cropY} * (int64_t{top} + bottom);
  if (width <= 0 || height <= 0) return std::nullopt;
  return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

// A fragmented unit gives nullopt. In an aggregate the first parameter set decides, even if
// reading it fails.
std::optional<PictureSize> FindSpsSize(const uint8_t* payload, size_t size) {
  if (payload == nullptr || size == 0) return std::nullopt;
  const uint8_t type = payload[0] & 0x1F;
  if (type == kSps) return ReadSpsSize(payload, size);
  if (type != kStapA) return std::nullopt;
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t length = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
    at += 2;
    if (length == 0 || length > size - at) return std::nullopt;
    if ((payload[at] & 0x1F) == kSps) return ReadSpsSize(payload + at, length);
    at += length;
  }
  return std::nullopt;
}

}  // namespace rtp
