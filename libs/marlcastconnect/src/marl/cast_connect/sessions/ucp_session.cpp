#include "marl/cast_connect/sessions/ucp_session.h"

#include <chrono>
#include <exception>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/byod/byod.h"
#include "marl/cast/cast.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast_connect {

namespace {

using base::threading::Fiber;

enum Family { kCast = 0, kAudioRelay = 1, kByod = 2 };

struct FamilyText {
  const char* key;
  const char* defaults;
  const char* failure;
};
constexpr FamilyText kFamilies[] = {
    {"share.ucp.port", R"({"port":[ 64310, 64313, 64314, 64315 ]})", "CreateCastUcpServer CreateConnection"},
    {"audio.relay.port", R"({"port":[63008,63015,63016,63017]})", "CreateAudioRelayUcpServer CreateUcpServer"},
    {"byod.ucp.port", R"({"port":[65301,65306,65307,65308]})", "CreateByodUcpServer CreateServer"},
};

bool SameAnnouncement(const cast_transfer::MDNSInfo& a, const cast_transfer::MDNSInfo& b) {
  if (a.localIp != b.localIp || a.localMacAddr != b.localMacAddr || a.podSn != b.podSn) return false;
  if (a.services.size() != b.services.size()) return false;
  for (std::size_t i = 0; i < a.services.size(); ++i) {
    if (a.services[i].serviceName != b.services[i].serviceName || a.services[i].servicePort != b.services[i].servicePort)
      return false;
  }
  return true;
}

}  // namespace

UcpSession::UcpSession(ProtocolType type)
    : UcpKindSession(type), m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.ucp_sesion")) {}

UcpSession::~UcpSession() {
  if (m_checkTimer) m_checkTimer->Stop();
}

void UcpSession::Init() {
  std::weak_ptr<UcpSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_cast) {
    m_connections.emplace_back(m_cast->GetSignals().onConnectionStateChanged.Connect(
        [weak](cast::ConnectionState state) {
          if (auto self = weak.lock()) self->OnCastConnectionState(state);
        },
        logic, "cast_connect.UcpSession.onConnectionStateChanged"));
  }
  m_checkTimer = std::make_shared<base::threading::SteadyTimer>(
      base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealCheckTimerTimeout();
          },
          "UcpSession.CheckCastConnectTimer.timeout"),
      logic, std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), "UcpSession.CheckCastConnectTimer");
}

void UcpSession::UnInit() {
  StopCastConnectTimerTask();
  m_connections.clear();
}

bool UcpSession::StartConnectTask() {
  if (m_castTransfer) {
    try {
      m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
    } catch (const std::exception& e) {
      m_logger->Warn("StartConnectTask StopSendMDNS exception occur:{}", e.what());
    }
  }
  if (IsAllowPcNetUCPLink()) {
    if (m_testCards) {
      m_vecNetCasdInfo = SortNetCards(*m_testCards);
    } else {
      RefreshNetCardInfo();
    }
  } else {
    m_logger->Info("StartConnectTask Ignore Refresh NetCard Info, Not Allow PcNet Ucplink by this Version");
  }
  m_logger->Info("StartFirstConnectTask: {}", m_stDpxDevBaseInfo.bSupportVnet);
  return m_stDpxDevBaseInfo.bSupportVnet ? StartVnetConnectTask() : StartNextConnectTask();
}

bool UcpSession::CreateServer(int family, int netType, bool usbKeyAuth, const std::string& ip,
                              std::vector<cast_transfer::MDNSServiceInfo>& opened) {
  const auto& text = kFamilies[family];
  std::string ports;
  if (!base::profile::ProfileGet(text.key, ports)) {
    m_logger->Warn("get share ucp ports fail, using default port list");
    ports = text.defaults;
  }
  for (int port : ParsePortList(ports)) {
    bool ok = false;
    try {
      if (family == kCast && m_cast) {
        ok = m_cast->CreateConnection({static_cast<cast::NetType>(netType), port, ip, usbKeyAuth});
      } else if (family == kAudioRelay && m_audioRelay) {
        cast_transfer::NetInfo net;
        net.enableSsl = true;
        net.port = port;
        net.ip = ip;
        net.socketType = static_cast<cast_transfer::SocketType>(netType);
        net.enableUsbKeyAuth = usbKeyAuth;
        net.authType = 1;
        net.pcClientAuthType = 1;
        ok = m_audioRelay->CreateUcpServer(net);
      } else if (family == kByod && m_byod) {
        byod::NetInfo net;
        net.enableSsl = true;
        net.port = port;
        net.ip = ip;
        net.serverKind = 1;
        ok = m_byod->CreateServer(net);
      }
    } catch (const std::exception& e) {
      m_logger->Warn("{} exception occur:{} itPort:{}", text.failure, e.what(), port);
    }
    if (!ok) continue;
    opened.push_back({text.key, port});
    if (family == kCast) onChannelTypeChanged(true, netType == cast::NetTypeNormal);
    if (family == kByod) onChannelTypeChanged(false, true);
    return true;
  }
  return false;
}

