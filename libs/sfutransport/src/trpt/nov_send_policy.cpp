/*
 * Decides when queued packets leave, in what order, and which are given up when the queue ages.
 * PaceSend keeps one queue with NACK repeats first, then FEC, then media in arrival order; the
 * Save methods maintain that order and several scans rely on it by stopping at the first media
 * packet. GetPacketToSend is the periodic step: it sends within a byte budget, then uses the age
 * of the oldest media left to steer dropping, serious-delay reports and congestion handling. The
 * derived classes set their own limits and congestion responses. TinySend has no queue and passes
 * packets straight to the sink.
 */
#include "nov_send_policy.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "CmDefines.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_send_policy";

bool IsMedia(const NovGenedPacket& p) { return p._kind == MEDIA_DATA_PDU; }
// A packet without a block counts as 0 bytes, so it fits any remaining budget.
uint32_t LenOf(const NovGenedPacket& p) { return p._block != nullptr ? p._block->GetChainedLength() : 0; }
// a is later than b in wrap-around order.
bool TsLater(uint32_t a, uint32_t b) { return static_cast<uint32_t>(b - a) > 0x80000000u; }

std::unique_ptr<NovGenedPacket> MediaCopy(int64_t now, CCmMessageBlock& block, const DataAttr& attr) {
  auto p = std::make_unique<NovGenedPacket>();
  p->_kind = MEDIA_DATA_PDU;
  p->_data_type = CACHE_MEDIA;
  p->_block = block.DuplicateChained();
  // The time of entry is what MaximalStayInBuffer and the hold in SendInBuffer measure age from.
  p->_time = now;
  p->_attr = attr;
  return p;
}
}  // namespace

void DropLowProrityPolicy::SetDropThreshold(int32_t base, int32_t threshold) {
  _base_delay = base;
  _init_threshold = threshold;
  _cur_threshold = threshold;
  _dropping = false;
}

void DropLowProrityPolicy::Reset() {
  _dropping = false;
  _drop_count = 0;
  _cur_threshold = _init_threshold;
}

bool DropLowProrityPolicy::CheckNeedDrop(int32_t priority) {
  // A larger number means less important: with a threshold of 1, priorities 2 and up are refused,
  // and only while dropping is on.
  if (!_dropping || priority <= _cur_threshold) return false;
  ++_drop_count;
  return true;
}

// The outcome tells what changed: 0 nothing, 1 dropping began, 2 it ended, 3 the threshold went
// down, 4 it was restored. With base 180 and no added delay, dropping begins above 180 ms and the
// threshold falls by one per call above 720 ms.
void DropLowProrityPolicy::UpdateDelay(int32_t wait, int64_t now, int32_t& outcome) {
  outcome = 0;
  const int32_t b = _base_delay;
  const int32_t d = _delayed;
  if (!_dropping) {
    if (wait <= b + d) return;
    _dropping = true;
    _changed_tick = now;
    if (wait > d + 4 * b && _cur_threshold > 0) --_cur_threshold;
    outcome = 1;
    return;
  }
  if (wait > d + 4 * b && _cur_threshold > 0) {
    --_cur_threshold;
    _changed_tick = now;
    outcome = 3;
    return;
  }
  // Easing waits for more than a second without a change, so that a queue hovering near a limit
  // does not switch back and forth. With base 180, a wait below 90 ms ends dropping and one below
  // 180 ms only restores the threshold.
  if (now - _changed_tick < 1001) return;
  if (wait < d + b / 2) {
    Reset();
    outcome = 2;
  } else if (wait < b + d && _cur_threshold != _init_threshold) {
    _cur_threshold = _init_threshold;
    _changed_tick = now;
    outcome = 4;
  }
}

PaceSend::PaceSend(uint32_t, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app) : _sink(sink), _app_type(app) {
  CM_INFO_TRACE_THIS("[PSND]:" << "PaceSend" << " apt=" << static_cast<long>(app));
}

