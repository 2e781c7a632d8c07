#include "marl/cast/core/session_manager.h"

#include <unistd.h>

#include <fmt/format.h>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/log/log_manager.h"
#include "marl/cast/core/find_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/pod_rpc_session.h"
#include "marl/cast/sessions/pod_ucp_session.h"
#include "marl/cast/sessions/rpc_session.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::cast {

namespace {

using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;

// A handler that runs `call` on the manager while it lives.
template <typename... Args, typename F>
auto Weak(const std::weak_ptr<SessionManager>& weak, F call) {
  return [weak, call](Args... args) {
    if (auto self = weak.lock()) call(*self, args...);
  };
}

bool IsHostType(const std::shared_ptr<CastSession>& session) { return session && !session->IsDpxDev(); }

}  // namespace

SessionManager::SessionManager() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.sessionmanager")) {
  auto ucp = [](SessionManager& manager, long long handle, ProtocolType type) {
    manager.CreateUcpSession(handle, type);
  };
  m_creators[ProtocolTypeUcp] = ucp;
  m_creators[ProtocolTypeUcp2] = ucp;
  m_creators[ProtocolTypeRpc] = [](SessionManager& manager, long long handle, ProtocolType) {
    manager.CreateRpcSession(handle);
  };
  m_creators[ProtocolTypePodRpc] = [](SessionManager& manager, long long handle, ProtocolType) {
    manager.CreatePodRpcSession(handle);
  };
  m_creators[ProtocolTypePodUcp] = [](SessionManager& manager, long long handle, ProtocolType) {
    manager.CreatePodUcpSession(handle);
  };
}

SessionManager::~SessionManager() = default;

void SessionManager::SetSessionCreator(ProtocolType type, SessionCreator creator) {
  m_creators[type] = std::move(creator);
}

void SessionManager::KeepConnection(marl::base::threading::SignalConnection connection) {
  m_listConnection.emplace_back(connection);
}

void SessionManager::Init() {
  m_castTransfer = FindModule<marl::cast_transfer::CastTransfer>();
  m_audioRelay = FindModule<marl::audio_relay::AudioRelay>();
  m_rpcClient = FindModule<marl::rpc_client::RpcClient>();
  InitSignal();
}

void SessionManager::InitSignal() {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_castTransfer) {
    auto& ucp = m_castTransfer->GetUcpEventSignals();
    KeepConnection(ucp.onOpen.Connect(
        Weak<int, long long>(weak, [](SessionManager& m, int c, long long h) { m.DealUcpOnOpen(c, h); }), logic,
        "SessionManager.ucp.onOpen"));
    KeepConnection(ucp.onReconnect.Connect(
        Weak<long long>(weak, [](SessionManager& m, long long h) { m.DealUcpOnReconnect(h); }), logic,
        "SessionManager.ucp.onReconnect"));
    KeepConnection(ucp.onClose.Connect(
        Weak<long long>(weak, [](SessionManager& m, long long h) { m.DealUcpOnClose(h); }), logic,
        "SessionManager.ucp.onClose"));
    KeepConnection(ucp.onClientReconnect.Connect(
        Weak<int>(weak, [](SessionManager& m, int c) { m.DealUcpOnReconnect(static_cast<long long>(c)); }), logic,
        "SessionManager.ucpclient.onClientReconnect"));
  } else {
    m_logger->Warn("InitSignal cast-transfer module absent, UCP links not followed");
  }
  if (m_rpcClient) {
    auto& rpc = m_rpcClient->GetRpcClientSignals();
    KeepConnection(rpc.onLoginStateChanged.Connect(
        Weak<ConnectState, int>(weak, [](SessionManager& m, ConnectState s, int) { m.DealRpcLoginStateChanged(s); }),
        logic, "SessionManage.onLoginStateChanged"));
    KeepConnection(rpc.onPodTransportStateChanged.Connect(
        Weak<ConnectState>(weak, [](SessionManager& m, ConnectState s) { m.DealPodTransportStateChanged(s); }),
        logic, "SessionManage.onPodTransportStateChanged"));
    KeepConnection(rpc.onPodDpSupportChanged.Connect(Weak<bool>(weak, [](SessionManager&, bool) {}), logic,
                                                     "SessionManage.onPodDpSupportChanged"));
  } else {
    m_logger->Warn("InitSignal RPC client module absent, logins and pod transport not followed");
  }
}

void SessionManager::UnInitAll() {
  auto sessions = m_mapSession;
  for (auto& [handle, session] : sessions) {
    if (session) session->UnInit();
  }
}

void SessionManager::Stop() {
  if (auto pod = FindSessionByType(ProtocolTypePodUcp, true)) RemoveSession(pod->GetClientHandle());
  DestroyConnection();
}

