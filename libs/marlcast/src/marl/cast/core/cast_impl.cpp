#include "marl/cast/core/cast_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/session_manager.h"

namespace marl::cast {

CastImpl::CastImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast")) {}

CastImpl::~CastImpl() {
  m_connections.clear();
  m_sessionManager.reset();
}

ConnectionState CastImpl::GetConnectionState() {
  return m_sessionManager ? m_sessionManager->GetConnectionState() : ConStateNotConnected;
}

bool CastImpl::CreateConnection(const ConnectionParams& params) {
  return m_sessionManager && m_sessionManager->CreateConnection(params);
}

bool CastImpl::DestroyConnection() { return m_sessionManager && m_sessionManager->DestroyConnection(); }

bool CastImpl::SetDpxDeviceComHandle(long long handle) {
  return m_sessionManager && m_sessionManager->SetDpxDeviceComHandle(handle);
}

bool CastImpl::SetDpxDpSupportState(bool support) {
  return m_sessionManager && m_sessionManager->SetDpxDpSupportState(support);
}

bool CastImpl::SetHostTlsSupportState(bool support) {
  return m_sessionManager && m_sessionManager->SetHostTlsSupportState(support);
}

bool CastImpl::SetCastVideoInfo(const VideoCastInfo& info) {
  return m_sessionManager && m_sessionManager->SetCastVideoInfo(info);
}

int CastImpl::StartCast() { return m_sessionManager ? m_sessionManager->StartCast() : 0; }

bool CastImpl::StopCast(int castId) { return m_sessionManager && m_sessionManager->StopCast(castId, true); }

bool CastImpl::IsCastWorking(int castId) { return m_sessionManager && m_sessionManager->IsCastWorking(castId); }

bool CastImpl::SetEnableCastVoice(bool enable) {
  return m_sessionManager && m_sessionManager->SetEnableCastVoice(enable);
}

bool CastImpl::GetEnableCastVoice() { return m_sessionManager && m_sessionManager->GetEnableCastVoice(); }

CastStateInfo CastImpl::GetCastStateInfo() {
  return m_sessionManager ? m_sessionManager->GetCastStateInfo() : CastStateInfo{};
}

bool CastImpl::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_logger->Info("SetDpxAudioDeviceInfo");
  return m_sessionManager && m_sessionManager->SetDpxAudioDeviceInfo(info);
}

HostDevBaseInfo CastImpl::GetHostBaseInfo() {
  if (!m_sessionManager) return {};
  HostDevBaseInfo info = m_sessionManager->GetHostBaseInfo();
  m_logger->Info("GetHostBaseInfo strName:{}", info.strName);
  return info;
}

void CastImpl::SetAudioTalkId(int talkId) {
  m_logger->Info("SetAudioTalkId talkId:{}", talkId);
  if (m_sessionManager) m_sessionManager->SetAudioTalkId(talkId);
}

bool CastImpl::StopCast2(int castId, bool notify) {
  m_logger->Info("StopCast2 talkId:{}", castId);
  return m_sessionManager && m_sessionManager->StopCast(castId, notify);
}

void CastImpl::SetUcpClient(long long handle, NetType netType) {
  m_logger->Info("SetUcpClient handle {}", handle);
  if (m_sessionManager) m_sessionManager->SetUcpClient(handle, netType);
}

bool CastImpl::SetHostConfigInfo(const HostDevConfigInfo& info) {
  m_logger->Info("SetHostConfigInfo strDevName:{} strWanIp:{} strQdsIp:{} ", info.strDevName, info.strWanIp,
                 info.strQdsIp);
  return m_sessionManager && m_sessionManager->SetHostConfigInfo(info);
}

void CastImpl::Start() {
  // A second Start ends the first's work before replacing it: its sessions,
  // released without UnInit, kept their channels, timers and connections
  // working, and a second set of forwarders passed every event on twice.
  if (m_sessionManager) {
    m_connections.clear();
    m_sessionManager->UnInitAll();
  }
  m_sessionManager = std::make_shared<SessionManager>();
  m_sessionManager->Init();
  InitInterface();
}

void CastImpl::Stop() {
  m_connections.clear();
  if (m_sessionManager) m_sessionManager->Stop();
}

void CastImpl::InitInterface() {
  std::weak_ptr<CastImpl> weak = weak_from_this();
  auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  SessionManager& m = *m_sessionManager;
  auto keep = [this](marl::base::threading::SignalConnection c) { m_connections.emplace_back(c); };
  auto logger = m_logger;
  keep(m.onCastStateChanged.Connect(
      [weak](CastState s) {
        if (auto self = weak.lock()) self->GetSignals().onCastStateChanged(s);
      },
      logic, "CastImpl.onCastStateChanged"));
  keep(m.onConnectionStateChanged.Connect(
      [weak](ConnectionState s) {
        if (auto self = weak.lock()) self->GetSignals().onConnectionStateChanged(s);
      },
      logic, "CastImpl.onConnectionStateChanged"));
  keep(m.onCastActionRequest.Connect(
      [weak](bool start) {
        if (auto self = weak.lock()) self->GetSignals().onCastActionRequest(start);
      },
      logic, "CastImpl.onCastActionRequest"));
  keep(m.onCastStartVideoCapture.Connect(
      [weak](int id) {
        if (auto self = weak.lock()) self->GetSignals().onCastStartVideoCapture(id);
      },
      logic, "CastImpl.onCastStartVideoCapture"));
  keep(m.onCastRestartVideoCapture.Connect(
      [weak](int id) {
        if (auto self = weak.lock()) self->GetSignals().onCastRestartVideoCapture(id);
      },
      logic, "CastImpl.onCastRestartVideoCapture"));
  keep(m.onCastAudioShareStateChanged.Connect(
      [weak](bool share) {
        if (auto self = weak.lock()) self->GetSignals().onCastAudioShareStateChanged(share);
      },
      logic, "CastImpl.onCastAudioShareStateChanged"));
  keep(m.onCastReject.Connect(
      [weak](int id) {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onCastReject castId:{}", id);
          self->GetSignals().onCastReject(id);
        }
      },
      logic, "CastImpl.onCastReject"));
  keep(m.onCastStopVideoCapture.Connect(
      [weak](int id) {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onCastStopVideoCapture share:{}", id);
          self->GetSignals().onCastStopVideoCapture(id);
        }
      },
      logic, "CastImpl.onCastStopVideoCapture"));
  keep(m.onCastRequest.Connect(
      [weak] {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onCastRequest");
          self->GetSignals().onCastRequest();
        }
      },
      logic, "CastImpl.onCastRequest"));
  keep(m.onHostInfoChanged.Connect(
      [weak] {
        if (auto self = weak.lock()) {
          self->m_logger->Info("onHostInfoChanged");
          self->GetSignals().onHostInfoChanged();
        }
      },
      logic, "CastImpl.onHostInfoChanged"));
  keep(m.onConnectionStateChanged2.Connect(
      [weak](ConnectionState s, ProtocolType p, bool active) {
        if (auto self = weak.lock()) self->GetSignals().onConnectionStateChanged2(s, p, active);
      },
      logic, "CastImpl.onConnectionStateChanged2"));
}

}  // namespace marl::cast
