// The pod link steps the module core runs after the base read: the
// virtual-network addresses, the gadget library and the feed to cast connect.

#include <strings.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "marl/cast_connect/cast_connect.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::dpx_device {

void DpxDeviceImpl::SyncVnetStaticInfo() {
  const auto& vnet = m_stDpxDevInfo.stVnetStaticInfo;
  if (!vnet.localIp.empty() && !vnet.routerIp.empty() && !vnet.maskIp.empty() && !vnet.dpxIp.empty()) {
    m_logger->Info("SyncVnetStaticInfo using dpx dev baseInfo: localip:{} routerIp:{} maskIp:{} dpxIp:{}", vnet.localIp,
                   vnet.routerIp, vnet.maskIp, vnet.dpxIp);
    m_stVnetStaticInfo = vnet;
    return;
  }
  m_logger->Info("SyncVnetStaticInfo not found data in dpx dev baseInfo,need to get vnet static ip.");
  GetVnetStaticInfo(m_stVnetStaticInfo);
}

std::string DpxDeviceImpl::AddressText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 4) {
    marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")->Warn("Invalid Ip address length");
    return {};
  }
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void DpxDeviceImpl::InitVnetCfgInfo() {
  m_stVnetConfig.cfgFile.clear();
  m_stVnetConfig.vnetDevice.clear();
  for (const uint16_t pid : {0xB06D, 0xB090, 0xB0BD, 0xB0BE, 0xB0BF, 0xB0C0, 0xB0C1}) {
    m_stVnetConfig.vnetDevice.push_back({"DPX7", 0x6993, pid, 0xFF02});
  }
  if (!m_spCastTransfer) return;
  try {
    m_spCastTransfer->SetVnetDHCPOptionMac(m_stDpxDeviceInfo.strMac);
    marl::cast_transfer::DpxVnetStaticInfo addresses;
    addresses.localIp = m_stVnetStaticInfo.localIp;
    addresses.routerIp = m_stVnetStaticInfo.routerIp;
    addresses.maskIp = m_stVnetStaticInfo.maskIp;
    addresses.dpxIp = m_stVnetStaticInfo.dpxIp;
    m_spCastTransfer->SetVnetStaticIpInfo(addresses);
    m_logger->Info("SetVnetStaticIpInfo finish:[localIp:{} routerIp:{} maskIp:{}", addresses.localIp,
                   addresses.routerIp, addresses.maskIp);
    const bool started = m_spCastTransfer->VnetInit(m_stVnetConfig);
    m_logger->Info("vnet init result:{}", started);
  } catch (const std::exception& e) {
    m_logger->Warn("InitVnetCfgInfo exception occur:{}", e.what());
  }
}

void DpxDeviceImpl::ResetVnet() {
  // Only a network configured at least once is torn down.
  if (m_stVnetConfig.vnetDevice.empty()) return;
  m_stVnetInfo = {};
  if (m_spCastTransfer) {
    m_spCastTransfer->SetVnetDHCPOptionMac("");
    m_spCastTransfer->VnetExit();
  }
}

bool DpxDeviceImpl::IsVnetReady() {
  const std::string local = AddressText(m_stVnetInfo.localIp);
  const std::string pod = AddressText(m_stVnetInfo.serverIp);
  const std::string gateway = AddressText(m_stVnetInfo.gatewayIp);
  m_logger->Info("IsVnetReady status:{} strVnetIp:{}, strDpxIp:{}, strGatewayIp:{}", m_stVnetInfo.connectState, local,
                 pod, gateway);
  const auto usable = [](const std::string& a) { return !a.empty() && a != "0.0.0.0"; };
  return m_stVnetInfo.connectState != 0 && usable(local) && usable(pod) && usable(gateway);
}

void DpxDeviceImpl::DealVnetEvent(marl::cast_transfer::VnetEvent event, const marl::cast_transfer::DpxVnetInfo& info) {
  m_logger->Info("deal vnet event:{} ", static_cast<int>(event));
  const auto& o = m_stVnetInfo;
  if (info.connectState == o.connectState && info.devId == o.devId && info.devName == o.devName &&
      info.localIp == o.localIp && info.serverIp == o.serverIp && info.gatewayIp == o.gatewayIp && info.mac == o.mac) {
    return;
  }
  const bool before = IsVnetReady();
  m_stVnetInfo = info;
  const bool after = IsVnetReady();
  m_logger->Info("deal vnet bOldReadyStatus:{}  bNewReadyStatus:{}", before, after);
  if (!before && after && IsHidOpen()) {
    StartDpxUcpServer();
    UpdateDevBaseInfo();
    if (m_spCastConnect) m_spCastConnect->SetDpxHidConnectState(true);
  } else if (before && !after) {
    StopDpxUcpServer();
    StopConnectRequests();
  }
}

