// The sender of real-time video and data under the experimental features:
// its FEC share and expected retransmissions follow a fast and a slow loss
// estimate and the smoothed RTT and give the media ratio its owner encodes
// at; under serious delay only the most important packets leave, and
// retransmissions are limited by priority and by a record per number. Send
// transport's thread only.
#pragma once

#include <cstdint>
#include <list>

#include "nov_sender.h"

namespace nov::experimental {

class NovSender2 : public NovSender {
 public:
  static constexpr float kMinMediaRatio = 0.12f;

  struct NackRecord {
    uint16_t sequ = 0;
    uint16_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
  };

  NovSender2(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now);

  void SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now) override;
  void GenProbe(uint8_t status, uint32_t budget, int64_t now, uint32_t& bytes, uint32_t& count) override;
  void OnNackAcked(const std::list<uint16_t>& nacks, int64_t now) override;
  void SetLossRate(uint32_t loss, int64_t now) override;
  float GetFecStatusRatio() const override { return _media_ratio; }
  void SetRTT(uint32_t rtt) override;
  bool DetFECBy(int64_t now) override;
  bool SetFecGened(FecGenedCate& cate, uint32_t n, int64_t now) override;
  void CheckDataUnderload(int64_t now) override;

  // Hands the pacing policy its configured delay for the present loss.
  void UpdatePaceSendDelay(int64_t now);

  float MediaRatio() const { return _media_ratio; }
  float FecRatio() const { return _fec_ratio; }
  int32_t RetxGap() const { return _retx_gap; }
  uint32_t RatioSrtt() const { return _ratio_srtt; }
  const std::list<NackRecord>& NackRecords() const { return _nack_records; }

 private:
  bool IsFecEnable() const;
  // True when the media ratio moved by 0.01 or more.
  bool UpdateRatio();
  void UpdateProbeWindow(int64_t now);
  uint32_t RetxRttLimit() const { return _apt == MEDTRPT_APP_DATA ? 2000 : 300; }

  std::list<NackRecord> _nack_records;
  int32_t _srtt_copy = 30;
  int32_t _retx_gap = 46;
  int32_t _record_keep_mills;
  uint32_t _delay_base_mills;
  uint32_t _ratio_srtt = 50;
  float _slow_loss = 0;
  float _fast_loss = 0;
  float _ratio_loss = 0;
  float _fec_ratio = 0;
  float _media_ratio_smooth = 1.0f;
  float _media_ratio = 1.0f;
  float _media_ratio_cap = 1.0f;
  uint32_t _probe_rate_bps = 0;
  uint32_t _probe_bytes = 0;
  int64_t _probe_win_start = 0;
  bool _probe_win_started = false;
  int64_t _probe_win_mills = 1000;
};

}  // namespace nov::experimental
