/*
 * Small meters are fed by the caller's clock and keep their state in public fields. The byte rate,
 * the scalar and the packet store collect input until a compute call finds enough of it, then
 * report true, leave the result in fields and begin the next span. The delay meter compares each
 * send and arrival pair with a stored base. The send clock works as a pair: a request tells how
 * much may go out, and the sent length must then be reported so that the clock moves on. Nothing
 * here locks.
 */
#include "nov_trpt_statis.h"

#include "CmDefines.h"
#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/trpt/nov_trpt_statis";
}  // namespace

// Gives bits per second over a closed span. The bytes that close a span are not part of it but
// open the next one: with aMinCount 2 and aWindow 60, calls of 1000 bytes at 0, 20 and 40 ms and a
// fourth at 60 ms give 3000 * 8000 / 60 = 400000. A positive aWindow keeps the divisor above zero.
bool RateCalculate::Calculate(uint32_t aMinCount, int64_t aNow, int32_t aWindow, uint32_t aBytes) {
  if (_count == 0) {
    _start_tick = aNow;
    _count = 1;
    _bytes = aBytes;
    return false;
  }
  if (_count > aMinCount && aNow - _start_tick >= aWindow) {
    _rate = static_cast<int32_t>(static_cast<float>(_bytes) * 8000.0f / static_cast<float>(aNow - _start_tick));
    _start_tick = aNow;
    _count = 1;
    _bytes = aBytes;
    return true;
  }
  ++_count;
  _bytes += aBytes;
  return false;
}

void OneWayDelay::InputTimeStamp(int32_t aSend, int32_t aArrival) {
  // Unsigned subtraction lets the 32-bit times wrap; only the signed difference matters, so the
  // two clocks need not agree.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(aArrival) - static_cast<uint32_t>(aSend));
  if (!_has_base) {
    jbase = d;
    _has_base = true;
    return;
  }
  const int32_t delay = static_cast<int32_t>(static_cast<uint32_t>(d) - static_cast<uint32_t>(jbase));
  // The rebase follows any fall against the previous delay, not just a new minimum. With base 100,
  // differences 130 and 120 give delays 30 and 20; the base then becomes 120, and a following 125
  // reads as 5.
  if (_auto_rebase && _has_delay && delay < _delay) jbase = d;
  _delay = delay;
  _has_delay = true;
}

// Moves the base over: the source has none afterwards, so its next time stamp sets a new one and
// yields no delay.
void OneWayDelay::MergeByBase(OneWayDelay& base_delay) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, this != &base_delay);
  _has_delay = false;
  jbase = base_delay.jbase;
  _has_base = true;
  base_delay._has_base = false;
  base_delay._has_delay = false;
}

void OneWayDelay::MergeByBase(int32_t aBase) {
  _has_delay = false;
  _has_base = true;
  jbase = aBase;
}

// Grows the run by one number at either end, modulo 65536, so 65535 is followed by 0. The run's
// tick stays that of its first stored packet.
void PacketStore::Atom::Update(uint16_t aSequ) {
  if (aSequ == static_cast<uint16_t>(_current_sequ + 1)) {
    _current_sequ = aSequ;
  } else if (static_cast<uint16_t>(aSequ + 1) == _start_sequ) {
    _start_sequ = aSequ;
  } else {
    CmAssertFailed(kSource, __LINE__, "false");
  }
}

// Takes over the numbers of the run directly behind this one; the caller must still erase that
// run.
void PacketStore::Atom::Merge(const Atom& next_atom) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, this != &next_atom);
  if (static_cast<uint16_t>(_current_sequ + 1) == next_atom._start_sequ) {
    _current_sequ = next_atom._current_sequ;
  } else {
    CmAssertFailed(kSource, __LINE__, "SequNumberOpt::Continous(_current_sequ, next_atom._start_sequ)");
  }
}

