/*
 * Media packets, FEC units and retransmissions enter through SendPacket, which stamps a PDU header
 * and leaves encoding, caching, counting and the handover to SendTemplate. Units kept there feed
 * two paths: WorkLoop turns the FEC list into parity through DetFecEncode, and the NACK cache
 * serves both OnNackAcked and the probe budgets of GenProbe. New FEC units and NACK answers go to
 * the owner first and are sent only when they are passed to SendPacket. Reports of loss, RTT and
 * jitter steer the FEC level and the retransmission interval. Start must run before media is sent,
 * since FEC caching depends on its settings.
 */
#include "nov_sender.h"

#include <algorithm>
#include <cmath>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_sender";
}  // namespace

// The first call only opens the window, though its bits count. A window closes on the first update
// more than `_window` ms after it opened, and the rate uses the real elapsed time: 505000 bits
// over 1010 ms give 500000 bit/s. Without updates `_rate` keeps its last value.
bool RateMeter::Update(uint32_t bits, int64_t now) {
  _bits += bits;
  if (!_started) {
    _started = true;
    _start = now;
    return false;
  }
  if (now - _start <= _window) return false;
  _rate = static_cast<uint32_t>(std::lround(static_cast<double>(_bits) * 1000.0 / static_cast<double>(now - _start)));
  _bits = 0;
  _start = now;
  return true;
}

// `_fec_svc` is built from `_fec_list` and `_med_sequ`, which works because both are declared
// before it; keep that member order. Video units stay available for retransmission for 2 s, other
// types for 8 s.
NovSender::NovSender(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now)
    : _owner_api(owner_api),
      _owner(owner),
      _apt(apt),
      _nack_keep_ms(apt == MEDTRPT_APP_VIDEO ? 2000 : 8000),
      _fec_svc(_fec_list, _med_sequ),
      _last_check_ts(now) {}

NovSender::~NovSender() {
  _fec_list.Clear();
  _nack_cache.Clear();
}

void NovSender::Start(const SendInfo& info) {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "Start"
                     << " nackmedpkt=" << static_cast<long>(info.nackmedpkt) << " confid=" << info.confid
                     << " tid=" << static_cast<unsigned long long>(info.tid) << " apt=" << static_cast<long>(_apt)
                     << " maxplen=" << static_cast<unsigned long>(info.maxplen));
  _send_info = info;
  // GenProbe divides by `maxplen`, so zero must not get past this point.
  if (_send_info.maxplen == 0) _send_info.maxplen = 1280;
  _fec_list_ts = info.start_ts;
}

void NovSender::SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now) {
  CCmMessageBlock* payload = packet._block;
  // The block now belongs to this call; clearing the pointer keeps the packet from referring to a
  // block that will be freed below.
  packet._block = nullptr;
  switch (packet._kind) {
    case NACK_DATA_PDU: {
      // This history tells OnNackAcked when a unit last went out again. Pruning comes before the
      // append, so it holds at most 385 entries.
      while (!_nack_sent.Empty() && (_nack_sent.Count() > 384 || now - _nack_sent.Front()->second > _nack_hist_ms))
        _nack_sent.PopFront();
      _nack_sent.PushBack(std::make_unique<std::pair<uint16_t, int64_t>>(packet._nack_sequ, now));
      NackDataPdu header(DASTPT_NACKDATA, status, _nack_sequ++, static_cast<uint32_t>(now));
      // No cache flags: the original unit is what the NACK cache keeps, and a retransmission is
      // not stored a second time.
      SendTemplate(header, payload, 0, packet._attr, now);
      return;
    }
    case FEC_DATA_PDU: {
      // The sequence number and FEC header were fixed when the unit was generated; only type,
      // status and send time are filled in now, so they reflect the actual release.
      FecDataPdu header = packet._pdu;
      header._pdu_type = DASTPT_FECDATA;
      header._cc_status = status;
      header._send_ts = static_cast<uint32_t>(now);
      SendTemplate(header, payload, kCacheNack, packet._attr, now);
      return;
    }
    case MEDIA_DATA_PDU: {
      // The remembered flag selects the loss cap in SetLossRate. Packets with `_medctrl` set do
      // not change it.
      if (_apt == MEDTRPT_APP_DATA && packet._attr._movie != _movie_flag && packet._attr._medctrl == 0) {
        CM_INFO_TRACE_THIS("[TSEND]:"
                           << "SendPacket"
                           << " movie flag=" << static_cast<long>(packet._attr._movie));
        _movie_flag = packet._attr._movie;
      }
      MediaDataPdu header(DASTPT_MEDDATA, status, _med_sequ++, static_cast<uint32_t>(now));
      SendTemplate(header, payload, kCacheFec | kCacheNack, packet._attr, now);
      return;
    }
    default:
      CM_ERROR_TRACE_THIS("[TSEND]:"
                          << "SendPacket"
                          << " invalid ptype=" << static_cast<long>(packet._kind));
      if (payload) payload->DestroyChained();
      return;
  }
}

