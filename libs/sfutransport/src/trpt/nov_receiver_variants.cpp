/*
 * Takes in media and FEC datagrams of a numbered stream, delivers media, feeds FEC units to
 * decoding, and decides which lost numbers to ask for again. Arrivals pass through window, unit
 * store and in-order bookkeeping, and a group that lacks units for decoding leads to TriggerNack.
 * Apart from that, the work loops look for gaps: the video one among recent units after an arrival
 * raised a flag, the data one by walking the store from where its last walk ended. Both hand gaps
 * to _nack_ctrl and send the numbers it returns through SendNackList.
 */
#include "nov_receiver_variants.h"

#include <algorithm>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_receiver";

// Leaves a comma after the last number too: 5 and 6 give "[5,6,]".
void ListText(CmTextFormat& out, const std::vector<uint16_t>& list) {
  out << "[";
  for (uint16_t s : list) out << static_cast<long>(s) << ",";
  out << "]";
}


// The range is half open: with fecbeg 10 and fecend 13, numbers 10 to 12 are inside and 13 is not.
// A media unit has no range, so the answer is false for it.
bool InFecRange(const NovCachedDataPdu& u, uint16_t s) {
  if (u._data_type != CACHE_FEC) return false;
  const GroupContext g = GroupContext::From(u._fec_hdr);
  return !SequBefore(s, g.fecbeg) && SequBefore(s, g.fecend);
}
}  // namespace

// The order matters at the end: InOrder moves _last_med_sequ on to this number, and CheckNackByRaw
// reads it to tell whether the current group's raw range has been passed.
void NovStdReceiver::RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) {
  MediaDataPdu header;
  const CmResultCode res = header.Decode(datagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  if (!Admit(header._sequ, now)) {
    DeliverFar(datagram, now);
    return;
  }
  UpdateWindow(kWinMedia, header._sequ, now);
  InsertUnit(CACHE_MEDIA, header._sequ, nullptr, datagram, now);
  DeliverMedia(header, datagram, now);
  InOrder(header._sequ, now, true);
  CheckNackByRaw(now);
}

void NovStdReceiver::RecvFecPdu(CCmMessageBlock& datagram, int64_t now) {
  // Measured before Decode, so the owner is told the length of the datagram as it arrived.
  const uint32_t length = datagram.GetChainedLength();
  FecDataPdu header;
  const CmResultCode res = header.Decode(datagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  const GroupContext own = GroupContext::From(header._fec_hdr);
  if (!Admit(header._sequ, now) || !GroupNear(own)) return;
  UpdateWindow(kWinMedia, header._sequ, now);
  _delivered.Advance(header._sequ);
  const bool added = InsertUnit(CACHE_FEC, header._sequ, &header._fec_hdr, datagram, now);
  _owner->DataRecved(header, length, now);
  // A unit that InsertUnit did not add brings nothing new to its group, so decoding is not tried
  // again for it.
  if (added) DoDecoding(own, now);
  InOrder(header._sequ, now, false);
  if (_gctx_decoding || !_has_gctx) return;
  // Walks from the newest unit down to this FEC number. A media unit or another group's FEC unit
  // numbered after it shows that the sender has gone past this group, so the units still lacking
  // are asked for now instead of waiting for more.
  for (auto it = _units.rbegin(); it != _units.rend(); ++it) {
    const NovCachedDataPdu& u = **it;
    if (!SequBefore(header._sequ, u._cached_sequ)) break;
    const bool other_group = u._data_type == CACHE_FEC && GroupContext::From(u._fec_hdr).rawbeg != own.rawbeg;
    if (u._data_type == CACHE_MEDIA || other_group) {
      TriggerNack(_cur_gctx, _raw_and_fec_cnts, now);
      break;
    }
  }
}

// The first number after a start or a stream move just sets the base. A number behind the base is
// late or resent and is reported to the NACK control as arrived; the base never steps back here.
void NovStdReceiver::InOrder(uint16_t sequ, int64_t now, bool media) {
  if (!_med_started) {
    _med_started = true;
    _last_med_sequ = sequ;
    return;
  }
  if (SequBefore(sequ, _last_med_sequ)) {
    _nack_ctrl.SetNackSuccess(sequ, now);
    return;
  }
  // Must run before _last_med_sequ changes, since the video variant compares the two. FEC numbers
  // move the base as well, so media 9 right after FEC 8 counts as no gap.
  if (media) RecvMediaCheck(sequ);
  _last_med_sequ = sequ;
}

void NovStdReceiver::OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) {
  NovReceiver::OnStreamMoved(from, far, sequ, now);
  // The in-order check starts afresh from the new number.
  _med_started = false;
}

// Takes a resent unit, described by `cached`, into the store. It goes past InOrder, so the
// in-order base stays where it is, and the NACK control is told directly that the number has
// arrived.
void NovStdReceiver::OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) {
  const uint16_t sequ = cached._cached_sequ;
  // The sender resends only numbers it keeps, which are near the stream.
  if (!ResendFits(sequ)) return;
  if (cached._data_type == CACHE_MEDIA) {
    InsertUnit(CACHE_MEDIA, sequ, nullptr, payload, now);
    DeliverPayload(sequ, payload, now);
    _nack_ctrl.SetNackSuccess(sequ, now);
    return;
  }
  if (!GroupNear(GroupContext::From(cached._fec_hdr))) return;
  const bool added = InsertUnit(CACHE_FEC, sequ, &cached._fec_hdr, payload, now);
  _nack_ctrl.SetNackSuccess(sequ, now);
  if (added) DoDecoding(GroupContext::From(cached._fec_hdr), now);
}

