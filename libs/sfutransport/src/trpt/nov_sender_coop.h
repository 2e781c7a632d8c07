// The sender of cooperative content: units leave in order without FEC or
// probes, each stays cached until the peer's expected sequence passes it,
// and a silent link gets its two oldest unacknowledged units again every
// 601 ms. The cache is never trimmed by age, so its size is what the
// cooperative transport blocks the application on. Send transport thread
// only.
#pragma once

#include <cstdint>

#include "nov_sender.h"

namespace nov {

class NovSenderCoop : public NovSender {
 public:
  static constexpr int64_t kResendIdleMs = 601;

  NovSenderCoop(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now);
  ~NovSenderCoop() override;

  // Media and retransmissions only; any other kind is logged and dropped.
  void SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now) override;
  void GenProbe(uint8_t, uint32_t, int64_t, uint32_t& bytes, uint32_t& count) override { bytes = count = 0; }
  void SetActiveAckSequId(uint16_t acked, int64_t now) override;
  void ClearNackQueue(int64_t) override {}
  bool DetFECBy(int64_t now) override;
  bool SetFecGened(FecGenedCate& cate, uint32_t n, int64_t now) override;
  void WorkLoopPrivate(int64_t now) override;

  uint16_t HasAcked() const { return hasacked; }

 private:
  void ClearWithAckedSequ();

  uint16_t hasacked = 0;
  bool _resend_armed = false;
  int64_t _last_active_tick = 0;
  int32_t _ack_log_count = 0;
};

}  // namespace nov
