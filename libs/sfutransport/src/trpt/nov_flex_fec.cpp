/*
 * Protects a set of units with a single XOR parity and rebuilds one missing unit from it. The
 * encoder XORs unit bytes and lengths together and records the numbers taken in a bit mask. The
 * decoder keeps each parity for a limited time and tries its set when the parity arrives and again
 * when a covered media unit is cached. A set yields a unit just when exactly one of its members is
 * missing from the cache.
 */
#include "nov_flex_fec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char* kSource = "sfu/trpt/nov_flex_fec";

using Parity = std::array<uint8_t, NovFlexFecEncode::kMaxDataLen>;

// Works on eight bytes at a time; memcpy keeps this valid for unaligned pointers.
void XorBytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= src[i];
}

// XORs the chain into `buf` from its first byte; the caller checked that
// the chain fits.
void XorChain(Parity& buf, const CCmMessageBlock* mb) {
  uint32_t at = 0;
  for (; mb; mb = mb->GetNext()) {
    const uint32_t n = mb->GetBlockLength();
    XorBytes(buf.data() + at, reinterpret_cast<const uint8_t*>(mb->GetBlockReadPtr()), n);
    at += n;
  }
}

// A number before the base wraps to a large offset: base 100 and number 99 give 65535, word 2047,
// beyond the 200 words a stored mask can have.
bool Covers(const FlexFecHeaderSeg& ctx, uint16_t seq) {
  const uint16_t off = static_cast<uint16_t>(seq - ctx._base_sequ);
  const size_t word = off / 32u;
  return word < ctx._masks.size() && (ctx._masks[word] >> (off % 32u) & 1u) != 0;
}
}  // namespace

// The front unit sets the base, so units should come in ascending order; later ones numbered
// before it are dropped unprotected. On -1 the units already taken are gone from the list.
int NovFlexFecEncode::FlexFecEncode(std::list<FlexFecDataUnit>& units, CCmMessageBlock& out,
                                    FlexFecHeaderSeg& header) {
  if (units.size() < 2) return -1;
  const uint16_t base = units.front()._sequ;
  Parity buf{};
  std::vector<uint32_t> masks;
  uint32_t longest = 0;
  uint16_t lengths = 0;
  while (!units.empty()) {
    FlexFecDataUnit& u = units.front();
    const uint32_t length = u._data ? u._data->GetChainedLength() : 0;
    if (length == 0 || length > kMaxDataLen) return -1;
    if (SequBefore(u._sequ, base)) {
      units.pop_front();
      continue;
    }
    const uint32_t off = static_cast<uint16_t>(u._sequ - base);
    // An offset of 6400 or more does not fit 200 words; that unit and those behind it stay in the
    // list for the caller.
    if (off / 32u + 1 > FlexFecHeaderSeg::kMaxMasks) break;
    if (masks.size() < off / 32u + 1) masks.resize(off / 32u + 1, 0);
    masks[off / 32u] |= 1u << (off % 32u);
    XorChain(buf, u._data);
    // Shorter units count as padded with zeros, so the parity needs the longest length.
    longest = std::max(longest, length);
    // Lengths 100, 120 and 90 give 70; if the second is lost, 70 ^ 100 ^ 90 gives 120 again.
    lengths = static_cast<uint16_t>(lengths ^ length);
    units.pop_front();
  }
  if (CM_FAILED(out.Write(buf.data(), longest))) return -1;
  header._base_sequ = base;
  header._len_recovery = lengths;
  header._masks = std::move(masks);
  return 0;
}

NovFlexFecDecode::~NovFlexFecDecode() {
  for (StoredParity& s : _stored) s.block->DestroyChained();
}

void NovFlexFecDecode::PacketMasksDecode(const FlexFecHeaderSeg& ctx, std::list<uint16_t>& out) {
  out.clear();
  const size_t words = std::min(ctx._masks.size(), FlexFecHeaderSeg::kMaxMasks);
  for (size_t i = 0; i < words; ++i) {
    for (uint32_t j = 0; j < 32; ++j) {
      // The cast wraps the number: base 65530 with bit 10 gives 4.
      if (ctx._masks[i] >> j & 1u) out.push_back(static_cast<uint16_t>(ctx._base_sequ + 32 * i + j));
    }
  }
}

