// Reliable, ordered message transport over the P2P channel's datagrams:
// cumulative acknowledgements, retransmission, aggregation and keep-alives.
#pragma once

#include <memory>
#include <vector>

#include "nov_reliable_api.h"
#include "novrel_sync.h"

namespace nov {

enum RELUDP_STATUS : int32_t {
  RELST_NONE = 0,
  RELST_WORKING = 2,
  RELST_STOP = 3,
};

class NovReliableUdp : public IReliabeTrptApi, public ITrptTimerSink, public IRelUdpRecverOwner {
 public:
  static constexpr int32_t kQueueLimit = 65536;

  NovReliableUdp();
  ~NovReliableUdp() override;

  int Start(const ReliableStartPara& aPara) override;
  int Stop() override;
  CmResultCode SendData(CCmMessageBlock& aMessage) override;
  void SwitchBaseTrptConnType(bool aIsUdp) override;
  void UpdateSendTime(int64_t aNow) override;
  void UpdateRecvTime(int64_t aNow) override;
  void RequestPeerResponse() override;
  void OnReceiveData(CCmMessageBlock& aDatagram) override;

  void OnTimerTrigger(ITrptTimer* aTimer) override;
  void OnAcked(const ReliableUnitHeader& aHeader, int64_t aNow) override;
  void TriggerAck(uint32_t aExpected, int64_t aNow) override;
  void DeliverAppData(CCmMessageBlock& aMessage) override;

  // For tests.
  int32_t Status() const { return _status; }
  int32_t QueuedBytes() const { return _send.quelen; }
  size_t QueuedUnits() const { return _send._queue.Count(); }
  int32_t KeepAliveInterval() const { return _tmv; }

 private:
  void ApplyBase();
  void SendAckHeader(int64_t aNow);
  void FillAck(ReliableUnitHeader& aHdr) const;
  int GetAppDataToSend(int64_t aNow);
  bool DetermineBlockSend(ReliableDataUnit& aUnit, int64_t aNow);
  void SendUnit(ReliableDataUnit& aUnit, int64_t aNow);
  void SendAggregate(std::vector<ReliableDataUnit*>& aUnits, int64_t aNow);
  void SendChain(CCmMessageBlock* aChain, int64_t aNow);
  void RemoveAckedUnit(uint32_t aAcked, int64_t aNow);
  void AdjustKeepAliveInterval(int64_t aNow);

  int32_t _status = RELST_NONE;
  IReliableTrptOwner* _owner = nullptr;
  IPlatformApi* _platform = nullptr;
  IReliabeTrptSink* _sink = nullptr;
  std::unique_ptr<ITrptTimer> _work_timer;
  std::unique_ptr<RelRecvSide> _recv;
  int32_t _rtt = 10;
  int32_t _resend_interval = 60;
  RelSendSide _send;
  int64_t _last_send_a = 0;
  int32_t _interval_a = 1000;
  int64_t _last_send_b = 0;
  int32_t _tmv = 1000;
  bool _blocked = false;
  bool _basetcp = false;
  bool _fbind_flag = false;
  bool _noresp_reported = false;
  bool _nodata_reported = false;
  int32_t _urgent_cnt = 0;
  int64_t _last_resp = 0;
  int32_t _disc_ms = 20000;
  uint32_t _responses = 0;
  int64_t _window_start = 0;
  bool _localf = false;
  bool _peerf = false;
  int64_t _last_stat = 0;
  uint32_t _sendpkts = 0, _recvackcnt = 0, _recvresp = 0, _sendackout = 0, _sendout = 0, _ss = 0;
  uint32_t _ackedsequ = 0;
  uint32_t _discsec = 0;
  int32_t _send_log_cnt = 0;
};

}  // namespace nov
