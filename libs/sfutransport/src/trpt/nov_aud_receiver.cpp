/*
 * Turns each incoming datagram into stored units and owner callbacks. OnReceive picks a handler by
 * PDU type, and the handlers decode a header and pass what is left of the block through StoreUnit,
 * which refuses duplicates and keeps _units in number order for both FEC decoders. Rebuilt media
 * comes back through OnFecDecoded and OnFlexFecDecoded and takes the same StoreUnit path, so a
 * number already held is not handed on again. WorkLoop, called separately with the current time,
 * sends loss requests and batch ACKs. Start must have set the owner before OnReceive does
 * anything.
 */
#include "nov_aud_receiver.h"

#include <algorithm>
#include <list>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novaud_receiver";

// Decodes a PDU header from the front of `block`; false, with the assertion
// line, when it does not decode.
template <typename Pdu>
bool DecodeOrLog(Pdu& pdu, CCmMessageBlock& block) {
  const CmResultCode res = pdu.Decode(block);
  if (CM_SUCCEEDED(res)) return true;
  CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
  return false;
}

bool SameGroup(const FecHeaderSeg& a, const FecHeaderSeg& b) {
  return a._beg_sequ == b._beg_sequ && a._raw_unit_num == b._raw_unit_num;
}
}  // namespace

// Both decoders are built from _units, so that member has to stay declared ahead of them. They
// call back through the pointer to this object set here.
NovAudReceiver::NovAudReceiver() : _fec_dec(_units), _flex_dec(_units) {
  _fec_dec._owner = this;
  _flex_dec.SetOwner(this);
}

// Passing false only sets the owner. Whether requests go out is then decided by DisableNack, which
// stays true until the control itself has been started with true.
void NovAudReceiver::Start(INovAudReceiverOwner* owner, bool enable_nack) {
  _owner = owner;
  if (enable_nack) {
    _nack_ctrl.Start(true);
    _enable_nack = true;
  }
}

void NovAudReceiver::SetRtt(uint32_t rtt) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _enable_nack);
  _nack_ctrl.UpdateRtt(rtt);
}

void NovAudReceiver::SetLostRate(uint32_t rate) {
  // Kept ahead of the assertion because CheckAndSendAck compares this copy with kBatchAckLoss.
  _lost_rate = rate;
  CM_ASSERTE_RETURN_VOID_AT(kSource, _enable_nack);
  _nack_ctrl.UpdatelostRate(rate);
}

void NovAudReceiver::UpdateAudJitterBuffState(uint32_t a, uint32_t b) {
  if (_enable_nack) _nack_ctrl.UpdateAudJitterBuffState(a, b);
}

void NovAudReceiver::RemoveOldUnit(int64_t now) {
  // Runs before an insertion, so the list can hold 129 units until the next call. A unit aged
  // exactly 1000 ms stays and one aged 1001 ms goes. Only the front, the lowest number, is tested,
  // so a late arrival placed there shields older units behind it until it ages out too.
  while (!_units.Empty() && (_units.Count() > kMaxUnits || now - _units.Front()->_cached_ms > kUnitKeepMills))
    _units.PopFront();
}