void NovSender::SendTemplate(MediaDataPduHeader& header, CCmMessageBlock* payload, int flags, const DataAttr& attr,
                             int64_t now) {
  // The extension segments must be set before UpdateExtInfo and GetEncodeLen, because the header
  // block is allocated to the resulting length.
  if (_rate_seg_left > 0) {
    --_rate_seg_left;
    header._ext.SetSendRate(_rate_seg_rate, _rate_seg_srtt);
  }
  if (_notice_left > 0) {
    const int64_t e = now - _notice_ts;
    if (e < 800) {
      --_notice_left;
    } else {
      _notice_left = 0;
    }
    if (e <= 799) header._ext.SetNotice(1);
  }
  header.UpdateExtInfo();
  CCmMessageBlock head(header.GetEncodeLen());
  const CmResultCode res = header.Encode(head);
  if (CM_FAILED(res)) {
    CmAssertFailed("sfu/trpt/nov_trpt_pdu", __LINE__, "CM_SUCCEEDED(res)");
    if (payload) payload->DestroyChained();
    return;
  }
  // `head` lives on the stack; the duplicate is the chain that gets the payload and is released at
  // the end.
  CCmMessageBlock* datagram = head.DuplicateChained();
  const uint32_t len = payload ? payload->GetChainedLength() : 0;
  // Counting happens before the send, so a datagram that the owner API rejects is still included
  // in the rates and in OnDataSent.
  StatisticsBySend(len, header._pdu_type, now, header._sequ);
  const FecHeaderSeg* fec = header._pdu_type == DASTPT_FECDATA ? &static_cast<FecDataPdu&>(header)._fec_hdr : nullptr;
  const uint8_t ctype = fec ? CACHE_FEC : CACHE_MEDIA;
  if (payload) {
    if ((flags & kCacheFec) && _send_info.fec_enable) {
      // The first unit of an empty list starts a new group, so its arrival time and timestamp are
      // recorded.
      if (_fec_list.Empty()) {
        _fec_list_ts = now;
        _first_rtpts = attr._timestamp;
      }
      auto unit = std::make_unique<NovCachedDataPdu>(ctype, header._sequ, fec, *payload, true, now);
      unit->_priority = attr._priority;
      unit->_rtpts = attr._timestamp;
      _fec_list.PushBack(std::move(unit));
    }
    // The FEC list and the NACK cache get separate units because they are trimmed by different
    // rules.
    if (flags & kCacheNack) {
      auto unit = std::make_unique<NovCachedDataPdu>(ctype, header._sequ, fec, *payload, true, now);
      unit->_priority = attr._priority;
      unit->_rtpts = attr._timestamp;
      _nack_cache.PushBack(std::move(unit));
      ClearNackQueue(now);
    }
    // From here the payload is part of the datagram, and DestroyChained frees both together.
    datagram->Append(payload);
  }
  const CmResultCode sent = _owner_api->SendEncodedData(*datagram, now);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(sent));
  datagram->DestroyChained();
}

