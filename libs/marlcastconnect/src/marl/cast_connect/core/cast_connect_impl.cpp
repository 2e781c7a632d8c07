/*
 * Passes each operation of the module on to the session manager, after logging most of them, and
 * relays the manager's signals outwards. An event goes from the manager's signal over the logic
 * executor to this module's own signal of the same name. InitModule prepares the manager, Start
 * only connects the relays, and Stop undoes both and disconnects.
 */
#include "marl/cast_connect/core/cast_connect_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_connect/core/session_manager.h"

namespace marl::cast_connect {

// The manager is only created here. Its Init takes weak_from_this, which needs the owning
// shared_ptr that make_shared sets up, and it runs later through InitModule.
CastConnectImpl::CastConnectImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.CastConnectImpl")),
      m_sessionManager(std::make_shared<SessionManager>()) {}

CastConnectImpl::~CastConnectImpl() = default;

// True even without a manager, because Init has no result to pass on.
bool CastConnectImpl::InitModule() {
  if (m_sessionManager) m_sessionManager->Init();
  return true;
}

bool CastConnectImpl::UnInitModule() {
  if (m_sessionManager) m_sessionManager->UnInit();
  return true;
}

void CastConnectImpl::ConnectTarget(const ConnectInfo& info) {
  m_logger->Info("ConnectTarget  remoteIp:{}", info.remoteIp);
  if (m_sessionManager) m_sessionManager->ConnectTarget(info);
}

// Without a manager this and the bool setters below answer false, while the void operations simply
// do nothing.
bool CastConnectImpl::DisconnectTarget() {
  m_logger->Info("DisconnectTarget");
  return m_sessionManager && m_sessionManager->DisconnectTarget();
}

void CastConnectImpl::SetWifiConnectResult(bool connect) {
  m_logger->Info("SetWifiConnectResult connect:{}", connect);
  if (m_sessionManager) m_sessionManager->SetWifiConnectResult(connect);
}

bool CastConnectImpl::SetHostConfigInfo(const HostDevConfigInfo& info) {
  m_logger->Info(
      "SetHostConfigInfo devName:{} wanIp:{} qdsIp:{} bPcRouteTpe:{} bSupportPCUCP:{} bSimplifiedChinese:{} "
      "supportRx9Codec:{} bHardByod:{}",
      info.strDevName, info.strWanIp, info.strQdsIp, info.bPcRouteType, info.bSupportPCUCP, info.bSimplifiedChinese,
      info.supportRx9Codec, info.bHardByod);
  // The manager also answers true when no session is running: it keeps the settings and gives them
  // to the next session.
  return m_sessionManager && m_sessionManager->SetHostConfigInfo(info);
}

bool CastConnectImpl::SetDpxBaseInfo(const DpxDevBaseInfo& info) {
  m_logger->Info("SetDpxBaseInfo devName:{} Mac:{} FwVer:{} HwVer:{} bPositionedType:{} bSupportVnet:{}",
                 info.strDevName, info.strMac, info.strFwVer, info.strHwVer, info.bPositionedType, info.bSupportVnet);
  return m_sessionManager && m_sessionManager->SetDpxBaseInfo(info);
}

bool CastConnectImpl::SetDpxHidConnectState(bool bConnect) {
  m_logger->Info("SetDpxHidConnectState bConnect:{}", bConnect);
  return m_sessionManager && m_sessionManager->SetDpxHidConnectState(bConnect);
}

bool CastConnectImpl::SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) {
  m_logger->Info("SetDpxUcpServerPortInfo vecPort.size:{}", ports.size());
  return m_sessionManager && m_sessionManager->SetDpxUcpServerPortInfo(ports);
}

bool CastConnectImpl::SetDpxUcpHandle(long long handle) {
  m_logger->Info("SetDpxUcpHandle handle:{}", handle);
  return m_sessionManager && m_sessionManager->SetDpxUcpHandle(handle);
}

bool CastConnectImpl::SetDpxDpSupportState(bool support) {
  m_logger->Info("SetDpxDpSupportState support:{}", support);
  return m_sessionManager && m_sessionManager->SetDpxDpSupportState(support);
}

bool CastConnectImpl::SetHostTlsSupportState(bool support) {
  m_logger->Info("SetHostTlsSupportState support:{}", support);
  return m_sessionManager && m_sessionManager->SetHostTlsSupportState(support);
}

bool CastConnectImpl::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_logger->Info("SetDpxAudioDeviceInfo name:{} ip:{} mac:{} id:{} netfieldType:{}", info.name, info.ip, info.mac,
                 info.id, info.netfieldType);
  return m_sessionManager && m_sessionManager->SetDpxAudioDeviceInfo(info);
}