void UcpSession::DestroyServers() {
  auto guarded = [this](const char* what, auto call) {
    try {
      call();
    } catch (const std::exception& e) {
      m_logger->Warn("{} exception occur:{}", what, e.what());
    }
  };
  if (m_cast) guarded("DestroyCastUcpServer", [&] { m_cast->DestroyConnection(); });
  if (m_byod) guarded("DestroyByodUcpServer", [&] { m_byod->ReleaseServer(); });
  if (m_audioRelay) guarded("DestroyAudioRelayUcpServer", [&] { m_audioRelay->ReleaseUcpServer(); });
}

bool UcpSession::StartNextConnectTask() {
  for (;;) {
    m_logger->Info("StartNextConnectTask");
    m_bReqByodOnConnect = false;
    onReqByodConnect(false);
    if (m_castTransfer) {
      try {
        m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
      } catch (const std::exception& e) {
        m_logger->Warn("StartNextConnectTask StopSendMDNS exception occur:{}", e.what());
      }
    }
    DestroyServers();
    bool usbAuth = false;
    base::profile::ProfileGet("dpx.ucp_usb_authentication.enable", usbAuth);
    const bool usbKeyAuth = m_stDpxDevBaseInfo.bSupportVnet && usbAuth;
    NetCardInfo card;
    if (!TakeTopOneNetCardInfo(card)) {
      onConnectTaskResult(false);
      return false;
    }
    const std::string ip = card.ipv4Addrs.front();
    std::vector<cast_transfer::MDNSServiceInfo> opened;
    if (!CreateServer(kCast, cast::NetTypeNormal, usbKeyAuth, ip, opened)) {
      m_logger->Warn("Create Cast Ucp Server fail,");
      continue;
    }
    if (!CreateServer(kAudioRelay, cast::NetTypeNormal, usbKeyAuth, ip, opened)) {
      m_logger->Warn("Create audio relay Ucp Server fail,");
      continue;
    }
    if (!IsHardByod() && m_byod && m_byod->IsSupportByod() &&
        !CreateServer(kByod, cast::NetTypeNormal, usbKeyAuth, ip, opened)) {
      m_logger->Warn("Create byod Ucp Server fail,");
      continue;
    }
    if (m_castTransfer) {
      m_mdnsInfo.localIp = ip;
      m_mdnsInfo.localMacAddr.assign(card.mac.begin(), card.mac.end());
      m_mdnsInfo.services = opened;
      std::string target = m_stConnectInfo.remoteIp;
      if (target.empty() && !m_stHostDevConfigInfo.strWanIp.empty()) {
        target = m_stHostDevConfigInfo.strWanIp;
        bNeedChangedMDNSTagget = true;
      } else if (target.empty()) {
        target = m_stHostDevConfigInfo.strQdsIp;
      }
      try {
        m_castTransfer->SendMDNS2(target, cast_transfer::SocketType::Bsd, m_mdnsInfo);
      } catch (const std::exception& e) {
        m_logger->Warn("StartNextConnectTask SendMDNS2 exception occur:{}", e.what());
      }
    }
    StartCastConnectTimerTask(2000);
    return true;
  }
}

void UcpSession::StopVnetAnnouncement() {
  if (m_lastVnetAnnouncement) m_lastVnetAnnouncement->reset();
  try {
    m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Vnet);
  } catch (const std::exception& e) {
    m_logger->Warn("stop send mdns fail. exception:{}", e.what());
  }
}

