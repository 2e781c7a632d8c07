/*
 * Turns loss reports and round-trip samples into a split between media, FEC and retransmissions,
 * and puts headers on outgoing packets. SetLossRate and SetRTT refresh their estimates and then
 * run UpdateRatio, which recomputes the FEC ratio and the media ratio; the owner is told when the
 * latter moves. SetFecGened later sizes a group from that same FEC ratio. OnNackAcked builds
 * retransmissions from the cache and hands them to the owner, while SendPacket writes the
 * per-number records that OnNackAcked consults on the next request. CheckDataUnderload shifts a
 * cap that takes effect at the next UpdateRatio.
 */
#include "nov_sender2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov::experimental {

NovSender2::NovSender2(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now)
    : NovSender(owner_api, owner, apt, now),
      _record_keep_mills(apt == MEDTRPT_APP_DATA ? 8000 : 2000),
      _delay_base_mills(apt == MEDTRPT_APP_DATA ? 800 : 200) {
  // The base class's keep time is set to the age limit of the records, 8000 for data and 2000
  // otherwise.
  _nack_keep_ms = _record_keep_mills;
}

void NovSender2::SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now) {
  // Dropping comes before any sequence number is taken, so a dropped packet leaves no gap in the
  // numbering. Priority 0 still passes, and the test covers FEC and retransmissions as well as
  // media.
  if (_owner->IsSeriousDelayed() && packet._attr._priority >= 1) {
    CM_WARNING_TRACE_THIS("[TSEND]:"
                          << "SendPacket"
                          << "[TCC]"
                          << " drop packet.pri=" << static_cast<long>(packet._attr._priority)
                          << " type=" << static_cast<long>(packet._data_type));
    if (packet._block) packet._block->DestroyChained();
    packet._block = nullptr;
    return;
  }
  // The block is detached from the packet first, so from here on each branch must either pass the
  // payload on or destroy it.
  CCmMessageBlock* payload = packet._block;
  packet._block = nullptr;
  switch (packet._kind) {
    case NACK_DATA_PDU: {
      // Age counts from the first retransmission, not the last, so a number requested again and
      // again is still forgotten in the end and then starts over as new.
      for (auto it = _nack_records.begin(); it != _nack_records.end();) {
        it = now - it->first > _record_keep_mills ? _nack_records.erase(it) : std::next(it);
      }
      auto rec = std::find_if(_nack_records.begin(), _nack_records.end(),
                              [&](const NackRecord& r) { return r.sequ == packet._nack_sequ; });
      if (rec != _nack_records.end()) {
        ++rec->count;
        rec->last = now;
      } else {
        _nack_records.push_back({packet._nack_sequ, 1, now, now});
      }
      // Two counters share a name here: packet._nack_sequ is the media number being repeated, the
      // member _nack_sequ numbers the retransmission PDUs themselves.
      NackDataPdu header(DASTPT_NACKDATA, status, _nack_sequ++, static_cast<uint32_t>(now));
      SendTemplate(header, payload, 0, packet._attr, now);
      return;
    }
    case FEC_DATA_PDU: {
      // The header was filled when the FEC unit was generated; only the type, the status and the
      // send time are set at departure.
      FecDataPdu header = packet._pdu;
      header._pdu_type = DASTPT_FECDATA;
      header._cc_status = status;
      header._send_ts = static_cast<uint32_t>(now);
      SendTemplate(header, payload, kCacheNack, packet._attr, now);
      return;
    }
    case MEDIA_DATA_PDU: {
      MediaDataPdu header(DASTPT_MEDDATA, status, _med_sequ++, static_cast<uint32_t>(now));
      SendTemplate(header, payload, kCacheFec | kCacheNack, packet._attr, now);
      return;
    }
    default:
      CM_ERROR_TRACE_THIS("[TSEND]:"
                          << "SendPacket"
                          << "[TCC]"
                          << " invalid ptype=" << static_cast<long>(packet._kind));
      if (payload) payload->DestroyChained();
      return;
  }
}

