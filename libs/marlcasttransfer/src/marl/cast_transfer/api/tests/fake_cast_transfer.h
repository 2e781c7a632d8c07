#pragma once

// A scripted cast-transfer module for the client API tests, and the record
// comparison they use; the rest comes from client_api::test.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "marl/cast_transfer/cast_transfer.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/response.h"

namespace marl::cast_transfer::api_test {

// Every operation forwards to Handle (client_api::test::ScriptedModule).
class FakeCastTransfer final : public client_api::test::ScriptedModule<CastTransfer> {
 public:
  UcpEventSignals& GetUcpEventSignals() override { return m_ucp; }
  TransportSignals& GetTransportSignals() override { return m_transport; }
  DiscoverySignals& GetDiscoverySignals() override { return m_discovery; }
  GadgetSignals& GetGadgetSignals() override { return m_gadget; }

  bool VnetInit(const VnetConfig& config) override { return Handle<bool>("VnetInit", config); }
  void VnetExit() override { Handle<void>("VnetExit"); }
  int StartUcpServer(const NetInfo& netInfo) override { return Handle<int>("StartUcpServer", netInfo); }
  int StartUcpClient(const NetInfo& netInfo) override { return Handle<int>("StartUcpClient", netInfo); }
  void StopUcpServer(int channelId) override { Handle<void>("StopUcpServer", channelId); }
  void StopUcpClient(int channelId) override { Handle<void>("StopUcpClient", channelId); }
  bool SendUcpData(long long clientHandle, const std::string& url, const std::string& data) override {
    return Handle<bool>("SendUcpData", clientHandle, url, data);
  }
  bool SendClientUcpData(int channelId, const std::string& url, const std::string& data) override {
    return Handle<bool>("SendClientUcpData", channelId, url, data);
  }
  UcpRequestResponse SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                           int timeout) override {
    return Handle<UcpRequestResponse>("SyncSendClientUcpData", channelId, url, data, timeout);
  }
  bool UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                const std::string& data) override {
    return Handle<bool>("UcpReply", clientHandle, code, reqid, url, data);
  }
  std::string ParseCode(const std::string& code) override { return Handle<std::string>("ParseCode", code); }
  std::string GenerateCode(const std::string& ip) override { return Handle<std::string>("GenerateCode", ip); }
  void SendMDNS(const std::string& hostIp, SocketType socketType) override {
    Handle<void>("SendMDNS", hostIp, socketType);
  }
  void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) override {
    Handle<void>("SendMDNS2", hostIp, socketType, info);
  }
  void StopSendMDNS(SocketType socketType) override { Handle<void>("StopSendMDNS", socketType); }
  MDNSInfo GetCurrentMDNSInfo(SocketType socketType) override {
    return Handle<MDNSInfo>("GetCurrentMDNSInfo", socketType);
  }
  DpxVnetInfo GetDpxVnetInfo() override { return Handle<DpxVnetInfo>("GetDpxVnetInfo"); }
  NetInfo GetClientNetInfo(long long clientHandle) override { return Handle<NetInfo>("GetClientNetInfo", clientHandle); }
  int CreateChannel(const ChannelInfo& info) override { return Handle<int>("CreateChannel", info); }
  void ReleaseChannel(int channelId) override { Handle<void>("ReleaseChannel", channelId); }
  void SetRemoteAddr(int channelId, const std::string& ip, int port) override {
    Handle<void>("SetRemoteAddr", channelId, ip, port);
  }
  bool SendData(int channelId, const std::vector<int8_t>& data) override {
    return Handle<bool>("SendData", channelId, data);
  }
  void RequestKeyFrame(int channelId) override { Handle<void>("RequestKeyFrame", channelId); }
  bool DetectNetworkReachable(const std::string& ip, int port, int timeoutMs) override {
    return Handle<bool>("DetectNetworkReachable", ip, port, timeoutMs);
  }
  bool StartDeviceDiscovery() override { return Handle<bool>("StartDeviceDiscovery"); }
  void StopDeviceDiscovery() override { Handle<void>("StopDeviceDiscovery"); }
  std::vector<CastDeviceInfo> GetCastDeviceInfo() override {
    return Handle<std::vector<CastDeviceInfo>>("GetCastDeviceInfo");
  }
  std::vector<DeviceDiscoveryInfo> GetDeviceDiscoveryInfo() override {
    return Handle<std::vector<DeviceDiscoveryInfo>>("GetDeviceDiscoveryInfo");
  }
  void ClearCastDeviceInfo() override { Handle<void>("ClearCastDeviceInfo"); }
  bool GadgetInit() override { return Handle<bool>("GadgetInit"); }
  void GadgetExit() override { Handle<void>("GadgetExit"); }
  bool GadgetSetLed(const GadgetLedParams& params) override { return Handle<bool>("GadgetSetLed", params); }
  bool GadgetFactoryReset() override { return Handle<bool>("GadgetFactoryReset"); }
  bool GadgetExportLog(const std::string& path) override { return Handle<bool>("GadgetExportLog", path); }
  bool GetGadgetLibInitState() override { return Handle<bool>("GetGadgetLibInitState"); }
  bool GetVnetLibInitState() override { return Handle<bool>("GetVnetLibInitState"); }
  NetworkInfo GetLocalNetworkInfo(int channelId) override {
    return Handle<NetworkInfo>("GetLocalNetworkInfo", channelId);
  }
  void UcpConnect(int channelId) override { Handle<void>("UcpConnect", channelId); }
  void UcpDisconnect(int channelId) override { Handle<void>("UcpDisconnect", channelId); }
  void SetChannelForward(int channelId, int dstChannelId) override {
    Handle<void>("SetChannelForward", channelId, dstChannelId);
  }
  UcpConnectStatus GetUcpClientConnectStatus(int channelId) override {
    return Handle<UcpConnectStatus>("GetUcpClientConnectStatus", channelId);
  }
  void SetVnetDHCPOptionMac(const std::string& mac) override { Handle<void>("SetVnetDHCPOptionMac", mac); }
  bool UpgradeDevice(const std::string& localFile, const std::string& podFile) override {
    return Handle<bool>("UpgradeDevice", localFile, podFile);
  }
  std::string GadgetGetSwVer() override { return Handle<std::string>("GadgetGetSwVer"); }
  std::string GadgetGetHwVer() override { return Handle<std::string>("GadgetGetHwVer"); }
  std::string GadgetGetMac() override { return Handle<std::string>("GadgetGetMac"); }
  int GadgetGetUpgradeId() override { return Handle<int>("GadgetGetUpgradeId"); }
  bool GadgetIsSupportTls() override { return Handle<bool>("GadgetIsSupportTls"); }
  bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) override {
    return Handle<bool>("SetVnetStaticIpInfo", info);
  }

 private:
  UcpEventSignals m_ucp;
  TransportSignals m_transport;
  DiscoverySignals m_discovery;
  GadgetSignals m_gadget;
};

