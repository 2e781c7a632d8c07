// The loss-driven FEC control of the standard senders: the loss FEC is
// dimensioned for, how many FEC units a group of raw units gets at that
// loss, and the media ratios that follow from it.
#pragma once

#include <cstdint>

namespace nov {

class TrptFecCtrl {
 public:
  // Refused (with its assertion line) for 100 or more.
  bool SetUsedLoss(uint32_t loss, int64_t now);
  uint32_t FecCount(uint32_t n) const;
  static float ExpectedMediaRatio(uint32_t loss);

  uint32_t _eff_loss = 0;
  uint32_t _max_loss = 0;
  uint32_t _used_loss = 0;
  int64_t _used_set_ts = 0;
  uint32_t _sum_all = 0;
  uint32_t _sum_raw = 0;
  uint32_t _rounds = 0;
  float _expected_ratio = 1.0f;
  float _measured_ratio = 1.0f;
  float _status_ratio = 1.0f;
};

}  // namespace nov