void NovFlexFecDecode::RemoveFlexFecOldUnit(int64_t now) {
  for (auto it = _stored.begin(); it != _stored.end();) {
    if (now - it->arrival > kKeepMills) {
      it->block->DestroyChained();
      it = _stored.erase(it);
    } else {
      ++it;
    }
  }
}

// Expired parities are removed first, so their numbers no longer count as duplicates.
CmResultCode NovFlexFecDecode::OnFlexFecPacket(uint16_t seq, const FlexFecGroupContext& ctx, CCmMessageBlock& parity,
                                               int64_t now) {
  RemoveFlexFecOldUnit(now);
  if (ctx._masks.size() > FlexFecHeaderSeg::kMaxMasks || parity.GetChainedLength() > NovFlexFecEncode::kMaxDataLen)
    return CM_ERROR_FAILURE;
  auto pos = _stored.end();
  // Searches from the newest end, which is short when packets arrive in order, and leaves pos
  // where the list stays sorted.
  while (pos != _stored.begin()) {
    auto prev = std::prev(pos);
    if (prev->seq == seq) return CM_ERROR_FAILURE;
    if (SequBefore(prev->seq, seq)) break;
    pos = prev;
  }
  CCmMessageBlock* duped = parity.DuplicateChained();
  if (!duped) {
    CmAssertFailed(kSource, __LINE__, "_duped_block != nullptr");
    return CM_ERROR_FAILURE;
  }
  _stored.insert(pos, StoredParity{seq, now, ctx, duped});
  FlexFecDecodeByFec(ctx, *duped, now);
  return CM_OK;
}

void NovFlexFecDecode::FlexFecDecodeByFec(const FlexFecGroupContext& ctx, CCmMessageBlock& parity, int64_t now) {
  std::list<uint16_t> protect;
  PacketMasksDecode(ctx, protect);
  FlexFecDecode(parity, protect, ctx._len_recovery, now);
}

void NovFlexFecDecode::FlexFecDecodeByMedia(uint16_t seq, int64_t now) {
  // A rebuilt unit comes back here through the owner; the stored list is not
  // changed by that path, only read.
  for (StoredParity& s : _stored) {
    if (Covers(s.ctx, seq)) FlexFecDecodeByFec(s.ctx, *s.block, now);
  }
}

// Cancels the units held out of the parity, which leaves the missing one.
void NovFlexFecDecode::FlexFecDecode(CCmMessageBlock& parity, const std::list<uint16_t>& protect,
                                     uint32_t length_recovery, int64_t now) {
  if (protect.size() < 2 || !_owner) return;
  std::vector<const CCmMessageBlock*> found;
  for (const auto& u : _units) {
    if (u->_data_type != CACHE_MEDIA || !u->_duped_block) continue;
    if (std::find(protect.begin(), protect.end(), u->_cached_sequ) == protect.end()) continue;
    found.push_back(u->_duped_block);
  }
  // Both a complete set and one with two or more gaps stop here; the latter can succeed on a later
  // call.
  if (found.empty() || found.size() != protect.size() - 1) return;
  if (parity.GetChainedLength() > NovFlexFecEncode::kMaxDataLen) return;
  Parity buf{};
  XorChain(buf, &parity);
  uint32_t length = length_recovery & 0xFFFFu;
  for (const CCmMessageBlock* f : found) {
    const uint32_t n = f->GetChainedLength();
    if (n > NovFlexFecEncode::kMaxDataLen) return;
    XorChain(buf, f);
    length ^= n;
  }
  // Rejects a combined length that no protected unit can have, before it sizes the copy out of
  // buf.
  if (length == 0 || length > NovFlexFecEncode::kMaxDataLen) return;
  CCmMessageBlock rebuilt(length);
  if (CM_FAILED(rebuilt.Write(buf.data(), length))) return;
  _owner->OnFlexFecDecoded(rebuilt, now);
}

}  // namespace nov
