// Holder of the reliable UDP transport of a channel's signal flow: forwards
// its callbacks to the channel.
#pragma once

#include <cstdint>
#include <memory>

#include "nov_reliable_api.h"

namespace p2p {

class INovReliableTrptOwner {
 public:
  virtual ~INovReliableTrptOwner() = default;
  virtual int SendRelUnit(CCmMessageBlock& unit) = 0;
  virtual void OnRecvRelData(CCmMessageBlock& data) = 0;
  virtual void OnSendUnblocked() = 0;
  virtual void OnNoResponse() = 0;
};

struct MsgRelTrptConfig {
  uint8_t baseudp = 1;
  uint8_t fbinc = 0;
  uint32_t discsec = 0;
};

class NovMsgReliableTrpt : public nov::IReliableTrptOwner, public nov::IReliabeTrptSink {
 public:
  explicit NovMsgReliableTrpt(INovReliableTrptOwner* aOwner) : _owner(aOwner) {}
  ~NovMsgReliableTrpt() override = default;

  int SendRelUnit(CCmMessageBlock& aUnit) override;
  void OnRecvRelData(CCmMessageBlock& aData) override;
  void OnSendUnblocked(nov::IReliabeTrptApi* aTrpt) override;
  void OnNoData(nov::IReliabeTrptApi* aTrpt) override;
  void OnNoResponse() override;

  int Start(const MsgRelTrptConfig& cfg, nov::IPlatformApi* platform);
  nov::IReliabeTrptApi* Transport() const { return _reltrpt.get(); }
  // Stops and deletes the transport.
  void Stop();

 private:
  std::unique_ptr<nov::IReliabeTrptApi> _reltrpt;
  INovReliableTrptOwner* const _owner;
};

}  // namespace p2p