void NovSender::StatisticsBySend(uint32_t len, uint8_t type, int64_t now, uint16_t sequ) {
  const uint32_t bits = len * 8;
  const bool closed = _all_rate.Update(bits, now);
  // Types that were not sent still get an update with zero bits, so their windows can close and
  // their rates fall once that type goes quiet.
  _raw_rate.Update(type == DASTPT_MEDDATA ? bits : 0, now);
  _fec_rate.Update(type == DASTPT_FECDATA ? bits : 0, now);
  _nack_rate.Update(type == DASTPT_NACKDATA ? bits : 0, now);
  _probe_rate.UpdateTiming(now);
  if (closed) CheckDataUnderload(now);
  if (type == DASTPT_MEDDATA || type == DASTPT_FECDATA) {
    // Media and FEC share one number sequence, so each must follow the other without a gap. The
    // cast makes 0 the successor of 65535.
    if (_sequ_started && static_cast<uint16_t>(_last_sent_sequ + 1) != sequ) {
      CM_ERROR_TRACE_THIS("[TSEND]:"
                          << "StatisticsBySend"
                          << " t=" << static_cast<long>(type) << " sequ=" << static_cast<long>(sequ));
    }
    _sequ_started = true;
    _last_sent_sequ = sequ;
  }
  _owner->OnDataSent(now, bits);
}

// The front is the oldest unit, so trimming stops at the first one that is young enough once the
// count is at most 2000. SendTemplate calls this after each insertion.
void NovSender::ClearNackQueue(int64_t now) {
  while (!_nack_cache.Empty() &&
         (now - _nack_cache.Front()->_cached_ms > _nack_keep_ms || _nack_cache.Count() > kMaxNackCache))
    _nack_cache.PopFront();
}

// Derives how long a repeated NACK is ignored (`_ncrt`) and how long retransmissions are
// remembered. With an RTT of 30 and the default rate, `c` is 2097 and `_ncrt` is 20 + 3 = 23 ms;
// an RTT of 100 gives 83 ms. Both results are 0 until SetRTT or SetTargetRate has run.
void NovSender::ComputeRetransTimings() {
  // The lower bound of 98 keeps the divisor away from zero and limits the rate term to 83 ms.
  const uint32_t c = _target_rate < 98304 ? 98 : _target_rate / 1000;
  int32_t base;
  if (_rtt < 20) {
    base = 20;
  } else if (_rtt <= 25) {
    base = _rtt;
  } else if (_rtt <= 40) {
    base = 20;
  } else {
    base = _rtt - 20;
  }
  _ncrt = base + static_cast<int32_t>(8192 / c);
  _nack_hist_ms = _ncrt <= 1200 ? 1456 : _ncrt + 256;
  if (_nack_hist_ms > 4000) _nack_hist_ms = 4000;
}

void NovSender::SetRTT(uint32_t rtt) {
  _rtt = static_cast<int32_t>(rtt);
  ComputeRetransTimings();
  // A quarter of the new sample plus three quarters of the old value, with 2 added for rounding.
  // Starting from 0, two samples of 100 give 25 and then 44, so early values run low. The timings
  // above use the unsmoothed RTT.
  _srtt = (rtt + 3 * _srtt + 2) >> 2;
}

void NovSender::SetTargetRate(uint32_t rate) {
  _target_rate = rate;
  ComputeRetransTimings();
}

void NovSender::SetJitter(int32_t jitt) {
  _peer_jitt = static_cast<int16_t>((jitt + 3 * static_cast<int32_t>(_peer_jitt) + 2) / 4);
}

// Walks from the newest unit back and stops at the first one that is older than 120 ms, has no
// block or does not fit. The total stays strictly below the budget: with 3000 bytes and units of
// 1200, two are taken.
void NovSender::GetNackedPacketsAsProbe(NovListOpt<NovGenedPacket>& list, uint32_t budget, int64_t now) {
  uint32_t left = budget;
  for (auto it = _nack_cache.rbegin(); it != _nack_cache.rend(); ++it) {
    const NovCachedDataPdu& unit = **it;
    if (now - unit._cached_ms > 120 || !unit._duped_block) break;
    const uint32_t len = unit._duped_block->GetChainedLength();
    if (len >= left) break;
    auto packet = std::make_unique<NovGenedPacket>();
    packet->_kind = NACK_DATA_PDU;
    packet->_block = unit._duped_block->DuplicateChained();
    packet->_time = now;
    packet->_nack_sequ = unit._cached_sequ;
    packet->_attr._priority = unit._priority;
    list.PushBack(std::move(packet));
    left -= len;
  }
}