// Numbers up to the end of the last computed span are dropped, since their loss is already
// counted. The search goes from the newest run backwards, so packets in order end it at once.
void PacketStore::InputPacket(int64_t aNow, uint16_t aSequ) {
  if (_computed && !SequBefore(_last_end_sequ, aSequ)) return;
  auto fresh = [&] {
    auto a = std::make_unique<Atom>();
    a->_tick = aNow;
    a->_start_sequ = a->_current_sequ = aSequ;
    return a;
  };
  if (_history.Empty()) {
    _history.PushBack(fresh());
    return;
  }
  auto it = _history.end();
  while (it != _history.begin()) {
    auto r = std::prev(it);
    if ((*r)->_start_sequ == aSequ) {
      CmAssertFailed(kSource, __LINE__, "false");
      return;
    }
    if (SequBefore((*r)->_start_sequ, aSequ)) {
      Atom& R = **r;
      Atom* N = it != _history.end() ? it->get() : nullptr;
      const bool upR = aSequ == static_cast<uint16_t>(R._current_sequ + 1);
      const bool downN = N && static_cast<uint16_t>(aSequ + 1) == N->_start_sequ;
      // A packet that fills the gap joins both runs: with 5..7 and 9..10, an 8 makes 5..8 and then
      // 5..10. Update must come before Merge, which accepts adjacent runs only.
      if (upR && downN) {
        R.Update(aSequ);
        R.Merge(*N);
        _history.Erase(it);
      } else if (upR) {
        R.Update(aSequ);
      } else if (downN) {
        N->Update(aSequ);
      } else {
        _history.Insert(it, fresh());
      }
      return;
    }
    it = r;
  }
  _history.PushFront(fresh());
}

bool PacketStore::ComputeLossRate(int64_t aNow) {
  if (_history.Empty()) return false;
  auto e = std::prev(_history.end());
  // A newest run of at most 100 ms may have a gap before it that late packets still fill. With
  // 1..50 and a young 53..55, top is 56 and 56 - 53 is not above 8, so the span ends at 50 and 51
  // and 52 are not yet lost.
  if (aNow - (*e)->_tick <= 100) {
    const uint16_t top = static_cast<uint16_t>((*e)->_current_sequ + 1);
    for (;;) {
      if (static_cast<uint16_t>(top - (*e)->_start_sequ) > 8 || e == _history.begin()) break;
      --e;
      if (aNow - (*e)->_tick >= 101) break;
    }
  }
  const uint16_t end = (*e)->_current_sequ;
  uint16_t begin = _computed ? static_cast<uint16_t>(_last_end_sequ + 1) : _history.Front()->_start_sequ;
  uint16_t total = static_cast<uint16_t>(end + 1 - begin);
  const Atom* oldest = _history.Front();
  // The longer the oldest run has waited, the fewer numbers are enough for a result; a gap after a
  // loss-free result also lowers the limit, to 51.
  const bool compute = total > 120 || (total >= 51 && _lossrate == 0 && _history.Count() > 1) ||
                       (aNow - oldest->_tick >= 601 && total > 85) || (aNow - oldest->_tick >= 1201 && total >= 31);
  if (!compute) return false;
  if (_history.Count() >= 2 && _lossrate == 0 && SequBefore(oldest->_current_sequ, end) &&
      !SequBefore(oldest->_current_sequ, begin)) {
    // Copied before the pop, which frees the run that oldest points to.
    const uint16_t newbeg = oldest->_current_sequ;
    CM_WARNING_TRACE_THIS("[TPSTR]:" << "ComputeLossRate" << " correct lossrate, oribeg=" << (long)begin
                                     << " newbeg=" << (long)newbeg << " oritatal=" << (long)total
                                     << " hsz=" << (unsigned long)_history.Count());
    begin = newbeg;
    const bool removingEnd = _history.begin() == e;
    _history.PopFront();
    if (_history.Empty() || removingEnd) {
      CmAssertFailed(kSource, __LINE__, "ssitr != _history.end()");
      return false;
    }
    total = static_cast<uint16_t>(end + 1 - begin);
  }
  uint32_t received = 0;
  for (;;) {
    // Compared before the pop, because popping that run ends the life of e. Runs newer than e stay
    // for the next span.
    const bool last = _history.begin() == e;
    std::unique_ptr<Atom> a = _history.PopFront();
    received += static_cast<uint16_t>(a->_current_sequ - a->_start_sequ + 1);
    if (last) break;
  }
  if (total != 0 && total > received) {
    // Rounded to whole percent: 115 received of 121 gives 4.96, stored as 5.
    _lossrate = static_cast<uint32_t>(static_cast<float>(total - received) * 100.0f / static_cast<float>(total) + 0.5f);
    _total_lost += total - received;
  } else {
    _lossrate = 0;
    if (total < received) {
      CM_ERROR_TRACE_THIS("[TPSTR]:" << "ComputeLossRate" << " t=" << (long)total << " e=" << (unsigned long)received);
    }
  }
  _computed = true;
  _last_end_sequ = end;
  return true;
}