bool SessionManager::CreateConnection(const ConnectionParams& params) {
  try {
    m_eNetType = params.eNetType;
    m_stConnectionParams = params;
    marl::cast_transfer::NetInfo info;
    info.enableSsl = true;
    info.port = params.iPort;
    info.ip = params.strIp.empty() ? "0.0.0.0" : params.strIp;
    info.socketType =
        params.eNetType == NetTypeNormal ? marl::cast_transfer::SocketType::Bsd : marl::cast_transfer::SocketType::Vnet;
    info.enableUsbKeyAuth = false;
    m_bBsdType = params.eNetType == NetTypeNormal;
    if (!m_castTransfer) return false;
    m_iServerChannelId = m_castTransfer->StartUcpServer(info);
    return m_iServerChannelId >= 0;
  } catch (const std::exception& e) {
    m_logger->Warn("CreateConnection exception occur:{}", e.what());
    return false;
  }
}

bool SessionManager::DestroyConnection() {
  try {
    if (m_iServerChannelId >= 0) {
      if (m_castTransfer) m_castTransfer->StopUcpServer(m_iServerChannelId);
      m_iServerChannelId = 0;
    }
    auto resetStates = [this] {
      if (!m_bSupportDp) {
        UpdateConnectState(ConStateNotConnected);
        m_eCastState = CastStateIdle;
      }
    };
    for (ProtocolType type : {ProtocolTypeUcp, ProtocolTypeUcp2}) {
      if (auto session = FindSessionByType(type, false)) {
        RemoveSession(session->GetClientHandle());
        resetStates();
      }
    }
    if (m_mapSession.count(0)) {
      RemoveSession(0);
      resetStates();
    }
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyConnection exception occur:{}", e.what());
  }
  return true;
}

bool SessionManager::SetDpxDeviceComHandle(long long handle) {
  if (handle <= 0) {
    if (auto pod = FindSessionByType(ProtocolTypePodUcp, true)) RemoveSession(pod->GetClientHandle());
    return true;
  }
  bool reconnect = false;
  if (m_castTransfer) {
    const std::string ip = m_castTransfer->GetClientNetInfo(handle).ip;
    if (auto session = FindSessionByHostIp(ip)) {
      const long long old = session->GetClientHandle();
      session->SetClientHandle(handle);
      m_mapSession.erase(old);
      m_mapSession[handle] = session;
      reconnect = true;
    }
  }
  CreateSession(handle, ProtocolTypePodUcp, true, reconnect);
  return true;
}

bool SessionManager::SetDpxDpSupportState(bool support) {
  m_logger->Info("SetDpxDpSupportState m_bSupportDp:{} support:{} ", m_bSupportDp, support);
  m_bSupportDp = support;
  if (auto podUcp = FindSessionByType(ProtocolTypePodUcp, true)) {
    podUcp->UpdateCastType(support ? HARDWARE_CODED : SOFTWARE_CODED);
  } else if (auto podRpc = FindSessionByType(ProtocolTypePodRpc, true)) {
    bool effective = support;
    if (!support && m_rpcClient && m_rpcClient->PodIsSupportDisplay()) {
      m_logger->Info("SetDpxDpSupportState pod_rpc update support -> true.");
      m_bSupportDp = true;
      effective = true;
    }
    podRpc->UpdateCastType(effective ? HARDWARE_CODED : SOFTWARE_CODED);
    support = effective;
  }
  if (support) SetHostSessionActiveState(false);
  return true;
}

bool SessionManager::SetHostTlsSupportState(bool support) {
  m_bHostTlsSupport = support;
  return true;
}

bool SessionManager::SetCastVideoInfo(const VideoCastInfo& info) {
  m_stVideoCastInfo = info;
  return true;
}

int SessionManager::StartCast() {
  m_logger->Info("StartCast m_iCastId:{} m_bSupportDp:{}, m_eCastState:{}.", m_iCastId, m_bSupportDp,
                 ToString(m_eCastState));
  if (m_eCastState != CastStateIdle) StopCast(m_iCastId, false);
  m_iCastId = CastSession::NextCastId();
  if (m_iCastId == 0) return 0;
  if (m_bSupportDp) {
    auto pod = PodSession();
    if (!pod) return 0;
    pod->SetCastId(m_iCastId);
    if (!pod->StartCast()) return 0;
  } else {
    auto host = HostSession();
    if (!host) return 0;
    UpdateSessionAudioInfo(host);
    host->UpdateCastVideoInfo(m_stVideoCastInfo);
    host->SetCastId(m_iCastId);
    if (!host->StartCast()) return 0;
  }
  // Observers see Start at once, then the session's WaitResStart2 and, once
  // the room starts the share, Start again.
  if (m_eCastState != CastStateStart) {
    m_eCastState = CastStateStart;
    onCastStateChanged(CastStateStart);
  }
  return m_iCastId;
}

bool SessionManager::StopCast(int castId, bool notify) {
  if (m_bSupportDp) {
    auto pod = PodSession();
    if (pod && pod->StopCast(notify)) return true;
  } else {
    auto session = FindHostSessionByCastId(castId);
    if (session && session->StopCast(notify)) return true;
    if (auto host = HostSession()) {
      host->StopCast(notify);
      return true;
    }
  }
  if (!notify) return false;
  m_logger->Warn("StopCast not found session here,is something error.Need attention");
  if (m_eCastState != CastStateIdle) {
    m_eCastState = CastStateIdle;
    onCastStateChanged(CastStateIdle);
  }
  return false;
}