// Keeps the newest group as the current one. A report on the current group just refreshes its
// state, a later group replaces it, and a group that begins at or before it is handled on the side
// without becoming current.
void NovStdReceiver::UpdateDecodeContext(const GroupContext& gctx, int64_t now, bool decoding, uint32_t rawfecs) {
  const bool current = _has_gctx && gctx.rawbeg == _cur_gctx.rawbeg && gctx.rawend == _cur_gctx.rawend;
  if (!current) {
    CM_ASSERTE_RETURN_VOID_AT(kSource, gctx.rawcnt != 0);
    if (_has_gctx && !SequBefore(_cur_gctx.rawbeg, gctx.rawbeg)) {
      if (decoding) return;
      // An older group still short of units gets its request here, since it will not become
      // current again through this call.
      if (rawfecs < gctx.rawcnt) {
        TriggerNack(gctx, rawfecs, now);
      } else {
        CmAssertFailed(kSource, __LINE__, "rawfecs < gctx._raw_unit_num");
      }
      return;
    }
    if (_has_gctx && !_gctx_decoding) {
      if (_log_fecfail) {
        _log_fecfail = false;
        CM_INFO_TRACE_THIS("[NTRECV]:"
                           << "UpdateDecodeContext"
                           << " fecdec failed, raw+fec=" << static_cast<unsigned long>(_raw_and_fec_cnts)
                           << " rawcnt=" << static_cast<unsigned long>(_cur_gctx.rawcnt)
                           << " feccnt=" << static_cast<unsigned long>(_cur_gctx.feccnt) << " begraw="
                           << static_cast<long>(_cur_gctx.rawbeg) << " endraw=" << static_cast<long>(_cur_gctx.rawend));
      }
      // Last request for the outgoing group, made before its context is overwritten below.
      TriggerNack(_cur_gctx, _raw_and_fec_cnts, now);
    }
    _cur_gctx = gctx;
    _has_gctx = true;
  }
  _gctx_decoding = decoding;
  _raw_and_fec_cnts = rawfecs;
}

// Asks for the current group's missing units once a number past rawend has been seen. With rawend
// 20, a last number of 20 still waits and 21 triggers.
void NovStdReceiver::CheckNackByRaw(int64_t now) {
  if (_gctx_decoding || !_has_gctx || !_med_started) return;
  if (SequBefore(_last_med_sequ, _cur_gctx.rawend) || _last_med_sequ == _cur_gctx.rawend) return;
  if (_log_fecfail) {
    _log_fecfail = false;
    CM_INFO_TRACE_THIS("[NTRECV]:"
                       << "CheckNackByRaw"
                       << " fecdec failed, raw+fec=" << static_cast<unsigned long>(_raw_and_fec_cnts)
                       << " rawcnt=" << static_cast<unsigned long>(_cur_gctx.rawcnt)
                       << " feccnt=" << static_cast<unsigned long>(_cur_gctx.feccnt)
                       << " begmedsequ=" << static_cast<long>(_cur_gctx.rawbeg));
  }
  TriggerNack(_cur_gctx, _raw_and_fec_cnts, now);
}

