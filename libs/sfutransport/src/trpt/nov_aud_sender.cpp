/*
 * Turns audio frames into numbered PDUs and adds the redundancy that lets the peer repair loss.
 * SendPacket picks a header by packet kind, and SendPdu encodes it, stores copies of media and
 * hands the result to the owner. FecEncode later turns a group of stored copies into parity, which
 * goes back through SendPacket. Loss and network reports update the observer, whose predictions
 * decide how much parity and how many early repeats are sent. Start has to come first to set the
 * owner, and WorkLoop has to keep running, or a last small group would wait for the next packet.
 */
#include "nov_aud_sender.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "CmClock.h"
#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novaud_sender";

// Returns a chain the caller has to destroy, or null if duplication failed, which SendProbe checks
// for.
CCmMessageBlock* ProbePayload() {
  CCmMessageBlock block(32);
  const std::vector<uint8_t> ones(32, 0x01);
  block.Write(ones.data(), 32);
  return block.DuplicateChained();
}
}  // namespace

void NovAudSendNackCtx::ClearOld(int64_t now) {
  // Entries are added in time order, so the front is the oldest and the loop can stop at the first
  // one worth keeping. AddNack prunes before it appends, so the list can reach 257.
  while (!_entries.empty() && (now - _entries.front().second > _max_keep_ms || _entries.size() > 256))
    _entries.pop_front();
}

void NovAudSendNackCtx::AddNack(uint16_t seq, int64_t now) {
  ClearOld(now);
  _entries.push_back({seq, now});
}

// Refuses a resend that would come too late or too soon. With an RTT of 30, a unit sent 480 ms ago
// is refused, since 480 + 30 exceeds 500. One resent 20 ms ago is refused as well, because that
// copy may still be on its way; from 31 ms it is allowed. The search runs backwards so that the
// latest resend decides, and a number never resent passes.
bool NovAudSendNackCtx::CouldSendNack(uint16_t seq, int64_t now, int64_t send_time) const {
  if (now - send_time + _rtt > 500) return false;
  for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
    if (it->first == seq) return now - it->second > _rtt;
  }
  return true;
}

// An unknown number is refused here, the reverse of CouldSendNack: media is logged when first
// sent, so no entry means it has aged out. A unit logged at 1000 may be repeated from 1060.
bool NovAudSendNackCtx::CouldSendAck(uint16_t seq, int64_t now) const {
  for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
    if (it->first == seq) return now - it->second > 59;
  }
  return false;
}

// The expiry lies between 60 and 80 for any non-negative RTT: 30 gives 60, 40 gives 65, 50 gives
// 80. The keep time only grows, so a peak of 400 sets it to 1200 and it stays there when the RTT
// falls.
void NovAudSendNackCtx::SetRtt(int32_t r) {
  _rtt = r;
  const int32_t m = static_cast<int32_t>(1.5 * r);
  _rtt_margin = m + 5;
  _ack_expire_rtt = m >= 75 ? 80 : std::max(m + 5, 60);
  _max_keep_ms = std::max(_max_keep_ms, 3 * r);
}

// Counts the set bits among the low four: 0x0B gives 3 and 0xF0 gives 0.
uint8_t NovInFec::GetInFecCntByFecInfo(uint8_t info) {
  uint8_t n = 0;
  for (int b = 0; b < 4; ++b) n = static_cast<uint8_t>(n + ((info >> b) & 1));
  return n;
}

void NovInFec::UpdateInFecCnt(uint8_t info) { _cnt = std::max(_cnt, GetInFecCntByFecInfo(info)); }

// The service is built from the unit queue and the media counter, so both have to stay declared
// ahead of it in the class.
NovAudSender::NovAudSender() : _fec_service(_fec_units, _media_sequ) {}

// Sets the owner and the switches only. Sequence numbers, caches and rates are kept, so a second
// call carries on the numbering.
void NovAudSender::Start(ITrptAudOwnerApi* owner, bool enable_fec, bool enable_nack, bool enable_flexfec) {
  _owner = owner;
  _enable_fec = enable_fec;
  _enable_nack = enable_nack;
  _enable_flexfec = enable_flexfec;
  _observer.UpdateNackStatus(enable_nack);
  _observer.UpdataFlexFecStatus(enable_flexfec);
}

