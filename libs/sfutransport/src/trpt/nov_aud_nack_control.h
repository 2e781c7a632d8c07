// Receiving side of an audio stream: which lost numbers to ask for again and
// when, from the gaps in the arriving numbers, a reordering estimate and the
// limits the RTT and the jitter buffer allow. Single-threaded, inside the
// audio receiver.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "nov_nacks_queue.h"

namespace nov {

// Counts of small values (clamped to the last bucket) over a ring of the
// latest samples.
class Histogram {
 public:
  Histogram() : Histogram(10, 128) {}
  Histogram(uint16_t buckets, uint16_t values) { Init(buckets, values); }
  void Init(uint16_t buckets, uint16_t values);
  void Add(uint16_t value);
  // The number of buckets, from 0, whose summed share first reaches p; 0 for
  // p outside (0, 1] or no sample.
  uint16_t InverseCdf(float p) const;
  size_t GetNumValues() const { return _values_vec.size(); }
  size_t Buckets() const { return _buckets_vec.size(); }
  uint16_t Count(size_t bucket) const { return bucket < _buckets_vec.size() ? _buckets_vec[bucket] : 0; }

 private:
  std::vector<uint16_t> _values_vec;
  std::vector<uint16_t> _buckets_vec;
  uint16_t _capacity = 0;
  uint16_t _index = 0;
};

class AudNackControl {
 public:
  // Enabled, the queue keeps entries 2000 ms.
  void Start(bool enable);
  void UpdateRtt(uint32_t rtt) {
    _rtt = rtt;
    _min_wait = 0;
  }
  void UpdatelostRate(uint32_t rate) { _lost_rate = rate; }
  // Taken only when 0 < b <= a <= 9999.
  void UpdateAudJitterBuffState(uint32_t a, uint32_t b);
  uint32_t GetExpireMills() const { return _expire_base > _rtt ? _expire_base - _rtt : 0; }
  bool DisableNack(int64_t) const { return !_enabled || _rtt > _rtt_ceiling; }
  void GetLostToSend(int64_t now, std::list<uint16_t>& out);
  // Media and FEC numbers as they arrive; a late one resolves its entry.
  void OnReceivedPacket(int64_t now, uint16_t seq);
  // Queues [from, to) with the current reorder estimate.
  void AddLostNack(int64_t now, uint16_t from, uint16_t to);
  void SetNackSuccess(uint16_t seq);
  void ClearOldBySequId(uint16_t seq) { _queue.ClearOldBySequId(seq); }
  void GetMaxNackAndAvgNack(uint32_t& max, uint32_t& avg) const {
    max = _queue._max_nack_cnt;
    avg = _queue._avg_nack_cnt;
  }
  void SetOneTermNackSuccessNum(uint32_t n) { _term_success = n; }
  void GetOneTermNackSuccessNum(uint32_t& n) {
    n = _term_success;
    _term_success = 0;
  }
  // The median reordering distance plus one; 0 without samples.
  uint16_t ReorderEstimate() const;

  uint32_t Rtt() const { return _rtt; }
  uint32_t ExpireBase() const { return _expire_base; }
  uint32_t RttCeiling() const { return _rtt_ceiling; }
  const NovNacksQueue& Queue() const { return _queue; }
  const Histogram& Reorder() const { return _histogram; }

 private:
  uint32_t _rtt = 0;
  uint32_t _min_wait = 0;
  bool _enabled = false;
  uint32_t _lost_rate = 0;
  NovNacksQueue _queue;
  uint32_t _term_success = 0;
  uint16_t _highest = 0;
  bool _seen = false;
  uint32_t _expire_base = 400;
  uint32_t _rtt_ceiling = 150;
  Histogram _histogram;
  int64_t _last_now = 0;
};

}  // namespace nov
