// The standard receivers: the base receiver's in-order bookkeeping, FEC
// group tracking and NACKs through the NACK trigger control, with loss
// detection by variant: real-time video looks for gaps among recent units,
// data walks the units it has held for 80 ms.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "nov_receiver.h"
#include "nov_trpt_statis.h"

namespace nov {

class NovStdReceiver : public NovReceiver {
 public:
  NovStdReceiver(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type) : NovReceiver(owner, type) {}

  void UpdateDecodeContext(const GroupContext& gctx, int64_t now, bool decoding, uint32_t rawfecs) override;
  bool SetSequence(uint16_t sequ, int64_t now) override;
  uint32_t GetLossRate() const override { return _loss_store._lossrate; }
  uint32_t GetLostTotal() const override { return _loss_store._total_lost; }
  void OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) override;
  // Asks for the units the group lacks, at most once per 20 ms.
  virtual void TriggerNack(const GroupContext& gctx, uint32_t rawfecs, int64_t now);
  virtual void RecvMediaCheck(uint16_t) {}

 protected:
  void RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) override;
  void RecvFecPdu(CCmMessageBlock& datagram, int64_t now) override;
  void OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) override;
  // In-order bookkeeping of a media or FEC number.
  void InOrder(uint16_t sequ, int64_t now, bool media);
  void CheckNackByRaw(int64_t now);
  // `group`: asked for an FEC group that cannot be decoded.
  void SendNackList(const std::vector<uint16_t>& list, const char* what, bool group);

  PacketStore _loss_store;
  uint16_t _last_med_sequ = 0;
  bool _med_started = false;
  int64_t _last_trig_ts = 0;
  bool _trig_started = false;
  uint16_t _last_set_sequ = 0;
};

class NovRecverRTVideo : public NovStdReceiver {
 public:
  NovRecverRTVideo(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type) : NovStdReceiver(owner, type) {}
  void RecvMediaCheck(uint16_t sequ) override;
  int32_t GetNackExpireMills() const override;
  void WorkLoopPriv(int64_t now) override;
  bool CheckFlag() const { return _check_flag; }

 private:
  void RTMediaCheck(int64_t now);
  bool _check_flag = false;
};

class NovRecverData : public NovStdReceiver {
 public:
  NovRecverData(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type) : NovStdReceiver(owner, type) {}
  int32_t GetNackExpireMills() const override;
  void WorkLoopPriv(int64_t now) override;
  // Numbers the last data NACK walk handed to the NACK control.
  size_t Gathered() const { return _gathered; }

 protected:
  void OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) override;

 private:
  size_t _gathered = 0;
  uint16_t _dnack_beg = 0;
  bool _dnack_started = false;
};

}  // namespace nov
