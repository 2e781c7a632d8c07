/*
 * Cuts an Annex B frame into NAL units, packs them into RTP payloads within a byte budget, and
 * turns such payloads back into Annex B. SplitAnnexB returns views into the caller's buffer, so
 * the frame has to outlive an H264Packetizer built on it. Next keeps its place between calls in
 * m_nal, the current unit, and m_fragment, the offset inside a unit being fragmented, which is
 * zero between units. DepacketizeH264 is the inverse and expects the payloads of a frame complete
 * and in order.
 */
#include "rtp/h264_packetizer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtp {
namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

// Input without a start code comes back as one unit. Empty units are left out, which lets
// ContainsIdr and Next read nal[0] without a size check.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> f) {
  std::vector<std::span<const uint8_t>> nals;
  const size_t n = f.size();
  const uint8_t* base = f.data();
  // A third zero before the code counts as part of it, so a four-byte start code does not leave a
  // stray zero at the end of the unit before.
  std::vector<std::pair<size_t, size_t>> codes;  // (start of code, start of NAL)
  // A start code ends in 0x01 after two zero bytes: every such 0x01, found
  // 32 bytes at a time by masks of the zero and the one bytes.
  auto found = [&](size_t at) { codes.emplace_back((at >= 3 && base[at - 3] == 0) ? at - 3 : at - 2, at + 1); };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zeros = _mm_setzero_si128(), ones = _mm_set1_epi8(1);
  auto mask = [](__m128i a, __m128i b) {
    return static_cast<uint32_t>(_mm_movemask_epi8(a)) | (static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16);
  };
  uint32_t before = 0;  // bit 0: the byte two before the block is zero, bit 1: the byte just before
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 16));
    const uint32_t z = mask(_mm_cmpeq_epi8(a, zeros), _mm_cmpeq_epi8(b, zeros));
    // Bit k of `pairs`: bytes k-1 and k are zero; a code can only end in this
    // block after such a pair (or after the two bytes before it).
    const uint32_t pairs = z & ((z << 1) | (before >> 1));
    // With before at 3 the previous block ended in two zeros, and a 0x01 in byte 0 here completes
    // a code, so such a block cannot be skipped.
    if (pairs == 0 && before != 3) {
      before = z >> 30;
      continue;
    }
    const uint32_t o = mask(_mm_cmpeq_epi8(a, ones), _mm_cmpeq_epi8(b, ones));
    // Zeros in bytes 4 and 5 set bit 5 of pairs; shifted by one it meets a 0x01 in byte 6. A pair
    // in bytes 30 and 31 is shifted out here and carried over by before.
    uint32_t hits = o & ((pairs << 1) | (before == 3 ? 1u : 0u));
    while (hits != 0) {
      found(i + static_cast<size_t>(__builtin_ctz(hits)));
      // Clears the lowest set bit, so codes are recorded in ascending order, as the end of each
      // unit is taken from the next entry.
      hits &= hits - 1;
    }
    before = z >> 30;
  }
#endif
  // The scalar tail looks back two bytes, hence the start at 2; after the block loop it also finds
  // codes that straddle the last block's edge.
  for (i = std::max<size_t>(i, 2); i < n; ++i) {
    if (base[i] == 1 && base[i - 1] == 0 && base[i - 2] == 0) found(i);
  }
  if (codes.empty()) {
    if (n > 0) nals.push_back(f);
    return nals;
  }
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t begin = codes[k].second;
    size_t end = k + 1 < codes.size() ? codes[k + 1].first : n;
    // Trailing zero bytes after the last unit are padding.
    while (end > begin && base[end - 1] == 0 && k + 1 == codes.size()) --end;
    if (end > begin) nals.push_back(f.subspan(begin, end - begin));
  }
  return nals;
}

bool ContainsIdr(std::span<const uint8_t> frame) {
  for (auto nal : SplitAnnexB(frame)) {
    if ((nal[0] & 0x1F) == 5) return true;
  }
  return false;
}

H264Packetizer::H264Packetizer(std::span<const uint8_t> frame, size_t firstBudget, size_t budget)
    : m_nals(SplitAnnexB(frame)), m_firstBudget(firstBudget), m_budget(budget) {}