void DpxDeviceImpl::StopConnectRequests() {
  if (!m_spCastConnect) return;
  if (std::exchange(m_bConnectTargetStarted, false)) m_spCastConnect->DisconnectTarget();
  if (std::exchange(m_bProxyConnectStarted, false)) m_spCastConnect->StopProxyConnect();
}

void DpxDeviceImpl::SendVnetMDNS(const std::string& name, int port) {
  m_logger->Info("SendVnetMDNS");
  if (!m_spCastTransfer) return;
  const auto vnet = m_spCastTransfer->GetDpxVnetInfo();
  const std::string local = AddressText(vnet.localIp);
  const std::string pod = AddressText(vnet.serverIp);
  if (local.empty()) {
    m_logger->Warn("vnet pc ip is invalid, disable task");
    return;
  }
  marl::cast_transfer::MDNSInfo record;
  record.localIp = local;
  record.localMacAddr.assign(vnet.mac.begin(), vnet.mac.end());
  record.podSn = m_stDpxDeviceInfo.strSn;
  record.services.push_back({name, port});
  try {
    m_spCastTransfer->StopSendMDNS(marl::cast_transfer::SocketType::Vnet);
  } catch (const std::exception& e) {
    m_logger->Warn("stop send mdns fail. exception:{}", e.what());
  }
  try {
    m_spCastTransfer->SendMDNS2(pod, marl::cast_transfer::SocketType::Vnet, record);
  } catch (const std::exception& e) {
    m_logger->Warn("send mdns fail. exception:{}", e.what());
  }
}

void DpxDeviceImpl::InitGadget() {
  if (m_bGadgetInit || !m_spCastTransfer) return;
  m_bGadgetInit = m_spCastTransfer->GadgetInit();
  if (m_spRpcClient) m_spRpcClient->SetGadgetLibInitState(m_bGadgetInit);
}

void DpxDeviceImpl::UninitGadget() {
  if (!m_bGadgetInit || !m_spCastTransfer) return;
  m_bGadgetInit = false;
  if (m_spRpcClient) m_spRpcClient->SetGadgetLibInitState(false);
  m_spCastTransfer->GadgetExit();
}

void DpxDeviceImpl::UpdateDevBaseInfo() {
  if (!m_spCastConnect) {
    m_logger->Warn("UpdateDevBaseInfo fail, Castconnect impl is nullptr");
    return;
  }
  const auto& h = m_stHostDevInfo;
  const auto& d = m_stDpxDevInfo;
  m_logger->Info(
      "UpdateDevBaseInfo HostDevInfo:[bPCRouteType:{} bApHiddenState:{} bSimplifiedChinese:{} bSupportPCUCP:{} "
      "bSupportTls:{} strDevName:{} strApSsid:{} strQdsIp:{} strWanIp:{}]",
      h.bPCRouteType, h.bApHiddenState, h.bSimplifiedChinese, h.bSupportPCUCP, h.bSupportTls, h.strDevName, h.strApSsid,
      h.strQdsIp, h.strWanIp);
  marl::cast_connect::HostDevConfigInfo host;
  host.strDevName = h.strDevName;
  host.strWanIp = h.strWanIp;
  host.strQdsIp = h.strQdsIp;
  host.strApSsid = h.strApSsid;
  host.strApPassword = h.strApPassword;
  host.bApHiddenState = h.bApHiddenState;
  host.bSupportPCUCP = h.bSupportPCUCP;
  host.bSupportTls = h.bSupportTls;
  host.bPcRouteType = h.bPCRouteType;
  host.bSimplifiedChinese = h.bSimplifiedChinese;
  host.bSupportPodPCBYOD = h.bSupportPodPCBYOD;
  host.supportRx9Codec = h.supportRx9Codec;
  host.bHardByod = h.iByodType;
  marl::cast_connect::DpxDevBaseInfo base;
  base.strDevName = d.strDevName;
  base.strMac = d.strMac;
  base.strHwVer = d.strHwver;
  base.strFwVer = d.strFwver;
  base.bSupportVnet = d.bSupportVnet;
  base.bSupportHardAudio = d.bSupportHardAudio;
  base.bSupportHardByod = d.bSupportHardByod;
  base.bPositionedType = d.bPositionerType;
  base.strSn = m_stDpxDeviceInfo.strSn;
  m_logger->Info(
      "UpdateDevBaseInfo DpxDevInfo:[bPositionerType:{} bSupportHardAudio:{} bSupportHardByod:{} bSupportVnet:{} "
      "strDevName:{} strFwver:{} strHwver:{} strMac:{} serialNumber:{}] HostDevConfigInfo:[strDevName:{} "
      "supportRx9Codec:{} hardByod:{}]",
      d.bPositionerType, d.bSupportHardAudio, d.bSupportHardByod, d.bSupportVnet, d.strDevName, d.strFwver, d.strHwver,
      d.strMac, d.serialNumber, h.strDevName, h.supportRx9Codec, h.iByodType);
  m_spCastConnect->SetHostConfigInfo(host);
  m_spCastConnect->SetDpxBaseInfo(base);
  m_spCastConnect->SetHostTlsSupportState(h.bSupportTls);
  m_logger->Warn("UpdateDevBaseInfo Ok.");
}