// Inserts a unit at its place in number order, then, for media with `decode` set, tries the parity
// group that covers it. A failure tells the caller not to deliver the unit, though it does not
// always mean that nothing was stored: the failures for a finished group come after the insertion.
CmResultCode NovAudReceiver::StoreUnit(uint8_t type, uint16_t seq, const FecHeaderSeg* fec, CCmMessageBlock& payload,
                                       bool decode, int64_t now) {
  RemoveOldUnit(now);
  if (type != CACHE_MEDIA && type != CACHE_FEC) {
    CmAssertFailed(kSource, __LINE__, "false");
    return CM_ERROR_FAILURE;
  }
  // The search starts at the newest end, where most arrivals belong. With 5 and 7 held, 6 stops at
  // 5, and pos.base() then points at 7, the element to insert before. SequBefore does the
  // comparison so that the order can survive the wrap of the 16-bit numbers.
  auto pos = _units.rbegin();
  for (; pos != _units.rend(); ++pos) {
    const uint16_t held = (*pos)->_cached_sequ;
    if (held == seq) return CM_ERROR_FAILURE;
    if (SequBefore(held, seq)) break;
  }
  std::unique_ptr<DataUnit> unit;
  if (type == CACHE_MEDIA) {
    unit = std::make_unique<DataUnit>(CACHE_MEDIA, seq, nullptr, payload, true, now);
  } else {
    unit = std::make_unique<DataUnit>();
    unit->_data_type = CACHE_FEC;
    unit->_cached_sequ = seq;
    if (fec) unit->_fec_hdr = *fec;
    unit->_cached_ms = now;
    unit->_duped_block = payload.GetNext() ? payload.CombineSingleBuffer() : payload.DuplicateChained();
    // A group decoded already is not decoded again from a later parity unit.
    for (const auto& u : _units) {
      if (u->_data_type == CACHE_FEC && u->_group_done && SameGroup(u->_fec_hdr, unit->_fec_hdr)) {
        unit->_group_done = true;
        break;
      }
    }
  }
  if (!unit->_duped_block) return CM_ERROR_FAILURE;
  // Read before the move below, which leaves `unit` empty.
  const bool done_group = unit->_group_done;
  auto inserted = _units.Insert(pos.base(), std::move(unit));
  if (type == CACHE_FEC) return done_group ? CM_ERROR_FAILURE : CM_OK;
  if (!decode) return CM_OK;
  // Only units after the new one are searched, as parity numbers follow the media of their group.
  for (auto it = std::next(inserted); it != _units.end(); ++it) {
    const DataUnit& u = **it;
    if (u._data_type != CACHE_FEC || !NovFecDecoderWrap::ProtectBy(u._fec_hdr, seq)) continue;
    if (u._group_done) return CM_ERROR_FAILURE;
    // The decoder can call OnFecDecoded, which inserts and evicts units, so neither `it` nor `u`
    // may be used after this call; the break ensures that. It also means rebuilt media can reach
    // the owner before the packet that completed the group.
    _fec_dec.DoDecoding(GroupContext::From(u._fec_hdr), now, &_rs_ctx);
    break;
  }
  return CM_OK;
}

void NovAudReceiver::OnReceive(CCmMessageBlock& block, int64_t now) {
  if (!_owner) {
    CmAssertFailed(kSource, __LINE__, "_ower");
    return;
  }
  uint8_t type = 0;
  const CmResultCode res = PeekTrptPduType(block, type);
  if (CM_FAILED(res)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
    return;
  }
  switch (type) {
    case DASTPT_MEDDATA: OnReceiveMediaPacket(block, now); break;
    case DASTPT_FECDATA: OnReceiveFecPacket(block, now); break;
    case DASTPT_PROBEDATA: OnRecvProbePacket(block, now); break;
    case DASTPT_NACKDATA: OnRecvNackPacket(block, now); break;
    case DASTPT_AUDUNIQUE: OnRecvAudUniqueMediaPacket(block, now); break;
    case DASTPT_FEEDBACK: OnReceiveFeedBackPacket(block, now); break;
    case DASTPT_MEDSIGNAL: _owner->OnRecvMediaSignal(block); break;
    default:
      CM_TRACE_LINE(CMTRACE_LEVEL_ERROR, "trptaudio",
                    "[ARTL]:" << "OnReceive" << " invalid pt=" << static_cast<long>(type)
                              << " this=" << static_cast<const void*>(this));
      break;
  }
  // Runs for every datagram whose type could be read, even an unknown one, so the FEC window also
  // closes while no media or parity arrives.
  ComputeRecvFecLevecl(now);
}

void NovAudReceiver::ComputeRecvFecLevecl(int64_t now) {
  if (!_fec_level_started) {
    _fec_level_started = true;
    _last_fec_level_time = now;
    return;
  }
  if (now - _last_fec_level_time <= 2000) return;
  // FEC packets per hundred media packets: 30 against 120 gives 25. A window without media keeps
  // the previous level, which also avoids a division by zero.
  if (_media_pdu_cnt) _fec_level = _fec_pdu_cnt * 100 / _media_pdu_cnt;
  _fec_pdu_cnt = _media_pdu_cnt = 0;
  _last_fec_level_time = now;
}

