#include "nov_receiver2.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "CmTrace.h"
#include "nov_sender.h"
#include "nov_sequ.h"

namespace nov::experimental {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/experimental/nov_receiver2";

int16_t Diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
}  // namespace

NovReceiver2::NovReceiver2(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type) : NovReceiver(owner, type) {
  const bool video = type == MEDTRPT_APP_VIDEO;
  const bool data = type == MEDTRPT_APP_DATA;
  _give_up_mills = video ? 600 : data ? 2700 : 400;
  _retry_mills = video ? 20 : data ? 60 : 40;
  _nack_max = (video || data) ? 96 : 36;
  _nack_rtt_limit = data ? 2000 : 300;
  _nack_expire_mills = data ? 60 : 20;
  _sender_keep_mills = data ? 8000 : 2000;
  // A wider step lists its gap only once the next arrival continues it.
  _front.SetStep(StreamFront::kContinue);
}

void NovReceiver2::Add(uint16_t sequ, int64_t now, uint16_t extra) {
  const uint16_t top = static_cast<uint16_t>(sequ + extra);
  if (!_missing_started) {
    // The first unit may be an FEC unit: its whole range counts as seen.
    _missing_started = true;
    _highest = top;
    _highest_ts = _arrival_ts;
    _highest_timed = _arrival_timed;
    return;
  }
  const uint16_t before = _highest;
  if (!_missing.empty() && SequBefore(top, _missing.front().first)) return;
  if (!SequBefore(_highest, sequ)) {
    // At or behind the highest; the rest of an FEC range may pass it.
    const bool passes = SequBefore(_highest, top);
    RemoveMissing(sequ, passes ? _highest : top);
    if (passes) {
      _highest = top;
      if (_arrival_timed) _highest_ts = _arrival_ts;
      DropUnkept(_highest);
    }
  } else {
    // Only numbers near the stream get here, so a gap is at most the unit
    // store wide.
    if (static_cast<uint16_t>(sequ - _highest) >= 2)
      AppendMissing(static_cast<uint16_t>(_highest + 1), static_cast<uint16_t>(sequ - 1), sequ, now);
    _highest = top;
    _highest_ts = _arrival_ts;
    _highest_timed = _arrival_timed;
    DropUnkept(_highest);
  }
  if (extra > 0 && SequBefore(before, top)) {
    // FEC numbers of the group not yet arrived, counted as seen.
    _claim = true;
    _claim_first = SequBefore(before, sequ) ? sequ : static_cast<uint16_t>(before + 1);
    _claim_last = top;
  }
}

void NovReceiver2::AfterMove(uint16_t sequ) {
  if (!_has_saved) return;
  if (_saved_back) {
    const int past = Diff(sequ, _saved_highest);
    if (past > 0 && past <= StreamFront::kContinue && _highest == _saved_sequ) {
      // The old numbers go on from where a move back left them before the
      // new ones got there: the move was forged.
      RestoreSaved(true);
    } else if (past >= 0) {
      // The new numbers got there.
      DropSaved();
    }
    return;
  }
  // The stream goes on from where it moved, further than a few forged
  // numbers would take it.
  if (Diff(sequ, _saved_sequ) > StreamFront::kContinue) DropSaved();
}

void NovReceiver2::DropSaved() {
  _has_saved = false;
  _saved_back = false;
  _saved_missing.clear();
}

void NovReceiver2::PassClaim(uint16_t first, uint16_t last, bool media, int64_t now) {
  if (!_claim || SequBefore(last, _claim_first)) return;
  if (SequBefore(_claim_last, first)) {
    // Past the whole range: it held FEC numbers only.
    _claim = false;
    return;
  }
  // A media unit within the range shows the range was not the sender's;
  // what it skipped of it was lost.
  if (media && SequBefore(_claim_first, first)) InsertMissing(_claim_first, static_cast<uint16_t>(first - 1), now);
  _claim_first = static_cast<uint16_t>(last + 1);
  if (SequBefore(_claim_last, _claim_first)) _claim = false;
}

void NovReceiver2::RestoreSaved(bool forged) {
  // What was delivered since the move is no longer missing.
  std::vector<uint16_t> since;
  _delivered.ForEachNewer(_saved_delivered, [&](uint16_t s) {
    if (!forged || (s != _saved_far && s != _saved_sequ)) since.push_back(s);
  });
  if (forged) {
    _delivered.Restore(_saved_delivered, {_saved_far, _saved_sequ});
  } else {
    _delivered.Restore(_saved_delivered, {});
  }
  _missing.swap(_saved_missing);
  _highest = _saved_highest;
  DropSaved();
  for (const uint16_t s : since) RemoveMissing(s);
}