void NovStdReceiver::TriggerNack(const GroupContext& gctx, uint32_t rawfecs, int64_t now) {
  if (_nack_ctrl.DisableRTNack(now) || _recvjitter > 1000) return;
  // The limit is shared by all groups, so a request for one group holds back another for 20 ms. If
  // the clock reads earlier than the last trigger, the limit is not applied.
  if (_trig_started && now - _last_trig_ts < 20 && _last_trig_ts <= now) return;
  std::list<DataUnit*> raws, fecs;
  bool exit_decoding = false;
  _fec_dec.GetUnitsGroup(raws, fecs, exit_decoding, gctx);
  // Also keeps the subtraction below from wrapping: the shortfall passed on is at least 1, for
  // example 10 raw units needed and 8 units held give 2.
  if (!(rawfecs < gctx.rawcnt)) {
    CmAssertFailed(kSource, __LINE__, "nctx._raw_and_fec_cnts < nctx._gctx._raw_unit_num");
    return;
  }
  if (exit_decoding) {
    CmAssertFailed(kSource, __LINE__, "!exit_decoding");
    return;
  }
  if (fecs.empty()) {
    CmAssertFailed(kSource, __LINE__, "!fecs.empty()");
    return;
  }
  std::vector<uint16_t> out;
  _nack_ctrl.RTRawNack(now, raws, gctx, static_cast<uint32_t>(gctx.rawcnt - rawfecs), out);
  // Stamped even if the control returned no numbers, so an empty answer also starts the 20 ms
  // pause; the early returns above leave it untouched.
  _last_trig_ts = now;
  _trig_started = true;
  if (out.empty()) return;
  SendNackList(out, "TriggerNack", true);
}

void NovStdReceiver::SendNackList(const std::vector<uint16_t>& list, const char* what, bool group) {
  CmTextFormat text;
  ListText(text, list);
  if (group) {
    CM_INFO_TRACE_THIS("[NTRECV]:" << what << " trignacklosts=" << text.GetText()
                                   << " recvjitter=" << static_cast<long>(_recvjitter));
  } else {
    CM_INFO_TRACE_THIS("[NTRECV]:" << what << " lostsequids=" << text.GetText());
  }
  AckFields ack;
  ack._flags = AckFields::kNack;
  // The trace above shows the whole list, while the ack takes at most its first LOSS_ARRLEN
  // numbers.
  ack.AddLossSequ(list.data(), std::min(list.size(), LOSS_ARRLEN));
  _owner->OnSendNackAck(ack);
}

bool NovStdReceiver::SetSequence(uint16_t sequ, int64_t now) {
  // The added 1 lets a step back by one pass quietly: it gives 0, a repeat gives 1 and a step of
  // 99 gives 100. A step of 100, or back by two (65535), is logged. The number is counted either
  // way.
  if (static_cast<uint16_t>(sequ - _last_set_sequ + 1) > 100) {
    CM_WARNING_TRACE_THIS("[NTRECV]:"
                          << "SetSequence"
                          << " seq=" << static_cast<long>(sequ) << " lseq=" << static_cast<long>(_last_set_sequ));
  }
  _last_set_sequ = sequ;
  _loss_store.InputPacket(now, sequ);
  if (!LossComputeDue(now)) return false;
  return _loss_store.ComputeLossRate(now);
}

// Only marks that a gap may exist; RTMediaCheck looks for it from the work loop.
void NovRecverRTVideo::RecvMediaCheck(uint16_t sequ) {
  if (sequ != static_cast<uint16_t>(_last_med_sequ + 1)) _check_flag = true;
}

// The round trip counts as at least 18 ms and the packet interval as at most 60: 5 and 100 give
// 78, 50 and 20 give 70.
int32_t NovRecverRTVideo::GetNackExpireMills() const {
  return static_cast<int32_t>(std::max<uint32_t>(_nack_ctrl._rtt, 18) + std::min<uint32_t>(_pkt_interval, 60));
}

void NovRecverRTVideo::WorkLoopPriv(int64_t now) {
  // Runs first so that gaps found in this pass are with the NACK control before it is asked what
  // to send.
  if (_check_flag) RTMediaCheck(now);
  std::vector<uint16_t> out;
  _nack_ctrl.GetLostToSend(now, out);
  if (!out.empty()) SendNackList(out, "RTVideoNackLoop", false);
}

void NovRecverRTVideo::RTMediaCheck(int64_t now) {
  // Returning here leaves _check_flag set, so the check is tried again by a later loop.
  if (_nack_ctrl.DisableRTNack(now) || _recvjitter > 240 || _units.Empty()) return;
  std::vector<uint16_t> lost;
  const NovCachedDataPdu* newer = nullptr;
  bool complete = false;
  for (auto it = _units.rbegin(); it != _units.rend(); ++it) {
    const NovCachedDataPdu& u = **it;
    // Units held for less than 27 ms are passed over, which gives reordered numbers around them
    // time to arrive.
    if (now - u._cached_ms < 27) continue;
    // A jump wider than the unit store is the peer's restart, not a loss.
    // Newest first here; the list is turned into increasing order below.
    if (newer && static_cast<uint16_t>(newer->_cached_sequ - u._cached_sequ) <= kMaxUnits) {
      // With 10 as the newer unit and 7 as this one, adds 9 and then 8. The 16-bit counter wraps
      // with the numbering.
      for (uint16_t s = static_cast<uint16_t>(newer->_cached_sequ - 1); s != u._cached_sequ; --s) lost.push_back(s);
    }
    // Tested after the gap above this unit was gathered, so that gap is still included.
    if (u._data_type == CACHE_FEC || now - u._cached_ms > 160) {
      complete = true;
      break;
    }
    newer = &u;
  }
  // A walk that never reached an old enough unit is repeated by the next loop.
  if (complete) _check_flag = false;
  if (lost.empty()) return;
  std::reverse(lost.begin(), lost.end());
  CmTextFormat text;
  ListText(text, lost);
  CM_INFO_TRACE_THIS("[NTRECV]:"
                     << "RTMediaCheck"
                     << " lostsequids=" << text.GetText());
  _nack_ctrl.RTNackEx(now, std::list<uint16_t>(lost.begin(), lost.end()));
}