void NovAudReceiver::OnReceiveMediaPacket(CCmMessageBlock& block, int64_t now) {
  ++_media_pdu_cnt;
  MediaDataPdu hdr;
  if (!DecodeOrLog(hdr, block)) return;
  // A copy of a unit held already (received, rebuilt or resent) is counted
  // but not handed on a second time.
  const bool stored = CM_SUCCEEDED(StoreUnit(CACHE_MEDIA, hdr._sequ, nullptr, block, true, now));
  // Follows the store so that the flexible decoder finds this unit in the shared list. It runs for
  // duplicates as well.
  _flex_dec.FlexFecDecodeByMedia(hdr._sequ, now);
  if (stored) {
    _owner->MediaDataRecved(hdr, block, now);
  } else {
    _owner->DataRecved(hdr, block.GetChainedLength(), now);
  }
  if (_enable_nack) _nack_ctrl.OnReceivedPacket(now, hdr._sequ);
}

void NovAudReceiver::OnReceiveFecPacket(CCmMessageBlock& block, int64_t now) {
  ++_fec_pdu_cnt;
  FecDataPdu hdr;
  if (!DecodeOrLog(hdr, block)) return;
  const FecHeaderSeg& seg = hdr._fec_hdr;
  // Both counts must be nonzero and their sum within the limit before the group reaches the
  // decoder. The sum is taken in 32 bits so that it cannot wrap. A packet that fails still counts
  // for the rate, the owner's statistics and the NACK control.
  const bool sound = seg._raw_unit_num != 0 && seg._fec_unit_num != 0 &&
                     uint32_t{seg._raw_unit_num} + seg._fec_unit_num <= NOVTRPT_MAX_RAW_PKTNUM;
  if (sound && CM_SUCCEEDED(StoreUnit(CACHE_FEC, hdr._sequ, &seg, block, false, now))) {
    const GroupContext ctx = GroupContext::From(seg);
    _fec_dec.DoDecoding(ctx, now, &_rs_ctx);
    _owner->RecoverSeq(hdr._sequ, RECOVE_FEC, now);
    OnFecSeq(ctx.rawend, ctx.fecend, now);
  }
  _fec_rate.Update(block.GetChainedLength() * 8, now);
  _owner->DataRecved(hdr, block.GetChainedLength(), now);
  if (_enable_nack) _nack_ctrl.OnReceivedPacket(now, hdr._sequ);
}

// Reports the parity numbers [begin, end) of a group as settled, so they need no further request
// once one parity unit is in. The loop tests for inequality, which lets it cross the wrap: 65534
// to 1 visits 65534, 65535 and 0.
void NovAudReceiver::OnFecSeq(uint16_t begin, uint16_t end, int64_t now) {
  for (uint16_t s = begin; s != end; ++s) {
    _nack_ctrl.SetNackSuccess(s);
    _owner->RecoverSeq(s, RECOVE_FEC_SEQ, now);
  }
}

void NovAudReceiver::OnFecDecoded(uint16_t seq, CCmMessageBlock& block, int64_t now) {
  // Done before the store, so the request is settled even when the unit turns out to be held
  // already.
  _nack_ctrl.SetNackSuccess(seq);
  // `decode` is false because this already runs on behalf of the Reed-Solomon decoder; true would
  // start it again from inside.
  if (CM_FAILED(StoreUnit(CACHE_MEDIA, seq, nullptr, block, false, now))) return;
  _flex_dec.FlexFecDecodeByMedia(seq, now);
  _owner->RecoverSeq(seq, RECOVE_FEC, now);
  _owner->MediaDataRecved(block, now);
}

void NovAudReceiver::OnFlexFecDecoded(CCmMessageBlock& block, int64_t now) {
  NovCachedDataPdu unit;
  // The rebuilt block starts with a cached unit header that gives its type and number; decoding it
  // leaves the block at the payload.
  const CmResultCode res = unit.DecodeHeader(block);
  if (CM_FAILED(res) || unit._data_type != CACHE_MEDIA) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
    return;
  }
  const uint16_t seq = unit._cached_sequ;
  // `decode` is true here, so a unit from the flexible decoder can in turn complete a Reed-Solomon
  // group.
  if (CM_FAILED(StoreUnit(CACHE_MEDIA, seq, nullptr, block, true, now))) return;
  _owner->RecoverSeq(seq, RECOVE_FEC, now);
  _owner->MediaDataRecved(block, now);
  if (_enable_nack) _nack_ctrl.OnReceivedPacket(now, seq);
}