// Reports the payload bytes and packets it sent. Cached units go through SendPacket as NACK data,
// so they also enter the retransmission history and can suppress the answer to a NACK that arrives
// shortly afterwards.
void NovSender::GenProbe(uint8_t status, uint32_t budget, int64_t now, uint32_t& bytes, uint32_t& count) {
  NovListOpt<NovGenedPacket> list;
  GetNackedPacketsAsProbe(list, budget, now);
  bytes = count = 0;
  // A jitter probe is exactly one packet, whatever the budget: the newest usable unit, or 12 bytes
  // of padding.
  if (status == TCCST_PROBE_JITTER) {
    if (list.Empty()) {
      SendProbe(status, 12, now);
      bytes = 12;
      count = 1;
    } else {
      NovGenedPacket* first = list.Front();
      bytes = first->_block->GetChainedLength();
      count = 1;
      SendPacket(*first, status, now);
    }
    return;  // the list's other blocks go with it
  }
  for (auto& packet : list) {
    // The length has to be read before SendPacket, which takes the block away.
    bytes += packet->_block->GetChainedLength();
    ++count;
    SendPacket(*packet, status, now);
  }
  if (bytes >= budget) return;
  const uint32_t r = budget - bytes;
  if (r < kMinProbeLen) return;
  // Rounds up to the number of padding packets and spreads the rest evenly. With 3001 bytes left
  // and a `maxplen` of 1280, `k` is 3 and the sizes are 1001, 1000 and 1000.
  const uint32_t k = (r + _send_info.maxplen - 1) / _send_info.maxplen;
  uint32_t left = r;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t size = i + 1 == k ? left : r / k + (i < r % k ? 1 : 0);
    SendProbe(status, size, now);
    bytes += size;
    ++count;
    left -= size;
  }
}

void NovSender::SendProbe(uint8_t status, uint32_t size, int64_t now) {
  ProbeDataPdu header(DASTPT_PROBEDATA, status, _probe_sequ++, static_cast<uint32_t>(now));
  // A zero size still allocates one byte of capacity, though nothing is written into it.
  CCmMessageBlock padding(size ? size : 1);
  std::vector<char> zeros(size, 0);
  padding.Write(zeros.data(), size);
  CCmMessageBlock* duped_block = padding.DuplicateChained();
  CM_ASSERTE_RETURN_VOID_AT(kSource, duped_block != nullptr);
  CCmMessageBlock* datagram = BuildPduDatagram(header, duped_block);
  duped_block->DestroyChained();
  if (!datagram) return;
  // The meters count the probe before the send, whereas the owner hears of it through OnDataSent
  // only if the send succeeded.
  _probe_rate.Update(size * 8, now);
  if (_all_rate.Update(size * 8, now)) CheckDataUnderload(now);
  const CmResultCode res = _owner_api->SendEncodedData(*datagram, now);
  datagram->DestroyChained();
  if (CM_FAILED(res)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(res)");
    return;
  }
  _owner->OnDataSent(now, size * 8);
}

// The payload stays the caller's. Control data bypasses the caches, the rate meters and
// OnDataSent.
void NovSender::SendMedCtrlDirectly(CCmMessageBlock& payload, uint8_t status, int64_t now) {
  MedCtrlDataPdu header(DASTPT_MEDCTRL, status, _ctrl_sequ++, static_cast<uint32_t>(now));
  CCmMessageBlock* datagram = BuildPduDatagram(header, &payload);
  CM_ASSERTE_RETURN_VOID_AT(kSource, datagram != nullptr);
  const CmResultCode res = _owner_api->SendEncodedData(*datagram, now);
  datagram->DestroyChained();
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(res));
}

