#include "marl/cast_connect/sessions/single_byod_ucp_session.h"

#include <exception>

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
constexpr auto kByodChannelUcpClient = static_cast<byod::ByodChannelType>(4);
}  // namespace

SingleByodUcpSession::SingleByodUcpSession(ProtocolType type)
    : UcpKindSession(type),
      m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.single_byod_ucp_sesion")) {}

void SingleByodUcpSession::Init() {
  std::weak_ptr<SingleByodUcpSession> weak = weak_from_this();
  auto logic = base::threading::Fiber::GetLogicExecutor();
  if (m_byod) {
    m_connections.emplace_back(m_byod->GetSignals().onByodAvailableState.Connect(
        [weak](byod::ByodAvailableState state) {
          if (auto self = weak.lock()) self->OnByodAvailable(static_cast<int>(state));
        },
        logic, "cast_connect.SingleByodUcpSession.onByodAvailable"));
  }
  if (m_castTransfer) {
    m_connections.emplace_back(m_castTransfer->GetUcpEventSignals().onOpen.Connect(
        [weak](int id, long long handle) {
          if (auto self = weak.lock()) {
            auto* s = self.get();
            s->KeepOrRun(id, [s, id, handle] { s->OnAuthed(id, handle); });
          }
        },
        logic, "cast_connect.SingleByodUcpSession.onOpen"));
  }
  int port = 64302;
  base::profile::ProfileGet("ucp.server.port", port);
  m_iUcpServerPort = port;
  m_logger->Info("Init ucp server port:{}", m_iUcpServerPort);
}

void SingleByodUcpSession::UnInit() { m_connections.clear(); }

bool SingleByodUcpSession::StartConnectTask() {
  m_vecTargetHostIp = CandidateTargets("SingleByodUcpSession");
  return StartNextConnectTask();
}

bool SingleByodUcpSession::StartNextConnectTask() {
  for (;;) {
    m_logger->Info("StartNextConnectTask");
    if (m_castTransfer) {
      try {
        m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
      } catch (const std::exception& e) {
        m_logger->Warn("StartNextConnectTask StopSendMDNS exception occur:{}", e.what());
      }
    }
    if (m_vecTargetHostIp.empty()) {
      m_logger->Warn("StartNextConnectTask ConnectServer All fail,");
      m_connectingHandleSet = false;
      if (m_byod) m_byod->SetByodConnectingHandle(0, kByodChannelUcpClient);
      onConnectTaskResult(false);
      return false;
    }
    const std::string ip = m_vecTargetHostIp.front();
    m_vecTargetHostIp.erase(m_vecTargetHostIp.begin());
    if (!CheckAllowConnectTargetIp(ip, m_stHostDevConfigInfo)) continue;
    if (ConnectServer(ip)) {
      m_strCurTargetIp = ip;
      if (m_byod) {
        m_byod->SetByodConnectingHandle(m_clientChannel, kByodChannelUcpClient);
        m_connectingHandleSet = true;
      }
      return true;
    }
    m_logger->Warn("StartNextConnectTask ConnectServer fail,");
  }
}

bool SingleByodUcpSession::ConnectServer(const std::string& ip) {
  m_logger->Info("ConnectServer start channelId {} clientVNetChannel Vnet {} VNet {} ip {}", m_clientChannel,
                 m_clientVNetChannel, false, ip);
  if (!m_castTransfer) return false;
  if (m_clientChannel >= 1) {
    m_logger->Info("ConnectServer succssed channelId {} clientVNetChannel Vnet {}", m_clientChannel,
                   m_clientVNetChannel);
    return true;
  }
  cast_transfer::NetInfo net;
  net.enableSsl = true;
  net.port = m_iUcpServerPort;
  net.ip = ip;
  net.socketType = cast_transfer::SocketType::Bsd;
  net.enableUsbKeyAuth = true;
  net.authType = m_stConnectInfo.authType;
  net.pcClientAuthType = m_stConnectInfo.pcClientAuthType;
  net.shareKey = m_stConnectInfo.shareCode;
  net.devMac = m_stConnectInfo.deviceMac;
  const int channelId = StartUcpClientKeepingEvents(net, weak_from_this());
  if (channelId < 1) {
    m_logger->Info("ConnectServer IsVNet {} fail", false);
    return false;
  }
  m_clientChannel = channelId;
  m_logger->Info("ConnectServer IsVNet {} channelId {} suc", false, channelId);
  return true;
}

void SingleByodUcpSession::OnAuthed(int channelId, long long clientHandle) {
  m_logger->Info("OnAuthed start channelId {} clientHandle {} channelId {} clientVNetChannel Vnet {}", channelId,
                 clientHandle, m_clientChannel, m_clientVNetChannel);
  if (channelId < 1 || channelId != m_clientChannel) return;
  if (m_byod) m_byod->SetByodHandle(channelId, kByodChannelUcpClient, byod::HostInfo{m_strCurTargetIp, 0});
  if (m_audioRelay) m_audioRelay->SetUcpClientHandle(channelId);
  CapabilityReport report;
  report.capability = {"byod", "audio"};
  report.devname = m_strDevName;
  report.withHwVersion = true;
  report.hwversion = m_stDpxDevBaseInfo.strHwVer;
  report.hwversion2 = FormatHwVersion2(m_stDpxDevBaseInfo.strHwVer);
  const std::string body = BuildCapabilityReport(report);
  onCapabilityReport(channelId, body);
  if (m_castTransfer) m_castTransfer->SendClientUcpData(channelId, kCapabilityReportUrl, body);
  onChannelTypeChanged(false, true);
  m_logger->Info("OnAuthed SendClientUcpData channelId {} Send Capability {}", channelId, body);
  onConnectTaskResult(true);
}

void SingleByodUcpSession::OnByodAvailable(int state) {
  // Only for the link this session is building, not another channel's BYOD.
  // Both this and the open report success: the manager takes the first and
  // ends the task.
  if (state == 1 && m_connectingHandleSet && m_clientChannel > 0) onConnectTaskResult(true);
}

bool SingleByodUcpSession::StopConnectTask(bool bNeedStopConnect) {
  m_logger->Info("StopConnectTask bNeedStopConnect:{}", bNeedStopConnect);
  if (!bNeedStopConnect) return true;
  if (m_clientChannel > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(static_cast<int>(m_clientChannel));
    m_clientChannel = 0;
    m_connectingHandleSet = false;
    if (m_byod) m_byod->SetByodHandle(0, kByodChannelUcpClient, byod::HostInfo{m_stConnectInfo.remoteIp, 0});
  }
  return true;
}

}  // namespace marl::cast_connect