void NovAudReceiver::OnFlexFecPacket(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now) {
  FlexFecGroupContext ctx;
  ctx._base_sequ = pdu._flex_param1;
  ctx._len_recovery = pdu._flex_param2;
  ctx._masks = pdu._masks;
  _flex_dec.OnFlexFecPacket(pdu._sequ, ctx, block, now);
}

void NovAudReceiver::OnRecvProbePacket(CCmMessageBlock& block, int64_t now) {
  ProbeDataPdu hdr;
  if (!DecodeOrLog(hdr, block)) return;
  if (hdr._cc_status == 5) _owner->DataRecved(hdr, block.GetChainedLength(), now);
}

// A retransmission carries two headers: the outer one for the NACK PDU and an inner one with the
// type and number of the original unit. Storage and recovery use the inner number; the owner's
// statistics get the outer header.
void NovAudReceiver::OnRecvNackPacket(CCmMessageBlock& block, int64_t now) {
  NackDataPdu hdr;
  CmResultCode res = hdr.Decode(block);
  NovCachedDataPdu unit;
  if (CM_SUCCEEDED(res)) res = unit.DecodeHeader(block);
  if (CM_FAILED(res)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
    return;
  }
  _nack_rate.Update(block.GetChainedLength() * 8, now);
  _owner->DataRecved(hdr, block.GetChainedLength(), now);
  const uint16_t seq = unit._cached_sequ;
  if (unit._data_type == CACHE_MEDIA) {
    if (CM_SUCCEEDED(StoreUnit(CACHE_MEDIA, seq, nullptr, block, true, now))) {
      _owner->MediaDataRecved(block, now);
      _flex_dec.FlexFecDecodeByMedia(seq, now);
    }
    // Reported even when the unit was a duplicate, unlike the delivery above.
    _owner->RecoverSeq(seq, RECOVE_NACK, now);
  } else {
    const FecHeaderSeg& seg = unit._fec_hdr;
    if (CM_SUCCEEDED(StoreUnit(CACHE_FEC, seq, &seg, block, true, now))) {
      const GroupContext ctx = GroupContext::From(seg);
      OnFecSeq(ctx.rawend, ctx.fecend, now);
    }
  }
  _nack_ctrl.SetNackSuccess(seq);
}

void NovAudReceiver::OnRecvAudUniqueMediaPacket(CCmMessageBlock& block, int64_t now) {
  AudUniqueMedDataPdu pdu;
  if (!DecodeOrLog(pdu, block)) return;
  switch (pdu._aud_type) {
    case AUDUNI_RED: OnRedMediaPacket(pdu, block, now); break;
    case AUDUNI_MEDIA: _owner->AudUniqueMediaDataRecved(pdu, block, now); break;
    case AUDUNI_FLEXFEC: OnFlexFecPacket(pdu, block, now); break;
    case AUDUNI_APP_PROBE: _owner->OnRecvAppProbeData(pdu._probe); break;
    default: break;
  }
}