void NovSender2::OnNackAcked(const std::list<uint16_t>& nacks, int64_t now) {
  // From this RTT on nothing is retransmitted, and UpdateRatio uses the same limit to count no
  // retransmission share. Change both together.
  if (_ratio_srtt >= RetxRttLimit() || _nack_cache.Empty() || nacks.empty()) return;
  std::vector<uint16_t> sorted(nacks.begin(), nacks.end());
  // Wrap-aware order puts 65535 before 0. The single forward cursor below relies on it, and on the
  // cache being in the same order; the comparison holds only while the numbers span less than half
  // the 16-bit range.
  std::stable_sort(sorted.begin(), sorted.end(), SequBefore);
  const uint32_t d = _owner->GetDelayBase();
  // The owner's delay decides which priorities may be repeated. With a base of 200, a delay up to
  // 200 allows priorities below 9, 201 to 800 allows 0 and 1, and anything above allows 0 alone.
  int32_t limit = 9;
  if (d > 4 * _delay_base_mills) {
    limit = 1;
  } else if (d > _delay_base_mills) {
    limit = 2;
  }
  NovListOpt<NovGenedPacket> out;
  auto cursor = _nack_cache.begin();
  for (uint16_t s : sorted) {
    while (cursor != _nack_cache.end() && SequBefore((*cursor)->_cached_sequ, s)) ++cursor;
    // The remaining numbers are later still, so none of them can be in the cache either.
    if (cursor == _nack_cache.end()) break;
    const NovCachedDataPdu& unit = **cursor;
    if (unit._cached_sequ != s || !unit._duped_block) continue;
    if (unit._priority >= limit || _owner->IsSequDropped(s)) continue;
    int copies = 1;
    auto rec =
        std::find_if(_nack_records.begin(), _nack_records.end(), [&](const NackRecord& r) { return r.sequ == s; });
    if (rec != _nack_records.end()) {
      // The previous copy may still be on its way, so a request within one smoothed RTT plus 16 ms
      // of it is ignored.
      if (now - rec->last < _retx_gap) continue;
      // Equal times mean that the number was repeated at one moment only. The first and second
      // retransmissions therefore go out once, and from the third on two copies leave.
      copies = rec->first == rec->last ? 1 : 2;
    }
    for (int i = 0; i < copies; ++i) {
      auto packet = std::make_unique<NovGenedPacket>();
      packet->_kind = NACK_DATA_PDU;
      // Each packet carries its own duplicate, because SendPacket may destroy the block while the
      // cached one must remain for later requests.
      packet->_block = unit._duped_block->DuplicateChained();
      packet->_time = now;
      packet->_nack_sequ = s;
      packet->_attr._priority = unit._priority;
      out.PushBack(std::move(packet));
    }
  }
  if (out.Empty()) return;
  _owner->OnNackPacketsGened(out, now);
  _owner->OnNackSent(now);
}

void NovSender2::SetLossRate(uint32_t loss, int64_t now) {
  (void)now;
  // The ceiling of 85 also keeps UpdateRatio's divisor positive: x is at most 91 there, so 100 - x
  // never falls below 9.
  loss = std::min<uint32_t>(loss, 85);
  _cur_loss = loss;
  const float l = static_cast<float>(loss);
  _slow_loss = (_slow_loss * 127 + l) / 128;
  // A report within 10 points of the fast estimate is blended in, a larger jump replaces it at
  // once. From 0, a loss of 10 gives a step of 0.05 + 0.15 and moves the estimate to 2, while a
  // loss of 20 sets it to 20. Rising loss gets the extra 0.15, so the estimate climbs faster than
  // it falls.
  const bool within = l <= _fast_loss + 10 && (_fast_loss <= 10 || l >= _fast_loss - 10);
  if (within) {
    float step = std::fabs(_fast_loss - l) / 200;
    if (l > _fast_loss) step += 0.15f;
    step = std::min(step, 1.0f);
    _fast_loss += step * (l - _fast_loss);
  } else {
    _fast_loss = l;
  }
  // The larger estimate wins, so FEC stays up for a while after a burst has left the fast one.
  _ratio_loss = std::max(_slow_loss, _fast_loss);
  if (UpdateRatio()) _owner->OnFecStatusChanged(_media_ratio);
}

void NovSender2::SetRTT(uint32_t rtt) {
  NovSender::SetRTT(rtt);
  // While FEC probing runs, the ratio's RTT and the retransmission gap stay frozen.
  if (_fec_probe) return;
  // Seven parts old to one part new, with 4 added for rounding: 50 and a sample of 100 give 454 >>
  // 3 = 56, and a gap of 72.
  _ratio_srtt = (rtt + 4 + 7 * _ratio_srtt) >> 3;
  _srtt_copy = static_cast<int32_t>(_ratio_srtt);
  _retx_gap = static_cast<int32_t>(_ratio_srtt) + 16;
  if (UpdateRatio()) _owner->OnFecStatusChanged(_media_ratio);
}