void NovAudSender::SendPacket(NovGenedPacket& pkt, uint8_t status, int64_t now) {
  CCmMessageBlock* data = pkt._block;
  // From here data belongs to this method, and each branch has to pass it to SendPdu, which frees
  // it, or destroy it.
  pkt._block = nullptr;
  const uint32_t ts = static_cast<uint32_t>(now);
  if (!data) {
    CmAssertFailed(kSource, __LINE__, "data != nullptr");
    return;
  }
  switch (pkt._kind) {
    case MEDIA_DATA_PDU: {
      // Logged before the counter moves on, so the entry holds the number this frame carries. It
      // is what later lets SendAck time the first early repeat.
      _ack_ctx.AddNack(_media_sequ, now);
      _in_fec.UpdateInFecCnt(pkt._attr._byte);
      MediaDataPdu hdr(DASTPT_MEDDATA, status, _media_sequ++, ts);
      ++_period_media_cnt;
      ++_pkt_cnt;
      SendPdu(hdr, data, 3, pkt._attr, now);
      break;
    }
    case FEC_DATA_PDU: {
      FecDataPdu hdr(DASTPT_FECDATA, status, pkt._pdu._sequ, ts);
      hdr._fec_hdr = pkt._pdu._fec_hdr;
      // Has to come before SendPdu, which frees data. The meter takes bits, hence the factor 8.
      _fec_rate.Update(data->GetChainedLength() * 8, now);
      ++_period_fec_cnt;
      ++_pkt_cnt;
      SendPdu(hdr, data, 0, pkt._attr, now);
      break;
    }
    case NACK_DATA_PDU: {
      // Logs the number of the repeated media unit, not of this PDU. Early repeats from SendAck
      // pass here too, so a NACK that arrives within one RTT of such a repeat is not answered
      // again.
      _nack_ctx.AddNack(pkt._nack_sequ, now);
      NackDataPdu hdr(DASTPT_NACKDATA, status, _nack_sequ++, ts);
      _nack_rate.Update(data->GetChainedLength() * 8, now);
      SendPdu(hdr, data, 0, pkt._attr, now);
      break;
    }
    case AUD_UNIQUE_DATA_PDU: {
      AudUniqueMedDataPdu hdr(status, _unique_sequ++, ts, AUDUNI_MEDIA);
      SendPdu(hdr, data, 0, pkt._attr, now);
      break;
    }
    default:
      CM_TRACE_LINE(CMTRACE_LEVEL_ERROR, "trptaudio",
                    "[ATSEND]:" << "SendPacket" << " invalid ptype=" << static_cast<long>(pkt._kind)
                                << " this=" << static_cast<const void*>(this));
      data->DestroyChained();
      break;
  }
  // Any packet can close a FEC group, so parity need not wait for the next WorkLoop.
  FecEncode(now);
}

void NovAudSender::SendPdu(MediaDataPduHeader& hdr, CCmMessageBlock* payload, int store, const DataAttr& attr,
                           int64_t now) {
  // The mark has to be set before the header is encoded below. After MarkNextPdus, three PDUs
  // within 800 ms carry it and the fourth does not; whatever is left at 800 ms is dropped.
  if (_mark_cnt >= 1) {
    const int64_t elapsed = now - _mark_time;
    if (elapsed < 800) {
      --_mark_cnt;
    } else {
      _mark_cnt = 0;
    }
    if (elapsed <= 799) hdr._ext.SetNotice(1);
  }
  CCmMessageBlock* chain = BuildPduDatagram(hdr, payload);
  if (!chain) {
    payload->DestroyChained();
    return;
  }
  // Counts the payload without its PDU header, whereas probes are counted as whole datagrams.
  StatisticsBySend(payload->GetChainedLength(), now);
  // With no loss predicted and loss type 3, media is not queued, so no parity is made from it
  // later.
  if ((store & 1) && _enable_fec && (_predict_loss != 0 || _observer.GetLossType() != 3)) {
    auto unit = std::make_unique<DataUnit>(CACHE_MEDIA, hdr._sequ, nullptr, *payload, true, now);
    unit->_priority = attr._priority;
    unit->_rtpts = attr._timestamp;
    if (unit->_duped_block) _fec_units.PushBack(std::move(unit));
  }
  if ((store & 2) && _enable_nack) {
    // A separate unit from the FEC one, because the lifetimes differ: the FEC queue is emptied
    // after each pass, while this cache serves NACKs for up to a second. A unit whose copy failed
    // is not stored.
    auto unit = std::make_unique<DataUnit>(CACHE_MEDIA, hdr._sequ, nullptr, *payload, true, now);
    unit->_priority = attr._priority;
    unit->_rtpts = attr._timestamp;
    if (unit->_duped_block) _nack_cache.PushBack(std::move(unit));
    ClearNackQueue(now);
  }
  // Freed before the send, so the built chain must not depend on the payload any more.
  payload->DestroyChained();
  const CmResultCode res = _owner ? _owner->SendOut(*chain, now) : CM_ERROR_FAILURE;
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(res));
  chain->DestroyChained();
}