void NovReceiver2::OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) {
  const auto near_saved = [&](uint16_t s) {
    const int d = Diff(s, _saved_highest);
    return d <= StreamFront::kAhead && d >= -static_cast<int>(StreamFront::kBehind);
  };
  if (_has_saved && near_saved(far) && near_saved(sequ)) {
    NovReceiver::OnStreamMoved(from, far, sequ, now);
    // Back to the stream a move left, which was forged: what was missing
    // there still is, and the far number and `sequ` go on from it.
    RestoreSaved(false);
    _claim = false;
    _has_late_far = false;
    Add(far, now, 0);
    return;
  }
  _has_late_far = false;
  // Kept until the stream comes back or moves again.
  _saved_delivered = _delivered.Save();
  NovReceiver::OnStreamMoved(from, far, sequ, now);
  _saved_missing = _missing;
  _saved_highest = _highest;
  _has_saved = _missing_started;
  _saved_back = _missing_started && !SequBefore(from, sequ);
  _saved_far = far;
  _saved_sequ = sequ;
  _claim = false;
  constexpr uint16_t kKept = StreamFront::kBehind - 1;  // behind the newest
  if (SequBefore(from, sequ)) {
    // A long outage, or the peer numbering afresh: the gap up to the far
    // number, as much of it as the sender still keeps.
    const uint16_t gap = static_cast<uint16_t>(sequ - _highest - 1);
    const uint16_t first = static_cast<uint16_t>(sequ - std::min(gap, kKept));
    if (SequBefore(first, far)) AppendMissing(first, static_cast<uint16_t>(far - 1), sequ, now);
  } else {
    // The peer numbering afresh behind the old numbers: what is missing
    // from the far number on would be taken for the new numbers; what is
    // missing before it is still asked for.
    while (!_missing.empty() && !SequBefore(_missing.back().last, far)) {
      if (SequBefore(_missing.back().first, far)) {
        _missing.back().last = static_cast<uint16_t>(far - 1);
      } else {
        _missing.pop_back();
      }
    }
  }
  // `sequ` itself follows: the caller adds it, with an FEC unit's range,
  // and the gap between.
  _highest = far;
  _missing_started = true;
  DropUnkept(sequ);
}

void NovReceiver2::AppendMissing(uint16_t first, uint16_t last, uint16_t hi, int64_t now) {
  const bool timed = _highest_timed && _arrival_timed && SequBefore(_highest, hi);
  _missing.push_back({first, last, 0, now + _give_up_mills, now + _retry_mills, _highest, hi, _highest_ts,
                      _arrival_ts, timed});
  // A gap whose oldest numbers the sender is dropping already is asked for
  // at once rather than after the wait for late arrivals.
  if (LikelyDropped(_missing.back(), now + _retry_mills) > 0) _missing.back().next_nack = now;
}

void NovReceiver2::InsertMissing(uint16_t first, uint16_t last, int64_t now) {
  auto it = _missing.end();
  while (it != _missing.begin() && SequBefore(first, std::prev(it)->first)) --it;
  Missing run;
  run.first = first;
  run.last = last;
  run.give_up = now + _give_up_mills;
  run.next_nack = now + _retry_mills;
  _missing.insert(it, run);
}

void NovReceiver2::RemoveMissing(uint16_t first, uint16_t last) {
  for (auto it = _missing.begin(); it != _missing.end();) {
    if (SequBefore(it->last, first)) {
      ++it;
      continue;
    }
    if (SequBefore(last, it->first)) return;
    const bool head = SequBefore(it->first, first);
    const bool tail = SequBefore(last, it->last);
    if (head && tail) {
      Missing before = *it;
      before.last = static_cast<uint16_t>(first - 1);
      _missing.insert(it, before);
      it->first = static_cast<uint16_t>(last + 1);
      return;
    }
    if (head) {
      it->last = static_cast<uint16_t>(first - 1);
      ++it;
    } else if (tail) {
      it->first = static_cast<uint16_t>(last + 1);
      return;
    } else {
      it = _missing.erase(it);
    }
  }
}

void NovReceiver2::RemoveFecRange(const GroupContext& gctx) {
  if (gctx.fecbeg != gctx.fecend) RemoveMissing(gctx.fecbeg, static_cast<uint16_t>(gctx.fecend - 1));
}

