/*
 * Measures packet loss and recovery over successive windows of sequence numbers. Received and
 * recovered numbers gather in sorted lists; Calculate closes a window once it is old and wide
 * enough, and ComputeLossRate turns it into percentages and moves the start on. The two run in
 * that order, since the second reads the _win_end, _gotten and _judged that the first leaves
 * behind.
 */
#include "nov_loss_statis.h"

#include <algorithm>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {

// Keeps the list sorted by number, searching from the newest end. A duplicate is dropped, so the
// first arrival time stands.
void NovLossStatis::InputSequ(int64_t now, uint16_t seq, SeqList& list) {
  auto pos = list.end();
  while (pos != list.begin()) {
    auto prev = std::prev(pos);
    if (prev->second == seq) return;
    if (SequBefore(prev->second, seq)) break;
    pos = prev;
  }
  list.insert(pos, {now, seq});
}

bool NovLossStatis::FindSeqNum(uint16_t seq, const SeqList& list) {
  return std::any_of(list.begin(), list.end(), [seq](const auto& e) { return e.second == seq; });
}

void NovLossStatis::InputRecoverSequId(uint16_t seq, RECOVE_MODE mode, int64_t now) {
  // Before the first window its start is not yet a received number (0 from
  // construction): judged against it, every recovery of a stream numbered in
  // the upper half would be dropped.
  if (_started && SequBefore(seq, _win_start)) return;
  if (mode == RECOVE_FEC || mode == RECOVE_FEC_SEQ) InputSequ(now, seq, _fec_recovered);
  // Must come before the insertion below, or every retransmission would find itself and count as a
  // repeat.
  if (mode == RECOVE_NACK) StatisRepeatSequs(now, seq);
  InputSequ(now, seq, _recovered);
}

void NovLossStatis::StatisRepeatSequs(int64_t now, uint16_t seq) {
  if (FindSeqNum(seq, _recovered)) _repeated.push_back({now, seq});
}

// Picks the highest-placed entry more than 100 old, leaving newer numbers time for late neighbours
// to arrive. If none is that old, end is the first entry, so the list must not be empty.
void NovLossStatis::FindStatisEndIter(int64_t now, SeqList::iterator& end) {
  end = _received.begin();
  for (auto it = _received.begin(); it != _received.end(); ++it) {
    if (now - it->first > 100) end = it;
  }
}

// Consumes the entries before end; those older than the window are erased without being counted.
uint32_t NovLossStatis::GetGottemPktNum(SeqList::iterator end) {
  uint32_t gotten = 0;
  for (auto it = _received.begin(); it != end;) {
    if (!SequBefore(it->second, _win_start)) {
      _judged.push_back(*it);
      ++gotten;
    }
    it = _received.erase(it);
  }
  return gotten;
}

bool NovLossStatis::Calculate(int64_t now) {
  if (_received.empty()) return false;
  SeqList::iterator end;
  FindStatisEndIter(now, end);
  // What is left is from a window already closed, so it is thrown away.
  if (_started && SequBefore(end->second, _win_start)) {
    _received.clear();
    return false;
  }
  if (!_started) _win_start = _received.front().second;
  // Counts both ends and survives the wrap: 65530 to 5 is 12 numbers.
  const uint16_t span = static_cast<uint16_t>(end->second - _win_start + 1);
  const int64_t oldest = std::min_element(_received.begin(), _received.end(), [](const auto& a, const auto& b) {
                           return a.first < b.first;
                         })->first;
  if (now - oldest <= 1000 || span <= 20) return false;
  // Has to run before GetGottemPktNum, which erases the entries this reads.
  CalculateContinueloss(std::next(end));
  // Copied because the next call erases the element end points to.
  const uint16_t last = end->second;
  _gotten = GetGottemPktNum(std::next(end));
  _win_end = last;
  return true;
}

// Sorts gaps between received neighbours by size: 10 followed by 14 is a run of 3 and goes to
// counts[1]. Single losses are not counted, and runs of 10 or more share counts[8].
void NovLossStatis::CalculateContinueloss(SeqList::iterator end) {
  auto it = _received.begin();
  while (it != end && SequBefore(it->second, _win_start)) ++it;
  if (it == end) return;
  for (auto next = std::next(it); next != end; it = next, ++next) {
    // A pair across the wrap, such as 65535 and 0, is passed over.
    if (next->second <= it->second) continue;
    const uint32_t n = static_cast<uint32_t>(next->second - it->second - 1);
    if (n >= 2 && n <= 4) {
      ++_runs.counts[n - 2];
    } else if (n >= 5 && n <= 9) {
      ++_runs5;
      ++_runs.counts[n - 2];
    } else if (n >= 10 && n <= 19) {
      ++_runs10;
      ++_runs.counts[8];
    } else if (n >= 20) {
      ++_runs20;
      ++_runs.counts[8];
    }
  }
}