void PaceSend::SavePacket(int64_t now, CCmMessageBlock& block, const DataAttr& attr) {
  // Checked before the copy, so a refused packet costs no duplicate.
  if (_drop_policy.CheckNeedDrop(attr._priority)) return;
  _cache.PushBack(MediaCopy(now, block, attr));
}

void PaceSend::SaveFecBy(std::vector<NovGenedPacket>& fecs, int64_t) {
  // The first packet that is not a NACK marks the place, so new FEC goes behind the repeats but
  // ahead of media and of FEC queued earlier. The packets are moved out of the caller's vector.
  auto pos = std::find_if(_cache.begin(), _cache.end(), [](const auto& p) { return p->_kind != NACK_DATA_PDU; });
  for (NovGenedPacket& f : fecs) _cache.Insert(pos, std::make_unique<NovGenedPacket>(std::move(f)));
}

void PaceSend::SaveNackBy(NovListOpt<NovGenedPacket>& nacks, int64_t) {
  // New repeats go behind those already queued and ahead of FEC and media. The caller's list is
  // emptied, as ownership passes to the queue.
  auto pos = std::find_if(_cache.begin(), _cache.end(), [](const auto& p) { return p->_kind != NACK_DATA_PDU; });
  while (auto p = nacks.PopFront()) _cache.Insert(pos, std::move(p));
}

// Removes probe FEC from the part of the queue ahead of media and reports the number of the first
// one removed; sequ is not written when there was none. Ordinary FEC behind a removed probe breaks
// the expected order and ends the scan with an assertion.
void PaceSend::StopFecProbe(uint16_t& sequ, bool& deleted) {
  deleted = false;
  uint32_t removed = 0;
  auto it = _cache.begin();
  while (it != _cache.end()) {
    NovGenedPacket& p = **it;
    if (p._kind == FEC_DATA_PDU && p._is_probe_fec) {
      if (!deleted) {
        sequ = p._pdu._sequ;
        deleted = true;
      }
      it = _cache.Erase(it);
      ++removed;
      continue;
    }
    if (p._kind == FEC_DATA_PDU) {
      if (deleted) {
        CmAssertFailed(kSource, __LINE__, "!deted_sequ");
        return;
      }
    } else if (p._kind == NACK_DATA_PDU) {
      CM_INFO_TRACE_THIS("[PSND]:" << "StopFecProbe" << " nackpkt");
    } else if (p._kind == MEDIA_DATA_PDU) {
      break;
    } else {
      CM_ERROR_TRACE_THIS("[PSND]:" << "StopFecProbe" << " pt=" << static_cast<long>(p._kind));
    }
    ++it;
  }
  if (removed > 0) {
    CM_INFO_TRACE_THIS("[PSND]:" << "StopFecProbe" << " sequ=" << static_cast<unsigned long>(sequ)
                                 << " dcnt=" << static_cast<unsigned long>(removed));
  }
  // Behind the first media packet nothing but media may follow; this loop checks the order the
  // other scans depend on.
  for (; it != _cache.end(); ++it) {
    if (!IsMedia(**it)) {
      CmAssertFailed(kSource, __LINE__, "(*itr)._data_type == MEDIA_DATA_PDU");
      break;
    }
  }
}

void PaceSend::ClearBufferByConfigureChange(uint16_t& sequ, bool& deleted) {
  deleted = false;
  // The number of the first queued FEC packet has to be read before the queue is cleared. sequ
  // keeps the caller's value when deleted is false.
  for (const auto& p : _cache) {
    if (p->_kind == FEC_DATA_PDU) {
      sequ = p->_pdu._sequ;
      deleted = true;
      break;
    }
  }
  const size_t old = _cache.Count();
  _cache.Clear();
  CM_INFO_TRACE_THIS("[PSND]:" << "ClearBufferByConfigureChange" << " cnts=" << static_cast<unsigned long>(old)
                               << " deleteflag=" << static_cast<long>(deleted ? 1 : 0)
                               << " sequid=" << static_cast<unsigned long>(sequ));
  // The queue is now empty, so a dropping state built on its old age no longer applies.
  _drop_policy.Reset();
}