// Writes one payload to out and returns its size, or 0 once all units are sent, in which case last
// is left untouched. The out buffer must hold the budget that applies to this call.
size_t H264Packetizer::Next(uint8_t* out, bool* last) {
  if (m_nal >= m_nals.size()) return 0;
  const size_t cap = Room();
  m_first = false;
  const auto nal = m_nals[m_nal];
  // Once a unit is begun in fragments it is finished in fragments, even if the remainder would fit
  // whole.
  if (m_fragment > 0 || nal.size() > cap) {
    // FU-A: indicator (F|NRI|28), header (S|E|R|type), then a fragment.
    const size_t pos = m_fragment > 0 ? m_fragment : 1;
    // The unit's header byte is not copied, as the two FU bytes carry its bits; the budget has to
    // exceed 2 for any data to fit. With cap 1200, a 3000-byte unit goes out as 1198, 1198 and 603
    // bytes from offsets 1, 1199 and 2397.
    const size_t fragment = std::min(cap - 2, nal.size() - pos);
    out[0] = static_cast<uint8_t>((nal[0] & 0xE0) | kFuA);
    uint8_t header = nal[0] & 0x1F;
    if (pos == 1) header |= 0x80;
    if (pos + fragment == nal.size()) header |= 0x40;
    out[1] = header;
    std::memcpy(out + 2, nal.data() + pos, fragment);
    m_fragment = pos + fragment;
    if (m_fragment == nal.size()) {
      m_fragment = 0;
      ++m_nal;
    }
    *last = m_nal == m_nals.size();
    return fragment + 2;
  }
  // Aggregate following units while they fit: 1 byte STAP-A header plus a
  // 2-byte size per unit.
  size_t j = m_nal;
  // A 1199-byte unit under a cap of 1200 would need 1202 bytes here, so j stays at m_nal and the
  // unit is sent alone below, without the aggregation overhead.
  size_t total = 1;
  uint8_t nri = 0;
  while (j < m_nals.size() && m_nals[j].size() <= 0xFFFF && total + 2 + m_nals[j].size() <= cap) {
    total += 2 + m_nals[j].size();
    // The aggregate takes the highest NRI of its units, so it ranks as high as its most important
    // one.
    nri = std::max<uint8_t>(nri, m_nals[j][0] & 0x60);
    ++j;
  }
  size_t size = 0;
  if (j - m_nal >= 2) {
    out[size++] = static_cast<uint8_t>(nri | kStapA);
    for (size_t k = m_nal; k < j; ++k) {
      out[size++] = static_cast<uint8_t>(m_nals[k].size() >> 8);
      out[size++] = static_cast<uint8_t>(m_nals[k].size());
      std::memcpy(out + size, m_nals[k].data(), m_nals[k].size());
      size += m_nals[k].size();
    }
    m_nal = j;
  } else {
    std::memcpy(out, nal.data(), nal.size());
    size = nal.size();
    ++m_nal;
  }
  *last = m_nal == m_nals.size();
  return size;
}

std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> frame, size_t firstBudget,
                                                size_t budget) {
  std::vector<std::vector<uint8_t>> out;
  H264Packetizer packetizer(frame, firstBudget, budget);
  // Next may use either budget, so the buffer takes the larger one.
  std::vector<uint8_t> payload(std::max(firstBudget, budget));
  bool last = false;
  while (size_t size = packetizer.Next(payload.data(), &last)) {
    out.emplace_back(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return out;
}

// One bad payload rejects the whole frame: a fragment without its start, a unit interrupted by
// another payload, or a size that overruns its packet.
std::optional<std::vector<uint8_t>> DepacketizeH264(const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<uint8_t> out;
  bool inFu = false;
  for (const auto& p : payloads) {
    if (p.empty()) return std::nullopt;
    uint8_t type = p[0] & 0x1F;
    if (type == kFuA) {
      if (p.size() < 2) return std::nullopt;
      bool start = p[1] & 0x80;
      bool end = p[1] & 0x40;
      if (start) {
        if (inFu) return std::nullopt;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        // Rebuilds the unit's header from the indicator's top three bits and the FU type: 0x7C and
        // 0x85 give 0x65.
        out.push_back(static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)));
        inFu = true;
      } else if (!inFu) {
        return std::nullopt;
      }
      out.insert(out.end(), p.begin() + 2, p.end());
      if (end) inFu = false;
      continue;
    }
    if (inFu) return std::nullopt;
    if (type == kStapA) {
      size_t pos = 1;
      while (pos < p.size()) {
        if (p.size() - pos < 2) return std::nullopt;
        size_t len = static_cast<size_t>((p[pos] << 8) | p[pos + 1]);
        pos += 2;
        if (len == 0 || len > p.size() - pos) return std::nullopt;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(pos),
                   p.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
      }
      continue;
    }
    if (type == 0 || type > 23) return std::nullopt;  // STAP-B, MTAP, FU-B: not sent by us
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), p.begin(), p.end());
  }
  if (inFu) return std::nullopt;
  return out;
}

}  // namespace rtp
