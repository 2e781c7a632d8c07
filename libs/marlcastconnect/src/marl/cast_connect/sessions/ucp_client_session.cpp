#include "marl/cast_connect/sessions/ucp_client_session.h"

#include <algorithm>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/core/capability_report.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast_connect {

namespace {

using base::threading::Fiber;

template <typename... Args, typename F>
auto Weak(const std::weak_ptr<UcpClientSession>& weak, F call) {
  return [weak, call](Args... args) {
    if (auto self = weak.lock()) call(*self, args...);
  };
}

constexpr auto kByodChannelUcpClient = static_cast<byod::ByodChannelType>(4);

}  // namespace

UcpClientSession::UcpClientSession(ProtocolType type)
    : UcpKindSession(type), m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.ucp_client_session")) {}

UcpClientSession::~UcpClientSession() { m_logger->Info("~UcpClientSession"); }

void UcpClientSession::Init() {
  std::weak_ptr<UcpClientSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_cast) {
    m_connections.emplace_back(m_cast->GetSignals().onConnectionStateChanged.Connect(
        Weak<cast::ConnectionState>(weak, [](UcpClientSession& s, cast::ConnectionState state) {
          s.OnCastConnectionState(state);
        }),
        logic, "cast_connect.UcpSession.onConnectionStateChanged"));
  }
  if (m_castTransfer) {
    auto& ucp = m_castTransfer->GetUcpEventSignals();
    m_connections.emplace_back(ucp.onOpen.Connect(
        Weak<int, long long>(weak,
                             [](UcpClientSession& s, int id, long long handle) {
                               s.KeepOrRun(id, [&s, id, handle] { s.OnAuthed(id, handle); });
                             }),
        logic, "cast_connect.UcpClientSession.onOpen"));
    m_connections.emplace_back(ucp.onWaitingHostCheck.Connect(
        Weak<int>(weak,
                  [](UcpClientSession& s, int id) {
                    s.KeepOrRun(id, [&s, id] { s.OnWaitingHostCheck(id); });
                  }),
        logic, "cast_connect.UcpClientSession.onOpen"));
    m_connections.emplace_back(ucp.onAuthError.Connect(
        Weak<int, cast_transfer::ErrorType>(weak,
                                            [](UcpClientSession& s, int id, cast_transfer::ErrorType e) {
                                              s.KeepOrRun(id, [&s, id, e] { s.OnAuthError(id, static_cast<int>(e)); });
                                            }),
        logic, "cast_connect.UcpClientSession.onOpen"));
  }
  int serverPort = 64302;
  base::profile::ProfileGet("ucp.server.port", serverPort);
  m_iUcpServerPort = m_stConnectInfo.remotePort != 0 ? m_stConnectInfo.remotePort : serverPort;
  m_logger->Info("Init ucp server port:{} [serverPort:{} m_stConnectInfo.remotePort:{}]", m_iUcpServerPort, serverPort,
                 m_stConnectInfo.remotePort);
}

void UcpClientSession::UnInit() { m_connections.clear(); }

bool UcpClientSession::StartConnectTask() { return StartFirstConnectTask(m_stDpxDevBaseInfo.bSupportVnet); }

bool UcpClientSession::StartFirstConnectTask(bool bVnet) {
  m_logger->Info("StartFirstConnectTask: {}", bVnet);
  RefreshTargetInfo();
  return bVnet ? StartVnetConnectTask() : StartNextConnectTask();
}

void UcpClientSession::RefreshTargetInfo() { m_vecTargetHostIp = CandidateTargets("UcpClientSession"); }

bool UcpClientSession::TakeFirstTargetInfo(std::string& ip) {
  m_logger->Info("TakeFirstTargetInfo");
  if (m_vecTargetHostIp.empty()) return false;
  ip = m_vecTargetHostIp.front();
  m_logger->Info("TakeFirstTargetInfo strHostIp: {}", ip);
  m_vecTargetHostIp.erase(m_vecTargetHostIp.begin());
  return true;
}

bool UcpClientSession::StartNextConnectTask() {
  for (;;) {
    m_logger->Info("StartNextConnectTask");
    m_bNeedByodConnect = false;
    onReqByodConnect(false);
    std::string ip;
    if (!TakeFirstTargetInfo(ip)) {
      m_logger->Warn("StartNextConnectTask ConnectServer All fail,");
      onConnectTaskResult(false);
      return false;
    }
    if (!CheckAllowConnectTargetIp(ip, m_stHostDevConfigInfo)) continue;
    if (ConnectServer(ip, false)) {
      m_strCurTargetIp = ip;
      onUcpConnect();
      return true;
    }
    m_logger->Warn("StartNextConnectTask ConnectServer fail,");
  }
}