// Drops from the oldest end until the front is at most 1000 ms old and no more than 600 units
// remain.
void NovAudSender::ClearNackQueue(int64_t now) {
  while (DataUnit* oldest = _nack_cache.Front()) {
    if (now - oldest->_cached_ms <= _nack_cache_ms && _nack_cache.Count() <= kNackCacheUnits) break;
    _nack_cache.PopFront();
  }
}

// Closes a group when it holds more than 64 units or 101 ms have gone by since the last pass. Ten
// units 40 ms after a pass keep waiting; at 120 ms they are encoded. The group is cleared even
// when no parity is wanted, so old units never leak into the next one.
void NovAudSender::FecEncode(int64_t now) {
  if (_fec_units.Empty()) return;
  const size_t n = _fec_units.Count();
  if (n <= kForceFecUnits && now - _last_fec_time < 101) return;
  if (_enable_fec) {
    const uint16_t want = _observer.GetFecNum(_predict_loss, _in_fec.GetInFecCnt(), static_cast<uint32_t>(n));
    const uint16_t fec_num = std::min(want, kMaxFecNum);
    _fec_total_num = static_cast<uint16_t>(_fec_total_num + fec_num);
    _cur_fec_num = fec_num;
    if (fec_num != 0) {
      FlexFecEncode(now);
      FecGenedCate cate;
      cate._common_num = want;
      cate._total_num = fec_num;
      FecEncodePriv(cate, now);
    }
  } else {
    _cur_fec_num = 0;
  }
  _last_fec_time = now;
  _cur_raw_num = static_cast<uint16_t>(n);
  _fec_units.Clear();
  // Reset together with the queue, as the layer count describes only the frames of the group just
  // closed.
  _in_fec.RestInFecCnt();
}

// Pairs go by position: kept units 10, 11, 12 and fresh units 13, 14 give parity for 10 with 13
// and 11 with 14, and 12 goes unused. The fresh units are not kept in turn, so passes pair up as
// first with second, third with fourth. If the feature is off, anything kept is freed.
void NovAudSender::FlexFecEncode(int64_t now) {
  if (!_enable_flexfec || _fec_units.Empty()) {
    _flex_units.clear();
    return;
  }
  if (_flex_units.empty()) {
    for (const auto& u : _fec_units) {
      // Needs its own duplicate, since FecEncode clears _fec_units right after this pass.
      if (u->_duped_block) _flex_units.emplace_back(u->_cached_sequ, u->_cached_ms, u->_duped_block->DuplicateChained());
    }
    return;
  }
  auto unit = _fec_units.begin();
  for (FlexFecDataUnit& kept : _flex_units) {
    if (unit == _fec_units.end()) break;
    const DataUnit& fresh = **unit++;
    if (!fresh._duped_block) continue;
    std::list<FlexFecDataUnit> pair;
    pair.push_back(std::move(kept));
    pair.emplace_back(fresh._cached_sequ, fresh._cached_ms, fresh._duped_block->DuplicateChained());
    CCmMessageBlock parity(NovFlexFecEncode::kMaxDataLen);
    FlexFecHeaderSeg seg;
    if (_flex_encoder.FlexFecEncode(pair, parity, seg) != 0) continue;
    AudUniqueMedDataPdu hdr(TCCST_NONE, _flex_sequ++, static_cast<uint32_t>(now), AUDUNI_FLEXFEC);
    hdr._flex_param1 = seg._base_sequ;
    hdr._flex_param2 = seg._len_recovery;
    hdr._masks = std::move(seg._masks);
    DataAttr attr;
    attr._word = 100;
    if (CCmMessageBlock* payload = parity.DuplicateChained()) SendPdu(hdr, payload, 0, attr, now);
  }
  _flex_units.clear();
}

CmResultCode NovAudSender::FecEncodePriv(const FecGenedCate& cate, int64_t now) {
  std::vector<NovGenedPacket> out;
  const int res = _fec_service.FecEncodePriv(cate, now, &_rs_ctx, out);
  if (res != 0) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
    return CM_ERROR_FAILURE;
  }
  // Sent through SendPacket so that parity gets its FEC header and enters the FEC rate and
  // counters. On an encoder error nothing is sent, and FecEncode still clears the group.
  for (NovGenedPacket& p : out) SendPacket(p, TCCST_NONE, now);
  return CM_OK;
}