void NovReceiver2::DropUnkept(uint16_t newest) {
  const uint16_t oldest = static_cast<uint16_t>(newest - (StreamFront::kBehind - 1));
  while (!_missing.empty() && SequBefore(_missing.front().first, oldest)) {
    Missing& run = _missing.front();
    if (SequBefore(run.last, oldest)) {
      _missing.pop_front();
    } else {
      run.first = oldest;
    }
  }
}

void NovReceiver2::RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) {
  MediaDataPdu header;
  const CmResultCode res = header.Decode(datagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  // Behind the highest media number yet sent after it: the peer numbering
  // afresh.
  const bool newer = _has_media_ts && SequBefore(header._sequ, _media_sequ) &&
                     static_cast<int32_t>(header._send_ts - _media_ts) > 0;
  TakeArrivalTime(header._send_ts);
  if (!Admit(header._sequ, now, newer)) {
    _arrival_timed = false;
    if (newer) {
      _late_far = header._sequ;
      _has_late_far = true;
    }
    DeliverFar(datagram, now);
    return;
  }
  if (_has_late_far) {
    // The stream went on without it: it was one of the stream's units.
    _has_late_far = false;
    _delivered.MarkOnce(_late_far);
    RemoveMissing(_late_far);
  }
  NoteNewest(now);
  if (!_has_media_ts || newer || SequBefore(_media_sequ, header._sequ)) {
    _media_sequ = header._sequ;
    _media_ts = header._send_ts;
    _has_media_ts = true;
  }
  UpdateWindow(kWinMedia, header._sequ, now);
  InsertUnit(CACHE_MEDIA, header._sequ, nullptr, datagram, now);
  AfterMove(header._sequ);
  PassClaim(header._sequ, header._sequ, true, now);
  Add(header._sequ, now, 0);
  _arrival_timed = false;
  DeliverMedia(header, datagram, now);
}

bool NovReceiver2::FecUnitFits(uint16_t sequ, const FecHeaderSeg& fec, const GroupContext& gctx) const {
  // The sender numbers a group's FEC units right after its raw units, and
  // no media unit takes one of those numbers.
  if (gctx.feccnt > NovSender::kMaxFecUnits || fec._fec_index >= gctx.feccnt ||
      sequ != static_cast<uint16_t>(gctx.fecbeg + fec._fec_index))
    return false;
  for (uint16_t s = gctx.fecbeg; s != gctx.fecend; ++s) {
    if (_delivered.Marked(s)) return false;
  }
  return true;
}

void NovReceiver2::RecvFecPdu(CCmMessageBlock& datagram, int64_t now) {
  const uint32_t length = datagram.GetChainedLength();
  FecDataPdu header;
  const CmResultCode res = header.Decode(datagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  // The group's numbers come from the unit's own header: far ones would
  // move the highest number as a far unit would.
  const GroupContext gctx = GroupContext::From(header._fec_hdr);
  if (!FecUnitFits(header._sequ, header._fec_hdr, gctx)) return;
  TakeArrivalTime(header._send_ts);
  const bool near = Admit(header._sequ, now) && GroupNear(gctx);
  if (near) NoteNewest(now);
  if (!near) {
    _arrival_timed = false;
    return;
  }
  UpdateWindow(kWinMedia, header._sequ, now);
  _delivered.Advance(header._sequ);
  const bool added = InsertUnit(CACHE_FEC, header._sequ, &header._fec_hdr, datagram, now);
  _owner->DataRecved(header, length, now);
  if (!added) {
    _arrival_timed = false;
    return;
  }
  AfterMove(header._sequ);
  PassClaim(gctx.fecbeg, static_cast<uint16_t>(gctx.fecend - 1), false, now);
  Add(gctx.rawend, now, static_cast<uint16_t>(gctx.feccnt ? gctx.feccnt - 1 : 0));
  _arrival_timed = false;
  DoDecoding(gctx, now);
}

void NovReceiver2::OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) {
  const uint16_t sequ = cached._cached_sequ;
  // The sender resends only numbers it keeps, which are near the stream.
  if (!ResendFits(sequ) || !_missing_started || SequBefore(_highest, sequ)) return;
  if (cached._data_type == CACHE_MEDIA) {
    InsertUnit(CACHE_MEDIA, sequ, nullptr, payload, now);
    // Delivered unless an earlier copy or its FEC recovery already was.
    PassClaim(sequ, sequ, true, now);
    Add(sequ, now, 0);
    DeliverPayload(sequ, payload, now);
    return;
  }
  const GroupContext gctx = GroupContext::From(cached._fec_hdr);
  if (!FecUnitFits(sequ, cached._fec_hdr, gctx) || !GroupNear(gctx) ||
      !InsertUnit(CACHE_FEC, sequ, &cached._fec_hdr, payload, now))
    return;
  PassClaim(gctx.fecbeg, static_cast<uint16_t>(gctx.fecend - 1), false, now);
  Add(gctx.rawend, now, static_cast<uint16_t>(gctx.feccnt ? gctx.feccnt - 1 : 0));
  DoDecoding(gctx, now);
}

void NovReceiver2::OnFecDecoded(uint16_t sequ, CCmMessageBlock& payload, int64_t now) {
  RemoveMissing(sequ);
  DeliverPayload(sequ, payload, now);
}

void NovReceiver2::UpdateDecodeContext(const GroupContext& gctx, int64_t, bool decoding, uint32_t rawfecs) {
  if (_has_gctx && gctx.rawbeg == _cur_gctx.rawbeg && gctx.rawend == _cur_gctx.rawend) {
    _gctx_decoding = decoding;
    _raw_and_fec_cnts = rawfecs;
    return;
  }
  if (gctx.rawcnt == 0) {
    CmAssertFailed(kSource, __LINE__, "gctx._raw_unit_num != 0");
    return;
  }
  if (_has_gctx && !SequBefore(_cur_gctx.rawbeg, gctx.rawbeg)) {
    if (!decoding && rawfecs >= gctx.rawcnt) CmAssertFailed(kSource, __LINE__, "rawfecs < gctx._raw_unit_num");
    return;
  }
  if (_has_gctx && !_gctx_decoding && _log_fecfail) {
    _log_fecfail = false;
    CM_INFO_TRACE_THIS("[NTRECV]:"
                       << "UpdateDecodeContext"
                       << "[TCC]"
                       << " fecdec failed, raw+fec=" << static_cast<unsigned long>(_raw_and_fec_cnts)
                       << " rawcnt=" << static_cast<unsigned long>(_cur_gctx.rawcnt)
                       << " feccnt=" << static_cast<unsigned long>(_cur_gctx.feccnt) << " begraw="
                       << static_cast<long>(_cur_gctx.rawbeg) << " endraw=" << static_cast<long>(_cur_gctx.rawend));
  }
  RemoveFecRange(gctx);
  _cur_gctx = gctx;
  _has_gctx = true;
  _gctx_decoding = decoding;
  _raw_and_fec_cnts = rawfecs;
}

size_t NovReceiver2::LikelyDropped(const Missing& run, int64_t now) const {
  const size_t len = static_cast<uint16_t>(run.last - run.first) + size_t{1};
  const int64_t span_ts = static_cast<int32_t>(run.hi_ts - run.lo_ts);
  const int64_t span = static_cast<uint16_t>(run.hi - run.lo);
  if (!run.timed || !_newest_timed || span_ts <= 0) return 0;
  // Send times after `cut` past the lower arrival's are still held when the
  // request gets there, a round trip after the newest arrival left.
  const int64_t cut = static_cast<int32_t>(_newest_ts - run.lo_ts) + (now - _newest_at) +
                      static_cast<int64_t>(_nack_srtt) - _sender_keep_mills;
  if (cut < 0) return 0;
  // Number lo + k was sent about k * span_ts / span after lo.
  const int64_t held_from = cut * span / span_ts + 1;
  const int64_t dropped = held_from - static_cast<uint16_t>(run.first - run.lo);
  return dropped <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(dropped), len);
}