bool UcpClientSession::StartVnetConnectTask() {
  m_logger->Info("StartVnetConnectTask");
  std::string localIp;
  if (m_castTransfer) localIp = FormatIpAddress(m_castTransfer->GetDpxVnetInfo().localIp);
  if (localIp.empty()) {
    // No address on the virtual network: the direct path, so the request
    // still ends with a result.
    m_logger->Warn("vnet pc ip is invalid, disable task");
    return StartNextConnectTask();
  }
  if (IsNeedPatentBypass()) {
    if (m_bSupportDp) {
      m_bCastConnectedCounts = true;
      return true;
    }
    return StartNextConnectTask();
  }
  m_bNeedByodConnect = !IsHardByod();
  const std::string host = m_stHostDevConfigInfo.strQdsIp;
  m_logger->Info("StartVnetConnectTask using Vnet strHostIp:{}", host);
  if (ConnectServer(host, true)) {
    m_strCurTargetIp = host;
    m_bVnetType = true;
    onUcpConnect();
    return true;
  }
  m_logger->Warn("ConnectServer Vnet fail");
  return StartNextConnectTask();
}

bool UcpClientSession::ConnectServer(const std::string& ip, bool bVnet) {
  m_logger->Info("ConnectServer start channelId {} clientVNetChannel {} Vnet {} ip {}", m_clientChannel,
                 m_clientVNetChannel, bVnet, ip);
  if (!m_castTransfer) return false;
  if ((bVnet && m_clientVNetChannel >= 1) || (!bVnet && m_clientChannel >= 1)) {
    m_logger->Info("ConnectServer succssed channelId {} clientVNetChannel Vnet {}", m_clientChannel,
                   m_clientVNetChannel, bVnet);
    return true;
  }
  cast_transfer::NetInfo net;
  net.enableSsl = true;
  net.port = m_iUcpServerPort;
  net.ip = ip;
  net.socketType = bVnet ? cast_transfer::SocketType::Vnet : cast_transfer::SocketType::Bsd;
  net.enableUsbKeyAuth = m_stConnectInfo.authType == 2;
  net.authType = m_stConnectInfo.authType;
  net.pcClientAuthType = m_stConnectInfo.pcClientAuthType;
  net.shareKey = m_stConnectInfo.shareCode;
  net.devMac = m_stConnectInfo.deviceMac;
  net.ultrasoundKey = m_stConnectInfo.ultrasoundKey;
  if (bVnet) net.localMac = MacText(m_castTransfer->GetDpxVnetInfo().mac);
  m_logger->Info("ConnectServer succssed socketType:{} enableUsbKeyAuth:{} authType:{}", static_cast<int>(net.socketType),
                 net.enableUsbKeyAuth, net.authType);
  const int channelId = StartUcpClientKeepingEvents(net, weak_from_this());
  if (channelId < 1) {
    m_logger->Info("ConnectServer IsVNet {} fail", bVnet);
    return false;
  }
  (bVnet ? m_clientVNetChannel : m_clientChannel) = channelId;
  m_logger->Info("ConnectServer IsVNet {} channelId {} suc", bVnet, channelId);
  return true;
}

void UcpClientSession::OnAuthed(int channelId, long long clientHandle) {
  const bool hardByod = IsHardByod();
  m_logger->Info(
      "OnAuthed start channelId {} clientHandle {} channelId {} clientVNetChannel {} hardByod {} bVnetType {} "
      "bSupportHardAudio:{} ",
      channelId, clientHandle, m_clientChannel, m_clientVNetChannel, hardByod, m_bVnetType,
      m_stDpxDevBaseInfo.bSupportHardAudio);
  CapabilityReport report;
  report.devname = m_strDevName;
  report.withHwVersion = true;
  report.hwversion = m_stDpxDevBaseInfo.strHwVer;
  report.hwversion2 = FormatHwVersion2(m_stDpxDevBaseInfo.strHwVer);
  if (m_bVnetType && channelId == m_clientVNetChannel) {
    if (m_bNeedByodConnect || (m_bSupportDp && !hardByod)) {
      m_logger->Warn("StartVnetConnectTask VNet true Start Connect Byod");
      onReqByodConnect(true);
    }
    onConnected();
    onChannelTypeChanged(true, false);
    onChannelTypeChanged(false, true);
    report.capability = {"share", "audio"};
    const std::string text = BuildCapabilityReport(report);
    onCapabilityReport(channelId, text);
    m_castTransfer->SendClientUcpData(channelId, kCapabilityReportUrl, text);
    m_logger->Info("OnAuthed SendClientUcpData channelId {} Send Capability {}", channelId, text);
    if (m_cast) m_cast->SetUcpClient(channelId, static_cast<cast::NetType>(m_bVnetType));
    m_bCastConnectedCounts = true;
    onConnectTaskResult(true);
    return;
  }
  if (channelId != m_clientChannel || channelId < 1) return;
  onConnected();
  if (m_clientVNetChannel < 1) {
    onChannelTypeChanged(true, !m_bVnetType);
    report.capability.push_back("share");
  }
  if (!hardByod && m_byod && m_byod->IsSupportByod()) {
    onChannelTypeChanged(false, !m_bVnetType);
    report.capability.push_back("byod");
  }
  report.capability.push_back("audio");
  report.withMac = true;
  report.mac = m_stDpxDevBaseInfo.bSupportHardAudio ? m_stDpxDevBaseInfo.strMac : SendCtrTlsReport();
  const std::string text = BuildCapabilityReport(report);
  onCapabilityReport(channelId, text);
  if (m_castTransfer) m_castTransfer->SendClientUcpData(channelId, kCapabilityReportUrl, text);
  m_logger->Info("OnAuthed SendClientUcpData channelId {} Send Capability {}", channelId, text);
  if (m_clientVNetChannel < 1 && m_cast) m_cast->SetUcpClient(channelId, static_cast<cast::NetType>(m_bVnetType));
  if (!hardByod && m_byod && m_byod->IsSupportByod()) {
    m_byod->SetByodHandle(channelId, kByodChannelUcpClient, byod::HostInfo{m_strCurTargetIp, 0});
  }
  if (m_audioRelay) m_audioRelay->SetUcpClientHandle(channelId);
  m_bCastConnectedCounts = true;
  onConnectTaskResult(true);
}

