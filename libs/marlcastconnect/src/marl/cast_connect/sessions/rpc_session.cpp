#include "marl/cast_connect/sessions/rpc_session.h"

#include <chrono>
#include <exception>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/byod/byod.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::cast_connect {

using base::algorithm::EqualIgnoreCase;
using base::threading::Fiber;

bool RpcKindSession::IsSupportGadget() {
  const auto& hw = m_stDpxDevBaseInfo.strHwVer;
  const bool gadget = m_stHostDevConfigInfo.bSupportPodPCBYOD && hw.rfind("270.32", 0) == 0;
  m_logger->Info("IsSupportGadget: {}, bSupportPodPCBYOD:{}  dpx.strHwVer:{}", gadget ? "true" : "false",
                 m_stHostDevConfigInfo.bSupportPodPCBYOD, hw);
  return gadget;
}

void RpcKindSession::RefreshTargetInfo() {
  m_vecTargetHostIp.clear();
  if (!m_stConnectInfo.remoteIp.empty()) {
    m_vecTargetHostIp.push_back(m_stConnectInfo.remoteIp);
  } else {
    const auto& wan = m_stHostDevConfigInfo.strWanIp;
    if (!wan.empty()) m_vecTargetHostIp.push_back(wan);
    if (IsSupportGadget()) {
      try {
        const std::string reported = m_rpcClient ? m_rpcClient->GetHostWanIpByHostInfoService() : std::string();
        m_logger->Info("GetHostWanIpByHostInfoService strHostIp:{} stHostDevConfigInfo.strWanIp:{}", reported, wan);
        if (!reported.empty() && !EqualIgnoreCase(reported, wan)) m_vecTargetHostIp.push_back(reported);
      } catch (const std::exception& e) {
        m_logger->Warn("RefreshTargetInfo  GetHostWanIpByHostInfoService exception occur:{}", e.what());
      }
    }
    if (!m_stHostDevConfigInfo.strQdsIp.empty()) m_vecTargetHostIp.push_back(m_stHostDevConfigInfo.strQdsIp);
  }
  m_logger->Info("m_vecTargetHostIp.size() :{}", m_vecTargetHostIp.size());
  for (const auto& ip : m_vecTargetHostIp) m_logger->Info("iter :{}", ip);
}

bool RpcKindSession::TakeFirstTargetInfo(std::string& ip) {
  if (m_vecTargetHostIp.empty()) return false;
  ip = m_vecTargetHostIp.front();
  m_vecTargetHostIp.erase(m_vecTargetHostIp.begin());
  return true;
}

RpcSession::RpcSession(ProtocolType type) : RpcKindSession(type) {
  m_logger = base::log::LogManager::GetCommonLogger("marl.cast_connect.RpcSession");
}

RpcSession::~RpcSession() {
  if (m_checkCastConnectTimer) m_checkCastConnectTimer->Stop();
}

void RpcSession::Init() {
  m_logger->Info("Init");
  std::weak_ptr<RpcSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_rpcClient) {
    m_connections.emplace_back(m_rpcClient->GetRpcClientSignals().onLoginStateChanged.Connect(
        [weak](rpc_client::ConnectState state, int) {
          if (auto self = weak.lock()) self->OnLoginState(state);
        },
        logic, "cast_connect.RpcSession.onConnectionStateChanged"));
  }
  m_checkCastConnectTimer = std::make_shared<base::threading::SteadyTimer>(
      base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealCheckTimerTimeout();
          },
          "RpcSession.CheckCastConnectTimer.timeout"),
      logic, std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), "RpcSession.CheckCastConnectTimer");
}

void RpcSession::UnInit() {
  m_logger->Info("UnInit");
  StopCastConnectTimerTask();
  m_connections.clear();
}

bool RpcSession::StartConnectTask() {
  if (m_castTransfer) {
    try {
      m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
    } catch (const std::exception& e) {
      m_logger->Warn("StartConnectTask exception occur:{}", e.what());
    }
  }
  RefreshTargetInfo();
  const bool gadget = IsSupportGadget();
  m_logger->Info("StartFirstConnectTask bGadgetType:{}", gadget);
  return gadget ? StartGadgetConnectTask() : StartNextConnectTask();
}

bool RpcSession::StartNextConnectTask() {
  for (;;) {
    m_logger->Info("StartNextConnectTask");
    if (!m_rpcClient) {
      // Without the module no login can come: the request ends instead of
      // waiting for ever.
      onConnectTaskResult(false);
      return false;
    }
    try {
      m_rpcClient->Disconnect();
    } catch (const std::exception& e) {
      m_logger->Warn("StartNextConnectTask Disconnect exception occur:{}", e.what());
    }
    m_bGadgetType = false;
    m_rpcClient->SetGadgetChannelType(false);
    std::string ip;
    if (!TakeFirstTargetInfo(ip)) {
      onConnectTaskResult(false);
      return false;
    }
    m_logger->Info("TakeFirstTargetInfo strHostIp:{}", ip);
    if (!CheckAllowConnectTargetIp(ip, m_stHostDevConfigInfo)) continue;
    onChannelTypeChanged(true, true);
    onChannelTypeChanged(false, true);
    const bool connected = m_rpcClient->Connect(ip);
    m_logger->Info("Try RpcLogin width target Ip:{} result:{}", ip, connected);
    if (connected) {
      StartCastConnectTimerTask(2500);
      return true;
    }
    m_logger->Info("Try RpcLogin width target Ip:{} fail, try connect next one.", ip);
  }
}