bool CastConnectImpl::SetDpxByodSupportState(bool support) {
  m_logger->Info("SetDpxByodSupportState support:{}", support);
  return m_sessionManager && m_sessionManager->SetDpxByodSupportState(support);
}

HostDevBaseInfo CastConnectImpl::GetHostBaseInfo() {
  // Without a manager the caller gets a default-constructed info and nothing is logged.
  if (!m_sessionManager) return {};
  HostDevBaseInfo info = m_sessionManager->GetHostBaseInfo();
  m_logger->Info("GetHostBaseInfo strDevName:{}", info.strDevName);
  return info;
}

bool CastConnectImpl::SetDpxMonitorInfo(long long handle, const ScreenRect& rect) {
  return m_sessionManager && m_sessionManager->SetDpxMonitorInfo(handle, rect);
}

void CastConnectImpl::StartProxyConnect() {
  m_logger->Info("StartProxyConnect");
  if (m_sessionManager) m_sessionManager->StartProxyConnectTask();
}

void CastConnectImpl::StopProxyConnect() {
  m_logger->Info("StopProxyConnect");
  if (m_sessionManager) m_sessionManager->StopProxyConnectTask();
}

// The default is reversed here: without a manager the answer is true, not false.
bool CastConnectImpl::GetNeedPatentByPass() { return !m_sessionManager || m_sessionManager->GetNeedPatentByPass(); }

// Uses the manager without a null check, which holds because the constructor creates it and
// nothing in this class resets it. Neighbour modules and timers are not set up here; that is
// InitModule's work.
void CastConnectImpl::Start() {
  using base::threading::Fiber;
  // The handlers hold the module weakly. The manager's signals store them and the module owns the
  // manager, so a strong capture would keep the module alive through itself. A handler that runs
  // after the module is gone finds nothing to lock and does nothing.
  std::weak_ptr<CastConnectImpl> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  auto& source = m_sessionManager->GetSignals();
  // A second Start replaces the relays instead of doubling every event.
  m_relayConnections.clear();
  // Each relay logs if useful and then raises the signal of the same name in the module's own
  // block, which is where outside observers are registered.
  m_relayConnections.emplace_back(source.onRequestConnectionWifiInfo.Connect(
      [weak](const WifiInfo& info) {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onRequestConnectionWifiInfo ssid:{} ", info.ssid);
          self->GetSignals().onRequestConnectionWifiInfo(info);
        }
      },
      logic, "CastConnectImpl.sessionmanager.onRequestConnectionWifiInfo"));
  m_relayConnections.emplace_back(source.onRequestLedModeChanged.Connect(
      [weak](LedWorkMode mode) {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onRequestLedModeChanged mode:{} ", static_cast<int>(mode));
          self->GetSignals().onRequestLedModeChanged(mode);
        }
      },
      logic, "CastConnectImpl.sessionmanager.onRequestLedModeChanged"));
  m_relayConnections.emplace_back(source.onNotifyConnectTaskFinish.Connect(
      [weak](bool result) {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onNotifyConnectTaskFinish bResult:{} ", result);
          self->GetSignals().onNotifyConnectTaskFinish(result);
        }
      },
      logic, "CastConnectImpl.sessionmanager.onNotifyConnectTaskFinish"));
  // The last three relays pass their event on without a log line of their own.
  m_relayConnections.emplace_back(source.onConnecting.Connect(
      [weak](ConnectingState state) {
        if (auto self = weak.lock()) self->GetSignals().onConnecting(state);
      },
      logic, "CastConnectImpl.SessionManager.onConnecting"));
  m_relayConnections.emplace_back(source.onConnected.Connect(
      [weak] {
        if (auto self = weak.lock()) self->GetSignals().onConnected();
      },
      logic, "CastConnectImpl.SessionManager.onConnected"));
  m_relayConnections.emplace_back(source.onAuthError.Connect(
      [weak](int code) {
        if (auto self = weak.lock()) self->GetSignals().onAuthError(code);
      },
      logic, "CastConnectImpl.SessionManager.onAuthError"));
}

// The relays go first, so signals raised during the teardown are no longer passed to observers.
// UnInitModule then cuts the manager's subscriptions and ends its sessions. It keeps the handles
// to the neighbour modules, which DisconnectTarget still needs to release their connections.
void CastConnectImpl::Stop() {
  m_relayConnections.clear();
  UnInitModule();
  DisconnectTarget();
}

}  // namespace marl::cast_connect