bool SessionManager::IsCastWorking(int castId) {
  return FindSessionByCastId(castId) != nullptr && m_eCastState != CastStateIdle;
}

bool SessionManager::SetEnableCastVoice(bool enable) {
  try {
    m_logger->Info("SetEnableCastVoice enable:{} m_bSupportHardAudio:{} m_stDpxAudioInfo.support:{}", enable,
                   m_bSupportHardAudio, m_stDpxAudioInfo.support);
    if (m_bEnableCastVoice != enable) {
      m_bEnableCastVoice = enable;
      onCastAudioShareStateChanged(enable);
    }
    auto session = FindHostSessionByCastId(m_iCastId);
    if (session && session->IsMatchType(ProtocolTypeRpc, false)) return session->SetEnableCastVoice(enable);
    if (m_stDpxAudioInfo.support && m_bSupportDp) {
      if (auto pod = FindSessionByType(ProtocolTypePodUcp, true)) return pod->SetEnableCastVoice(enable);
      m_logger->Warn("SetEnableCastVoice fail PodUcp session not exists");
      if (auto pod = FindSessionByType(ProtocolTypePodRpc, true)) return pod->SetEnableCastVoice(enable);
      m_logger->Warn("SetEnableCastVoice fail PodRpc session not exists");
      return false;
    }
    auto ucp = FindSessionByType(ProtocolTypeUcp2, false);
    if (!ucp) ucp = FindSessionByType(ProtocolTypeUcp, false);
    if (ucp) return ucp->SetEnableCastVoice(enable);
    m_logger->Warn("SetEnableCastVoice fail Ucp session not exists");
    return false;
  } catch (const std::exception& e) {
    m_logger->Warn("SetEnableCastVoice exception occur:{}", e.what());
    return false;
  }
}

CastStateInfo SessionManager::GetCastStateInfo() const { return CastStateInfo{true, m_eCastState, m_iCastId}; }

bool SessionManager::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_logger->Info("SetDpxAudioDeviceInfo support:{} id:{} ip:{} port:{} mac:{}", info.support, info.id, info.ip,
                 info.port, info.mac);
  m_stDpxAudioInfo = info;
  return true;
}

HostDevBaseInfo SessionManager::GetHostBaseInfo() {
  auto session = FindHostSessionByCastId(m_iCastId);
  if (!session) session = HostSession();
  HostDevBaseInfo info;
  if (session) info.strName = session->GetHostBaseInfo().name;
  return info;
}

void SessionManager::SetAudioTalkId(int talkId) {
  m_logger->Info("SetAudioTalkId old talkId:{},new talkId:{}", m_iAudioTalkId, talkId);
  m_iAudioTalkId = talkId;
  auto session = FindHostSessionByCastId(m_iCastId);
  if (!session) session = HostSession();
  if (session) session->SetAudioTalkId(talkId);
}

void SessionManager::SetUcpClient(long long handle, NetType netType) {
  if (m_mapSession.count(handle)) return;
  m_bBsdType = netType == NetTypeNormal;
  m_eNetType = netType;
  if (auto session = FindSessionByType(ProtocolTypeUcp2, false)) RemoveSession(session->GetClientHandle());
  m_iClientChannelId = static_cast<int>(handle);
  if (handle > 0) CreateSession(handle, ProtocolTypeUcp2, false, false);
}

bool SessionManager::SetHostConfigInfo(const HostDevConfigInfo& info) {
  m_stHostConfigInfo = info;
  m_logger->Info("SetHostDevConfigInfo");
  for (auto& [handle, session] : m_mapSession) {
    if (session) session->SetHostConfigInfo(info);
  }
  return true;
}

void SessionManager::CreateSession(long long handle, ProtocolType type, bool bDpxDev, bool bReconnect) {
  m_logger->Info("CreateSession  clientHandle:{} type:{} bDpxDev:{} bReconnect:{}", handle, static_cast<int>(type),
                 bDpxDev, bReconnect);
  auto it = m_mapSession.find(handle);
  if (it != m_mapSession.end() && it->second) {
    m_logger->Warn("already session created handle:{} ,bReconnect:{}", handle, bReconnect);
    auto session = it->second;
    switch (type) {
      case ProtocolTypeUcp:
      case ProtocolTypePodUcp:
      case ProtocolTypeUcp2:
        if (bReconnect) session->ReConnect();
        break;
      case ProtocolTypeRpc:
        if (bReconnect) {
          session->ReConnect();
        } else {
          session->Connect();
        }
        break;
      default:
        break;
    }
    return;
  }
  if (type < ProtocolTypeRpc || type > ProtocolTypeUcp2) return;
  auto creator = m_creators.find(type);
  if (creator == m_creators.end() || !creator->second) {
    m_logger->Warn("CreateSession type:{} not available", static_cast<int>(type));
    return;
  }
  auto create = creator->second;
  create(*this, handle, type);
}

