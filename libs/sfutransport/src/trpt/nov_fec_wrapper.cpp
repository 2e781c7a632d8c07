/*
 * Builds Reed-Solomon parity packets over a run of consecutively numbered transport units, and
 * rebuilds lost media units from what arrived. The encoder runs the code twice per group, once
 * over the unit bytes and once over their lengths, because units differ in size and a rebuilt one
 * must be cut back to its own length. The decoder collects the group's units from the shared
 * cache, fills each missing media place with a parity unit, decodes, checks every result and then
 * hands them to the owner. Parity units carry a done mark that stops a group from being decoded
 * again.
 */
#include "nov_fec_wrapper.h"

#include <cstring>

#include "CmTrace.h"
#include "nov_sequ.h"
#include "rs_fec_fun.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_fec_wrapper";

// A null block becomes an empty string, which then takes part with length 0.
std::string Flat(const CCmMessageBlock* mb) { return mb ? mb->FlattenChained() : std::string(); }

// Writes the length low byte first: 1200 (0x4B0) becomes B0 04 00 00.
void LengthUnit(uint32_t aLen, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(aLen);
  out[1] = static_cast<uint8_t>(aLen >> 8);
  out[2] = static_cast<uint8_t>(aLen >> 16);
  out[3] = static_cast<uint8_t>(aLen >> 24);
}
}  // namespace

// Takes the whole unit list as one group of k media units and makes f parity units. The decoder
// expects parity unit i at number beg + k + i, so _sequ has to stand just after the last cached
// unit on entry.
int NovFecEncoderService::FecEncodePriv(const FecGenedCate& cate, int64_t now, RsFecContext* ctx,
                                        std::vector<NovGenedPacket>& out) {
  const int f = cate._total_num;
  const int k = static_cast<int>(_units.Count());
  // Read before the list is cleared; the group header needs it later.
  const uint16_t beg = _units.Front() ? _units.Front()->_cached_sequ : 0;
  std::vector<std::string> raws;
  size_t max_data_len = 0;
  for (const auto& u : _units) {
    raws.push_back(Flat(u->_duped_block));
    if (raws.back().size() > max_data_len) max_data_len = raws.back().size();
  }
  // The flattened copies in raws carry the data from here on, so the units can go even if a later
  // step fails.
  _units.Clear();
  CM_ASSERTE_RETURN_AT(kSource, max_data_len < NOVTRPT_MAX_UNITSIZE, -1);

  rs_param_* model = ctx ? ctx->GetRsModeel(k, k + f) : nullptr;
  if (!model) {
    CM_ERROR_TRACE_THIS("[FECWP]:" << "FecEncodePriv" << " get model failed");
    return -1;
  }
  std::vector<const uint8_t*> src;
  std::vector<int> sizes;
  // Sized once and never grown, so the pointers put into lenSrc stay valid.
  std::vector<uint8_t> lenUnits(static_cast<size_t>(k) * 4);
  std::vector<const uint8_t*> lenSrc;
  for (int j = 0; j < k; ++j) {
    src.push_back(reinterpret_cast<const uint8_t*>(raws[static_cast<size_t>(j)].data()));
    sizes.push_back(static_cast<int>(raws[static_cast<size_t>(j)].size()));
    LengthUnit(static_cast<uint32_t>(sizes.back()), &lenUnits[static_cast<size_t>(j) * 4]);
    lenSrc.push_back(&lenUnits[static_cast<size_t>(j) * 4]);
  }
  std::vector<std::vector<uint8_t>> parity(static_cast<size_t>(f), std::vector<uint8_t>(NOVTRPT_MAX_UNITSIZE));
  std::vector<std::vector<uint8_t>> lenParity(static_cast<size_t>(f), std::vector<uint8_t>(4));
  std::vector<uint8_t*> pp, lp;
  for (int i = 0; i < f; ++i) {
    pp.push_back(parity[static_cast<size_t>(i)].data());
    lp.push_back(lenParity[static_cast<size_t>(i)].data());
  }
  if (RsFecFun::Encode(model, src.data(), sizes.data(), pp.data()) != 0) return -1;
  // The lengths are protected as k units of four bytes each, with the same model, so the same unit
  // indexes apply when decoding.
  if (RsFecFun::Encode(model, lenSrc.data(), 4, lp.data()) != 0) return -1;

  out.clear();
  out.resize(static_cast<size_t>(f));
  for (int i = 0; i < f; ++i) {
    NovGenedPacket& p = out[static_cast<size_t>(i)];
    CCmMessageBlock block(static_cast<uint32_t>(max_data_len ? max_data_len : 1));
    // Parity is as long as the longest unit; the rest of the 1600-byte buffer is not sent.
    block.Write(parity[static_cast<size_t>(i)].data(), static_cast<uint32_t>(max_data_len));
    // The packet owns this duplicate and its destructor destroys it; the local block ends with the
    // loop pass.
    p._block = block.DuplicateChained();
    p._kind = FEC_DATA_PDU;
    p._time = now;
    p._data_type = CACHE_FEC;
    // _sequ is a reference, so each parity packet advances the caller's counter.
    p._pdu = FecDataPdu(DASTPT_FECDATA, TCCST_NONE, _sequ++, 0);
    FecHeaderSeg& seg = p._pdu._fec_hdr;
    seg._beg_sequ = beg;
    seg._raw_unit_num = static_cast<uint8_t>(k);
    seg._fec_index = static_cast<uint8_t>(i);
    seg._fec_unit_num = static_cast<uint8_t>(f);
    // Two of the four bytes are enough: lengths are below 1600, so their upper two bytes are zero,
    // and so is the parity over those bytes.
    seg._len_protect = static_cast<uint16_t>(lenParity[static_cast<size_t>(i)][0] | (lenParity[static_cast<size_t>(i)][1] << 8));
    // The first _common_num packets are ordinary and the rest are probes: with 2 common of 3 in
    // total, index 2 is the probe.
    p._is_probe_fec = i >= cate._common_num;
  }
  return 0;
}