void PaceSend::SetDelayed(int32_t delay, int64_t now) {
  if (delay == _delayed_mills) return;
  CM_INFO_TRACE_THIS("[PSND]:" << "SetDelayed" << " old=" << static_cast<long>(_delayed_mills)
                               << " new=" << static_cast<long>(delay));
  _delayed_mills = delay;
  // The drop policy needs the same figure, because time spent in an intended hold must not count
  // as congestion.
  _drop_policy._delayed = delay;
  _delayed_set_tick = now;
}

bool PaceSend::PaceSendDelayed(int64_t now) { return MaximalStayInBuffer(now) > 120; }

bool PaceSend::FindCacheNackBlock(uint16_t sequ) {
  for (const auto& p : _cache) {
    // Repeats stand ahead of media, so the search can end at the first media packet.
    if (IsMedia(*p)) return false;
    if (p->_kind == NACK_DATA_PDU && p->_nack_sequ == sequ) return true;
  }
  return false;
}

void PaceSend::GetDataLenBySending(uint32_t& first, uint32_t& total) {
  first = total = 0;
  if (_cache.Empty()) return;
  first = LenOf(*_cache.Front());
  for (const auto& p : _cache) total += LenOf(*p);
}

int32_t PaceSend::MaximalStayInBuffer(int64_t now) const {
  for (const auto& p : _cache) {
    // Media is appended in order of arrival, so the first one found is the oldest. Waiting NACK
    // and FEC packets do not count, and without media the result is 0.
    if (IsMedia(*p)) return static_cast<int32_t>(now - p->_time);
  }
  return 0;
}

uint32_t PaceSend::GetNACKFECBlocks() const {
  uint32_t n = 0;
  for (const auto& p : _cache) {
    if (IsMedia(*p)) break;
    ++n;
  }
  return n;
}

// Eases into a new delay over one second, in 10 ms steps from half the value. For a delay of 200
// the hold is 100 ms at first, 150 ms after 500 ms and 200 ms from 1000 ms on.
int32_t PaceSend::CalculateMediaDelayMills(int64_t now) const {
  if (_delayed_mills == 0) return 0;
  const auto steps = static_cast<int32_t>((now - _delayed_set_tick) / 10);
  const int32_t half = _delayed_mills / 2;
  if (steps < 100) return half + (steps * half + 50) / 100;
  return _delayed_mills;
}

void PaceSend::MoveHead(AutoDataBlock& out) {
  std::unique_ptr<NovGenedPacket> p = _cache.PopFront();
  // DropByData uses this timestamp to tell which queued media belongs to a later frame than the
  // last one sent. The queue must not be empty here.
  if (IsMedia(*p)) _last_sent_ts = p->_attr._timestamp;
  out.PushBack(std::move(p));
}

void PaceSend::SendInBuffer(uint32_t budget, AutoDataBlock& out, SendOutput& output, int64_t now) {
  const int32_t hold = CalculateMediaDelayMills(now);
  uint32_t sent = 0;
  while (budget != 0 && !_cache.Empty()) {
    const NovGenedPacket& head = *_cache.Front();
    const uint32_t len = LenOf(head);
    // Sending stops at the first packet that does not fit, even if a smaller one waits behind it,
    // so the queue order is kept.
    if (budget < len) break;
    // Only media is held back, and a queue of 20 or more packets overrides the hold so that it
    // cannot keep growing. _held tells the caller that time, not the budget, stopped the sending.
    if (hold != 0 && IsMedia(head) && now - head._time < hold && _cache.Count() < 20) {
      output._held = true;
      break;
    }
    MoveHead(out);
    sent += len;
    budget -= len;
  }
  output._sent_len = sent;
}