void SessionManager::FileSession(long long handle, const std::shared_ptr<CastSession>& session,
                                 const std::function<void()>& wire) {
  m_mapSession[handle] = session;
  if (wire) wire();
  const ProtocolType type = session->GetProtocolType();
  const bool pod = session->IsDpxDev();
  const bool ucp = type == ProtocolTypeUcp || type == ProtocolTypeUcp2;
  if (type == ProtocolTypePodRpc) session->SetActiveStatus(true, false);
  if (!pod && m_iAudioTalkId != 0) session->SetAudioTalkId(m_iAudioTalkId);
  SetSessionClientInfo(session);
  UpdateSessionAudioInfo(session);
  SetDpxDpSupportState(m_bSupportDp);
  if (pod) {
    if (m_bSupportDp) SetHostSessionActiveState(false);
    SetHostSessionPodDevExist(true);
  } else if (HasPodSession()) {
    session->SetPodDevExist(true);
  }
  session->SetHostConfigInfo(m_stHostConfigInfo);
  if (type == ProtocolTypeRpc || type == ProtocolTypePodUcp) session->SetActiveStatus(true, false);
  session->SetEnableCastVoice(m_bEnableCastVoice);
  if (ucp) {
    session->SetBsdType(m_bBsdType);
    if (auto share = std::dynamic_pointer_cast<UcpSession>(session)) share->SetNetType(m_eNetType);
  }
  session->Init();
}

void SessionManager::CreateUcpSession(long long handle, ProtocolType type) {
  auto session = std::make_shared<UcpSession>(handle, type, false);
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  FileSession(handle, session, [&] {
    UcpSession& s = *session;
    KeepConnection(s.onUpdateCastId.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.UpdateCastId(id); }), logic,
        "SessionManager.ucp.onUpdateCastId"));
    KeepConnection(s.onCastStateChanged.Connect(
        Weak<CastState>(weak, [](SessionManager& m, CastState st) { m.FilteredCastState(st); }), logic,
        "SessionManager.ucp.onCastStateChanged"));
    KeepConnection(s.onConnectionStateChanged.Connect(
        Weak<ConnectionState>(weak, [](SessionManager& m, ConnectionState st) { m.FilteredConnectionState(st); }),
        logic, "SessionManager.ucp.onConnectionStateChanged"));
    KeepConnection(s.onConnectionStateChanged2.Connect(
        Weak<ConnectionState, ProtocolType, bool>(
            weak, [](SessionManager& m, ConnectionState st, ProtocolType p, bool a) {
              m.onConnectionStateChanged2(st, p, a);
            }),
        logic, "SessionManager.pod_ucp.onConnectionStateChanged2"));
    KeepConnection(s.onCastAudioShareStateChanged.Connect(
        Weak<bool>(weak, [](SessionManager& m, bool share) { m.AudioShareReport(share); }), logic,
        "SessionManager.ucp.onConnectionStateChanged"));
    KeepConnection(s.onCastStartVideoCapture.Connect(Weak<int>(weak,
                                                               [](SessionManager& m, int id) {
                                                                 m.Logger()->Info("onCastStartVideoCapture castId:{}",
                                                                                  id);
                                                                 m.onCastStartVideoCapture(id);
                                                               }),
                                                     logic, "SessionManager.ucp.onCastStartVideoCapture"));
    KeepConnection(s.onCastRestartVideoCapture.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.onCastRestartVideoCapture(id); }), logic,
        "SessionManager.ucp.onCastRestartVideoCapture"));
    KeepConnection(s.onCastReject.Connect(Weak<int>(weak,
                                                    [](SessionManager& m, int id) {
                                                      m.Logger()->Info("onCastReject castId:{}", id);
                                                      m.onCastReject(id);
                                                    }),
                                          logic, "SessionManager.ucp.onCastReject"));
    KeepConnection(s.onCastStopVideoCapture.Connect(Weak<int>(weak,
                                                              [](SessionManager& m, int id) {
                                                                m.Logger()->Info("onCastStopVideoCapture share:{}", id);
                                                                m.onCastStopVideoCapture(id);
                                                              }),
                                                    logic, "SessionManager.ucp.onCastStopVideoCapture"));
    KeepConnection(s.onCastRequest.Connect(Weak<>(weak,
                                                  [](SessionManager& m) {
                                                    m.Logger()->Info("onCastRequest");
                                                    m.onCastRequest();
                                                  }),
                                           logic, "SessionManager.ucp.onCastRequest"));
    KeepConnection(s.onActiveChanged.Connect(Weak<long long, bool>(weak,
                                                                   [](SessionManager& m, long long h, bool a) {
                                                                     m.Logger()->Info("onActiveChanged");
                                                                     m.DealActiveChanged(h, a);
                                                                   }),
                                             logic, "SessionManager.ucp.onActiveChanged"));
    KeepConnection(s.onHostInfoChanged.Connect(Weak<>(weak,
                                                      [](SessionManager& m) {
                                                        m.Logger()->Info("onHostInfoChanged");
                                                        m.onHostInfoChanged();
                                                      }),
                                               logic, "SessionManager.ucp.onHostInfoChanged"));
  });
}

