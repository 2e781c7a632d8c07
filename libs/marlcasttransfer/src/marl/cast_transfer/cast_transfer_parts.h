#pragma once

// The parts the module delegates to, besides the UCP manager. A part that
// is absent (null) makes its operations answer the neutral value. Each part
// raises its events on its own copy of the group they belong to; the module
// forwards them to its groups when it starts. Parts are called on the logic
// executor and must be thread-safe against their own event threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer {

class ChannelManager {
 public:
  virtual ~ChannelManager() = default;
  // -1 on any failure (the id is consumed all the same).
  virtual int CreateChannel(const ChannelInfo& info) = 0;
  virtual void ReleaseChannel(int channelId) = 0;
  // The lookups throw MarlException "channelId:{} get channel failed"
  // (900599) for an unknown id.
  virtual void SetRemoteAddr(int channelId, const std::string& ip, int port) = 0;
  virtual bool SendData(int channelId, const std::vector<int8_t>& data) = 0;
  virtual ChannelSender GetChannelSender(int channelId) = 0;
  virtual void RequestKeyFrame(int channelId) = 0;
  virtual NetworkInfo GetLocalNetworkInfo(int channelId) = 0;
  virtual void SetChannelForward(int channelId, int dstChannelId) = 0;

  TransportSignals& Signals() { return m_signals; }

 private:
  TransportSignals m_signals;
};

class MdnsWrapper {
 public:
  virtual ~MdnsWrapper() = default;
  virtual void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) = 0;
  virtual void StopSendMDNS(SocketType socketType) = 0;
  virtual MDNSInfo GetCurrentMDNSInfo(SocketType socketType) = 0;
  virtual bool StartDeviceDiscovery() = 0;
  virtual void StopDeviceDiscovery() = 0;
  virtual std::vector<CastDeviceInfo> GetCastDeviceInfo() = 0;
  virtual void ClearCastDeviceInfo() = 0;

  DiscoverySignals& Signals() { return m_signals; }

 private:
  DiscoverySignals m_signals;
};

class VnetWrapper {
 public:
  virtual ~VnetWrapper() = default;
  virtual bool VnetInit(const VnetConfig& config) = 0;
  virtual void VnetExit() = 0;
  virtual bool GetVnetLibInitState() = 0;
  virtual DpxVnetInfo GetDpxVnetInfo() = 0;
  virtual void SetVnetDHCPOptionMac(const std::string& mac) = 0;
  virtual bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) = 0;

  marl::base::threading::AsyncSignal<VnetEvent, DpxVnetInfo>& OnVnetEvent() { return m_onVnetEvent; }

 private:
  marl::base::threading::AsyncSignal<VnetEvent, DpxVnetInfo> m_onVnetEvent;
};

class GadgetWrapper {
 public:
  virtual ~GadgetWrapper() = default;
  virtual bool GadgetInit() = 0;
  virtual void GadgetExit() = 0;
  virtual bool GadgetSetLed(const GadgetLedParams& params) = 0;
  virtual bool GadgetFactoryReset() = 0;
  virtual bool GadgetExportLog(const std::string& path) = 0;
  virtual bool GetGadgetLibInitState() = 0;
  virtual bool UpgradeDevice(const std::string& localFile, const std::string& podFile) = 0;
  virtual std::string GadgetGetSwVer() = 0;
  virtual std::string GadgetGetHwVer() = 0;
  virtual std::string GadgetGetMac() = 0;
  virtual int GadgetGetUpgradeId() = 0;  // -1 when the query fails
  virtual bool GadgetIsSupportTls() = 0;

  GadgetSignals& Signals() { return m_signals; }

 private:
  GadgetSignals m_signals;
};

}  // namespace marl::cast_transfer
