// The receiver of cooperation-share content: delivers strictly in sequence
// order, holds what arrives ahead of a gap until the gap is filled, asks for
// the gap by NACK at most every 100 ms, and confirms its expected number with
// active ACKs spaced 80, 160, 320 ... ms after each advance, seven at most.
// Single-threaded on the transport's network thread.
#pragma once

#include <cstdint>
#include <list>

#include "nov_receiver.h"

namespace nov {

class NovRecverCoop : public NovReceiver {
 public:
  static constexpr int64_t kNackPacing = 100;
  static constexpr int64_t kFirstAckInterval = 80;
  static constexpr uint32_t kMaxActiveAcks = 7;

  NovRecverCoop(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type);
  ~NovRecverCoop() override = default;

  void OnReceive(CCmMessageBlock& datagram, int64_t now) override;
  void UpdateDecodeContext(const GroupContext&, int64_t, bool, uint32_t) override {}
  bool SetSequence(uint16_t sequ, int64_t now) override;
  uint32_t GetLossRate() const override { return 0; }
  uint32_t GetLostTotal() const override { return 0; }
  void OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) override;
  void HoldActiveAck(int64_t now);
  int32_t GetNackExpireMills() const override;
  void WorkLoopPriv(int64_t now) override;

  void OnRecvMediaPriv(const MediaDataPdu& pdu, CCmMessageBlock& payload, int64_t now);
  void ProcessByRecvMediaData(int64_t now);
  void CheckCommonActiveAck(int64_t now);
  void CheckAndDelivery(int64_t now);
  void HandOn(CCmMessageBlock& payload, int64_t now);
  bool SavePriv(const MediaDataPdu& pdu, CCmMessageBlock& payload, int64_t now);
  bool NackByCoop(int64_t now);
  bool CheckAndSendAck(const std::list<uint16_t>& list, int64_t now);

  uint16_t Expected() const { return _expected; }
  uint32_t ActiveAcksSent() const { return _acks_sent; }

 protected:
  void RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) override;
  void RecvFecPdu(CCmMessageBlock& datagram, int64_t now) override;

 private:
  // The common tail of a media unit that is new, old or ahead.
  void Place(uint16_t sequ, const MediaDataPdu* pdu, CCmMessageBlock& payload, int64_t now, const char* where);

  uint16_t _expected = 0;
  int64_t _last_ack_time = 0;
  int64_t _ack_interval = 1000;
  uint32_t _acks_sent = 0;
  int64_t _last_nack_time = 0;
};

}  // namespace nov