bool UcpSession::StartVnetConnectTask() {
  m_logger->Info("StartVnetConnectTask");
  bool usbKeyAuth = true;
  base::profile::ProfileGet("dpx.ucp_usb_authentication.enable", usbKeyAuth);
  cast_transfer::DpxVnetInfo vnet;
  if (m_castTransfer) vnet = m_castTransfer->GetDpxVnetInfo();
  const std::string pcIp = FormatIpAddress(vnet.localIp);
  const std::string podIp = FormatIpAddress(vnet.serverIp);
  if (pcIp.empty()) {
    // No address on the virtual network: the cards, so the attempt ends
    // with a result.
    m_logger->Warn("vnet pc ip is invalid, disable task");
    return StartNextConnectTask();
  }
  std::vector<cast_transfer::MDNSServiceInfo> opened;
  if (!IsNeedPatentBypass()) {
    m_bReqByodOnConnect = !IsHardByod();
    m_logger->Info("StartVnetConnectTask using Vnet");
    if (!CreateServer(kCast, cast::NetTypeVnet, usbKeyAuth, pcIp, opened)) {
      m_logger->Warn("Create Cast Ucp Server fail,");
      return StartNextConnectTask();
    }
  }
  if (m_castTransfer) {
    cast_transfer::MDNSInfo info;
    info.localIp = pcIp;
    info.localMacAddr.assign(vnet.mac.begin(), vnet.mac.end());
    info.services = opened;
    for (const auto& service : m_vecServiceInfo) info.services.push_back({service.serviceName, service.port});
    info.podSn = m_stDpxDevBaseInfo.strSn;
    if (!(m_lastVnetAnnouncement && *m_lastVnetAnnouncement && SameAnnouncement(**m_lastVnetAnnouncement, info))) {
      StopVnetAnnouncement();
      if (m_lastVnetAnnouncement) *m_lastVnetAnnouncement = info;
      try {
        m_castTransfer->SendMDNS2(podIp, cast_transfer::SocketType::Vnet, info);
      } catch (const std::exception& e) {
        m_logger->Warn("send mdns fail. exception:{}", e.what());
      }
    }
  }
  if (IsNeedPatentBypass()) return StartNextConnectTask();
  StartCastConnectTimerTask(10000);
  return true;
}

void UcpSession::OnCastConnectionState(cast::ConnectionState state) {
  if (state != cast::ConStateConnected) return;
  StopCastConnectTimerTask();
  if (m_bReqByodOnConnect || (m_bSupportDp && !IsHardByod())) onReqByodConnect(true);
  DealCastConnectionStateChanged(state);
}

void UcpSession::StartCastConnectTimerTask(int iTimeOutMs) {
  if (!m_checkTimer) return;
  m_logger->Info("StartCastConnectTimerTask iTimeOutMs:{}", iTimeOutMs);
  m_checkTimer->SetDelay(std::chrono::milliseconds(iTimeOutMs));
  m_checkTimer->Start();
}

void UcpSession::StopCastConnectTimerTask() {
  if (!m_checkTimer) return;
  m_logger->Info("StopCastConnectTimerTask ");
  m_checkTimer->Stop();
}

void UcpSession::DealCheckTimerTimeout() {
  m_logger->Info("DealCheckTimerTimeout bNeedChangedMDNSTagget:{}", bNeedChangedMDNSTagget);
  StopCastConnectTimerTask();
  if (!bNeedChangedMDNSTagget) {
    StartNextConnectTask();
    return;
  }
  bNeedChangedMDNSTagget = false;
  if (m_castTransfer) {
    m_logger->Info("DealCheckTimerTimeout bNeedChangedMDNSTagget:{} hostip:{} local ip:{}", bNeedChangedMDNSTagget,
                   m_stHostDevConfigInfo.strQdsIp, m_mdnsInfo.localIp);
    try {
      m_castTransfer->SendMDNS2(m_stHostDevConfigInfo.strQdsIp, cast_transfer::SocketType::Bsd, m_mdnsInfo);
    } catch (const std::exception& e) {
      m_logger->Warn("DealCheckTimerTimeout SendMDNS2 exception occur:{}", e.what());
    }
  }
  StartCastConnectTimerTask(2000);
}

bool UcpSession::StopConnectTask(bool bNeedStopConnect) {
  m_logger->Info("StopConnectTask bNeedStopConnect:{}", bNeedStopConnect);
  if (!bNeedStopConnect) return true;
  StopCastConnectTimerTask();
  DestroyServers();
  return true;
}

}  // namespace marl::cast_connect
