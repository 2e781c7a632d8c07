// The audio sender's model of the path: smoothed loss and RTT from the
// receiver's reports, how often losses come, the shares of media, FEC and
// retransmission traffic, and from these the loss to plan for, the
// proactive resend count and the Reed-Solomon parity count of a FEC pass.
// Member of the audio sender; single thread.
#pragma once

#include <cstdint>

#include "nov_aud_bw_estimation.h"
#include "nov_aud_nack_control.h"
#include "nov_trpt_api.h"

namespace nov {

class NovNetqObserver {
 public:
  void UpdateNackStatus(bool enable);
  void UpdataFlexFecStatus(bool enable) { _flexfec_status = enable; }
  void SetNetCongestStatus(int32_t status) {
    _congest_status = status;
    _bwe.SetNetCongestStatus(status);
  }
  void UpdateActualSendBandwidth(uint32_t rate, int64_t now) { _bwe.UpdateActualSendBandwidth(rate, now); }
  // Loss in percent; values above 100 (a peer's byte) count as 100.
  void UpdateLossInfo(uint32_t loss, uint32_t count, int64_t now);
  void StatisLossStatus(int64_t now, uint32_t loss);
  void UpdateBitrateRatio(uint32_t send, uint32_t fec, uint32_t nack, int64_t now);
  void UpdateNetqInfo(uint32_t, const ITrptRecvSink::NetAckInfo& info, int64_t now);
  void UpdateNetAudAckInfo(const ITrptRecvSink::NetAudAckInfo& info);
  void UpdateNetworkRate(int32_t net, uint32_t rate, int64_t now);

  uint32_t GetRtt() const { return _rtt; }
  uint32_t GetLossRate() const { return _loss_rate; }
  int32_t GetLossType() const { return _loss_type; }
  uint32_t GetPredictLossRate();
  float GetGainFactor();
  uint16_t GetRetranTimes(uint32_t p, uint32_t b) const;
  uint16_t GetFecNum(uint32_t p, uint32_t b, uint32_t n) const;
  uint16_t GetFecCntByLossRate(float x, uint32_t b, uint32_t n) const;
  uint16_t GetFecCntByProbeBw(uint32_t n) const;
  uint32_t GetRetranLossRate(float f) const;

  uint32_t LossMax() const { return _loss_max; }
  uint32_t LossMin() const { return _loss_min; }
  uint32_t PeakLoss() const { return _peak_loss; }
  uint16_t DelayBudget() const { return _delay_budget; }
  int32_t NetStatus() const { return _net_status; }
  uint32_t MediaBitrate() const { return _media_bitrate; }
  uint16_t LossIntervalQ60() const { return _loss_interval_q60; }
  uint16_t AudAck(size_t i) const { return i < 7 ? _aud_ack[i] : 0; }
  // The whole rate the path may carry, the estimator's answer.
  uint32_t SendBitRate() const { return _bwe.GetSendBitRate(); }
  const NovAudBwEstimation& Bwe() const { return _bwe; }

 private:
  uint16_t RetranTimesPriv(uint32_t p, uint32_t b, bool& zero) const;
  uint32_t BandwidthBound(uint32_t n) const;
  uint32_t LossCount(float q, uint32_t loss_max, uint32_t b, uint32_t n) const;

  uint32_t _loss_rate = 0;
  uint32_t _loss_min = 0;
  uint32_t _loss_max = 0;
  uint32_t _last_loss = 0;
  uint32_t _lost_count = 0;
  uint16_t _delay_budget = 200;
  uint32_t _rtt = 50;
  int16_t _jitter = 0;
  uint32_t _fec_bitrate = 0;
  uint32_t _send_bitrate = 0;
  uint32_t _nack_bitrate = 0;
  uint32_t _smooth_media_bitrate = 0;
  uint32_t _media_bitrate = 102400;
  int64_t _loss_window_time = 0;
  float _gain_adjust = 0.0f;
  float _redundancy_ratio = 0.0f;
  bool _enable_nack = false;
  uint16_t _aud_ack[7] = {};
  uint32_t _probe_bw = 3145728;
  int32_t _net_status = 0;
  uint16_t _net_status_zero_cnt = 0;
  int32_t _loss_type = 3;
  uint32_t _peak_loss = 0;
  int64_t _last_loss_time = 0;
  int64_t _peak_decay_time = 0;
  bool _loss_stats_started = false;
  uint16_t _loss_interval_q60 = 0;
  uint16_t _loss_interval_max = 60;
  Histogram _loss_interval_hist;
  bool _flexfec_status = false;
  int32_t _congest_status = 0;
  NovAudBwEstimation _bwe;
};

}  // namespace nov