// Low loss on a short path switches FEC off even when the feature flag is set. Otherwise FEC needs
// the flag, high loss, a long gap, or a large product of both: a loss of 10 with a gap of 80 gives
// exactly 800 and is not enough, a gap of 81 is.
bool NovSender2::IsFecEnable() const {
  const float l = _ratio_loss;
  if (!_send_info.fec_enable) return false;
  if (l < 1.0f && _ratio_srtt < 100) return false;
  return _send_info.feature || l > 15 || _retx_gap > 200 || l * static_cast<float>(_retx_gap) > 800;
}

bool NovSender2::UpdateRatio() {
  const float l = _ratio_loss;
  const float r = l / 100;
  float n = 0;
  // Three rounds of repeats are expected, each losing the same share: at 20 percent loss, 0.2 +
  // 0.04 + 0.008 = 0.248 per packet.
  if (_ratio_srtt < RetxRttLimit()) n = r >= 1.0f ? 3 * r : r + r * r + r * r * r;
  _fec_ratio = 0;
  if (IsFecEnable()) {
    // FEC is sized for 6 points more loss than measured, and each threshold passed adds a steeper
    // surcharge. A loss of 20 gives x = 26 and 26/74 + 0.11, about 0.46.
    const float x = l + 6;
    float f = x / (100 - x);
    if (x > 15) f += (x - 15) * 0.01f;
    if (x > 35) f += (x - 35) * 0.01f;
    if (x > 50) f += (x - 50) * 0.02f;
    if (x > 80) f += (x - 80) * 0.04f;
    if (_ratio_srtt > 200) f += static_cast<float>(std::min<uint32_t>(_ratio_srtt - 200, 150)) * f / 90;
    _fec_ratio = f;
    if (_apt == MEDTRPT_APP_VIDEO) {
      const float rate = static_cast<float>(_all_rate._rate);
      const float k =
          _all_rate._rate < 1048576 ? ((rate * (100 - x) * -0.01f / 262144) + 12.0f) * 0.0369f + 0.15f : 0.15f;
      n *= k;
    } else {
      _fec_ratio /= 2;
      n /= 2;
    }
  }
  // Media is 1 part, repeats and FEC are added on top. With n at 0.248 and no FEC the target is
  // about 0.80, and the smoothed value goes from 1 to 0.95. A target above the cap skips the
  // smoothing and takes the cap directly.
  const float m = 1 / (1 + n + _fec_ratio);
  _media_ratio_smooth = m <= _media_ratio_cap ? (m + 3 * _media_ratio_smooth) / 4 : _media_ratio_cap;
  _media_ratio_smooth = std::max(_media_ratio_smooth, kMinMediaRatio);
  // The smoothed value keeps its small moves, so several of them add up until the published ratio
  // follows.
  if (std::fabs(_media_ratio_smooth - _media_ratio) < 0.01f) return false;
  _media_ratio = _media_ratio_smooth;
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "UpdateRatio"
                     << "[TCC]"
                     << " loss=" << static_cast<double>(_fast_loss) << "/" << static_cast<double>(_slow_loss) << " rtt="
                     << static_cast<unsigned long>(_ratio_srtt) << " fec_ratio=" << static_cast<double>(_fec_ratio)
                     << " nack_ratio=" << static_cast<double>(n) << " media_ratio=" << static_cast<double>(_media_ratio)
                     << " rate=" << static_cast<unsigned long>(_bneck_rate / 1024)
                     << " apt=" << static_cast<long>(_apt));
  return true;
}

bool NovSender2::DetFECBy(int64_t now) {
  const size_t k = _fec_list.Count();
  const int64_t a = now - _fec_list_ts;
  if (k == 0) return false;
  // The larger the group, the shorter it waits; past 256 ms even a single unit is closed.
  return k > 16 || (k >= 13 && a > 64) || (k >= 9 && a > 128) || a > 256;
}