void NovSender::SendAppNetProbe(uint8_t status, int64_t now, const NovAppNetProbe& probe) {
  const AudUniqueMedDataPdu hdr =
      AudUniqueMedDataPdu::AppProbe(status, static_cast<uint32_t>(now), probe._request, probe._probe_id);
  CCmMessageBlock block(hdr.GetEncodeLen());
  const CmResultCode rest = hdr.Encode(block);
  if (CM_FAILED(rest)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(rest)");
    return;
  }
  // Here the whole encoded block is counted, as there is no separate payload.
  const uint32_t bits = block.GetChainedLength() * 8;
  _probe_rate.Update(bits, now);
  if (_all_rate.Update(bits, now)) CheckDataUnderload(now);
  const CmResultCode res = _owner_api->SendEncodedData(block, now);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(res));
}

// Requests and cache are both walked from newest to oldest with one shared cursor, so the cache is
// passed over only once. This relies on the cache being in sequence order.
void NovSender::OnNackAcked(const std::list<uint16_t>& nacks, int64_t now) {
  if (_nack_cache.Empty() || nacks.empty()) return;
  std::vector<uint16_t> sorted(nacks.begin(), nacks.end());
  std::stable_sort(sorted.begin(), sorted.end(), SequBefore);
  NovListOpt<NovGenedPacket> first, second;
  auto cursor = _nack_cache.rbegin();
  for (auto s = sorted.rbegin(); s != sorted.rend(); ++s) {
    while (cursor != _nack_cache.rend() && SequBefore(*s, (*cursor)->_cached_sequ)) ++cursor;
    if (cursor == _nack_cache.rend()) break;
    const NovCachedDataPdu& unit = **cursor;
    if (unit._cached_sequ != *s || !unit._duped_block) continue;
    if (_owner->IsSequDropped(*s)) continue;
    bool resent = false;
    bool recent = false;
    // Searching from the newest entry finds the latest retransmission first. If that was at most
    // `_ncrt` ms ago, the copy may still be on its way and the request is skipped.
    for (auto it = _nack_sent.rbegin(); it != _nack_sent.rend(); ++it) {
      if ((*it)->first != *s) continue;
      resent = true;
      recent = now - (*it)->second <= _ncrt;
      break;
    }
    if (recent) continue;
    // A unit asked for the first time goes into `first` only; one already resent goes into both
    // lists. With `_ncrt` at 23, a unit resent 20 ms ago is skipped and one resent 30 ms ago goes
    // out twice.
    for (NovListOpt<NovGenedPacket>* list : {&first, &second}) {
      if (list == &second && !resent) break;
      auto packet = std::make_unique<NovGenedPacket>();
      packet->_kind = NACK_DATA_PDU;
      packet->_block = unit._duped_block->DuplicateChained();
      packet->_time = now;
      packet->_nack_sequ = *s;
      packet->_attr._priority = unit._priority;
      list->PushBack(std::move(packet));
    }
  }
  // Evaluated before the handover, since the owner may empty the lists.
  const bool any = !first.Empty() || !second.Empty();
  if (!first.Empty()) _owner->OnNackPacketsGened(first, now);
  if (!second.Empty()) _owner->OnNackPacketsGened(second, now);
  if (any) _owner->OnNackSent(now);
}

