/*
 * Turns streams of jitter, loss and delay samples into verdicts by scanning bounded histories.
 * Each history grows at the back and drops its oldest entry once over capacity, so the reverse
 * scans meet the newest sample first and stop at the first one that settles the question. The
 * delay base works in two steps: SaveBase tracks the lowest value and a thinned history, then
 * CheckUpdate tells whether that base is due for adoption. The owner must pass the adopted base
 * back through SetUsedBase, because CheckJittMove measures against it.
 */
#include "nov_bneck_detectors.h"

#include <algorithm>

#include "CmTrace.h"

namespace nov {
namespace {
constexpr int64_t kBaseRenewMs = 40000;
constexpr int64_t kHistoryStepMs = 100;
}  // namespace

void JitterRateCheck::InputValue(uint32_t rate, int jitt) {
  _samples.push_back({rate, jitt});
  if (_samples.size() > kCapacity) _samples.pop_front();
}

uint32_t JitterRateCheck::GetBottneckRate() const {
  uint32_t best = 0;
  size_t seen = 0;
  for (auto it = _samples.rbegin(); it != _samples.rend() && seen < 4; ++it, ++seen) best = std::max(best, it->rate);
  return best;
}

// On false, `rate` may still hold a partial maximum, so read it only after true. With jitter 70,
// 80, 40, 90, 65, 61 from newest to oldest, the single 40 is tolerated and 61 is the fifth high
// sample, giving true.
bool JitterRateCheck::CheckCongested(int jitt, uint32_t& rate) const {
  rate = 0;
  if (jitt <= 60) return false;
  int high = 0;
  int mid = 0;
  uint32_t best = 0;
  for (auto it = _samples.rbegin(); it != _samples.rend(); ++it) {
    if (it->jitt > 60) {
      if (high <= 3 && it->rate > best) {
        best = it->rate;
        rate = it->rate;
      }
      if (++high == 5) return true;
    } else if (it->jitt < 20) {
      return false;
    } else if (++mid == 2) {
      return false;
    }
  }
  return false;
}

void LostBottleneck::UpdateLossRate(uint32_t loss) {
  _losses.push_back(loss);
  while (_losses.size() > kCapacity) _losses.pop_front();
}

// With n = 5 the sixth sample in a row of 5 or more gives true, while a newest sample of 90 does
// so alone. A history that runs out first gives false.
bool LostBottleneck::CheckBottneckPriv(int n) const {
  int i = 0;
  for (auto it = _losses.rbegin(); it != _losses.rend(); ++it) {
    if (*it < 5) return false;
    if (i >= n || *it > 85) return true;
    ++i;
  }
  return false;
}

bool LostBottleneck::CheckBottneckByStartup() const {
  int c = 0;
  for (auto it = _losses.rbegin(); it != _losses.rend(); ++it) {
    if (*it < 3) return false;
    // Samples from 3 to 10 neither count nor end the scan: 12, 5, 11, 4, 20 gives true at 20.
    if (*it >= 11) {
      if (c == 2) return true;
      ++c;
    }
  }
  return false;
}

void JittBaseUpdater::SaveBase(int value, int64_t now) {
  if (!_has_base) {
    _has_base = true;
    _base = value;
    _base_tick = now;
    _push_tick = now;
  } else if (value < _base) {
    // Only a strictly lower value restarts the renewal clock; an equal one lets the base age.
    _base = value;
    _base_tick = now;
  }
  if (now - _push_tick > kHistoryStepMs) {
    _history.push_back(value);
    _push_tick = now;
    if (_history.size() > _capacity) _history.pop_front();
  }
}

bool JittBaseUpdater::CheckUpdate(int64_t now) {
  if (_has_base && now - _base_tick > kBaseRenewMs) return true;
  if (CheckJittMove()) {
    // A later move then needs a full set of fresh samples.
    _history.clear();
    return true;
  }
  return false;
}

bool JittBaseUpdater::CheckJittMove() {
  if (_history.size() < _capacity) return false;
  const int32_t oldest = _history.front();
  // Received timestamps set both values: their difference may leave the
  // 32-bit range, and wrapped it could pass for a small move.
  const int64_t m = int64_t{oldest} - _used_base;
  int64_t lo = 0;
  int64_t hi = 0;
  if (ValueInSetInterval(m, 31, 6000)) {
    lo = 30;
    hi = 6000;
  } else if (ValueInSetInterval(m, -6000, -31)) {
    lo = -6000;
    hi = -30;
  } else {
    return false;
  }
  // Each later sample may differ from the oldest by 30, but the differences must also nearly
  // cancel out. With a used base of 1000 and an oldest value of 1050, nine samples of 1062 pass
  // one by one, yet their sum of 108 rejects the move as a drift.
  int32_t sum = 0;
  for (auto it = std::next(_history.begin()); it != _history.end(); ++it) {
    const int64_t d = int64_t{*it} - _used_base;
    if (!ValueInSetInterval(d, lo, hi) || !ValueInSetInterval(d - m, -30, 30)) return false;
    sum += static_cast<int32_t>(d - m);
  }
  CM_INFO_TRACE_THIS("[CCSTAT]:" << "CheckJittMove" << " jittmoved=" << static_cast<long>(sum)
                                 << " lastbasedf=" << static_cast<long>(m)
                                 << " last jittbase=" << static_cast<long>(oldest));
  if (!ValueInSetInterval(sum, -100, 100)) return false;
  _base = oldest;
  return true;
}

}  // namespace nov