void SessionManager::CreateRpcSession(long long handle) {
  auto session = std::make_shared<RpcSession>(handle, ProtocolTypeRpc, false);
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  FileSession(handle, session, [&] {
    RpcSession& s = *session;
    KeepConnection(s.onUpdateCastId.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.UpdateCastId(id); }), logic,
        "SessionManager.rpc.onUpdateCastId"));
    KeepConnection(s.onCastRestartVideoCapture.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.onCastRestartVideoCapture(id); }), logic,
        "SessionManager.rpc.onCastRestartVideoCapture"));
    KeepConnection(s.onCastStartVideoCapture.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.onCastStartVideoCapture(id); }), logic,
        "SessionManager.rpc.onCastStartVideoCapture"));
    KeepConnection(s.onConnectionStateChanged.Connect(
        Weak<ConnectionState>(weak, [](SessionManager& m, ConnectionState st) { m.FilteredConnectionState(st); }),
        logic, "SessionManager.rpc.onConnectionStateChanged"));
    KeepConnection(s.onConnectionStateChanged2.Connect(
        Weak<ConnectionState, ProtocolType, bool>(
            weak, [](SessionManager& m, ConnectionState st, ProtocolType p, bool a) {
              m.onConnectionStateChanged2(st, p, a);
            }),
        logic, "SessionManager.pod_ucp.onConnectionStateChanged2"));
    KeepConnection(s.onCastStateChanged.Connect(
        Weak<CastState>(weak, [](SessionManager& m, CastState st) { m.FilteredCastState(st); }), logic,
        "SessionManager.rpc.onCastStateChanged"));
    KeepConnection(s.onCastAudioShareStateChanged.Connect(
        Weak<bool>(weak, [](SessionManager& m, bool share) { m.AudioShareReport(share); }), logic,
        "SessionManager.rpc.onConnectionStateChanged"));
    KeepConnection(s.onCastReject.Connect(Weak<int>(weak,
                                                    [](SessionManager& m, int id) {
                                                      m.Logger()->Info("onCastReject castId:{}", id);
                                                      m.onCastReject(id);
                                                    }),
                                          logic, "SessionManager.rpc.onCastReject"));
    KeepConnection(s.onCastStopVideoCapture.Connect(Weak<int>(weak,
                                                              [](SessionManager& m, int id) {
                                                                m.Logger()->Info("onCastStopVideoCapture share:{}", id);
                                                                m.onCastStopVideoCapture(id);
                                                              }),
                                                    logic, "SessionManager.rpc.onCastStopVideoCapture"));
    KeepConnection(s.onCastRequest.Connect(Weak<>(weak,
                                                  [](SessionManager& m) {
                                                    m.Logger()->Info("onCastRequest");
                                                    m.onCastRequest();
                                                  }),
                                           logic, "SessionManager.rpc.onCastRequest"));
    KeepConnection(s.DealReqPodAudioStateChanged.Connect(
        Weak<bool, std::string, int, int, std::string>(
            weak,
            [](SessionManager& m, bool start, const std::string& ip, int rtp, int rtcp, const std::string& key) {
              m.DealReqPodAudioStateChanged(start, ip, rtp, rtcp, key);
            }),
        logic, "SessionManager.rpc.DealReqPodAudioStateChanged"));
  });
}

template <typename PodKind>
void SessionManager::WirePodSession(PodKind& s, bool ucpType) {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  KeepConnection(s.onCastButtonModeAction.Connect(
      Weak<>(weak, [ucpType](SessionManager& m) { m.DealCastButtonModeAction(ucpType); }), logic,
      "SessionManager.pod_ucp.onCastButtonModeAction"));
  KeepConnection(s.onCastStateChanged.Connect(
      Weak<CastState>(weak, [](SessionManager& m, CastState st) { m.DealHardCastScreenStateChanged(st); }), logic,
      "SessionManager.pod_ucp.onCastStateChanged"));
  KeepConnection(s.onConnectionStateChanged.Connect(
      Weak<ConnectionState>(weak, [](SessionManager& m, ConnectionState st) { m.UpdateConnectState(st); }), logic,
      "SessionManager.pod_ucp.onConnectionStateChanged"));
  KeepConnection(s.onConnectionStateChanged2.Connect(
      Weak<ConnectionState, ProtocolType, bool>(weak,
                                                [](SessionManager& m, ConnectionState st, ProtocolType p, bool a) {
                                                  m.onConnectionStateChanged2(st, p, a);
                                                }),
      logic, "SessionManager.pod_ucp.onConnectionStateChanged2"));
  KeepConnection(s.onCastAudioShareStateChanged.Connect(
      Weak<bool>(weak, [](SessionManager& m, bool share) { m.AudioShareReport(share); }), logic,
      "SessionManager.pod_ucp.onConnectionStateChanged"));
  KeepConnection(s.onUpdateCastId.Connect(Weak<int>(weak, [](SessionManager& m, int id) { m.UpdateCastId(id); }),
                                          logic, "SessionManager.pod_ucp.onUpdateCastId"));
}