void NovAudSender::Resend(const DataUnit& unit, int64_t now) {
  if (!unit._duped_block) return;
  NovGenedPacket p;
  p._kind = NACK_DATA_PDU;
  p._time = now;
  // Sends a duplicate so that the cached unit stays available for further requests.
  p._block = unit._duped_block->DuplicateChained();
  p._nack_sequ = unit._cached_sequ;
  p._attr._word = 100;
  if (p._block) SendPacket(p, TCCST_NONE, now);
}

// Repeats media before anyone asks, up to times copies per unit. With the initial expiry of 40,
// times 2 gives a limit of 160: a unit sent at 0 goes again at 60 and 120, and at 180 it is too
// old.
void NovAudSender::SendAck(int64_t now, uint16_t times) {
  if (times == 0 || _nack_cache.Empty() || !_enable_nack) return;
  const int64_t limit = _ack_ctx.GetAckExpireRtt() + 60 * static_cast<int64_t>(times);
  // Resending appends to the gate only; the cache is walked by index so a
  // pruning store cannot invalidate the walk.
  std::vector<const DataUnit*> units;
  // These plain pointers stay valid because the PDUs sent by Resend, and any parity it sets off,
  // are built with store 0 and so never prune _nack_cache.
  for (const auto& u : _nack_cache) units.push_back(u.get());
  for (const DataUnit* u : units) {
    if (now - u->_cached_ms >= limit) continue;
    if (!_ack_ctx.CouldSendAck(u->_cached_sequ, now)) continue;
    const uint16_t seq = u->_cached_sequ;
    Resend(*u, now);
    _ack_ctx.AddNack(seq, now);
  }
}

// The time is compared with the cached send times, so the caller has to take it from the same
// clock as SendData's.
void NovAudSender::OnNackAcked(std::list<uint16_t>& list, int64_t now) {
  if (_nack_cache.Empty() || list.empty() || !_enable_nack) return;
  list.sort([](uint16_t a, uint16_t b) { return SequBefore(a, b); });
  // Each request is looked for in the whole cache, newest first. A single
  // cursor that gives up at the first request it cannot find would drop
  // every older request behind a number the cache never holds (a lost FEC
  // unit's number, which the receiver asks for too), and with them media
  // units it could repair.
  while (!list.empty()) {
    const uint16_t want = list.back();
    list.pop_back();
    for (auto it = _nack_cache.rbegin(); it != _nack_cache.rend(); ++it) {
      const DataUnit& u = **it;
      if (u._cached_sequ != want) continue;
      if (u._data_type == CACHE_MEDIA && _nack_ctx.CouldSendNack(want, now, u._cached_ms)) Resend(u, now);
      break;
    }
  }
  // A NACK shows loss before any loss report has. Assuming 50 percent starts protection at once,
  // and times 4 reaches back 280 ms. _last_loss is then nonzero, so this does not happen again
  // until a report of 0 re-arms it.
  if (_last_loss == 0) {
    _observer.UpdateLossInfo(50, 0, now);
    _last_loss = 50;
    _predict_loss = _observer.GetPredictLossRate();
    SendAck(now, 4);
  }
}

void NovAudSender::OnCheckAck(const std::list<uint16_t>& list, int64_t) {
  for (uint16_t seq : list) {
    for (auto it = _nack_cache.begin(); it != _nack_cache.end(); ++it) {
      if ((*it)->_cached_sequ == seq) {
        // Once erased, a unit can be resent neither on a NACK nor as an early repeat. The iterator
        // is invalid after this, hence the break.
        _nack_cache.Erase(it);
        break;
      }
    }
  }
}

// Goes around SendPdu, so a probe is not cached and uses up no mark, but it does leave through
// SendOut, which resets the owner's silence clock.
void NovAudSender::SendProbe(int64_t now) {
  MediaDataPdu hdr(DASTPT_PROBEDATA, 5, _probe_sequ++, static_cast<uint32_t>(now));
  CCmMessageBlock* payload = ProbePayload();
  CCmMessageBlock* duped_block = payload ? BuildPduDatagram(hdr, payload) : nullptr;
  if (payload) payload->DestroyChained();
  if (!duped_block) {
    CmAssertFailed(kSource, __LINE__, "duped_block != nullptr");
    return;
  }
  StatisticsBySend(duped_block->GetChainedLength(), now);
  const CmResultCode res = _owner ? _owner->SendOut(*duped_block, now) : CM_ERROR_FAILURE;
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(res));
  duped_block->DestroyChained();
}