void ScalarCalculate::AddScalar(uint32_t aValue, int64_t aNow) {
  if (_count == 0) {
    _min = _max = _avg = aValue;
    _start_tick = aNow;
  } else {
    if (aValue < _min) _min = aValue;
    if (aValue > _max) _max = aValue;
    // Each new value weighs a quarter: an average of 100 followed by 200 becomes 500 >> 2 = 125.
    _avg = (3 * _avg + aValue) >> 2;
  }
  ++_count;
  _total += aValue;
}

bool ScalarCalculate::Calculate(uint32_t aMinCount, int64_t aNow, int32_t aWindow) {
  if (aNow - _start_tick < aWindow) return false;
  if (_count > aMinCount) {
    // Clearing the count makes the next value start afresh, while minimum, maximum and average
    // stay readable until then. The total does not.
    _count = 0;
    _total = 0;
    return true;
  }
  return false;
}

uint32_t SendCompute::PerMs() const {
  if (_rate == 0) return 2097;
  const uint32_t k = _rate / 1000;
  // At least 1, because ConsumeMills divides by it.
  return k ? k : 1;
}

bool SendCompute::RequSpacePacketToSend(int64_t aNow, uint32_t& aBytes, int32_t& aMills) {
  aMills = 0;
  int64_t credit = _max_space_mills;
  if (_started) {
    aBytes = 0;
    if (_next_tick >= aNow) return false;
    const int64_t mills = aNow - _next_tick;
    // Idle time beyond the limit is not saved up: the clock stops and the credit is the limit
    // itself, with aMills left at 0.
    if (mills > _max_space_mills) {
      _started = false;
      credit = _max_space_mills;
    } else {
      aMills = static_cast<int32_t>(mills);
      credit = mills;
    }
  }
  // Bits per millisecond, rounded, times the credit: 1000000 bit/s and 40 ms allow 5000 bytes.
  aBytes = static_cast<uint32_t>(static_cast<uint32_t>(credit) * ((_rate + 500) / 1000)) / 8;
  return true;
}

void SendCompute::UpdateSentTickByLen(uint32_t aLength, int64_t aNow) {
  // The first send only starts the clock; its length is not charged.
  if (!_started) {
    _started = true;
    _next_tick = aNow;
    return;
  }
  if (aLength == 0) return;
  _next_tick += ConsumeMills(aLength);
  if (aNow - _next_tick > _max_space_mills) _started = false;
}

uint32_t SendCompute::ConsumeMills(uint32_t aLength) const {
  const uint32_t k = PerMs();
  // Adding half the divisor rounds to the nearest millisecond: 1200 bytes at 1000000 bit/s take
  // 9.6 ms, counted as 10.
  return (k / 2 + aLength * 8) / k;
}

// Negative when the sends have run ahead of the clock.
int64_t SendCompute::GetSpaceMills(int64_t aNow) const { return _started ? aNow - _next_tick : 0; }

}  // namespace nov
