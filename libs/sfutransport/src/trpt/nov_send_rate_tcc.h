// The sending half of the delay-gradient congestion control: start-up steps
// that end on the first congestion report, then Normal / Probe / Drain by
// the receiver's verdict, smoothed and Kalman-filtered loss, smoothed
// jitter, an additive-increase / multiplicative-decrease controller over a
// link capacity estimate, and a mode of its own over reliable TCP. Network
// thread only.
#pragma once

#include <cstdint>
#include <deque>

#include "link_capacity_estimator.h"
#include "nov_rate_evaluate.h"

namespace nov::experimental {

class NovSendRateEvaluateTcc : public NovSendRateEvaluate {
 public:
  static constexpr int kHold = 0;
  static constexpr int kIncrease = 1;
  static constexpr int kDecrease = 2;

  struct AckSample {
    int64_t tick = 0;
    uint32_t rate = 0;
  };
  struct NetStatus {
    uint32_t loss = 0;
    uint32_t rtt = 0;
    int16_t jitt = 0;
    uint32_t rate = 0;
  };

  NovSendRateEvaluateTcc(INovCtrlSendOwner* owner, const std::string& confid, uint64_t tid,
                         const NovTrptNegedFeature& feature, int64_t now);

  void Work(int64_t now) override;
  // True only in the drain state. NovSendTrptContext::OnProbeNotify asks this, and when some paced
  // data is also late it raises the pacing rate by a third so the local queue can empty.
  bool ProbeBWDrainStat() const override { return tcc == TCCST_DRAIN; }
  void OnRecvNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now) override;
  void OnRecvLossRateAck(uint32_t loss, int64_t now) override;
  void SetMaxProbeNetRate(uint32_t rate) override;
  void SetReliableTCPFlag(bool on) override;
  bool IsNormalStatus() const override { return tcc == TCCST_NORMAL; }

  void ChangeBitrate(int input, uint32_t target, int64_t now);
  // Const, like AdditiveRateIncrease below: both work out a figure from the times passed in and
  // cannot store it, so the caller has to apply the result to _current_rate.
  uint32_t MultiplicativeRateIncrease(int64_t now, int64_t last, uint32_t rate) const;
  uint32_t AdditiveRateIncrease(int64_t now, int64_t last) const;

  std::deque<AckSample> _ack_samples;
  uint32_t _avg_ack_rate = 0;
  int32_t tcc = TCCST_NORMAL;
  // Has no initial value here, unlike its neighbours, so the constructor must set it before
  // anything compares against it. The same holds for _min_rate.
  int64_t _probe_hold_until;
  int64_t _drain_tick = 0;
  float smooth_a = 0;
  float _probe_loss_limit = 0;
  uint32_t _probe_bad_count = 0;
  uint32_t _filtered_loss = 0;
  uint32_t _avg_jitt_tcc = 0;
  uint32_t _probe_base_rate = 0;
  // State of a scalar Kalman filter. With a starting covariance of 100 against a measurement noise
  // of 0.01, the usual gain p / (p + r) begins near 0.9999, so the first sample nearly replaces
  // the initial estimate of 0 and later ones weigh less.
  float _kf_q = 0.01f, _kf_r = 0.01f, _kf_p = 100.0f, _kf_k = 0, _kf_x = 0;
  int32_t _step_mills = 2000;
  int64_t _ack_interval = 300;
  int64_t _last_ack_tick = 0;
  // Tells "no ack yet" apart from a genuine tick value of 0 in _last_ack_tick, so an interval is
  // not measured from the initial zero.
  bool _has_last_ack = false;
  LinkCapacityEstimator _link_capacity;
  uint32_t _current_rate = 0;
  uint32_t _last_target = 0;
  int64_t _last_change_tick = 0;
  int64_t _last_decrease_tick = 0;
  int64_t _first_target_tick = 0;
  bool _rate_inited = false;
  double _beta = 0.85;
  uint32_t _last_decrease = 0;
  uint32_t _min_rate;
  std::deque<NetStatus> _tcp_stats;
  size_t _tcp_window = 5;
  uint32_t _tcp_rtt_high = 500;
  uint32_t _tcp_rtt_abort = 1000;
  bool _reliable_tcp = false;
  int64_t _last_step_tick = 0;

 private:
  void EnterNormal(int64_t now);
  void SetEstimate(uint32_t rate, int64_t now);
  uint32_t Clamp(uint32_t rate) const;
  uint32_t MeanAckRate(int64_t now, int64_t window) const;
  void PushAckSample(int64_t now, uint32_t rate);
  void AckAtStartupTcc(const ProbeAck& ack, int64_t now);
  void AckAtTcc(const ProbeAck& ack, int64_t now);
  void AckAtTcp(const ProbeAck& ack, int64_t now);
  void CheckTCPCongest(bool jitter_congestion, int64_t now);
  void EnterProbeBW(int64_t now);
};

}  // namespace nov::experimental