void SessionManager::CreatePodRpcSession(long long handle) {
  m_logger->Info("CreatePodRpcSession clientHandle:{} bReconnect:{} ", handle, false);
  auto session = std::make_shared<PodRpcSession>(handle, ProtocolTypePodRpc, true);
  FileSession(handle, session, [&] { WirePodSession(*session, false); });
}

void SessionManager::CreatePodUcpSession(long long handle) {
  m_logger->Info("CreatePodUcpSession clientHanlde:{} bReconnect:{} ", handle, false);
  auto session = std::make_shared<PodUcpSession>(handle, ProtocolTypePodUcp, true);
  FileSession(handle, session, [&] { WirePodSession(*session, true); });
}

void SessionManager::FilteredCastState(CastState state) {
  if (m_bSupportDp) {
    m_logger->Info("onCastStateChanged state:{}{} ignore notify  bSupportDp:{}", static_cast<int>(state),
                   ToString(state), true);
    return;
  }
  DealHostUcpCastScreenStateChanged(state);
}

void SessionManager::FilteredConnectionState(ConnectionState state) {
  if (m_bSupportDp) {
    m_logger->Info("onConnectionStateChanged state:{}{} ignore notify  bSupportDp:{}", static_cast<int>(state),
                   ToString(state), true);
    return;
  }
  UpdateConnectState(state);
}

void SessionManager::AudioShareReport(bool share) {
  m_logger->Info("onCastAudioShareStateChanged share:{}", share);
  if (share != m_bEnableCastVoice) {
    m_bEnableCastVoice = share;
    onCastAudioShareStateChanged(share);
  }
}

void SessionManager::RemoveSession(long long handle) {
  auto it = m_mapSession.find(handle);
  if (it == m_mapSession.end()) return;
  auto session = it->second;
  if (session) session->UnInit();
  m_mapSession.erase(handle);
}

std::shared_ptr<CastSession> SessionManager::FindSession(long long handle) {
  auto it = m_mapSession.find(handle);
  return it == m_mapSession.end() ? nullptr : it->second;
}

std::shared_ptr<CastSession> SessionManager::FindSessionByType(ProtocolType type, bool bDpxDev) {
  for (auto& [handle, session] : m_mapSession) {
    if (session && session->IsMatchType(type, bDpxDev)) return session;
  }
  return nullptr;
}

std::shared_ptr<CastSession> SessionManager::FindSessionByCastId(int castId) {
  for (auto& [handle, session] : m_mapSession) {
    if (session && session->GetCastId() == castId) return session;
  }
  return nullptr;
}

std::shared_ptr<CastSession> SessionManager::FindHostSessionByCastId(int castId) {
  for (auto& [handle, session] : m_mapSession) {
    if (IsHostType(session) && session->GetCastId() == castId) return session;
  }
  return nullptr;
}

std::shared_ptr<CastSession> SessionManager::FindSessionByHostIp(const std::string& ip) {
  for (auto& [handle, session] : m_mapSession) {
    if (session && marl::base::algorithm::EqualIgnoreCase(session->GetDevIp(), ip)) return session;
  }
  return nullptr;
}

std::shared_ptr<CastSession> SessionManager::HostSession() {
  for (ProtocolType type : {ProtocolTypeUcp2, ProtocolTypeUcp, ProtocolTypeRpc}) {
    if (auto session = FindSessionByType(type, false)) return session;
  }
  return nullptr;
}

std::shared_ptr<CastSession> SessionManager::PodSession() {
  if (auto pod = FindSessionByType(ProtocolTypePodUcp, true)) return pod;
  return FindSessionByType(ProtocolTypePodRpc, true);
}

int SessionManager::GetHostSessionCount() {
  int count = 0;
  for (auto& [handle, session] : m_mapSession) count += IsHostType(session) ? 1 : 0;
  m_logger->Info("GetHostSessionCount:{}", count);
  return count;
}

bool SessionManager::HasPodSession() { return PodSession() != nullptr; }

void SessionManager::UpdateConnectState(ConnectionState state) {
  m_logger->Info("UpdateConnectState m_eConState:{} => eState:{}", ToString(m_eConState), ToString(state));
  if (state != m_eConState) {
    m_eConState = state;
    onConnectionStateChanged(state);
  }
}

void SessionManager::UpdateCastId(int castId) {
  m_logger->Info("UpdateCastId old CastId:{} new CastId:{}", m_iCastId, castId);
  if (castId != m_iCastId) {
    m_iCastId = castId;
    onUpdateCastId(castId);
  }
}

void SessionManager::SetHostSessionActiveState(bool active) {
  m_logger->Info("SetHostSessionActiveState bActive {}", active);
  for (auto& [handle, session] : m_mapSession) {
    if (!IsHostType(session)) continue;
    session->SetActiveStatus(active, false);
    if (active) break;
  }
}

void SessionManager::SetHostSessionPodDevExist(bool exist) {
  m_logger->Info("SetHostSessionPodDevExist bActive {}", exist);
  for (auto& [handle, session] : m_mapSession) {
    if (IsHostType(session)) session->SetPodDevExist(exist);
  }
}

