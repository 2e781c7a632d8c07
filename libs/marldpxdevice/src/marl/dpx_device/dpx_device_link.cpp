// The pod link steps the module core runs after the base read: the
// virtual-network addresses, the gadget library and the feed to cast connect.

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

void DpxDeviceImpl::ResetVnet() {
  // Only a network configured at least once is torn down.
  if (!m_bVnetConfigured) return;
  if (m_spCastTransfer) {
    m_spCastTransfer->SetVnetDHCPOptionMac("");
    m_spCastTransfer->VnetExit();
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
  base.strSn = d.serialNumber;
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

}  // namespace marl::dpx_device
