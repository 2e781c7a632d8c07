// Small meters the senders, receivers and rate evaluators embed: byte rate,
// relative one-way delay, received runs with their loss rate, a scalar's
// minimum/maximum/average and a send-credit clock.
#pragma once

#include <cstdint>

#include "nov_list_opt.h"

namespace nov {

// One call both adds bytes and tests the span, so _rate is fresh only when it returns true.
class RateCalculate {
 public:
  bool Calculate(uint32_t aMinCount, int64_t aNow, int32_t aWindow, uint32_t aBytes);
  uint32_t _count = 0;
  // Time of the call that opened the current span.
  int64_t _start_tick = 0;
  uint32_t _bytes = 0;
  int32_t _rate = 0;
};

class OneWayDelay {
 public:
  void InputTimeStamp(int32_t aSend, int32_t aArrival);
  void MergeByBase(OneWayDelay& base_delay);
  void MergeByBase(int32_t aBase);
  int32_t _delay = 0;
  // Arrival minus send time that counts as zero delay; meaningful only with _has_base.
  int32_t jbase = 0;
  bool _has_base = false;
  bool _auto_rebase = false;
  bool _has_delay = false;
};

// Runs are kept in sequence order, oldest in front, and are used up by each computed span.
class PacketStore {
 public:
  struct Atom {
    void Update(uint16_t aSequ);
    void Merge(const Atom& next_atom);
    // When the run was created; growing or merging does not renew it.
    int64_t _tick = 0;
    uint16_t _start_sequ = 0;
    uint16_t _current_sequ = 0;
  };

  void InputPacket(int64_t aNow, uint16_t aSequ);
  bool ComputeLossRate(int64_t aNow);

  NovListOpt<Atom> _history;
  uint32_t _lossrate = 0;
  // Sum over all computed spans, in packets, where _lossrate is the percentage of the last one.
  uint32_t _total_lost = 0;
  uint16_t _last_end_sequ = 0;
  bool _computed = false;
};

class ScalarCalculate {
 public:
  void AddScalar(uint32_t aValue, int64_t aNow);
  bool Calculate(uint32_t aMinCount, int64_t aNow, int32_t aWindow);
  uint32_t _count = 0;
  uint32_t _min = 0;
  uint32_t _max = 0;
  uint32_t _total = 0;
  uint32_t _avg = 0;
  // Set by the first value after a closed span, not by the closing call.
  int64_t _start_tick = 0;
};

class SendCompute {
 public:
  bool RequSpacePacketToSend(int64_t aNow, uint32_t& aBytes, int32_t& aMills);
  void UpdateSentTickByLen(uint32_t aLength, int64_t aNow);
  uint32_t ConsumeMills(uint32_t aLength) const;
  int64_t GetSpaceMills(int64_t aNow) const;
  uint32_t _rate = 0;
  // Time up to which the sent bytes have used the rate; credit is how far it lies behind now.
  int64_t _next_tick = 0;
  bool _started = false;
  int32_t _max_space_mills = 0;

 private:
  uint32_t PerMs() const;
};

}  // namespace nov
