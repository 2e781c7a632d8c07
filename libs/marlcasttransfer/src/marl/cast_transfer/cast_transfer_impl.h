/*
 * Puts UCP messaging, the virtual network, the gadget, channels and discovery behind the single
 * CastTransfer interface. Calls travel down from the module to the part held for them in
 * CastTransferParts. Events travel up the other way, from the signal group a part owns to the
 * module's own group of the same type, and the getters hand out the module's groups. OnStart has
 * to run before part events reach those groups, and OnStop ends that flow.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_parts.h"
#include "marl/cast_transfer/ucp/ucp_manager.h"

namespace marl::cast_transfer {

// The parts the module delegates to; a null part makes its operations
// answer the neutral value.
struct CastTransferParts {
  std::shared_ptr<ucp::UcpManager> ucp;
  std::shared_ptr<VnetWrapper> vnet;
  std::shared_ptr<GadgetWrapper> gadget;
  std::shared_ptr<ChannelManager> channels;
  std::shared_ptr<MdnsWrapper> mdns;
};

// The cast-transfer module. Must be owned by a std::shared_ptr (the
// forwarders hold it weakly). OnStart connects the parts' events to
// forwarders that raise the module's groups: asynchronous members from the
// logic executor, the USB-key request and channel data synchronously on the
// raising thread. OnStop ends the forwarders and stops every UCP endpoint.
class CastTransferImpl final : public CastTransfer, public std::enable_shared_from_this<CastTransferImpl> {
 public:
  // Every part: the UCP manager with the TLS settings of the profile, the
  // virtual-network and gadget wrappers, channels and discovery.
  CastTransferImpl();
  // Takes ready-made parts, so a caller can leave some of them null or supply its own
  // implementations of the abstract wrappers.
  explicit CastTransferImpl(CastTransferParts parts);
  ~CastTransferImpl() override;

  // The connections belong here and not in a constructor: weak_from_this is still empty while a
  // constructor runs, so forwarders that hold the module weakly can be made only once a shared_ptr
  // owns it.
  void OnStart() override;
  void OnStop() override;

  // These references point into the module, so they must not be used after it is destroyed.
  // Raising a part's own group directly reaches subscribers here only through the forwarders.
  UcpEventSignals& GetUcpEventSignals() override { return m_ucpSignals; }
  TransportSignals& GetTransportSignals() override { return m_transportSignals; }
  DiscoverySignals& GetDiscoverySignals() override { return m_discoverySignals; }
  GadgetSignals& GetGadgetSignals() override { return m_gadgetSignals; }

  bool VnetInit(const VnetConfig& config) override;
  void VnetExit() override;
  int StartUcpServer(const NetInfo& netInfo) override;
  int StartUcpClient(const NetInfo& netInfo) override;
  void StopUcpServer(int channelId) override;
  void StopUcpClient(int channelId) override;
  bool SendUcpData(long long clientHandle, const std::string& url, const std::string& data) override;
  bool SendClientUcpData(int channelId, const std::string& url, const std::string& data) override;
  UcpRequestResponse SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                           int timeout) override;
  bool UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                const std::string& data) override;
  std::string ParseCode(const std::string& code) override;
  std::string GenerateCode(const std::string& ip) override;
  // MdnsWrapper has no counterpart without an MDNSInfo; its only sending call is SendMDNS2.
  void SendMDNS(const std::string& hostIp, SocketType socketType) override;
  void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) override;
  void StopSendMDNS(SocketType socketType) override;
  MDNSInfo GetCurrentMDNSInfo(SocketType socketType) override;
  DpxVnetInfo GetDpxVnetInfo() override;
  NetInfo GetClientNetInfo(long long clientHandle) override;
  int CreateChannel(const ChannelInfo& info) override;
  // In the channel manager an unknown id only logs a warning here, while the lookups behind calls
  // such as SendData throw.
  void ReleaseChannel(int channelId) override;
  void SetRemoteAddr(int channelId, const std::string& ip, int port) override;
  // The channel part throws for an unknown id, so a false from it means that the channel exists
  // but did not send.
  bool SendData(int channelId, const std::vector<int8_t>& data) override;
  void RequestKeyFrame(int channelId) override;
  bool DetectNetworkReachable(const std::string& ip, int port, int timeoutMs) override;
  bool StartDeviceDiscovery() override;
  void StopDeviceDiscovery() override;
  std::vector<CastDeviceInfo> GetCastDeviceInfo() override;
  std::vector<DeviceDiscoveryInfo> GetDeviceDiscoveryInfo() override;
  void ClearCastDeviceInfo() override;
  bool GadgetInit() override;
  void GadgetExit() override;
  bool GadgetSetLed(const GadgetLedParams& params) override;
  bool GadgetFactoryReset() override;
  bool GadgetExportLog(const std::string& path) override;
  bool GetGadgetLibInitState() override;
  bool GetVnetLibInitState() override;
  NetworkInfo GetLocalNetworkInfo(int channelId) override;
  void UcpConnect(int channelId) override;
  void UcpDisconnect(int channelId) override;
  // On a plain channel a destination of 0 or below ends forwarding, and received data is raised as
  // a signal again.
  void SetChannelForward(int channelId, int dstChannelId) override;
  UcpConnectStatus GetUcpClientConnectStatus(int channelId) override;
  void SetVnetDHCPOptionMac(const std::string& mac) override;
  bool UpgradeDevice(const std::string& localFile, const std::string& podFile) override;
  std::string GadgetGetSwVer() override;
  std::string GadgetGetHwVer() override;
  std::string GadgetGetMac() override;
  int GadgetGetUpgradeId() override;
  bool GadgetIsSupportTls() override;
  bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) override;
  // The channel manager's sender holds its channel weakly: after a release it returns false
  // instead of throwing.
  ChannelSender GetChannelSender(int channelId) override;
  bool UcpClientReply(int channelId, int code, const std::string& reqid, const std::string& url,
                      const std::string& data) override;
  std::string GetUcpClientPeerIp(int channelId) override;

 private:
  // Args is deduced from the source signal, so one template serves events with different payloads,
  // such as the VnetEvent and DpxVnetInfo pair of the VnetWrapper.
  template <typename Target, typename... Args>
  void Forward(marl::base::threading::AsyncSignal<Args...>& source, Target target, const char* name);
  void Disconnect();

  CastTransferParts m_parts;
  UcpEventSignals m_ucpSignals;
  TransportSignals m_transportSignals;
  DiscoverySignals m_discoverySignals;
  GadgetSignals m_gadgetSignals;
  // Members are destroyed in reverse order, so being last makes the connections go before the
  // signal groups and parts they tie together. Keep this order when adding fields.
  std::vector<marl::base::threading::SignalConnection> m_connections;
};

}  // namespace marl::cast_transfer