std::string UcpClientSession::PickReportMac(std::vector<NetCardInfo> cards) {
  cards = SortNetCards(std::move(cards));
  std::string mac;
  for (const auto& card : cards) {
    const bool zero = std::all_of(card.mac.begin(), card.mac.end(), [](uint8_t b) { return b == 0; });
    if (card.mac.empty() || zero || card.name == "lo") continue;
    mac = MacText(card.mac);
  }
  return mac;
}

std::string UcpClientSession::SendCtrTlsReport() {
  auto cards = SortNetCards(base::net::GetLocalNetworkInfoList());
  if (cards.empty()) {
    m_logger->Warn("connect check GetIpMacInfo,not find ip info");
    return {};
  }
  for (const auto& card : cards) {
    m_logger->Info("SendCtrTlsReport item name:{} mac:{} ipv4Addrs.size:{}", card.name, MacText(card.mac),
                   card.ipv4Addrs.size());
    for (const auto& ip : card.ipv4Addrs) m_logger->Info("SendCtrTlsReport ipv4:{}", ip);
  }
  return PickReportMac(std::move(cards));
}

void UcpClientSession::OnCastConnectionState(cast::ConnectionState state) {
  if (state == cast::ConStateConnected && (m_bNeedByodConnect || (m_bSupportDp && !IsHardByod())) &&
      !IsRX9CodecEnabled()) {
    onReqByodConnect(true);
  }
  if (m_bCastConnectedCounts) DealCastConnectionStateChanged(state);
}

bool UcpClientSession::IsRX9CodecEnabled() {
  const auto& cfg = m_stHostDevConfigInfo;
  m_logger->Info("IsRX9CodecEnabled  strDevName {} supportRx9Codec:{} bHardByod:{}", m_stDpxDevBaseInfo.strDevName,
                 cfg.supportRx9Codec, cfg.bHardByod);
  bool enabled = false;
  if (cfg.bHardByod == 2) {
    enabled = cfg.supportRx9Codec;
  } else if (cfg.bHardByod == -1) {
    enabled = m_stDpxDevBaseInfo.strDevName.find("RX9") != std::string::npos && cfg.supportRx9Codec;
  }
  if (enabled) m_logger->Info("IsRX9CodecEnabled true");
  return enabled;
}

void UcpClientSession::OnWaitingHostCheck(int channelId) {
  m_logger->Info("OnWaitingHostCheck start channelId {} channelId {} clientVNetChannel {}", channelId, m_clientChannel,
                 m_clientVNetChannel);
  if (channelId < 1) return;
  if (channelId == m_clientVNetChannel || channelId == m_clientChannel) onConnecting(WaitingHostCheck);
}

void UcpClientSession::OnAuthError(int channelId, int errorType) {
  m_logger->Info("OnAuthError start channelId {} channelId {} clientVNetChannel {} errorType {}", channelId,
                 m_clientChannel, m_clientVNetChannel, errorType);
  if (channelId < 1 || (channelId != m_clientVNetChannel && channelId != m_clientChannel)) return;
  onAuthError(channelId, errorType);
  onConnectTaskResult(false);
}

bool UcpClientSession::StopConnectTask(bool bNeedStopConnect) {
  m_logger->Info("StopConnectTask bNeedStopConnect:{}", bNeedStopConnect);
  if (!bNeedStopConnect) return true;
  if (m_clientChannel > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(static_cast<int>(m_clientChannel));
    m_clientChannel = 0;
  }
  if (m_clientVNetChannel > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(static_cast<int>(m_clientVNetChannel));
    m_clientVNetChannel = 0;
  }
  if (m_cast) m_cast->SetUcpClient(0, static_cast<cast::NetType>(m_stDpxDevBaseInfo.bSupportVnet));
  if (!IsHardByod() && m_byod) {
    m_byod->SetByodHandle(0, kByodChannelUcpClient, byod::HostInfo{m_stConnectInfo.remoteIp, 0});
  }
  return true;
}

}  // namespace marl::cast_connect