void NovReceiver2::Collect(Missing& run, uint16_t* list, size_t& n, int64_t now) {
  for (uint16_t s = run.first;; ++s) {
    list[n++] = s;
    if (s == run.last) break;
  }
  ++run.count;
  run.next_nack = now + RetryMills();
}

void NovReceiver2::WorkLoopPriv(int64_t now) {
  if (_nack_srtt > _nack_rtt_limit || _recvjitter > 240) return;
  for (auto it = _missing.begin(); it != _missing.end();) it = now >= it->give_up ? _missing.erase(it) : std::next(it);
  if (_missing.empty()) return;
  AckFields ack;
  ack._flags = AckFields::kNack;
  uint16_t list[LOSS_ARRLEN];
  // A round stops once it holds more than _nack_max numbers.
  const size_t cap = static_cast<size_t>(std::min<uint64_t>(_nack_max + 1, LOSS_ARRLEN));
  size_t n = 0;
  // A number is asked again only once a repair of its last request could
  // have come back (RetryMills): sooner, the same numbers would fill every
  // round. Numbers never asked for go before repeats, so that a wide gap is
  // asked for in full at a round's pace. The numbers the sender likely
  // still holds go first, oldest first, as the oldest of them are the next
  // it drops; those it likely dropped after, newest first.
  const auto due = [&](const Missing& run, bool fresh) { return (run.count == 0) == fresh && now >= run.next_nack; };
  bool any_dropped = false;
  for (const bool fresh : {true, false}) {
    for (auto it = _missing.begin(); it != _missing.end() && n < cap; ++it) {
      if (!due(*it, fresh)) continue;
      const size_t len = static_cast<uint16_t>(it->last - it->first) + size_t{1};
      const size_t dropped = LikelyDropped(*it, now);
      any_dropped = any_dropped || dropped > 0;
      if (dropped == len) continue;
      if (dropped > 0) {
        // The dropped head keeps its state for the later passes.
        Missing head = *it;
        head.last = static_cast<uint16_t>(it->first + dropped - 1);
        it->first = static_cast<uint16_t>(head.last + 1);
        _missing.insert(it, head);
      }
      if (len - dropped > cap - n) {
        // The rest of the run keeps its state and comes first next round.
        Missing rest = *it;
        rest.first = static_cast<uint16_t>(it->first + (cap - n));
        it->last = static_cast<uint16_t>(rest.first - 1);
        _missing.insert(std::next(it), rest);
      }
      Collect(*it, list, n, now);
    }
  }
  for (const bool fresh : {true, false}) {
    for (auto it = _missing.end(); any_dropped && it != _missing.begin() && n < cap;) {
      --it;
      if (!due(*it, fresh)) continue;
      const size_t len = static_cast<uint16_t>(it->last - it->first) + size_t{1};
      if (len > cap - n) {
        // The lower part keeps its state.
        Missing low = *it;
        low.last = static_cast<uint16_t>(it->last - (cap - n));
        it->first = static_cast<uint16_t>(low.last + 1);
        it = _missing.insert(it, low);
        Collect(*std::next(it), list, n, now);
        continue;
      }
      Collect(*it, list, n, now);
    }
  }
  if (n == 0) return;
  // In number order.
  const uint16_t base = _missing.front().first;
  std::sort(list, list + n, [base](uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(a - base) < static_cast<uint16_t>(b - base);
  });
  ack.AddLossSequ(list, n);
  _owner->OnSendNackAck(ack);
}