bool RpcSession::StartGadgetConnectTask() {
  m_logger->Info("StartGadgetConnectTask");
  if (!m_rpcClient) return StartNextConnectTask();
  if (IsNeedPatentBypass()) return StartNextConnectTask();
  try {
    m_rpcClient->Disconnect();
  } catch (const std::exception& e) {
    m_logger->Warn("StartGadgetConnectTask Disconnect exception occur:{}", e.what());
  }
  m_bGadgetType = true;
  m_rpcClient->SetGadgetChannelType(true);
  onChannelTypeChanged(true, false);
  onChannelTypeChanged(false, true);
  bool connected = false;
  try {
    connected = m_rpcClient->Connect("");
    m_logger->Info("Try RpcLogin width target Ip:{} result:{}", "", connected);
  } catch (const std::exception& e) {
    m_logger->Warn("StartGadgetConnectTask Connect exception occur:{}", e.what());
    connected = true;  // the check timer decides
  }
  if (connected) {
    StartCastConnectTimerTask(5000);
    return true;
  }
  m_logger->Info("Try RpcLogin width target Ip:{} fail, try connect next one.", "");
  return StartNextConnectTask();
}

void RpcSession::StartCastConnectTimerTask(int iTimeOutMs) {
  if (!m_checkCastConnectTimer) return;
  m_logger->Info("StartCastConnectTimerTask iTimeOutMs:{}", iTimeOutMs);
  m_checkCastConnectTimer->SetDelay(std::chrono::milliseconds(iTimeOutMs));
  m_checkCastConnectTimer->Start();
}

void RpcSession::StopCastConnectTimerTask() {
  if (!m_checkCastConnectTimer) return;
  m_logger->Info("StopCastConnectTimerTask ");
  m_checkCastConnectTimer->Stop();
}

void RpcSession::DealCheckTimerTimeout() {
  m_logger->Info("DealCheckTimerTimeout");
  StopCastConnectTimerTask();
  StartNextConnectTask();
}

void RpcSession::OnLoginState(rpc_client::ConnectState state) {
  if (state != rpc_client::ConnectState::Connected) return;
  if (m_rpcClient && !m_rpcClient->IsSupportProjection()) {
    m_logger->Warn("RpcSession onLoginStateChanged IsSupportProjection = false");
    DealCheckTimerTimeout();
    return;
  }
  StopCastConnectTimerTask();
  if (m_bGadgetType) onReqByodConnect(true);
  onConnectTaskResult(true);
}

bool RpcSession::StopConnectTask(bool bNeedStopConnect) {
  m_logger->Info("StopConnectTask bNeedStopConnect:{}", bNeedStopConnect);
  if (!bNeedStopConnect) return true;
  StopCastConnectTimerTask();
  if (m_rpcClient) {
    try {
      m_rpcClient->Disconnect();
    } catch (const std::exception& e) {
      m_logger->Warn("StopConnectTask Disconnect exception occur:{}", e.what());
    }
  }
  return true;
}

bool RpcSession::IsNeedPatentBypass() {
  if (!IsSupportGadget()) return ConnectSession::IsNeedPatentBypass();
  if (!m_rpcClient) {
    m_logger->Warn("IsNeedPatentBypass fail, rpcclient is invaild.");
    return false;
  }
  const auto route = m_rpcClient->GetHostShareRouteInfo(m_stDpxDevBaseInfo.strHwVer);
  m_logger->Info("IsNeedPatentBypass GetHostShareRouteInfo support:{} language:{} shareRoute:{}", route.success,
                 route.lang, route.shareRoute);
  const bool zh = IsSystemLanguageSimplifiedChinese();
  bool answer;
  if (zh && !route.success) {
    answer = false;
  } else if (zh && EqualIgnoreCase(route.lang, "Chinese_S")) {
    answer = false;
  } else {
    answer = !route.shareRoute.empty() && !EqualIgnoreCase(route.shareRoute, "dpx");
  }
  onNeedPatentBypass(answer);
  return answer;
}

SingleByodRpcSession::SingleByodRpcSession() : RpcKindSession(ProtocolRpc) {
  m_logger = base::log::LogManager::GetCommonLogger("marl.cast_connect.SingleByodRpcSession");
}

void SingleByodRpcSession::UnInit() {
  m_logger->Info("UnInit");
  m_connections.clear();
}

bool SingleByodRpcSession::StartConnectTask() {
  RefreshTargetInfo();
  return StartNextConnectTask();
}

bool SingleByodRpcSession::StartNextConnectTask() {
  for (;;) {
    if (!m_byod) {
      m_logger->Warn("StartNextConnectTask fail. byod impl invaild");
      onConnectTaskResult(false);
      return false;
    }
    m_byod->DisconnectByodServer();
    std::string ip;
    if (!TakeFirstTargetInfo(ip)) {
      onConnectTaskResult(false);
      return false;
    }
    if (!CheckAllowConnectTargetIp(ip, m_stHostDevConfigInfo)) continue;
    byod::ChannelInfo channel;
    channel.remoteIp = ip;
    channel.remotePort = 64007;
    if (m_byod->ConnectByodServer(channel)) {
      onConnectTaskResult(true);
      return true;
    }
    m_logger->Info("Try RpcLogin width target Ip:{} fail, try connect next one.", ip);
  }
}

bool SingleByodRpcSession::StopConnectTask(bool bNeedStopConnect) {
  m_logger->Info("StopConnectTask bNeedStopConnect:{}", bNeedStopConnect);
  if (bNeedStopConnect && m_byod) {
    try {
      m_byod->DisconnectByodServer();
    } catch (const std::exception& e) {
      m_logger->Warn("StopConnectTask Disconnect exception occur:{}", e.what());
    }
  }
  return true;
}

}  // namespace marl::cast_connect