void PaceSend::SpeedupSend(uint32_t n, AutoDataBlock& out) {
  // Sends at least one packet and otherwise no more than half the queue: 4800 bytes sent give n =
  // 2, so with 40 queued two more go out. These are not added to _sent_len.
  const size_t limit = std::max<size_t>(1, std::min<size_t>(n, _cache.Count() / 2));
  for (size_t i = 0; i < limit && !_cache.Empty(); ++i) MoveHead(out);
}

void PaceSend::DropWithLowPrority(int32_t threshold) {
  const size_t old = _cache.Count();
  for (auto it = _cache.begin(); it != _cache.end();) {
    if (IsMedia(**it) && (*it)->_attr._priority > threshold) {
      it = _cache.Erase(it);
    } else {
      ++it;
    }
  }
  if (_cache.Count() != old) {
    CM_INFO_TRACE_THIS("[PSND]:" << "DropWithLowPrority" << " olds=" << static_cast<unsigned long>(old)
                                 << " news=" << static_cast<unsigned long>(_cache.Count()));
  }
}

// The gap between the two limits keeps the report steady. With a limit of 1200 ms the sink hears
// true once above 1200 and false once the wait is below 600.
void PaceSend::CheckSeriousDelay(int32_t wait) {
  if (wait > _serious_delay_mills && !_serious_delayed) {
    _serious_delayed = true;
    if (_sink != nullptr) _sink->OnPaceSendDelayedSerious(true);
  } else if (wait < _serious_delay_mills / 2 && _serious_delayed) {
    _serious_delayed = false;
    if (_sink != nullptr) _sink->OnPaceSendDelayedSerious(false);
  }
}

void PaceSend::GetPacketToSend(const SendInput& in, AutoDataBlock& out, SendOutput& output) {
  if (_cache.Empty()) output._empty = true;
  SendInBuffer(in.slen, out, output, in.now);
  // Taken after the regular send, so it reflects what stayed behind, not what has just left.
  const int32_t maxdelay = MaximalStayInBuffer(in.now);
  // Reset clears the counter, so the value for the log is saved before either branch can call it.
  const int32_t dropOnEntry = _drop_policy._drop_count;
  int32_t outcome = 0;
  if (in.spup) {
    // Extra packets go out only if the budget let something through and the queue is long, old or
    // has more than 10 NACK and FEC packets in front. An intended delay raises the length and age
    // limits, since holding media makes the queue longer by design.
    if (output._sent_len != 0) {
      const int32_t d = _delayed_mills;
      const size_t countLimit = d > 0 ? 30 : 15;
      const int32_t ageLimit = d > 0 ? d + 100 : 16;
      if (_cache.Count() > countLimit || maxdelay > ageLimit || GetNACKFECBlocks() > 10) {
        SpeedupSend(output._sent_len / 2400, out);
      }
    }
    const bool wasDropping = _drop_policy._dropping;
    // While speeding up, dropping is switched off; a dropping phase that ends this way is logged
    // as outcome 2, like a normal end.
    _drop_policy.Reset();
    if (wasDropping) outcome = 2;
  } else {
    _drop_policy.UpdateDelay(maxdelay, in.now, outcome);
    // The queue is purged just when dropping begins. A later lowering of the threshold affects new
    // packets through CheckNeedDrop, not those already queued.
    if (outcome == 1) DropWithLowPrority(_drop_policy._cur_threshold);
  }
  if (outcome != 0) {
    CM_INFO_TRACE_THIS("[PSND]:" << "GetPacketToSend" << " opt=" << static_cast<long>(outcome)
                                 << " drop=" << static_cast<long>(dropOnEntry));
  }
  _stay_stat.AddScalar(static_cast<uint32_t>(std::max(maxdelay, 0)), in.now);
  CheckSeriousDelay(maxdelay);
  if (!_stat_logged || in.now - _last_stat_log_tick >= 1501) {
    _stat_logged = true;
    _last_stat_log_tick = in.now;
    CM_INFO_TRACE_THIS("[PSND]:" << "GetPacketToSend" << " min=" << static_cast<unsigned long>(_stay_stat._min)
                                 << " max=" << static_cast<unsigned long>(_stay_stat._max)
                                 << " avg=" << static_cast<unsigned long>(_stay_stat._avg)
                                 << " cachsz=" << static_cast<unsigned long>(_cache.Count())
                                 << " maxdelay=" << static_cast<long>(maxdelay)
                                 << " spup=" << static_cast<long>(in.spup) << " slen="
                                 << static_cast<unsigned long>(in.slen));
  }
  // A long average stay, unlike the single reading used above, calls the congestion response of
  // the derived class.
  if (_stay_stat.Calculate(10, in.now, _stat_window_mills) && _stay_stat._avg > _congest_avg_mills) {
    DropByNetCongested();
  }
  output._cached_cnt = static_cast<uint32_t>(_cache.Count());
}