void SessionManager::GetCurrentMdnsParams(std::string& ip, std::string& mac) {
  if (!m_castTransfer) {
    m_logger->Warn("GetCurrentMdnsParams cast-transfer module absent");
    return;
  }
  try {
    const auto info = m_castTransfer->GetCurrentMDNSInfo(m_eNetType != NetTypeNormal
                                                             ? marl::cast_transfer::SocketType::Vnet
                                                             : marl::cast_transfer::SocketType::Bsd);
    ip = info.localIp;
    for (int8_t byte : info.localMacAddr) mac += fmt::format("{:02x}", static_cast<uint8_t>(byte));
  } catch (const std::exception& e) {
    m_logger->Warn("GetCurrentMdnsParams exception occur:{}", e.what());
  }
}

void SessionManager::SetSessionClientInfo(const std::shared_ptr<CastSession>& session) {
  if (!session) return;
  std::string ip, mac;
  GetCurrentMdnsParams(ip, mac);
  session->SetLocalDevInfo(GetLoginUserName(), mac);
}

int SessionManager::GetPcAudioRelayPort() {
  constexpr int kDefaultPort = 63008;
  if (!m_audioRelay) return kDefaultPort;
  try {
    for (const auto& service : m_audioRelay->GetServiceInfo()) {
      if (marl::base::algorithm::EqualIgnoreCase(service.serviceName, "audio.relay.port")) return service.servicePort;
    }
  } catch (const std::exception& e) {
    m_logger->Warn("GetPcAudioRelayPort exception occur:{}", e.what());
  }
  return kDefaultPort;
}

void SessionManager::UpdateSessionAudioInfo(const std::shared_ptr<CastSession>& session) {
  if (!session) return;
  m_logger->Info("UpdateSessionAudioInfo  m_stDpxAudioInfo.support:{}", m_stDpxAudioInfo.support);
  if (m_stDpxAudioInfo.support) {
    session->SetDpxAudioInfo(m_stDpxAudioInfo);
    return;
  }
  AudioInfo own;
  GetCurrentMdnsParams(own.ip, own.mac);
  own.port = GetPcAudioRelayPort();
  own.id = 2;
  own.name = "PcAudio";
  own.codecs = {"L16+FEC"};
  session->SetDpxAudioInfo(own);
}

std::string SessionManager::GetLoginUserName() {
  char buffer[256] = {};
  if (getlogin_r(buffer, sizeof(buffer)) != 0) return {};
  return buffer;
}

void SessionManager::DealUcpOnOpen(int channelId, long long clientHandle) {
  m_logger->Info("DealUcpOnOpen channelId {} currnetChannelId {} client channelId {} clientHandle {}", channelId,
                 m_iServerChannelId, m_iClientChannelId, clientHandle);
  if (m_iServerChannelId >= 0 && channelId == m_iServerChannelId) {
    // A room on this computer's own server: its sends go through the server side.
    CreateSession(clientHandle, ProtocolTypeUcp, false, false);
  } else if (m_iClientChannelId != 0 && channelId == m_iClientChannelId) {
    CreateSession(static_cast<long long>(channelId), ProtocolTypeUcp2, false, true);
  }
}

void SessionManager::DealUcpOnClose(long long clientHandle) {
  m_logger->Info("DealUcpOnClose channelId {} clientHandle {}", m_iServerChannelId, clientHandle);
  RemoveSession(clientHandle);
}

void SessionManager::DealUcpOnReconnect(long long clientHandle) {
  m_logger->Info("DealUcpOnReconnect channelId {} clientHandle {} client channelId {}", m_iServerChannelId,
                 clientHandle, m_iClientChannelId);
  auto session = FindSession(clientHandle);
  if (!session) return;
  const bool ucp = session->IsMatchType(ProtocolTypeUcp2, false) || session->IsMatchType(ProtocolTypeUcp, false);
  if (ucp && session->GetActiveStatus()) session->UpdateConnectstate(ConStateReconnecting);
}

void SessionManager::DealRpcLoginStateChanged(ConnectState state) {
  m_logger->Info("DealRpcLoginStateChanged (onLoginStateChanged) connectState:{}", static_cast<int>(state));
  try {
    if (state == ConnectState::Connected) {
      if (!m_rpcClient || !m_rpcClient->IsSupportProjection()) {
        m_logger->Warn("DealRpcLoginStateChanged (onLoginStateChanged) IsSupportProjection = false");
        return;
      }
      if (m_eLoginState != ConnectState::Connected) {
        m_rpcClient->GetHostInfo();
        CreateSession(0, ProtocolTypeRpc, false, m_eLoginState == ConnectState::Reconnecting);
      }
    } else if ((state == ConnectState::Disconnected || state == ConnectState::ConnectFailed) &&
               state != m_eLoginState) {
      RemoveSession(0);
    }
    m_eLoginState = state;
  } catch (const std::exception& e) {
    m_logger->Warn("DealRpcLoginStateChanged exception occur:{}", e.what());
  }
}