void NovAudSender::SendAppNetProbe(uint8_t status, int64_t now, const NovAppNetProbe& probe) {
  const AudUniqueMedDataPdu hdr =
      AudUniqueMedDataPdu::AppProbe(status, static_cast<uint32_t>(now), probe._request, probe._probe_id);
  // Holds the whole PDU in a local block, so nothing needs to be destroyed here.
  CCmMessageBlock block(hdr.GetEncodeLen());
  const CmResultCode rest = hdr.Encode(block);
  if (CM_FAILED(rest)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(rest)");
    return;
  }
  StatisticsBySend(block.GetChainedLength(), now);
  const CmResultCode res = _owner ? _owner->SendOut(block, now) : CM_ERROR_FAILURE;
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(res));
}

// Stale flexible FEC units are dropped first, so that the FEC pass after it cannot pair them.
// Dropping from the front also shifts the positions by which the rest are paired.
void NovAudSender::WorkLoop(int64_t now) {
  while (!_flex_units.empty() && now - _flex_units.front()._send_time >= 151) _flex_units.pop_front();
  FecEncode(now);
  SendAck(now, _observer.GetRetranTimes(_predict_loss, _in_fec.GetInFecCnt()));
  if (!_fec_level_started) {
    _fec_level_started = true;
    _fec_level_time = now;
  } else if (now - _fec_level_time >= 1001) {
    _fec_level_time = now;
    // Parity as a percentage of media: 20 FEC packets to 80 media packets give 25. In a period
    // without media the old level stays.
    if (_period_media_cnt) _fec_level = _period_fec_cnt * 100u / _period_media_cnt;
    _period_media_cnt = _period_fec_cnt = 0;
  }
  if (!_pkt_period_started) {
    _pkt_period_started = true;
    _pkt_period_time = now;
  } else if (now - _pkt_period_time >= 2001) {
    _pkt_period_time = now;
    // Includes FEC packets as well as media, because SendPacket counts both in _pkt_cnt.
    _pkt_media_num = _pkt_cnt;
    _pkt_cnt = 0;
  }
  if (now - _last_bw_sample >= 500) {
    _bw_history.push_back({now, _send_rate});
    while (!_bw_history.empty() && now - _bw_history.front().first >= 1501) _bw_history.pop_front();
    // Summed in 64 bits, as several 32-bit rates could overflow. With samples every 500 ms, the
    // average covers about four.
    uint64_t sum = 0;
    for (const auto& e : _bw_history) sum += e.second;
    if (!_bw_history.empty()) _observer.UpdateActualSendBandwidth(static_cast<uint32_t>(sum / _bw_history.size()), now);
    _last_bw_sample = now;
  }
}

void NovAudSender::StatisticsBySend(uint32_t bytes, int64_t now) {
  if (!_send_rate_meas.Update(bytes * 8, now) || !_owner) return;
  const uint32_t r = _send_rate_meas._rate;
  _observer.UpdateBitrateRatio(r, _fec_rate._rate, _nack_rate._rate, now);
  // Taken as signed 64-bit so that a falling rate gives a negative difference, not a wrapped one.
  // Small changes are ignored: from 40000, a measured 60000 sets _send_rate to 52000 and the owner
  // is told 60000; another 60000 differs by only 8000 and changes nothing.
  const int64_t diff = static_cast<int64_t>(r) - static_cast<int64_t>(_send_rate);
  if (std::llabs(diff) >= 10241) {
    _send_rate = static_cast<uint32_t>(0.6 * r + 0.4 * _send_rate);
    _owner->OnSendStatics(r);
  }
}

void NovAudSender::SetLossRate(uint32_t rate, uint32_t count, int64_t now) {
  _observer.UpdateLossInfo(rate, count, now);
  // Held to 100 here; a value of 0 re-arms the quick reaction in OnNackAcked.
  _last_loss = std::min<uint32_t>(rate, 100);
  _predict_loss = _observer.GetPredictLossRate();
}

void NovAudSender::SetNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) {
  _observer.UpdateNetqInfo(200, info, now);
  // Read back after the update above, so CouldSendNack works with the RTT the observer now holds.
  _nack_ctx.SetRtt(static_cast<int32_t>(_observer.GetRtt()));
}

// The first two values are kept aside for GetAudioRecoverInfo, while the observer gets the whole
// report.
void NovAudSender::SetAudQosAck(const ITrptRecvSink::NetAudAckInfo& info) {
  _qos_counter_1 = info._values[0];
  _qos_counter_2 = info._values[1];
  _observer.UpdateNetAudAckInfo(info);
}

}  // namespace nov