PaceSendRTVideo::PaceSendRTVideo(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app)
    : PaceSend(rate, sink, app) {
  _serious_delay_mills = 1200;
  _congest_avg_mills = 3200;
  _stat_window_mills = 1600;
  // Dropping begins at 180 ms beyond the intended delay and spares priorities up to 1, or 0 after
  // tightening.
  _drop_policy.SetDropThreshold(180, 1);
}

bool PaceSendRTVideo::FindCacheNackBlock(uint16_t sequ) {
  // During serious delay any number is reported as already queued, without a search.
  return _serious_delayed || PaceSend::FindCacheNackBlock(sequ);
}

void PaceSendRTVideo::DropAllMedias() {
  const size_t old = _cache.Count();
  for (auto it = _cache.begin(); it != _cache.end();) {
    it = IsMedia(**it) ? _cache.Erase(it) : std::next(it);
  }
  CM_INFO_TRACE_THIS("[PSND]:" << "DropAllMedias" << "old size=" << static_cast<unsigned long>(old)
                               << ", cursize=" << static_cast<unsigned long>(_cache.Count()));
}

PaceSendData::PaceSendData(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app)
    : PaceSend(rate, sink, app) {
  _serious_delay_mills = 3600;
  _congest_avg_mills = 600;
  _stat_window_mills = 240;
  // With a threshold of 0 there is nothing to tighten or restore: once the wait passes 600 ms, all
  // priorities above 0 are refused until it has recovered below 300 ms.
  _drop_policy.SetDropThreshold(600, 0);
}

