/*
 * Splits one-way delay into a slowly drifting prediction and the excess above it, which becomes
 * the jitter. InputTimeStamp seeds the state from the first packet; later packets go through
 * TSDelyCompensation first and are then measured against the updated prediction. The same
 * timestamps feed the trend detector as deltas.
 */
#include "jitter_delay_statis.h"

#include <cstdlib>

namespace nov {
namespace {
// Rounds halves away from zero for either sign: -7 / 2 gives -4.
int64_t DivRound(int64_t num, int64_t den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }
int64_t ShiftRound8(int64_t v) { return v >= 0 ? (v + 4) >> 3 : -((4 - v) >> 3); }
}  // namespace

void JitterDelayStatis::InputTimeStamp(int32_t send_time, int32_t arrival_time) {
  // The difference of two machines' clocks is taken signed: with clocks
  // in step the delay lies near 0, where an unsigned difference would jump
  // between a few milliseconds and 2^32 as the jitter crosses 0.
  const int64_t d = static_cast<int32_t>(static_cast<uint32_t>(arrival_time) - static_cast<uint32_t>(send_time));
  if (!_inited) {
    _predicted = _prev_block_avg = d;
    _n = 0;
    _block_sum = _step = _step_candidate = _slope = _stable_cnt = _error = 0;
    _inited = true;
    _prev_send = send_time;
    _prev_arrival = arrival_time;
    return;
  }
  TSDelyCompensation(d);
  // Unsigned subtraction keeps the deltas right when a 32-bit timestamp wraps.
  _trend.Update(static_cast<int>(static_cast<uint32_t>(arrival_time) - static_cast<uint32_t>(_prev_arrival)),
                static_cast<int>(static_cast<uint32_t>(send_time) - static_cast<uint32_t>(_prev_send)), arrival_time);
  const int64_t excess = d > _predicted ? d - _predicted : 0;
  // After a zero jitter only a quarter of the excess counts: two packets 40 over the prediction
  // give 10, then 40.
  if (_jitter_divisor != 0 && _jitter == 0) {
    _jitter = static_cast<uint64_t>(excess / 4);
  } else {
    _jitter = static_cast<uint64_t>(excess);
  }
  _prev_send = send_time;
  _prev_arrival = arrival_time;
}

void JitterDelayStatis::TSDelyCompensation(int64_t d) {
  ++_n;
  if (_n % 20 != 0) {
    _block_sum += d;
    // A new step is adopted only after four block ends in a row agreed on it.
    if (_n >= 41 && _stable_cnt == 4) _step = _step_candidate;
    _predicted += _step;
    if (_n < 41) {
      _predicted = d;
    } else {
      _error += _predicted - d;
    }
    return;
  }
  // The block's 20th sample is not in the sum, hence 19.
  const int64_t a = DivRound(_block_sum, 19);
  int64_t c = 0;
  // Drift per sample in eighths: a block average up by 20 gives c = 8, a step of 1.
  if (_prev_block_avg != 0) c = a >= _prev_block_avg ? (8 * (a - _prev_block_avg) + 10) / 20 : -((8 * (_prev_block_avg - a) + 10) / 20);
  if (_n < 41) {
    _slope = c;
    _step_candidate = ShiftRound8(c);
    _prev_block_avg = a;
    _block_sum = 0;
    _predicted = d;
    return;
  }
  const int64_t sum = 3 * _slope + c + (_slope < 0 ? -2 : 2);
  _slope = sum / 4;
  // Sums from -3 to 3 truncate to a slope of 0, so this test matches the sign of _slope.
  const int64_t cand = sum >= -3 ? (_slope + 4) >> 3 : -((4 - _slope) >> 3);
  if (cand == _step_candidate) {
    const int64_t before = _stable_cnt++;
    if (before >= 3 && std::llabs(_error) > _error_limit) {
      // The average belongs to the middle of the block; ten steps carry it to the end.
      _predicted = a + 10 * _step_candidate;
      _error = 0;
    }
  } else {
    _stable_cnt = 0;
  }
  _step_candidate = cand;
  _prev_block_avg = a;
  _block_sum = 0;
  _error += _predicted - d;
}

}  // namespace nov