// Turns the reported loss into an effective value, caps it, moves the FEC level towards it and
// derives the redundancy for the owner. The level rises at once but falls in delayed steps, so a
// brief good report does not strip protection.
void NovSender::SetLossRate(uint32_t loss, int64_t now) {
  uint32_t cap = loss < 70 ? 70 : 80;
  uint32_t used = loss;
  if (_srtt >= 61) {
    if (loss > 0) {
      // A longer round trip adds margin in steps of 5: a loss of 10 at a smoothed RTT of 120
      // becomes 20. From 150 ms on the margin stays at 15.
      used = loss + std::min<uint32_t>(_srtt / 50 * 5, 15);
    } else {
      used = 0;
      if (_srtt >= 101 && _net_rate > 819200) {
        // Even without loss, a long round trip at a high rate keeps some protection: an RTT of 250
        // gives 10. High jitter can replace that value, so 300 gives 15.
        used = std::min<uint32_t>(_srtt / 100 * 5, 10);
        if (_net_rate > 1228800 && _peer_jitt >= 281)
          used = std::min<uint32_t>(static_cast<uint32_t>(_peer_jitt) / 100 * 5, 15);
      }
    }
  }
  // Data transports get a lower cap unless the movie flag is set and `nackmedpkt` is on; a set
  // `policy` overrides either case with 50.
  if (_apt == MEDTRPT_APP_DATA) {
    if (!_send_info.nackmedpkt) {
      cap = 38;
    } else if (_movie_flag == 0) {
      cap = _srtt < 151 ? 38 : 50;
    }
    if (_send_info.policy) cap = 50;
  }
  used = std::min(used, cap);
  _fec_ctrl._max_loss = cap;
  _fec_ctrl._eff_loss = used;
  bool changed = false;
  if (_fec_ctrl._used_loss < used) {
    changed = _fec_ctrl.SetUsedLoss(used, now);
  } else {
    // With an effective loss of 0, level 50 drops to 30 once it is more than 2 s old, level 30 to
    // 15 after 4 s, and level 15 to 0 after 6 s.
    const int64_t e = now - _fec_ctrl._used_set_ts;
    if (e >= 2000) {
      if (_fec_ctrl._used_loss <= 40) {
        const bool above20 = _fec_ctrl._used_loss > 20;
        const int64_t wait = above20 ? 4000 : 6000;
        const uint32_t floor = above20 ? 15 : 0;
        if (e > wait) changed = _fec_ctrl.SetUsedLoss(std::max(floor, used), now);
      } else if (e > 2000) {
        changed = _fec_ctrl.SetUsedLoss(std::max<uint32_t>(30, used), now);
      }
    }
  }
  if (changed) _owner->OnFecStatusChanged(GetFecStatusRatio());
  _cur_loss = loss;
  // Below the rate limit, with the level above 20, redundancy grows by 10 per point up to 200.
  // Otherwise integer division makes it a switch: a loss of 24 gives 0 and 25 gives 100.
  uint32_t f;
  if (_net_rate < 1228800 && _fec_ctrl._used_loss > 20) {
    f = std::min<uint32_t>(used * 10, 200);
  } else {
    f = std::min<uint32_t>(used / 25 * 100, 100);
  }
  if (_peer_jitt > 550 && _srtt > 550 && f <= 150) f = 150;
  // In net states other than 2 the owner is told 0, whatever was computed.
  _owner->SetFecRedundancy(_owner->GetNetState() == 2 ? f : 0, now);
}

// Under serious delay common FEC is dropped, unless the list holds a unit of priority 0 or lower.
void NovSender::SetCommonFeccnt(FecGenedCate& cate, uint32_t n) {
  if (_owner->IsSeriousDelayed() && GetPriority() >= 1) {
    CM_INFO_TRACE_THIS("[TSEND]:"
                       << "SetCommonFeccnt"
                       << " serious delayed apt=" << static_cast<long>(_apt));
    cate._common_num = 0;
  } else {
    cate._common_num = static_cast<uint16_t>(_fec_ctrl.FecCount(n));
  }
  cate._probe_num = 0;
  if (_fec_probe && _owner->IsFecProbeAllowed()) {
    // Probing adds between 2 and 80 units: a ratio of 0.25 gives 5 for 20 raw units, but 2 for 4.
    const uint32_t probe = static_cast<uint32_t>(std::floor(static_cast<float>(n) * _probe_ratio));
    cate._probe_num = static_cast<uint16_t>(std::min<uint32_t>(std::max<uint32_t>(probe, 2), kMaxFecUnits));
  }
  // Only the total is capped; the two parts keep their values, so 70 common and 20 probe units
  // give a total of 80.
  cate._total_num = static_cast<uint16_t>(std::min<uint32_t>(cate._common_num + cate._probe_num, kMaxFecUnits));
}

// The lowest number in the FEC list, or 64 when the list is empty.
int32_t NovSender::GetPriority() const {
  int32_t p = 64;
  for (const auto& u : _fec_list) p = u->_priority < p ? u->_priority : p;
  return p;
}

