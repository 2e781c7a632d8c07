// Sits between a channel and its send and receive transports. It builds them
// from the channel's configuration, hands what the receive side learns about
// the peer over to the send side, and leaves output and delivery to the
// channel.
// Network thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nov_trpt_api.h"

namespace p2p {

struct MediumTrptConfig {
  uint32_t kind = 2;  // 1 audio; 3, 4, 5 application types 2, 3, 4; others 1
  uint32_t rate = 0;
  uint32_t maxprobe = 0;  // 0 = none; also caps `rate`
  uint8_t appsender = 0;
  uint8_t psendenabled = 0;
  uint8_t startupsteps = 0;
  uint32_t startupprofile = 0;
  uint8_t flexvalue = 0;
  uint64_t tid = 0;
  std::string name;
  uint32_t timeout = 0;
  uint32_t maxpktlen = 0;
  uint8_t istcp = 0;
  uint8_t reltcpf = 0;
};

class NovDataTrptMedium : public nov::ITrptRecvSink, public nov::IPlatformApi, public nov::ITrptSendSink {
 public:
  ~NovDataTrptMedium() override;

  void OnRecvMediaData(CCmMessageBlock& data, int64_t now) override;
  void OnRecvSignalData(CCmMessageBlock& unit) override;
  void SendCtrlData(CCmMessageBlock& pdu, int64_t now) override;
  void OnRecvNackAck(nov::NetTrptNackAck& ack) override;
  void OnRecvLossAck(uint32_t loss, uint32_t lost, int64_t now) override;
  void OnRecvNoData() override;
  void OnRecvNetAck(const NetAckInfo& info, int64_t now) override;
  void OnRecvAudQosAck(const NetAudAckInfo& info) override;
  void OnRecvBatchAck(NetTrptBatchActiveAck& ack) override;
  void OnRecvAppProbe(const nov::NovAppNetProbe& probe) override;
  void OnRecvRateInfo(uint32_t rate, uint16_t srtt) override;
  void OnRecvPeerActive(int64_t now) override;

  int SendTrptPacket(CCmMessageBlock& pdu) override;
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}

  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& timer) override;

  virtual int SendPduToNetwork(CCmMessageBlock& pdu) = 0;
  virtual int SendCtrlPduToNetwork(CCmMessageBlock& pdu, int64_t now) = 0;
  virtual void DeliverMedia(CCmMessageBlock& data, int64_t now) = 0;
  virtual void DeliverSignalUnit(CCmMessageBlock& unit) = 0;
  virtual void NotifyNoData() = 0;
  virtual void NotifyNetRecved(int64_t now) = 0;
  virtual void NotifyPeerHeard(int64_t now) = 0;

  // Each runs once until StopTransports; without a context it logs and
  // leaves that direction without a transport.
  void StartSendTrpt(const MediumTrptConfig& cfg, nov::ISendTrptContextApi* ctx);
  void StartRecvTrpt(const MediumTrptConfig& cfg, nov::IRecvTrptContextApi* ctx);
  CmResultCode SendMediaData(CCmMessageBlock& data, const nov::DataAttr& attr, int64_t now);
  void UpdateMediaRate(uint32_t rate);
  void ClearSendCache();
  CmResultCode OnRecvNetData(CCmMessageBlock& datagram);

  // The start-up steps and rate limits the send transport is started with.
  static nov::RateConfig BuildRateConfig(const MediumTrptConfig& cfg);

 protected:
  // Stops both transports, hands them back to their contexts and releases
  // the contexts, so that the pair can be started again.
  void StopTransports();

  CCmComAutoPtr<nov::ISendTrptContextApi> _send_ctx;
  CCmComAutoPtr<nov::IRecvTrptContextApi> _recv_ctx;
  CCmComAutoPtr<nov::ITrptSendApi> _send_trpt;
  CCmComAutoPtr<nov::ITrptRecvApi> _recv_trpt;
};

}  // namespace p2p
