#pragma once

// The cast-transfer module's interface. Callers fetch it from the module
// manager by this type and call its operations on the framework's logic
// executor (operations may suspend the calling fiber). The virtual slots, in
// order, are a contract between libraries: the module base's, the four group
// getters, then the operations.
//
// Failures leave an operation as MarlException (message, code). The
// operations that look a channel up by id throw "channelId:{} get channel
// failed" (900599) for an unknown id. When the part an operation needs is
// absent it returns a neutral value (false, -1, 0 or empty).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer {

// Sends the bytes of one packet on the channel it was made for.
using ChannelSender = std::function<bool(const uint8_t* data, size_t size)>;

class __attribute__((visibility("default"))) CastTransfer : public marl::base::module::Module {
 public:
  ~CastTransfer() override;

  // Groups that live as long as the module; never fail.
  virtual UcpEventSignals& GetUcpEventSignals() = 0;
  virtual TransportSignals& GetTransportSignals() = 0;
  virtual DiscoverySignals& GetDiscoverySignals() = 0;
  virtual GadgetSignals& GetGadgetSignals() = 0;

  virtual bool VnetInit(const VnetConfig& config) = 0;
  virtual void VnetExit() = 0;
  // Ids come from GenerateChannelId; -1 when the server or client did not start.
  virtual int StartUcpServer(const NetInfo& netInfo) = 0;
  virtual int StartUcpClient(const NetInfo& netInfo) = 0;
  virtual void StopUcpServer(int channelId) = 0;
  virtual void StopUcpClient(int channelId) = 0;
  // One-way message to a client of one of the module's servers.
  virtual bool SendUcpData(long long clientHandle, const std::string& url, const std::string& data) = 0;
  // One-way message through a module client; true once handed to a client
  // with a connection object.
  virtual bool SendClientUcpData(int channelId, const std::string& url, const std::string& data) = 0;
  // Request through a module client; timeout in ms (<= 0: the default).
  virtual UcpRequestResponse SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                                   int timeout) = 0;
  virtual bool UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                        const std::string& data) = 0;
  virtual std::string ParseCode(const std::string& code) = 0;
  virtual std::string GenerateCode(const std::string& ip) = 0;
  virtual void SendMDNS(const std::string& hostIp, SocketType socketType) = 0;  // withdrawn: logs only
  virtual void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) = 0;
  virtual void StopSendMDNS(SocketType socketType) = 0;
  virtual MDNSInfo GetCurrentMDNSInfo(SocketType socketType) = 0;
  virtual DpxVnetInfo GetDpxVnetInfo() = 0;
  virtual NetInfo GetClientNetInfo(long long clientHandle) = 0;
  virtual int CreateChannel(const ChannelInfo& info) = 0;  // -1 on any failure, never throws
  virtual void ReleaseChannel(int channelId) = 0;
  virtual void SetRemoteAddr(int channelId, const std::string& ip, int port) = 0;
  virtual bool SendData(int channelId, const std::vector<int8_t>& data) = 0;
  virtual void RequestKeyFrame(int channelId) = 0;
  // Throws std::system_error for a text that is no dotted IPv4 address.
  virtual bool DetectNetworkReachable(const std::string& ip, int port, int timeoutMs) = 0;
  virtual bool StartDeviceDiscovery() = 0;
  virtual void StopDeviceDiscovery() = 0;
  virtual std::vector<CastDeviceInfo> GetCastDeviceInfo() = 0;
  virtual std::vector<DeviceDiscoveryInfo> GetDeviceDiscoveryInfo() = 0;
  virtual void ClearCastDeviceInfo() = 0;
  virtual bool GadgetInit() = 0;
  virtual void GadgetExit() = 0;
  virtual bool GadgetSetLed(const GadgetLedParams& params) = 0;
  virtual bool GadgetFactoryReset() = 0;
  virtual bool GadgetExportLog(const std::string& path) = 0;
  virtual bool GetGadgetLibInitState() = 0;
  virtual bool GetVnetLibInitState() = 0;
  virtual NetworkInfo GetLocalNetworkInfo(int channelId) = 0;
  virtual void UcpConnect(int channelId) = 0;
  virtual void UcpDisconnect(int channelId) = 0;
  virtual void SetChannelForward(int channelId, int dstChannelId) = 0;
  virtual UcpConnectStatus GetUcpClientConnectStatus(int channelId) = 0;
  virtual void SetVnetDHCPOptionMac(const std::string& mac) = 0;
  virtual bool UpgradeDevice(const std::string& localFile, const std::string& podFile) = 0;
  virtual std::string GadgetGetSwVer() = 0;
  virtual std::string GadgetGetHwVer() = 0;
  virtual std::string GadgetGetMac() = 0;
  virtual int GadgetGetUpgradeId() = 0;
  virtual bool GadgetIsSupportTls() = 0;
  virtual bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) = 0;

  // After the operations: a sender bound to one channel, for a media path
  // that sends every packet from its own thread. Each call sends as SendData
  // does, without looking the id up again and without copying the bytes into
  // a vector; the module's sender answers false once the channel is
  // released. Throws as SendData for an unknown id. This default sends
  // through SendData by id.
  virtual ChannelSender GetChannelSender(int channelId) {
    return [this, channelId](const uint8_t* data, size_t size) {
      const auto* bytes = reinterpret_cast<const int8_t*>(data);
      return SendData(channelId, std::vector<int8_t>(bytes, bytes + size));
    };
  }
  // Answers a request that the server of the module's client `channelId`
  // sent, with the code and the request's id and path, over that client's
  // connection (UcpReply reaches only clients of the module's servers); a
  // one-way message, which has no id, gets a one-way message back. This
  // default sends through SendClientUcpData.
  virtual bool UcpClientReply(int channelId, int /*code*/, const std::string& /*reqid*/, const std::string& url,
                              const std::string& data) {
    return SendClientUcpData(channelId, url, data);
  }
  // The address the module's UCP client `channelId` connects to (the peer's
  // host, as the client was started with it); empty for an unknown client.
  // GetClientNetInfo knows only the clients of the module's servers. This
  // default knows no client.
  virtual std::string GetUcpClientPeerIp(int /*channelId*/) { return {}; }
};

}  // namespace marl::cast_transfer
