// Three feedback histories that turn samples into congestion verdicts:
// persistent jitter and the rate it came at, loss that marks a bottleneck,
// and a one-way delay base that moved. Plain members of their owners, used
// on the owner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "nov_rate_jitt.h"

namespace nov {

class JitterRateCheck {
 public:
  using Sample = RateJittSample;
  static constexpr size_t kCapacity = 40;

  void InputValue(uint32_t rate, int jitt);
  // Largest rate of the four newest samples; 0 without any.
  uint32_t GetBottneckRate() const;
  // Five samples above 60 ms, newest first, before one under 20 ms or a
  // second between; `rate` is the largest of the first four of them.
  bool CheckCongested(int jitt, uint32_t& rate) const;

  std::deque<Sample> _samples;
};

class LostBottleneck {
 public:
  static constexpr size_t kCapacity = 16;

  void UpdateLossRate(uint32_t loss);
  // The newest n + 1 samples are all 5 % or more, or one above 85 % is
  // reached through such samples.
  bool CheckBottneckPriv(int n) const;
  bool CheckBottneck() const { return CheckBottneckPriv(5); }
  // Three samples of 11 % or more before any under 3 %.
  bool CheckBottneckByStartup() const;

  std::deque<uint32_t> _losses;
};

class JittBaseUpdater {
 public:
  // `capacity` history samples (at least 1) make a move.
  explicit JittBaseUpdater(uint32_t capacity = 10) : _capacity(capacity < 1 ? 1 : capacity) {}

  void SaveBase(int value, int64_t now);
  void SetUsedBase(int base) { _used_base = base; }
  // True when the owner should measure against `_base` from now on.
  bool CheckUpdate(int64_t now);
  bool CheckJittMove();
  bool ValueInSetInterval(int64_t value, int64_t lo, int64_t hi) const { return lo <= value && value <= hi; }

  int32_t _base = 0;
  int64_t _base_tick = 0;
  bool _has_base = false;
  std::deque<int32_t> _history;
  uint32_t _capacity;
  int64_t _push_tick = 0;
  int32_t _used_base = 0;
};

}  // namespace nov
