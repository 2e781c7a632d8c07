// The reliable signalling transport's interface and the interfaces it calls.
#pragma once

#include <cstdint>
#include <memory>

#include "CmMessageBlock.h"
#include "novrel_data_unit.h"

namespace nov {

class ITrptTimer;

class ITrptTimerSink {
 public:
  virtual ~ITrptTimerSink() = default;
  virtual void OnTimerTrigger(ITrptTimer* aTimer) = 0;
};

class ITrptTimer {
 public:
  virtual ~ITrptTimer() = default;
  // Ticks the sink every interval on the calling thread; count 0 repeats.
  virtual int Schedule(int aSeconds, int aMicroseconds, uint32_t aCount, ITrptTimerSink* aSink) = 0;
  virtual void Cancel() = 0;
};

class IPlatformApi {
 public:
  virtual ~IPlatformApi() = default;
  virtual void CreateTimer(std::unique_ptr<ITrptTimer>& aTimer) = 0;
};

class IReliableTrptOwner {
 public:
  virtual ~IReliableTrptOwner() = default;
  // One datagram to the peer; the chain stays the caller's.
  virtual int SendRelUnit(CCmMessageBlock& aDatagram) = 0;
  // One whole message, in order; valid during the call only.
  virtual void OnRecvRelData(CCmMessageBlock& aMessage) = 0;
};

class IReliabeTrptApi;

class IReliabeTrptSink {
 public:
  virtual ~IReliabeTrptSink() = default;
  virtual void OnSendUnblocked(IReliabeTrptApi* aTrpt) = 0;
  virtual void OnNoData(IReliabeTrptApi* aTrpt) = 0;
  virtual void OnNoResponse() = 0;
};

struct ReliableStartPara {
  IReliableTrptOwner* owner = nullptr;
  IPlatformApi* platform = nullptr;
  IReliabeTrptSink* sink = nullptr;
  bool baseudp = true;
  bool fbinc = false;
  uint32_t discsec = 0;
};

class IReliabeTrptApi {
 public:
  static int CreateInstance(std::unique_ptr<IReliabeTrptApi>& aTrpt);
  virtual ~IReliabeTrptApi() = default;
  virtual int Start(const ReliableStartPara& aPara) = 0;
  virtual int Stop() = 0;
  // 0 queued, 10010 would block, 10001 failure, or the block's read error.
  virtual CmResultCode SendData(CCmMessageBlock& aMessage) = 0;
  virtual void SwitchBaseTrptConnType(bool aIsUdp) = 0;
  virtual void UpdateSendTime(int64_t aNow) = 0;
  virtual void UpdateRecvTime(int64_t aNow) = 0;
  virtual void RequestPeerResponse() = 0;
  virtual void OnReceiveData(CCmMessageBlock& aDatagram) = 0;
};

class IRelUdpRecverOwner {
 public:
  virtual ~IRelUdpRecverOwner() = default;
  virtual void OnAcked(const ReliableUnitHeader& aHeader, int64_t aNow) = 0;
  virtual void TriggerAck(uint32_t aExpected, int64_t aNow) = 0;
  virtual void DeliverAppData(CCmMessageBlock& aMessage) = 0;
};

}  // namespace nov