// Ranges are half open and parity follows media directly: base 65534 with 4 media and 2 parity
// units gives media 65534 to 1 and parity 2 to 3, so rawend is 2 and fecend 4.
GroupContext GroupContext::From(const FecHeaderSeg& aSeg) {
  GroupContext c;
  c.rawbeg = aSeg._beg_sequ;
  c.rawend = static_cast<uint16_t>(aSeg._beg_sequ + aSeg._raw_unit_num);
  c.fecbeg = c.rawend;
  c.fecend = static_cast<uint16_t>(c.fecbeg + aSeg._fec_unit_num);
  c.rawcnt = aSeg._raw_unit_num;
  c.feccnt = aSeg._fec_unit_num;
  return c;
}

// The signed 16-bit difference handles wrap-around: for base 65534 and 4 units, number 1 gives 3 -
// 4 = -1 and is covered, while 2 gives 0 and is not.
bool NovFecDecoderWrap::ProtectBy(const FecHeaderSeg& seg, uint16_t sequ) {
  return !SequBefore(sequ, seg._beg_sequ) &&
         static_cast<int16_t>(static_cast<uint16_t>(sequ - seg._beg_sequ - seg._raw_unit_num)) < 0;
}

bool NovFecDecoderWrap::ContextProtected(const GroupContext& ctx, uint16_t sequ) {
  return !SequBefore(sequ, ctx.rawbeg) && SequBefore(sequ, ctx.rawend);
}

void NovFecDecoderWrap::PrintContextInfo(const GroupContext& ctx, const std::string& desc) const {
  CM_INFO_TRACE_THIS("[FECWP]:" << "PrintContextInfo" << " desc=" << desc << " rawbeg=" << (long)ctx.rawbeg
                                << " rawend=" << (long)ctx.rawend << " fecbeg=" << (long)ctx.fecbeg
                                << " fecend=" << (long)ctx.fecend << " rawcnt=" << (unsigned long long)ctx.rawcnt
                                << " feccnt=" << (unsigned long long)ctx.feccnt
                                << " owner=" << static_cast<const void*>(_owner));
}

// Fills raws and fecs in ascending number order with pointers still owned by the cache. The cache
// must be sorted by number, since the walk stops at the first unit before the group.
void NovFecDecoderWrap::GetUnitsGroup(std::list<DataUnit*>& raws, std::list<DataUnit*>& fecs, bool& done,
                                      const GroupContext& ctx) {
  done = false;
  const uint16_t begin_sequ = ctx.rawbeg;
  const uint16_t end_sequ = ctx.fecend;
  // Stops an empty group, where both ends are equal.
  if (!SequBefore(begin_sequ, end_sequ)) {
    CmAssertFailed(kSource, __LINE__, "SequNumberOpt::MoreThan(end_sequ, begin_sequ)");
    return;
  }
  // Walking from the newest end skips units after the group and avoids the older ones; push_front
  // restores ascending order.
  for (auto it = _units.rbegin(); it != _units.rend(); ++it) {
    DataUnit* u = it->get();
    const uint16_t s = u->_cached_sequ;
    if (!SequBefore(s, ctx.fecend)) continue;
    if (SequBefore(s, ctx.rawbeg)) break;
    if (u->_data_type == CACHE_FEC) {
      const GroupContext own = GroupContext::From(u->_fec_hdr);
      if (own.rawbeg == ctx.rawbeg && own.rawend == ctx.rawend) {
        // One marked parity unit settles the whole group. The lists may be partly filled at this
        // point, so the caller must test done first.
        if (u->_group_done) {
          done = true;
          return;
        }
        fecs.push_front(u);
      } else {
        PrintContextInfo(ctx, "ingctx");
        PrintContextInfo(own, "currgctx");
      }
    } else if (u->_data_type == CACHE_MEDIA) {
      if (ContextProtected(ctx, s)) {
        raws.push_front(u);
      } else {
        CM_ERROR_TRACE_THIS("[FECWP]:" << "GetUnitsGroup" << " currsequ=" << (long)s);
        PrintContextInfo(ctx, "byraw");
      }
    } else {
      CmAssertFailed(kSource, __LINE__, "false");
      break;
    }
  }
}