// Field-by-field equality of values and argument tuples (the records have no
// operator==).
inline auto Fields(const VnetDevice& v) { return std::tie(v.name, v.vid, v.pid, v.usagePage); }
inline auto Fields(const VnetConfig& v) { return std::tie(v.cfgFile, v.vnetDevice); }
inline auto Fields(const NetInfo& v) {
  return std::tie(v.enableSsl, v.port, v.ip, v.socketType, v.enableUsbKeyAuth, v.authType, v.pcClientAuthType,
                  v.pinCode, v.shareKey, v.sn, v.devMac, v.ultrasoundKey, v.localMac, v.connectInCurrentExecutor);
}
inline auto Fields(const ChannelInfo& v) {
  return std::tie(v.localIp, v.localPort, v.remoteIp, v.remotePort, v.socketType, v.socketProtocolType, v.enableTls,
                  v.enableKcp, v.kcpConv, v.enableStp, v.key, v.width, v.height, v.bps, v.codecType, v.transport);
}
inline auto Fields(const DpxVnetInfo& v) {
  return std::tie(v.connectState, v.devId, v.devName, v.localIp, v.serverIp, v.gatewayIp, v.mac);
}
inline auto Fields(const DpxVnetStaticInfo& v) { return std::tie(v.localIp, v.routerIp, v.maskIp, v.dpxIp); }
inline auto Fields(const MDNSServiceInfo& v) { return std::tie(v.serviceName, v.servicePort); }
inline auto Fields(const MDNSInfo& v) { return std::tie(v.localIp, v.localMacAddr, v.services, v.podSn); }
inline auto Fields(const CastDeviceInfo& v) { return std::tie(v.name, v.ipAddr, v.mac); }
inline auto Fields(const DeviceDiscoveryInfo& v) {
  return std::tie(v.name, v.ipAddr, v.mac, v.port, v.flags, v.reserved);
}
inline auto Fields(const GadgetLedParams& v) { return std::tie(v.devid, v.eType, v.eMode, v.iVal1, v.iVal2); }
inline auto Fields(const NetworkInfo& v) { return std::tie(v.port, v.ip); }
inline auto Fields(const UcpRequestResponse& v) { return std::tie(v.result, v.data); }

template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, [](const auto& v) -> decltype(Fields(v)) { return Fields(v); });
}

using RegisteredModule = client_api::test::RegisteredModule<CastTransfer>;
using client_api::test::Drain;
using client_api::test::LogCapture;

}  // namespace marl::cast_transfer::api_test