// Counts recovered numbers inside the window that did not also arrive normally, and erases what it
// has examined. Numbers after the window stay.
uint32_t NovLossStatis::GetRecoverNum(SeqList& list) {
  uint32_t n = 0;
  for (auto it = list.begin(); it != list.end();) {
    const uint16_t s = it->second;
    if (SequBefore(_win_end, s)) {
      ++it;
      continue;
    }
    if (!SequBefore(s, _win_start) && !FindSeqNum(s, _judged)) ++n;
    it = list.erase(it);
  }
  return n;
}

// For 10 lost, 8 recovered and 5 of them by FEC the ratios are 80, 50 and 30. No loss counts as
// 100.
void NovLossStatis::ComputeRecoverRatio(uint32_t lost, uint32_t all, uint32_t fec, uint16_t& r_all, uint16_t& r_fec,
                                        uint16_t& r_nack) {
  if (lost == 0) {
    r_all = r_fec = r_nack = 100;
    return;
  }
  const uint32_t nack = fec > all ? 0 : all - fec;
  r_all = static_cast<uint16_t>(all * 100 / lost);
  r_fec = static_cast<uint16_t>(fec * 100 / lost);
  r_nack = static_cast<uint16_t>(nack * 100 / lost);
}

void NovLossStatis::ComputeLossDensity(uint16_t& out, uint32_t lost) const {
  if (lost == 0) {
    out = 0;
    return;
  }
  // Longer runs weigh more: 2 runs of 5 to 9 among 20 lost give 1000 / 20 = 50. The sum is capped
  // at 100.
  const uint32_t d = _runs5 * 500u / lost + _runs10 * 1000u / lost + _runs20 * 2000u / lost;
  out = static_cast<uint16_t>(std::min<uint32_t>(100, d));
}

void NovLossStatis::ComputeLossRate() {
  const uint32_t total = static_cast<uint16_t>(_win_end - _win_start + 1);
  if (total == 0 || _gotten >= total) {
    if (_gotten > total) {
      CM_TRACE_LINE(CMTRACE_LEVEL_ERROR, "trptaudio",
                    "[ASTAS]:" << "ComputeLossRate" << " total=" << static_cast<unsigned long>(total) << " gotten_pkt_num=" << static_cast<unsigned long>(_gotten)
                               << " this=" << static_cast<const void*>(this));
    }
    _all_ratio = _fec_ratio = _nack_ratio = 100;
    _loss_rate = 0;
    _residual_rate = 0;
    _repeat_ratio = 0;
  } else {
    const uint32_t lost = total - _gotten;
    // Adding 0.5 rounds to nearest: 3 lost of 40 is 7.5 and becomes 8.
    _loss_rate = static_cast<uint32_t>(static_cast<float>(lost) * 100.0f / static_cast<float>(total) + 0.5f);
    _lost_count += lost;
    // Capped at lost, so the subtraction for the residual rate cannot go below zero.
    const uint32_t all = std::min(GetRecoverNum(_recovered), lost);
    const uint32_t fec = GetRecoverNum(_fec_recovered);
    _residual_rate =
        static_cast<uint32_t>(static_cast<float>(lost - all) * 100.0f / static_cast<float>(total) + 0.5f);
    ComputeRecoverRatio(lost, all, fec, _all_ratio, _fec_ratio, _nack_ratio);
    ComputeLossDensity(_density, lost);
    _rep_runs5 = static_cast<uint16_t>(_rep_runs5 + _runs5);
    _rep_runs10 = static_cast<uint16_t>(_rep_runs10 + _runs10);
    _rep_runs20 = static_cast<uint16_t>(_rep_runs20 + _runs20);
    _repeat_ratio = static_cast<uint16_t>(_repeated.size() * 100 / total);
  }
  _started = true;
  _judged.clear();
  _repeated.clear();
  _fec_recovered.clear();
  _recovered.clear();
  // The next window starts right after this one, and the cast wraps 65535 to 0.
  _win_start = static_cast<uint16_t>(_win_end + 1);
}

// Saves the run counters before zeroing them, replacing the earlier saved values.
void NovLossStatis::InitContinueLossAndRecordPreterminfo() {
  _rep_runs5 = _runs5;
  _rep_runs10 = _runs10;
  _rep_runs20 = _runs20;
  _runs5 = _runs10 = _runs20 = 0;
}

void NovLossStatis::InitDevmanContinueLossAndRecordDevmanPreterminfo() {
  _prev_runs = _runs;
  _runs.InitDevmanLossContinueInfo();
}

// Gives bits per second for times in milliseconds: 3000 bytes over 1200 is 20000. A _start of 0
// means not started, and the 1000 minimum keeps the divisor above zero.
bool AudRateCalculate::Calculate(int64_t now) {
  if (_start == 0 || now - _start < 1000) return false;
  _rate = static_cast<uint32_t>(static_cast<float>(_bytes) * 8000.0f / static_cast<float>(now - _start));
  _bytes = 0;
  _start = now;
  return true;
}

}  // namespace nov