// Rebuilds the group's missing media units once any k of its k + f units are held. With fewer it
// returns without marking the group, so a later call can try again.
void NovFecDecoderWrap::DoDecoding(const GroupContext& ctx, int64_t now, RsFecContext* rsctx) {
  std::list<DataUnit*> raws, fecs;
  bool done = false;
  GetUnitsGroup(raws, fecs, done, ctx);
  if (done) return;
  const uint32_t received = static_cast<uint32_t>(raws.size() + fecs.size());
  // The owner hears about the progress of a group that is still too small as well, which is why
  // this comes before the return.
  if (_owner) _owner->UpdateDecodeContext(ctx, now, received >= ctx.rawcnt, received);
  if (received < ctx.rawcnt) return;
  if (fecs.empty()) {
    CmAssertFailed(kSource, __LINE__, "!fecs.empty()");
    return;
  }
  const uint16_t media_total_num = static_cast<uint16_t>(ctx.rawcnt);
  // All media arrived, so there is nothing to rebuild.
  if (raws.size() == media_total_num) return;
  CM_ASSERTE_RETURN_VOID_AT(kSource, raws.size() <= NOVTRPT_MAX_RAW_PKTNUM - 32);
  CM_ASSERTE_RETURN_VOID_AT(kSource, raws.size() <= media_total_num);
  const int k = static_cast<int>(ctx.rawcnt);
  const int f = static_cast<int>(ctx.feccnt);
  auto markDone = [&] {
    for (DataUnit* u : fecs) u->_group_done = true;
  };
  // A group a peer could forge into a huge or empty model stops here.
  if (k == 0 || f == 0 || k + f > 256) {
    markDone();
    return;
  }

  std::vector<std::string> inputs;
  std::vector<int> sizes, index, lost;
  std::vector<uint8_t> lenUnits;
  inputs.reserve(static_cast<size_t>(k));
  lenUnits.reserve(static_cast<size_t>(k) * 4);
  auto it = raws.begin();
  // Walks the wanted numbers and the sorted raws side by side. With k = 4 and place 2 missing,
  // index becomes 0, 1, 3 and lost becomes 2.
  for (int r = 0; r < k; ++r) {
    const uint16_t want = static_cast<uint16_t>(ctx.rawbeg + r);
    while (it != raws.end() && SequBefore((*it)->_cached_sequ, want)) ++it;
    if (it != raws.end() && (*it)->_cached_sequ == want) {
      inputs.push_back(Flat((*it)->_duped_block));
      sizes.push_back(static_cast<int>(inputs.back().size()));
      index.push_back(r);
      uint8_t lu[4];
      LengthUnit(static_cast<uint32_t>(sizes.back()), lu);
      lenUnits.insert(lenUnits.end(), lu, lu + 4);
    } else {
      lost.push_back(r);
    }
  }
  size_t max_recover_data_len = 0;
  auto fit = fecs.begin();
  // Parity units take index k + i and are added just until k inputs exist; in the example above
  // parity 0 gives index 4 and ends the loop.
  for (int i = 0; i < f && static_cast<int>(inputs.size()) < k; ++i) {
    const uint16_t want = static_cast<uint16_t>(ctx.fecbeg + i);
    while (fit != fecs.end() && SequBefore((*fit)->_cached_sequ, want)) ++fit;
    if (fit == fecs.end() || (*fit)->_cached_sequ != want) continue;
    const CCmMessageBlock* fec_block = (*fit)->_duped_block;
    if (!fec_block) continue;
    CM_ASSERTE_RETURN_VOID_AT(kSource, fec_block->GetNext() == nullptr);
    inputs.push_back(Flat(fec_block));
    sizes.push_back(static_cast<int>(inputs.back().size()));
    if (inputs.back().size() > max_recover_data_len) max_recover_data_len = inputs.back().size();
    index.push_back(k + i);
    const uint16_t lp = (*fit)->_fec_hdr._len_protect;
    // Restores the four-byte form the encoder used; the two bytes not carried in the header are
    // zero.
    const uint8_t lu[4] = {static_cast<uint8_t>(lp), static_cast<uint8_t>(lp >> 8), 0, 0};
    lenUnits.insert(lenUnits.end(), lu, lu + 4);
  }
  if (static_cast<int>(inputs.size()) < k) return;  // the FEC units found are not the group's
  CM_ASSERTE_RETURN_VOID_AT(kSource, max_recover_data_len < NOVTRPT_MAX_UNITSIZE);

  rs_param_* model = rsctx ? rsctx->GetRsModeel(k, k + f) : nullptr;
  if (model) {
    std::vector<const uint8_t*> src, lenSrc;
    for (int j = 0; j < k; ++j) {
      src.push_back(reinterpret_cast<const uint8_t*>(inputs[static_cast<size_t>(j)].data()));
      lenSrc.push_back(&lenUnits[static_cast<size_t>(j) * 4]);
    }
    std::vector<std::vector<uint8_t>> restored(lost.size(), std::vector<uint8_t>(NOVTRPT_MAX_UNITSIZE));
    std::vector<std::vector<uint8_t>> restoredLen(lost.size(), std::vector<uint8_t>(4));
    std::vector<uint8_t*> rp, rl;
    for (size_t i = 0; i < lost.size(); ++i) {
      rp.push_back(restored[i].data());
      rl.push_back(restoredLen[i].data());
    }
    // The second decode gets its own copy of the indexes, so it does not depend on what the first
    // one does with the array.
    std::vector<int> lenIndex = index;
    const int count = static_cast<int>(lost.size());
    if (RsFecFun::Decode(model, src.data(), sizes.data(), index.data(), rp.data(), lost.data(), count) != 0 ||
        RsFecFun::Decode(model, lenSrc.data(), 4, lenIndex.data(), rl.data(), lost.data(), count) != 0) {
      markDone();
      return;
    }
    // Every restored copy is checked before any is delivered: a forged group
    // delivers nothing.
    std::vector<CCmMessageBlock*> blocks;
    bool sound = true;
    for (size_t i = 0; i < lost.size() && sound; ++i) {
      const uint32_t recover_datalen = restoredLen[i][0] | (restoredLen[i][1] << 8) |
                                       (static_cast<uint32_t>(restoredLen[i][2]) << 16) |
                                       (static_cast<uint32_t>(restoredLen[i][3]) << 24);
      const uint16_t rrdx = static_cast<uint16_t>(ctx.rawbeg + lost[i]);
      // Checked before the copy below, as the restored buffer holds only NOVTRPT_MAX_UNITSIZE
      // bytes.
      if (!(recover_datalen < NOVTRPT_MAX_UNITSIZE)) {
        CmAssertFailed(kSource, __LINE__, "recover_datalen < NOVTRPT_MAX_UNITSIZE");
        sound = false;
        break;
      }
      CCmMessageBlock tmp(recover_datalen ? recover_datalen : 1);
      tmp.Write(restored[i].data(), recover_datalen);
      CCmMessageBlock* block = tmp.DuplicateChained();
      NovCachedDataPdu recovered_raw;
      // Decoded from the very block that is delivered, so the owner receives it starting at the
      // payload.
      const CmResultCode rest = recovered_raw.DecodeHeader(*block);
      if (CM_FAILED(rest)) {
        CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(rest)");
        sound = false;
      } else if (recovered_raw._data_type != CACHE_MEDIA) {
        CmAssertFailed(kSource, __LINE__, "recovered_raw._data_type == NovCachedDataPdu::CACHE_MEDIA");
        sound = false;
      } else if (recovered_raw._cached_sequ != rrdx) {
        CmAssertFailed(kSource, __LINE__, "recovered_raw._cached_sequ == rrdx");
        sound = false;
      }
      blocks.push_back(block);
    }
    // The group is marked while its units are certainly held: storing a
    // restored unit may evict them.
    markDone();
    if (sound && _owner) {
      for (size_t i = 0; i < lost.size(); ++i)
        _owner->OnFecDecoded(static_cast<uint16_t>(ctx.rawbeg + lost[i]), *blocks[i], now);
    }
    // Runs for rejected groups too; the owner only borrows the blocks during its call.
    for (CCmMessageBlock* b : blocks) b->DestroyChained();
    return;
  }
  // Without a model the group is given up as well, so it is not tried again for every further
  // unit.
  markDone();
}

}  // namespace nov
