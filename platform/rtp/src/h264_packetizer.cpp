#include "rtp/h264_packetizer.h"

#include <algorithm>
#include <cstring>

namespace rtp {
namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> f) {
  std::vector<std::span<const uint8_t>> nals;
  const size_t n = f.size();
  const uint8_t* base = f.data();
  std::vector<std::pair<size_t, size_t>> codes;  // (start of code, start of NAL)
  // A start code ends in 0x01 after two zero bytes; memchr finds the ones.
  for (size_t i = 2; i < n;) {
    const void* hit = std::memchr(base + i, 1, n - i);
    if (hit == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
    if (base[at - 1] == 0 && base[at - 2] == 0) {
      size_t begin = (at >= 3 && base[at - 3] == 0) ? at - 3 : at - 2;
      codes.emplace_back(begin, at + 1);
    }
    i = at + 1;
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

std::vector<std::vector<uint8_t>> PacketizeH264(std::span<const uint8_t> frame, size_t firstBudget,
                                                size_t budget) {
  std::vector<std::vector<uint8_t>> out;
  auto nals = SplitAnnexB(frame);
  auto room = [&]() { return out.empty() ? firstBudget : budget; };
  for (size_t i = 0; i < nals.size();) {
    size_t cap = room();
    auto nal = nals[i];
    if (nal.size() > cap) {
      // FU-A: indicator (F|NRI|28), header (S|E|R|type), then a fragment.
      uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kFuA);
      uint8_t type = nal[0] & 0x1F;
      size_t pos = 1;
      while (pos < nal.size()) {
        size_t fragment = std::min(room() - 2, nal.size() - pos);
        std::vector<uint8_t> p;
        p.reserve(fragment + 2);
        p.push_back(indicator);
        uint8_t header = type;
        if (pos == 1) header |= 0x80;
        if (pos + fragment == nal.size()) header |= 0x40;
        p.push_back(header);
        p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(pos),
                 nal.begin() + static_cast<std::ptrdiff_t>(pos + fragment));
        out.push_back(std::move(p));
        pos += fragment;
      }
      ++i;
      continue;
    }
    // Aggregate following units while they fit: 1 byte STAP-A header plus a
    // 2-byte size per unit.
    size_t j = i;
    size_t total = 1;
    uint8_t nri = 0;
    while (j < nals.size() && nals[j].size() <= 0xFFFF && total + 2 + nals[j].size() <= cap) {
      total += 2 + nals[j].size();
      nri = std::max<uint8_t>(nri, nals[j][0] & 0x60);
      ++j;
    }
    if (j - i >= 2) {
      std::vector<uint8_t> p;
      p.reserve(total);
      p.push_back(static_cast<uint8_t>(nri | kStapA));
      for (size_t k = i; k < j; ++k) {
        p.push_back(static_cast<uint8_t>(nals[k].size() >> 8));
        p.push_back(static_cast<uint8_t>(nals[k].size()));
        p.insert(p.end(), nals[k].begin(), nals[k].end());
      }
      out.push_back(std::move(p));
      i = j;
    } else {
      out.emplace_back(nal.begin(), nal.end());
      ++i;
    }
  }
  return out;
}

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