// Thins out queued media that would take too long to send. The search starts at the first media
// later than the last sent timestamp, so a frame already partly sent is not cut. Nothing is
// dropped unless both the frame count and the estimated sending time reach their limits.
void PaceSendData::DropByData() {
  auto found = std::find_if(_cache.begin(), _cache.end(), [this](const auto& p) {
    return IsMedia(*p) && TsLater(p->_attr._timestamp, _last_sent_ts);
  });
  if (found == _cache.end()) {
    CM_INFO_TRACE_THIS("[PSND]:" << "DropByData" << " no drop ts=" << static_cast<unsigned long>(_last_sent_ts)
                                 << " sz=" << static_cast<unsigned long>(_cache.Count())
                                 << " davg=" << static_cast<unsigned long>(_stay_stat._avg));
    return;
  }
  uint32_t frames = 0;
  uint32_t total = 0;
  bool endFlag = false;
  uint32_t endTs = 0;
  uint32_t latest = 0;
  for (auto it = found; it != _cache.end(); ++it) {
    const NovGenedPacket& p = **it;
    total += LenOf(p);
    if (!IsMedia(p)) {
      CM_ERROR_TRACE_THIS("[PSND]:" << "DropByData" << " errpt=" << static_cast<long>(p._kind));
      continue;
    }
    // Packets of one frame share a timestamp, so a frame is counted when the timestamp moves
    // forward.
    if (frames == 0 || TsLater(p._attr._timestamp, latest)) {
      ++frames;
      latest = p._attr._timestamp;
    }
    if (p._attr._frameend != 0) {
      endFlag = true;
      endTs = p._attr._timestamp;
    }
  }
  const uint32_t rate = std::max<uint32_t>(_sink != nullptr ? _sink->GetSendRate() : 0, 65536);
  // The time in ms, rounded to the nearest: 40000 bytes at the minimum rate of 65536 give 320032 /
  // 65 = 4923 ms. That is enough with a frame end in the queue, given three frames, but not
  // without one. The floor on the rate also keeps the divisor above zero.
  const uint32_t cost = (total * 8 + rate / 2000) / (rate / 1000);
  const uint32_t frameLimit = endFlag ? 3 : 10;
  const uint32_t costLimit = endFlag ? 4000 : 10000;
  if (frames < frameLimit || cost < costLimit) return;
  const size_t old = _cache.Count();
  for (auto it = found; it != _cache.end();) {
    // With a frame end found, erasing stops at the first packet of the last frame that has one, so
    // that frame and what follows survive. Otherwise all but the last packet go.
    if (endFlag ? (*it)->_attr._timestamp == endTs : std::next(it) == _cache.end()) break;
    it = _cache.Erase(it);
  }
  CM_INFO_TRACE_THIS("[PSND]:" << "DropByData" << " lastts=" << static_cast<unsigned long>(_last_sent_ts)
                               << " oldsz=" << static_cast<unsigned long>(old)
                               << " newsz=" << static_cast<unsigned long>(_cache.Count())
                               << " enddrop=" << static_cast<long>(endFlag) << " endts="
                               << static_cast<unsigned long>(endTs) << " fnum=" << static_cast<unsigned long>(frames)
                               << " davg=" << static_cast<unsigned long>(_stay_stat._avg)
                               << " totlen=" << static_cast<unsigned long>(total)
                               << " costt=" << static_cast<unsigned long>(cost));
}

PaceSendCoop::PaceSendCoop(uint32_t rate, INovSendPolicySink* sink, MEDTRPT_APP_TYPE app)
    : PaceSend(rate, sink, app) {
  _serious_delay_mills = 3600;
  _congest_avg_mills = 24000;
  _stat_window_mills = 2000;
  _drop_policy.SetDropThreshold(10000, 0);
}

// Long average waits are only logged here and the queue stays as it is; this class drops by
// priority alone, once the wait passes 10000 ms.
void PaceSendCoop::DropByNetCongested() {
  CM_ERROR_TRACE_THIS("[PSND]:" << "DropByNetCongested" << " sz=" << static_cast<unsigned long>(_cache.Count()));
}

TinySend::TinySend(uint32_t rate, INovSendPolicySink* sink) : _sink(sink) {
  CM_INFO_TRACE_THIS("[PSND]:" << "TinySend" << " rate=" << static_cast<unsigned long>(rate / 1024));
}

void TinySend::SavePacket(int64_t now, CCmMessageBlock& block, const DataAttr& attr) {
  // The copy lives until this call returns, so the sink must finish with it or take what it needs
  // during OnTinySend.
  std::unique_ptr<NovGenedPacket> p = MediaCopy(now, block, attr);
  if (_sink != nullptr) _sink->OnTinySend(*p, now);
}

void TinySend::SaveFecBy(std::vector<NovGenedPacket>& fecs, int64_t now) {
  for (NovGenedPacket& f : fecs) {
    if (_sink != nullptr) _sink->OnTinySend(f, now);
  }
}

void TinySend::SaveNackBy(NovListOpt<NovGenedPacket>& nacks, int64_t now) {
  // The packets are passed by reference and the list is not emptied here, unlike in PaceSend.
  // Without a sink they go nowhere.
  for (auto& p : nacks) {
    if (_sink != nullptr) _sink->OnTinySend(*p, now);
  }
}

}  // namespace nov