void DpxDeviceImpl::UpdateDpxAudioInfo() {
  const auto& h = m_stHostDevInfo;
  m_logger->Info("UpdateDpxAudioInfo strDevName:{} supportRx9Codec:{} iByodType:{}", m_stDpxDevInfo.strDevName,
                 h.supportRx9Codec, h.iByodType);
  const auto& devices = m_stDpxDeviceInfo.vecAudioDevices;
  const auto speaker = std::find_if(devices.begin(), devices.end(), [](const DpxAudioDevice& d) {
    return d.strType.size() == 9 && ::strncasecmp(d.strType.c_str(), "SHARE_SPK", 9) == 0;
  });
  marl::cast_connect::AudioInfo audio;
  audio.support = m_stDpxDevInfo.bSupportHardAudio;
  audio.netfieldType = 0;
  audio.ip = m_stDpxDeviceInfo.strDevIp;
  audio.mac = m_stDpxDeviceInfo.strMac;
  if (speaker != devices.end()) {
    audio.port = speaker->iPort;
    audio.id = speaker->iId;
    audio.name = speaker->strName;
    audio.codecs = speaker->vecCodecs;
    for (const auto& cap : speaker->vecCaps) audio.caps.push_back({cap.iAr, cap.iAc, cap.iAb});
  }
  m_logger->Info("UpdateDpxAudioInfo support:{} ip:{} port:{} mac:{} audio[ id:{} name:{} netFieldType:{} ] ",
                 audio.support, audio.ip, audio.port, audio.mac, audio.id, audio.name, audio.netfieldType);
  if (m_spCastConnect) m_spCastConnect->SetDpxAudioDeviceInfo(audio);
}

void DpxDeviceImpl::SetByodHandleInfo() {
  m_logger->Info("SetByodHandleInfo supportByod:{} supportDpxByod:{} dpxHandle:{} hostIp:{}",
                 m_stDpxDeviceInfo.bByodSupport, m_stDpxDevInfo.bSupportHardByod, m_llClientHandle,
                 m_stDpxDeviceInfo.strHostIp);
  if (m_stDpxDeviceInfo.bByodSupport && m_spCastConnect && m_llClientHandle != 0 && m_stDpxDevInfo.bSupportHardByod) {
    m_spCastConnect->SetDpxByodSupportState(true);
  }
}

bool DpxDeviceImpl::IsRX9CodecEnabled() {
  const auto& h = m_stHostDevInfo;
  m_logger->Info("IsRX9CodecEnabled  strDevName {} bSupportHardByod:{} supportRx9Codec:{} iByodType:{}",
                 m_stDpxDeviceInfo.strDevName, m_stDpxDevInfo.bSupportHardByod, h.supportRx9Codec, h.iByodType);
  const bool qualifies =
      h.iByodType == 2 || (h.iByodType == -1 && m_stDpxDeviceInfo.strDevName.find("RX9") != std::string::npos);
  if (!qualifies || !h.supportRx9Codec) return false;
  m_logger->Info("IsRX9CodecEnabled true");
  return true;
}

void DpxDeviceImpl::DealRequestLedModeChanged(int mode) {
  m_logger->Info("DealRequestLedModeChanged eMode:{}", mode);
  SetDpxLedMode(static_cast<LedWorkMode>(mode >= 1 && mode <= 4 ? mode : 0));
}

void DpxDeviceImpl::DealPodControllerConnectStateChanegd(int state) {
  m_logger->Info("DealPodControllerConnectStateChanegd eState:{}", state);
  switch (state) {
    case 0:
      UpdateConnectState(ConStateConnected);
      SetDpxLedMode(m_ledMode);
      break;
    case 1:
    case 4:
      UpdateConnectState(ConStateConnecting);
      break;
    case 2:
    case 3:
      UpdateConnectState(ConStateNotConnected);
      break;
    default:
      break;
  }
}

void DpxDeviceImpl::DealPodControllerDpSupportChanegd(bool support) {
  m_logger->Info("DealPodControllerDpSupportChanegd m_supportDp:{} -> bSupport:{}", m_stDpxDeviceInfo.bSupportDp, support);
  if (support == m_stDpxDeviceInfo.bSupportDp) return;
  m_stDpxDeviceInfo.bSupportDp = support;
  m_signals.onDpSupportStateChanged(support);
  if (m_spCastConnect) m_spCastConnect->SetDpxDpSupportState(support);
}

}  // namespace marl::dpx_device