void NovRecverData::OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) {
  NovStdReceiver::OnStreamMoved(from, far, sequ, now);
  // The old start number means nothing in the new numbering; kept, it could make the next walk
  // skip new units or list a false gap at the head.
  _dnack_started = false;
}

// As for video with wider bounds: a round trip of 10 and an interval of 500 give 36 + 400 = 436.
int32_t NovRecverData::GetNackExpireMills() const {
  return static_cast<int32_t>(std::max<uint32_t>(_nack_ctrl._rtt, 36) + std::min<uint32_t>(_pkt_interval, 400));
}

void NovRecverData::WorkLoopPriv(int64_t now) {
  // The NACK queue holds at most kMaxItems numbers, and of the first kMaxItems
  // numbers gathered at most as many as it holds are held already: gathering
  // stops there, so forged numbers in the store cost no more than a full
  // NACK list.
  constexpr size_t kMaxGathered = NovNacksQueue::kMaxItems;
  std::list<uint16_t> collected;
  const NovCachedDataPdu* prev = nullptr;
  const NovCachedDataPdu* first = nullptr;
  for (const auto& unit : _units) {
    const NovCachedDataPdu& u = *unit;
    if (now - u._cached_ms <= 80) continue;
    // The unit numbered _dnack_beg itself is not skipped: if still stored, it serves as `prev` for
    // the gap right after it.
    if (_dnack_started && SequBefore(u._cached_sequ, _dnack_beg)) continue;
    if (!first) first = &u;
    // A jump wider than the unit store is the peer's restart, not a loss.
    if (prev && static_cast<uint16_t>(u._cached_sequ - prev->_cached_sequ) <= kMaxUnits) {
      for (uint16_t s = static_cast<uint16_t>(prev->_cached_sequ + 1);
           s != u._cached_sequ && collected.size() < kMaxGathered; ++s) {
        // Numbers in the FEC range of either neighbour are left out, so a lost FEC unit there is
        // not asked for.
        if (!InFecRange(*prev, s) && !InFecRange(u, s)) collected.push_back(s);
      }
    }
    prev = &u;
  }
  if (!first) return;
  // Covers the case where the unit that ended the last walk has left the store. With _dnack_beg 20
  // and a first unit of 23, numbers 21 and 22 are added in front, which keeps the list in
  // increasing order.
  const uint16_t head_beg = static_cast<uint16_t>(_dnack_beg + 1);
  if (_dnack_started && SequBefore(head_beg, first->_cached_sequ)) {
    const uint16_t dist = static_cast<uint16_t>(first->_cached_sequ - head_beg);
    if (dist < 96) {
      CM_INFO_TRACE_THIS("[NTRECV]:"
                         << "DataNack"
                         << " begsequid=" << static_cast<long>(_dnack_beg) << " dnackbeg="
                         << static_cast<long>(_dnack_beg) << " headsequ=" << static_cast<long>(first->_cached_sequ));
      std::list<uint16_t> head;
      for (uint16_t s = head_beg; s != first->_cached_sequ; ++s) head.push_back(s);
      collected.splice(collected.begin(), head);
    } else {
      CM_ERROR_TRACE_THIS("[NTRECV]:"
                          << "DataNack"
                          << " dist=" << static_cast<long>(dist) << " datanackbeg=" << static_cast<long>(_dnack_beg));
    }
  }
  // The numbers put in front can push the list over the limit; the cut takes the newest ones off
  // the end.
  if (collected.size() > kMaxGathered) collected.resize(kMaxGathered);
  _gathered = collected.size();
  // `prev` is set whenever `first` is, so it is not null here.
  _dnack_beg = prev->_cached_sequ;
  _dnack_started = true;
  std::vector<uint16_t> out;
  _nack_ctrl.CheckDataNack(now, collected, out);
  if (!out.empty()) SendNackList(out, "DataNack", false);
}

}  // namespace nov
