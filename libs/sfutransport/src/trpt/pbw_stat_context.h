// What the rate evaluator gathers to judge one bandwidth probe: its cause,
// observation span, probed rate and the loss and jitter at its start, and
// the loss reports and acknowledgements that came in while it ran. Used on
// the evaluator's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "nov_rate_jitt.h"

namespace nov {

class PBWStatContext {
 public:
  using NetSample = RateJittSample;
  static constexpr size_t kLossCapacity = 11;
  static constexpr size_t kNetCapacity = 23;

  void ClearStatus();
  void UpdateLoss(uint32_t loss);
  void UpdateNet(uint32_t rate, int jitt);
  // Mean of the three newest loss reports; 0 without any.
  uint32_t GetLatestLossRate() const;
  // Mean jitter of the six newest acknowledgements; 0 without any.
  int32_t GetLatestJitter() const;
  // Largest receive rate of the four newest acknowledgements.
  uint32_t FetchRecvRate() const;
  uint32_t FetchAverageRecvRate(bool bservs) const;
  bool CheckJittValidByProbe() const;
  bool GoodByProbeLossOverload() const;
  bool GoodByProbeLossUnderload() const;
  bool BecomeByOverLoad(int jitt) const;
  bool BecomeCongested(int jitt, int64_t now) const;
  // False while the probe is observed; then true with `rate` replaced by the
  // new estimate (kept when there is none) and `nextpbw` set when a further
  // probe is worth making.
  bool CheckUpdate(int64_t now, uint32_t& rate, bool& nextpbw, bool bservs);

  int32_t _cby = 0;
  int32_t _observe_mills = 0;
  uint32_t _pbw_rate = 0;
  uint32_t _begloss = 0;
  int32_t _begjit = 0;
  int64_t _begin_tick = 0;
  float _spratio = 0;
  std::deque<uint32_t> _pbw_losses;
  std::deque<NetSample> _pbw_nets;
  uint32_t _losprobgood = 0;
  uint32_t _losprobbad = 0;
};

}  // namespace nov