// The variant's DetFECBy decides whether a group is due. Trimming runs either way, and the status
// change is reported last, when the list is already in its final state.
void NovSender::DetFecEncode(int64_t now) {
  bool notify = false;
  if (DetFECBy(now)) {
    const uint32_t n = static_cast<uint32_t>(_fec_list.Count());
    if (n > 95) {
      CM_WARNING_TRACE_THIS("[TSEND]:"
                            << "DetFecEncode"
                            << " rawnum=" << static_cast<unsigned long>(n));
    } else {
      FecGenedCate cate;
      notify = SetFecGened(cate, n, now);
      if (cate._total_num > 0) {
        std::vector<NovGenedPacket> packets;
        _fec_svc.FecEncodePriv(cate, now, &_owner->GetRsFecContext(), packets);
        if (!packets.empty()) _owner->OnFecPacketsGened(packets, now);
      }
    }
  }
  // Leaves at most 45 units, none older than 160 ms. What remains can be covered again by the next
  // group.
  while (!_fec_list.Empty() && (now - _fec_list.Front()->_cached_ms > 160 || _fec_list.Count() >= 46))
    _fec_list.PopFront();
  _fec_list_ts = _fec_list.Empty() ? now : _fec_list.Front()->_cached_ms;
  if (notify) _owner->OnFecStatusChanged(GetFecStatusRatio());
}

void NovSender::StartFecProbe(float ratio) {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "StartFecProbe"
                     << " ratio=" << static_cast<double>(ratio));
  _probe_ratio = ratio;
  _fec_probe = true;
}

void NovSender::StopFecProbe(bool deleted, uint16_t sequ) {
  _fec_probe = false;
  if (!deleted) return;
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "StopFecProbe"
                     << " deletedsequ=" << static_cast<long>(sequ) << " lastmedsequ=" << static_cast<long>(_med_sequ));
  // Sets the counter back so that the next media packet carries `sequ`. That number must directly
  // follow the last one sent, or StatisticsBySend logs a gap.
  _med_sequ = sequ;
}

// Earlier packets can no longer be retransmitted or covered by FEC after this, while the sequence
// numbers simply continue.
void NovSender::ClearByConfigureChange(int64_t now) {
  _fec_list.Clear();
  _fec_list_ts = now;
  _nack_cache.Clear();
}

void NovSender::WorkLoop(int64_t now) {
  DetFecEncode(now);
  WorkLoopPrivate(now);
}

void NovSender::ArmSendRateSeg(uint16_t rate, uint16_t srtt) {
  _rate_seg_rate = rate;
  _rate_seg_srtt = srtt;
  // Arming again replaces the values and restarts the count. Only PDUs built by SendTemplate use
  // it up; probes and control data do not.
  _rate_seg_left = 3;
}

void NovSender::ArmNotice(int64_t now) {
  _notice_ts = now;
  _notice_left = 3;
}

// Runs when the total-rate window closes and logs a summary, with rates shifted to units of 1024
// bit/s.
void NovSender::CheckDataUnderload(int64_t now) {
  _last_check_ts = now;
  CM_INFO_TRACE_THIS(
      "[TSEND]:"
      << "CheckDataUnderload"
      << " allr=" << static_cast<unsigned long>(_all_rate._rate >> 10)
      << " rawr=" << static_cast<unsigned long>(_raw_rate._rate >> 10)
      << " frate=" << static_cast<unsigned long>(_fec_rate._rate >> 10)
      << " nr=" << static_cast<unsigned long>(_nack_rate._rate >> 10)
      << " pr=" << static_cast<unsigned long>(_probe_rate._rate >> 10)
      << " bneckr=" << static_cast<unsigned long>(_bneck_rate >> 10) << " fp=" << (_fec_probe ? 1L : 0L)
      << " ncrt=" << static_cast<long>(_ncrt) << " uselos=" << static_cast<unsigned long>(_fec_ctrl._used_loss)
      << " curlos=" << static_cast<unsigned long>(_cur_loss) << " mr=" << static_cast<double>(_fec_ctrl._measured_ratio)
      << " apt=" << static_cast<long>(_apt) << " fecsz=" << static_cast<unsigned long>(_fec_list.Count())
      << " nsz=" << static_cast<unsigned long>(_nack_cache.Count()));
}

}  // namespace nov
