// The module's UCP server on the virtual network and the pod's UCP sessions
// on it: the main session's control object and the connections whose first
// query failed.

#include <exception>

#include <nlohmann/json.hpp>

#include "marl/base/json/json_helper.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_connect/cast_connect.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/dpx_device/ucp/ucp_dpx_impl.h"

namespace marl::dpx_device {
namespace {

using marl::base::threading::Fiber;
using ucp_impl::UcpDpxImpl;

constexpr char kPortKey[] = "devctl.port";
constexpr char kDefaultPorts[] = R"({"port":[64311,64318,64319,64320]})";
constexpr char kUsbKeyAuthKey[] = "dpx.ucp_usb_authentication.enable";

std::vector<int> ParsePorts(const std::string& text) {
  std::vector<int> ports;
  try {
    const nlohmann::json json = marl::base::json::Parse(text);
    if (!json.is_object() || !json.contains("port") || !json["port"].is_array()) return ports;
    for (const auto& item : json["port"]) {
      if (item.is_number_integer()) ports.push_back(item.get<int>());
    }
  } catch (const std::exception&) {
  }
  return ports;
}

}  // namespace

void DpxDeviceImpl::StartDpxUcpServer() {
  if (m_channelId >= 1) {
    m_logger->Info("start create dpx ucp server,Ignore.has alredy one here. channelId:{}", m_channelId);
    return;
  }
  m_logger->Info("start create dpx ucp server");
  std::string portText;
  if (!marl::base::profile::ProfileGet(kPortKey, portText)) {
    m_logger->Warn("get share ucp ports fail, using default port list");
    portText = kDefaultPorts;
  }
  const std::string address = AddressText(m_stVnetInfo.localIp);
  // Bound to the computer's own address on the pod's network, never to every interface.
  if (address.empty() || address == "0.0.0.0") {
    m_logger->Warn("dpx ucp server needs the vnet address, not started");
    return;
  }
  if (!m_spCastTransfer) return;
  for (const int port : ParsePorts(portText)) {
    try {
      marl::cast_transfer::NetInfo server;
      server.enableSsl = true;
      server.port = port;
      server.ip = address;
      server.socketType = marl::cast_transfer::SocketType::Vnet;
      bool usbKeyAuth = true;
      marl::base::profile::ProfileGet(kUsbKeyAuthKey, usbKeyAuth);
      if (!usbKeyAuth) m_logger->Warn("dpx ucp server without usb key authentication (profile {})", kUsbKeyAuthKey);
      server.enableUsbKeyAuth = usbKeyAuth;
      server.authType = 1;
      server.pcClientAuthType = 1;
      const int channel = m_spCastTransfer->StartUcpServer(server);
      if (channel == -1) continue;
      m_channelId = channel;
      UpdateConnectState(ConStateConnecting);
      if (m_spCastConnect) m_spCastConnect->SetDpxUcpServerPortInfo({{kPortKey, port}});
      SendVnetMDNS(kPortKey, port);
      return;
    } catch (const std::exception& e) {
      m_logger->Warn("StartDpxUcpServer StartUcpServer exception occur:{} itPort:{}", e.what(), port);
    }
  }
}

void DpxDeviceImpl::StopDpxUcpServer() {
  m_logger->Info("stop dpx ucp server channelId:{}", m_channelId);
  if (m_channelId < 1) return;
  try {
    if (m_spCastTransfer) {
      m_spCastTransfer->StopUcpServer(m_channelId);
      m_spCastTransfer->StopSendMDNS(marl::cast_transfer::SocketType::Vnet);
    }
    m_channelId = 0;
    m_llClientHandle = 0;
    m_spUcpImpl.reset();
  } catch (const std::exception& e) {
    m_logger->Warn("StopDpxUcpServer exception occur:{}", e.what());
    return;
  }
  m_listUcpConnections.clear();
  try {
    if (m_spCastConnect) {
      m_spCastConnect->SetDpxUcpHandle(0);
      m_spCastConnect->SetDpxDpSupportState(false);
      m_spCastConnect->SetDpxUcpServerPortInfo({});
    }
    UpdateConnectState(ConStateNotConnected);
  } catch (const std::exception& e) {
    m_logger->Warn("StopDpxUcpServer exception occur:{}", e.what());
  }
}

void DpxDeviceImpl::DealUcpOnOpen(int channelId, long long clientHandle) {
  m_logger->Info("DealUcpOnOpen channelId {} m_channelId {}", channelId, m_channelId);
  if (channelId != m_channelId) return;
  auto probe = std::make_shared<UcpDpxImpl>(clientHandle);
  probe->InitInterface();
  DpxDeviceInfo fresh;
  if (!probe->GetDpxBaseInfo(fresh)) {
    m_mapNoMainUcpImpl[clientHandle] = probe;
    m_logger->Info("DealUcpOnOpen GetDpxBaseInfo fail is mark no main session clientHandle:{}", clientHandle);
    return;
  }
  probe.reset();
  CreateDpxUcpImpl(clientHandle);
  SetByodHandleInfo();
  UpdateConnectState(ConStateConnected);
  if (!m_spCastConnect) return;
  if (!m_bConnectTargetStarted) {
    marl::cast_connect::ConnectInfo target;
    target.authType = 2;
    m_spCastConnect->ConnectTarget(target);
    m_bConnectTargetStarted = true;
  }
  if (!m_bProxyConnectStarted && IsRX9CodecEnabled()) {
    m_spCastConnect->StartProxyConnect();
    m_bProxyConnectStarted = true;
  }
}

void DpxDeviceImpl::DealUcpOnClose(long long clientHandle) {
  if (m_mapNoMainUcpImpl.erase(clientHandle) > 0) {
    m_logger->Info("DealUcpOnClose no main session clientHandle:{}", clientHandle);
    return;
  }
  if (clientHandle == m_llClientHandle) UpdateConnectState(ConStateNotConnected);
}

void DpxDeviceImpl::DealUcpOnReconnect(long long clientHandle) {
  if (clientHandle != m_llClientHandle) return;
  ResetUcpSession();
  UpdateConnectState(ConStateConnecting);
}

void DpxDeviceImpl::ResetUcpSession() {
  m_llClientHandle = 0;
  m_spUcpImpl.reset();
  m_listUcpConnections.clear();
  if (m_spCastConnect) {
    m_spCastConnect->SetDpxUcpHandle(0);
    m_spCastConnect->SetDpxDpSupportState(false);
  }
}

void DpxDeviceImpl::CreateDpxUcpImpl(long long clientHandle) {
  m_llClientHandle = clientHandle;
  m_listUcpConnections.clear();
  // Held here across the waits below: a reset meanwhile only drops the member.
  auto ucp = std::make_shared<UcpDpxImpl>(clientHandle);
  m_spUcpImpl = ucp;
  ucp->SetDevInfo(m_stDpxDeviceInfo);
  std::weak_ptr<DpxDeviceImpl> weak = weak_from_this();
  const auto logic = Fiber::GetLogicExecutor();
  m_listUcpConnections.emplace_back(ucp->onDeviceInfoChanged.Connect(
      [weak](ucp_impl::UcpDataChangedType type, const DpxDeviceInfo& info) {
        if (auto self = weak.lock()) self->DealDeviceInfoChanged(type, info);
      },
      logic, "DpxDeviceImpl.ucp.onDeviceInfoChanged"));
  m_listUcpConnections.emplace_back(ucp->onHostAPInfoChanged.Connect(
      [weak](const ucp_impl::HostApInfo& ap) {
        if (auto self = weak.lock()) self->DealUcpHostApInfoChanged(ap);
      },
      logic, "DpxDeviceImpl.ucp.onHostAPInfoChanged"));
  ucp->InitInterface();
  const auto query = [&] {
    ucp->GetDpxBaseInfo(m_stDpxDeviceInfo);
    const auto& r = m_stDpxDeviceInfo;
    m_logger->Info(
        "get dpx base info ip:{} mac:{} name:{} sn:{} supportDp:{} supportByod:{} supportProperty:{} "
        "supportPodAudio:{}",
        r.strDevIp, r.strMac, r.strDevName, r.strSn, r.bSupportDp, r.bByodSupport, 0, r.bSupportHardAudio);
  };
  query();
  for (int retry = 0; retry < 5 && m_stDpxDeviceInfo.strDevIp.empty(); ++retry) {
    Fiber::SleepFor(std::chrono::milliseconds(200));
    m_logger->Warn("get dpx ip fail here,need retry get. retry:{}", retry);
    query();
  }
  ucp->SetDpxLedMode(static_cast<int>(m_ledMode));
  ucp->DealCheckHostApInfoTimeOut();
  if (!m_spCastConnect) return;
  if (m_stDpxDevInfo.bSupportHardAudio) UpdateDpxAudioInfo();
  m_signals.onDpSupportStateChanged(m_stDpxDeviceInfo.bSupportDp);
  m_spCastConnect->SetDpxDpSupportState(m_stDpxDeviceInfo.bSupportDp);
  m_spCastConnect->SetDpxUcpHandle(clientHandle);
}

void DpxDeviceImpl::DealDeviceInfoChanged(ucp_impl::UcpDataChangedType type, const DpxDeviceInfo& info) {
  if (type != ucp_impl::DataChangedDevInfo) return;
  const bool oldDp = m_stDpxDeviceInfo.bSupportDp;
  const bool byodOn = !m_stDpxDeviceInfo.bByodSupport && info.bByodSupport;
  if (info.strWanIp != m_stHostDevInfo.strWanIp) {
    m_stHostDevInfo.strWanIp = info.strWanIp;
    UpdateDevBaseInfo();
  }
  if (info.strHostSiteName != m_stHostDevInfo.strDevName) {
    m_stHostDevInfo.strDevName = info.strHostSiteName;
    UpdateDevBaseInfo();
    m_signals.onHostSiteNameChanged();
  }
  m_stDpxDeviceInfo = info;
  if (byodOn) SetByodHandleInfo();
  if (info.bSupportDp != oldDp) {
    m_signals.onDpSupportStateChanged(info.bSupportDp);
    if (m_spCastConnect) m_spCastConnect->SetDpxDpSupportState(info.bSupportDp);
  }
}

void DpxDeviceImpl::DealUcpHostApInfoChanged(const ucp_impl::HostApInfo& ap) {
  if (ap.strSsid == m_stHostDevInfo.strApSsid && ap.strPassword == m_stHostDevInfo.strApPassword) {
    m_logger->Info("DealUcpHostApInfoChanged, info not changed.");
    return;
  }
  m_logger->Info("DealUcpHostApInfoChanged, info changed, need update.");
  m_stHostDevInfo.strApSsid = ap.strSsid;
  m_stHostDevInfo.strApPassword = ap.strPassword;
  UpdateDevBaseInfo();
}

}  // namespace marl::dpx_device