void NovReceiver2::SetRTT(uint32_t rtt) { _nack_srtt = (rtt + 2 + 3 * _nack_srtt) >> 2; }

bool NovReceiver2::SetSequence(uint16_t sequ, int64_t now) {
  if (static_cast<uint16_t>(sequ + 1 - _last_sequ) > 100) {
    CM_WARNING_TRACE_THIS("[NTRECV]:"
                          << "SetSequence"
                          << "[TCC]"
                          << " seq=" << static_cast<long>(sequ) << " lseq=" << static_cast<long>(_last_sequ));
  }
  _last_sequ = sequ;
  if (now - _last_cnt_tick >= 5001) {
    _cnt_started = false;
    _lost_counter = _win_lost = _carry_lost = _carry_span = 0;
  }
  _last_cnt_tick = now;
  _lost_counter = _lost_counter < 2 ? 0 : _lost_counter - 1;
  if (!_cnt_started) {
    _cnt_highest = _win_sequ = static_cast<uint16_t>(sequ - 1);
    _cnt_started = true;
  }
  const int16_t d = Diff(sequ, _cnt_highest);
  if (d > 0) {
    _lost_counter += d;
    _cnt_highest = sequ;
  } else if (d == 0) {
    _lost_counter += 1;
  }
  if (!LossComputeDue(now)) return false;
  const int32_t fresh_span = static_cast<uint16_t>(_cnt_highest - _win_sequ);
  const int32_t fresh_lost = _lost_counter - _win_lost;
  int32_t span = fresh_span;
  int32_t lost = fresh_lost;
  if (span < 100) {
    span += _carry_span;
    lost += _carry_lost;
  }
  if (span < 100) return false;
  if (lost >= 0 && lost <= span) _loss_percent = static_cast<uint32_t>(lost * 100 / span);
  if (fresh_span >= 100) {
    _carry_lost = fresh_lost;
    _carry_span = fresh_span;
    _win_lost = _lost_counter;
    _win_sequ = _cnt_highest;
  }
  return true;
}

}  // namespace nov::experimental