void SessionManager::DealPodTransportStateChanged(ConnectState state) {
  const long long handle = DpxPodSessionHandle();
  if (state == ConnectState::Connected) {
    auto session = FindSession(handle);
    CreateSession(handle, ProtocolTypePodRpc, true, session && session->IsMatchType(ProtocolTypePodRpc, true));
  } else if (state == ConnectState::Disconnected) {
    RemoveSession(handle);
  } else if (state == ConnectState::Reconnecting) {
    auto session = FindSession(handle);
    auto pod = std::dynamic_pointer_cast<PodRpcSession>(session);
    if (pod && pod->IsMatchType(ProtocolTypePodRpc, true) && m_bSupportDp) {
      pod->UpdateCastConnectState(ConnectState::Reconnecting);
    }
  }
}

void SessionManager::DealActiveChanged(long long handle, bool active) {
  m_logger->Info("DealActiveChanged hanlde:{} bActive:{}", handle, active);
  auto session = FindSession(handle);
  if (!session || !active) return;
  if (GetHostSessionCount() == 1 || !m_castTransfer) {
    session->UpdateConnectstate(ConStateConnected);
    return;
  }
  const std::string ip = m_castTransfer->GetClientNetInfo(handle).ip;
  std::shared_ptr<CastSession> candidate;
  std::vector<std::shared_ptr<CastSession>> dropped;
  for (auto it = m_mapSession.begin(); it != m_mapSession.end();) {
    auto& other = it->second;
    if (it->first != handle && other && marl::base::algorithm::EqualIgnoreCase(other->GetDevIp(), ip)) {
      if (!candidate && other->GetConnectState() == ConStateReconnecting && !other->GetHostBaseInfo().name.empty()) {
        candidate = other;
      } else {
        dropped.push_back(other);
      }
      it = m_mapSession.erase(it);
    } else {
      ++it;
    }
  }
  // Dropped duplicates end their work before they go: only dropped from the
  // table, a stale session of the room kept its timers and channels and went
  // on reconnecting and reporting beside the new one.
  for (auto& duplicate : dropped) duplicate->UnInit();
  if (candidate) {
    // The session that just became active is dropped in favour of the
    // reconnecting one; it has nothing pending and goes with its last reference.
    candidate->SetClientHandle(handle);
    m_mapSession[handle] = candidate;
    CreateSession(handle, candidate->GetProtocolType(), false, true);
    return;
  }
  session->UpdateConnectstate(ConStateConnected);
}

void SessionManager::DealCastButtonModeAction(bool ucpType) {
  m_logger->Info("DealCastButtonModeAction  bUcpType:{}, m_bSupportDp:{} m_eCastState:{} {}", ucpType, m_bSupportDp,
                 static_cast<int>(m_eCastState), ToString(m_eCastState));
  if (!m_bSupportDp) {
    onCastActionRequest(m_eCastState == CastStateIdle);
    return;
  }
  if (!ucpType) {
    if (m_eCastState == CastStateIdle) {
      StartCast();
    } else {
      StopCast(m_iCastId, true);
    }
    return;
  }
  m_eCastState = m_eCastState == CastStateIdle ? CastStateStart : CastStateIdle;
  onCastStateChanged(m_eCastState);
}

void SessionManager::DealHardCastScreenStateChanged(CastState state) {
  m_logger->Info("deal hard cast screen state changed. m_eCastState:{} eState:{}", static_cast<int>(m_eCastState),
                 static_cast<int>(state));
  if ((m_eCastState == CastStateStart && state == CastStateIdle) ||
      (m_eCastState == CastStateIdle && state == CastStateStart)) {
    m_eCastState = state;
    onCastStateChanged(state);
  }
}

void SessionManager::DealHostUcpCastScreenStateChanged(CastState state) {
  m_logger->Info("DealHostUcpCastScreenStateChanged m_eCastState:{} eType:{}", ToString(m_eCastState),
                 ToString(state));
  if (state != m_eCastState) {
    m_eCastState = state;
    onCastStateChanged(state);
  }
  if (state == CastStateStart || state == CastStateIdle) {
    if (auto pod = FindSessionByType(ProtocolTypePodUcp, true)) {
      m_logger->Info("Host ucp soft cast state changed,need notify pod device");
      pod->SetSoftCastState(state == CastStateStart);
    }
  }
}

void SessionManager::DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                                 const std::string& key) {
  auto target = FindSessionByType(ProtocolTypePodRpc, true);
  if (!target) target = FindSessionByType(ProtocolTypePodUcp, true);
  if (!target) {
    m_logger->Warn("DealReqPodAudioStateChanged fail, not found pod session now.");
    return;
  }
  m_logger->Info("DealReqPodAudioStateChanged bStart:{} strIp:{} iRtpPort:{} iRtcpPort:{} strKey.empty():{}", start,
                 ip, rtpPort, rtcpPort, key.empty());
  target->DealReqPodAudioStateChanged(start, ip, rtpPort, rtcpPort, key);
}

}  // namespace marl::cast