bool NovSender2::SetFecGened(FecGenedCate& cate, uint32_t n, int64_t) {
  uint32_t common = 0;
  if (IsFecEnable()) {
    // Rounding up and the minimum of 1 give even a tiny group one FEC unit: 10 units at 0.46 get
    // 5.
    common = static_cast<uint32_t>(std::ceil(static_cast<float>(n) * _fec_ratio));
    common = std::max<uint32_t>(common, 1);
  }
  uint32_t probe = 0;
  if (_fec_probe && _owner->IsFecProbeAllowed()) {
    probe = static_cast<uint32_t>(std::floor(static_cast<float>(n) * _probe_ratio));
    probe = std::max<uint32_t>(probe, 1);
  }
  cate._common_num = static_cast<uint16_t>(std::min<uint32_t>(common, kMaxFecUnits));
  cate._probe_num = static_cast<uint16_t>(std::min<uint32_t>(probe, kMaxFecUnits));
  // The total is capped on its own and can be smaller than the two counts added together.
  cate._total_num = static_cast<uint16_t>(std::min<uint32_t>(common + probe, kMaxFecUnits));
  return true;
}

void NovSender2::GenProbe(uint8_t status, uint32_t budget, int64_t now, uint32_t& bytes, uint32_t& count) {
  NovSender::GenProbe(status, budget, now, bytes, count);
  _probe_bytes += bytes;
  UpdateProbeWindow(now);
}

void NovSender2::UpdateProbeWindow(int64_t now) {
  if (!_probe_win_started) {
    _probe_win_started = true;
    _probe_win_start = now;
    return;
  }
  const int64_t elapsed = now - _probe_win_start;
  if (elapsed <= _probe_win_mills) return;
  // Dividing by the real elapsed time keeps a late call from inflating the figure: 30000 bytes
  // over 1500 ms give 20000.
  _probe_rate_bps =
      static_cast<uint32_t>(std::lround(static_cast<double>(_probe_bytes) * 1000.0 / static_cast<double>(elapsed)));
  _probe_bytes = 0;
  _probe_win_start = now;
}

void NovSender2::CheckDataUnderload(int64_t now) {
  // With nothing sent the cap stays as it was.
  if (!_fec_probe && _owner->GetNetState() != 1 && _all_rate._rate > 0) {
    const float share = static_cast<float>(_raw_rate._rate) / static_cast<float>(_all_rate._rate);
    // The cap moves a fifth of the way to the raw share of all traffic: with a share of 0.5 it
    // goes from 1 to 0.9.
    _media_ratio_cap += (share - _media_ratio_cap) * 0.2f;
  }
  UpdateProbeWindow(now);
  _last_check_ts = now;
  CM_WARNING_TRACE_THIS("[TSEND]:"
                        << "CheckDataUnderload"
                        << "[TCC]"
                        << " allr=" << static_cast<unsigned long>(_all_rate._rate / 1024)
                        << " rawr=" << static_cast<unsigned long>(_raw_rate._rate / 1024)
                        << " frate=" << static_cast<unsigned long>(_fec_rate._rate / 1024)
                        << " nr=" << static_cast<unsigned long>(_nack_rate._rate / 1024)
                        << " npr=" << static_cast<unsigned long>(_probe_rate_bps / 1024)
                        << " pr=" << static_cast<unsigned long>(_probe_rate._rate / 1024) << " bneckr="
                        << static_cast<unsigned long>(_bneck_rate / 1024) << " fp=" << (_fec_probe ? 1L : 0L)
                        << " ncrt=" << static_cast<long>(_retx_gap) << " uselos=" << static_cast<double>(_fast_loss)
                        << "/" << static_cast<double>(_slow_loss) << " curlos=" << static_cast<unsigned long>(_cur_loss)
                        << " mr=" << static_cast<double>(_media_ratio) << " apt=" << static_cast<long>(_apt));
}

void NovSender2::UpdatePaceSendDelay(int64_t now) {
  int32_t delay = 0;
  if (!_fec_probe) {
    const float l = _ratio_loss;
    // At a high rate or up to 20 percent loss the delay is 4 per point, reaching 100 at 25. At a
    // lower rate it jumps from 80 at 20 percent to 200 just above.
    if (_all_rate._rate >= 1228800 || l <= 20) {
      delay = std::min(static_cast<int32_t>(4 * l), 100);
    } else {
      delay = std::min(static_cast<int32_t>(10 * l), 200);
    }
    // High jitter together with high RTT overrides the loss rule in either direction.
    if (_peer_jitt > 550 && _ratio_srtt > 550) delay = 150;
  }
  _owner->SetPaceSendDelay(delay, now);
}

}  // namespace nov::experimental
