// The audio path's whole budget in bits per second, media, FEC and resends
// together: a least-squares trend of the reported loss against an adaptive
// threshold, an AIMD controller on the receiver's delay verdict and the
// reported receive rate, bounded by what was actually sent; a network-rate
// indication can hold it at a given rate. Member of the network-quality
// observer; single thread.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "aimd_rate_control.h"
#include "nov_trpt_api.h"

namespace nov {

// Direction of the rate control: hold, increase, decrease.
enum LOSS_STATUS : int32_t {
  LOSS_STATUS_HOLD = 0,
  LOSS_STATUS_INCREASE = 1,
  LOSS_STATUS_DECREASE = 2,
};

class NovAudBwEstimation {
 public:
  using History = std::deque<std::pair<int64_t, double>>;

  NovAudBwEstimation();
  virtual ~NovAudBwEstimation();
  NovAudBwEstimation(const NovAudBwEstimation&) = delete;
  NovAudBwEstimation& operator=(const NovAudBwEstimation&) = delete;

  void UpdateNetqInfo(const ITrptRecvSink::NetAckInfo& info, int64_t now);
  void UpdateLossRate(uint32_t loss, uint32_t loss_max, int64_t now);
  void UpdateSendBitRate(uint32_t send, uint32_t fec, uint32_t resend, int64_t now);
  void UpdateActualSendBandwidth(uint32_t rate, int64_t now);
  void UpdateNetworkRate(int32_t indication, uint32_t rate, int64_t now);
  void SetNetCongestStatus(int32_t status);
  uint32_t GetSendBitRate() const;

  void UpdateRecvRateHistory(uint32_t rate, int64_t now);
  static double LinearFitSlope(const History& samples);
  void UpdateThreshold(double trend, int64_t now);
  void Detect(double slope, int64_t now);
  void UpdateEstimate(int64_t now);
  void UpdateMinHistory(int64_t now);
  void UpdateMaxBitrateThreshold();
  void UpdateTargetBitrate(uint32_t rate, int64_t now);
  LOSS_STATUS UpdateRateControlStatus(LOSS_STATUS status) const;
  uint32_t GetAvgRecvRate(int64_t now) const;

  uint32_t Target() const { return _target; }
  uint32_t Estimate() const { return _estimate; }
  uint32_t MaxTarget() const { return _max_target; }
  bool Frozen() const { return _frozen; }
  int32_t LossTrendState() const { return _loss_trend_state; }
  LOSS_STATUS RcStatus() const { return _rc_status; }
  double Threshold() const { return _threshold; }

 private:
  uint32_t Clamp(uint64_t v) const;
  static uint32_t Limit(uint32_t v, uint32_t cap) { return cap != 0 && cap < v ? cap : v; }
  static uint32_t Mean(const History& h);

  uint32_t _rtt = 50;
  uint32_t _recv_rate = 0;
  uint32_t _last_loss = 0;
  uint32_t _loss_max = 0;
  int64_t _last_loss_time = 0;
  uint32_t _net_cap = AimdRateControl::kMaxBitrate;
  bool _frozen = false;
  int32_t _net_status = 0;
  bool _started = false;
  int64_t _start_time = 0;
  uint32_t _aimd_cap = 1048576;
  uint32_t _estimate = 1048576;
  bool _loss_cut_done = false;
  uint32_t _target = 1048576;
  uint32_t _min_target = 131072;
  uint32_t _max_target = 1048576;
  uint32_t _smooth_send = 0;
  int64_t _last_cut_time = 0;
  int64_t _last_decay_time = 0;
  AimdRateControl _aimd;
  double _prev_slope = 0.0;
  double _trend_gain = 4.0;
  double _threshold = 6.5;
  double _k_up = 0.0087;
  double _k_down = 0.039;
  int32_t _overuse_counter = 0;
  int32_t _loss_trend_state = 0;
  LOSS_STATUS _rc_status = LOSS_STATUS_HOLD;
  int64_t _last_threshold_update = 0;
  int32_t _congest_status = 0;
  History _min_history;
  History _recv_history;
  History _loss_history;
  History _send_history;
};

}  // namespace nov