// Unpacks _red_param1 older units, each preceded by a 32-bit length, then treats the rest of the
// block as the unit numbered pdu._sequ. A bad entry drops everything after it, since the start of
// the next one is no longer known.
void NovAudReceiver::OnRedMediaPacket(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now) {
  for (uint8_t i = 0; i < pdu._red_param1; ++i) {
    uint32_t len = 0;
    CCmByteStreamT bs(block);
    bs >> len;
    NovCachedDataPdu unit;
    CmResultCode res = bs.IsGood() ? unit.DecodeHeader(block) : CM_ERROR_FAILURE;
    if (CM_FAILED(res)) {
      CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
      return;
    }
    // The entry's length covers its own header; one shorter than that, or
    // past the block, ends the packet.
    const uint32_t hdr_len = NovCachedDataPdu::HeaderLen(unit._data_type);
    // The first test has to come before the subtraction, which would wrap for a short length. With
    // a header of h bytes, a length of h + 20 leaves a body of 20.
    if (len < hdr_len || len - hdr_len > block.GetChainedLength()) {
      CmAssertFailed(kSource, __LINE__, "len >= hdr_len && len - hdr_len <= block.GetChainedLength()");
      return;
    }
    const uint32_t body = len - hdr_len;
    std::string bytes(body, '\0');
    if (body && CM_FAILED(block.Read(bytes.data(), body))) return;
    // Each body gets a block of its own, because `block` still holds the entries that follow. An
    // empty body gets one byte of capacity but no content.
    CCmMessageBlock entry(body ? body : 1);
    entry.Write(bytes.data(), body);
    if (CM_SUCCEEDED(StoreUnit(CACHE_MEDIA, unit._cached_sequ, nullptr, entry, true, now)))
      _owner->MediaDataRecved(pdu, entry, now);
  }
  if (block.GetChainedLength() == 0) return;
  if (CM_SUCCEEDED(StoreUnit(CACHE_MEDIA, pdu._sequ, nullptr, block, true, now)))
    _owner->MediaDataRecved(pdu, block, now);
}

void NovAudReceiver::OnReceiveFeedBackPacket(CCmMessageBlock& block, int64_t now) {
  FeedbackPdu pdu;
  if (!DecodeOrLog(pdu, block)) return;
  _owner->AckRecved(pdu._fields, now);
}

void NovAudReceiver::WorkLoop(int64_t now) {
  // The larger of the RTT and 20 ms. At an RTT of 60, requests wait until 61 ms have passed and
  // the batch ACK until 60.
  const int64_t period = GetNackExpireMills();
  if (_enable_nack) {
    // Nothing is sent while the network status is not normal. The times stay untouched, so
    // whatever is due goes out on the first call after the status recovers.
    if (_net_status != NET_STATUS_NORMAL) return;
    if (now - _last_nack_time > period) {
      GetNackToSend(now);
      _last_nack_time = now;
    }
  }
  if (_net_status != NET_STATUS_NORMAL) return;
  if (now - _last_ack_time >= period) {
    CheckAndSendAck(now);
    _last_ack_time = now;
  }
}

void NovAudReceiver::GetNackToSend(int64_t now) {
  if (_nack_ctrl.DisableNack(now)) return;
  std::list<uint16_t> lost;
  _nack_ctrl.GetLostToSend(now, lost);
  if (lost.empty()) return;
  AckFields fields;
  fields._flags = AckFields::kNack;
  std::vector<uint16_t> v(lost.begin(), lost.end());
  // One ACK holds LOSS_ARRLEN numbers at most; the front of the list is kept.
  if (v.size() > LOSS_ARRLEN) v.resize(LOSS_ARRLEN);
  fields.AddLossSequ(v.data(), v.size());
  _owner->OnSendNackAck(fields, now);
}

void NovAudReceiver::CheckAndSendAck(int64_t now) {
  // Shares the RTT and enable limits of the requests, and needs a loss rate of at least 21.
  if (_nack_ctrl.DisableNack(now) || _lost_rate < kBatchAckLoss) return;
  std::vector<uint16_t> seqs;
  // Goes from the highest number down and stops at the first unit of either type older than 240
  // ms, so the list is newest first.
  for (auto it = _units.rbegin(); it != _units.rend(); ++it) {
    if (now - (*it)->_cached_ms > 240) break;
    if ((*it)->_data_type == CACHE_MEDIA) seqs.push_back((*it)->_cached_sequ);
  }
  if (seqs.empty()) return;
  AckFields fields;
  fields._flags = AckFields::kAudLoss;
  // Tells the peer that this kAudLoss ACK carries received numbers; the loss report uses the same
  // flag with 0.
  fields._has_recv_list = 1;
  if (seqs.size() > RECV_ARRLEN) {
    CmAssertFailed(kSource, __LINE__, "recv_seq_num <= RECV_ARRLEN");
  } else {
    fields._recv_sequ_num = static_cast<uint8_t>(seqs.size());
    std::copy(seqs.begin(), seqs.end(), fields._recv_sequ);
  }
  _owner->OnSendBatchActiveAck(fields, now);
}

}  // namespace nov
