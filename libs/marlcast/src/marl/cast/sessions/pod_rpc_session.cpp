#include "marl/cast/sessions/pod_rpc_session.h"

#include "marl/base/log/log_manager.h"
#include "marl/cast/core/find_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/touch_control/touch_control.h"

namespace marl::cast {

namespace {

using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;

}  // namespace

PodRpcSession::PodRpcSession(long long handle, int kind, bool onPod)
    : CastSession(handle, static_cast<ProtocolType>(kind), onPod),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.pod_rpc_session")),
      m_castTransfer(FindModule<marl::cast_transfer::CastTransfer>()),
      m_rpcClient(FindModule<marl::rpc_client::RpcClient>()),
      m_touchControl(FindModule<marl::touch_control::TouchControl>()) {
  SetPodDevExist(true);
}

PodRpcSession::~PodRpcSession() {
  if (m_pLongPressTimer) m_pLongPressTimer->Stop();
}

void PodRpcSession::SetCastId(int castId) {
  CastSession::SetCastId(castId);
  m_aCastId.store(castId);
}

void PodRpcSession::Init() {
  RegisterSignals();
  if (m_rpcClient && m_rpcClient->PodIsSupportDisplay()) UpdateCastType(HARDWARE_CODED);
}

void PodRpcSession::RegisterSignals() {
  std::weak_ptr<PodRpcSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_castTransfer) {
    m_connections.emplace_back(m_castTransfer->GetGadgetSignals().onKeypadEvent.Connect(
        [weak](const marl::cast_transfer::GadgetEventKeypadData& data) {
          auto self = weak.lock();
          if (self && self->m_castType == SOFTWARE_CODED) self->DealPodKeypadClick(data.iValue != 0);
        },
        logic, "PodRpcSession.onKeypadEvent"));
  }
  if (m_rpcClient) {
    auto& s = m_rpcClient->GetRpcClientSignals();
    m_connections.emplace_back(s.podCastStart.Connect(
        [weak](int id, const marl::rpc_client::PodShareInfo& info) {
          if (auto self = weak.lock()) self->DealCastStart(id, info);
        },
        logic, "PodRpcSession.podCastStart"));
    m_connections.emplace_back(s.podCastRestart.Connect(
        [weak](int id, const marl::rpc_client::PodShareInfo& info) {
          if (auto self = weak.lock()) self->DealCastRestart(id, info);
        },
        logic, "PodRpcSession.podCastRestart"));
    m_connections.emplace_back(s.podCastStop.Connect(
        [weak](int id) {
          if (auto self = weak.lock()) self->DealCastStop(id);
        },
        logic, "PodRpcSession.podCastStop"));
  }
  m_pLongPressTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [weak] {
            if (auto self = weak.lock()) self->DealKeyLongPressTimeout();
          },
          "UcpSession.DealKeyLongPressTimeout.timeout"),
      logic, std::chrono::seconds(3), std::chrono::nanoseconds(0), "UcpSession.DealKeyLongPressTimeout");
  if (m_rpcClient) {
    m_connections.emplace_back(m_rpcClient->GetRpcClientSignals().podKeypadClick.Connect(
        [weak](bool down) {
          auto self = weak.lock();
          if (self && self->m_castType == HARDWARE_CODED) self->DealPodKeypadClick(down);
        },
        logic, "PodRpcSession.podKeypadClick"));
  }
  m_connections.emplace_back(onReqTouchServerAction.Connect(
      [weak](int castId, bool create) {
        if (auto self = weak.lock()) self->DealReqTouchControlAction(castId, create);
      },
      Fiber::GetWorkerExecutor(), "PodRpcSession.onReqTouchServerAction"));
}

void PodRpcSession::UnInit() {
  m_logger->Info("UnInit iCastId:{}", m_castId);
  m_lClientHandle = -1;
  m_connections.clear();
  auto self = shared_from_this();
  const int castId = m_castId;
  Fiber::Async(
      [self, castId] {
        if (castId > 0) self->DestroyTouchControlSession(castId);
      },
      Fiber::GetWorkerExecutor(), "PodRpcSession.UnInit.DestroyTouchControlSession");
  if (m_castType == HARDWARE_CODED) UpdateConnectstate(ConStateNotConnected);
}

void PodRpcSession::DealPodKeypadClick(bool down) {
  m_logger->Info("DealPodKeypadClick bDown:{} m_castType:{}[ {} ]", down, static_cast<int>(m_castType),
                 ToString(m_castType));
  if (down) {
    m_bPressed = true;
    if (m_pLongPressTimer) m_pLongPressTimer->Start();
    return;
  }
  if (m_pLongPressTimer) m_pLongPressTimer->Stop();
  if (m_bPressed) {
    m_bPressed = false;
    onCastButtonModeAction();
  }
}

void PodRpcSession::DealKeyLongPressTimeout() {
  m_logger->Info("DealKeyLongPressTimeout m_bPressed:{}", m_bPressed);
  m_bPressed = false;
}

void PodRpcSession::DealCastStart(int sessionId, const marl::rpc_client::PodShareInfo& info) {
  m_logger->Info("DealCastStart  iSessionId:{}, Width:{}, iHeight:{}, iTouchPort:{}, m_castType:{}[{}]. ", sessionId,
                 info.width, info.height, info.touchport, static_cast<int>(m_castType), ToString(m_castType));
  m_iSessionId = sessionId;
  m_strCodec = info.codec;
  m_iWidth.store(info.width);
  m_iHeight.store(info.height);
  m_iTouchPort.store(info.touchport);
  SetCastId(NextCastId());
  onUpdateCastId(m_castId);
  onReqTouchServerAction(m_castId, true);
  UpdateCastState(CastStateStart, true, false);
}

void PodRpcSession::DealCastRestart(int sessionId, const marl::rpc_client::PodShareInfo& info) {
  m_logger->Info("DealCastRestart m_iSessionId:{} iSessionId:{}  Width:{}, iHeight:{}, iTouchPort:{}, m_castType:{}[{}]",
                 m_iSessionId, sessionId, info.width, info.height, info.touchport, static_cast<int>(m_castType),
                 ToString(m_castType));
  m_iSessionId = sessionId;
  m_strCodec = info.codec;
  m_iWidth.store(info.width);
  m_iHeight.store(info.height);
  m_iTouchPort.store(info.touchport);
  if (!m_touchControl) return;
  try {
    m_touchControl->UpdateTouchControlCodecInfo(m_castId, {info.width, info.height});
  } catch (const std::exception& e) {
    m_logger->Warn("DealCastRestart UpdateTouchControlCodecInfo exception occur:{}", e.what());
  }
}

void PodRpcSession::DealCastStop(int sessionId) {
  m_logger->Info("DealCastStop m_iSessionId:{} sessionId:{} m_castType:{}[{}]", m_iSessionId, sessionId,
                 static_cast<int>(m_castType), ToString(m_castType));
  m_iSessionId = sessionId;
  UpdateCastState(CastStateIdle, true, false);
  onReqTouchServerAction(m_castId, false);
}

void PodRpcSession::UpdateCastState(CastState state, bool notify, bool force) {
  m_logger->Info("UpdateCastState m_castState:{} -> eState:{} bNotifyState:{}  bForceNotify:{}", ToString(m_castState),
                 ToString(state), notify, force);
  const bool changed = state != m_castState;
  m_castState = state;
  if ((changed && notify) || force) onCastStateChanged(state);
}

void PodRpcSession::DealReqTouchControlAction(int castId, bool create) {
  const int touchPort = m_iTouchPort.load();
  m_logger->Info("DealReqTouchControlAction CastId:{} m_CastId:{} bCreate:{} iTouchPort:{}.", castId, m_aCastId.load(),
                 create, touchPort);
  if (!m_touchControl) {
    m_logger->Warn("DealReqTouchControlAction ignore, touch impl is invaild");
    return;
  }
  if (!m_castTransfer) {
    m_logger->Warn("DealReqTouchControlAction ignore, transfer impl is invaild");
    return;
  }
  if (!create) {
    DestroyTouchControlSession(castId);
  } else if (m_aCastId.load() <= castId && touchPort != 0) {
    CreateTouchControlSession(castId);
  }
}

void PodRpcSession::CreateTouchControlSession(int castId) {
  if (!m_touchControl) {
    m_logger->Warn("CreateTouchControlSession CreateTouchControlTask fail, not touch control impl here. castId:{}",
                   castId);
    return;
  }
  marl::touch_control::RemoteInputInfo info;
  info.socketType = 2;
  info.eProtocolVer = marl::touch_control::PcClientV1;
  info.port = m_iTouchPort.load();
  info.codeWidth = m_iWidth.load();
  info.codeHeight = m_iHeight.load();
  info.enableTls = false;
  info.bHardcodedCastType = true;
  info.eTransformMode = marl::touch_control::FillBlackEdge;
  try {
    const bool ok = m_touchControl->CreateTouchControlTask(castId, info);
    m_logger->Info("CreateTouchControlSession CreateTouchControlTask castId:{} host ip:{} port:{} code-W:{} code-H:{}",
                   castId, info.remoteIp, info.port, info.codeWidth, info.codeHeight);
    if (ok) {
      m_touchControl->UpdateTouchControlTalkId(castId, castId);
    } else {
      m_logger->Warn("CreateTouchControlSession castId:{} task not created", castId);
    }
  } catch (const std::exception& e) {
    m_logger->Warn("CreateTouchControlSession exception occur:{}", e.what());
  }
}

void PodRpcSession::DestroyTouchControlSession(int castId) {
  if (castId <= 0) return;
  try {
    if (!m_touchControl) {
      m_logger->Warn("DestroyTouchControlSession DestroyTouchControlTask fail, not touch control impl here. castId:{}",
                     castId);
      return;
    }
    m_touchControl->DestroyTouchControlTask(castId);
    m_logger->Info("DestroyTouchControlSession DestroyTouchControlTask host castId:{}", castId);
  } catch (const std::exception& e) {
    m_logger->Warn("DestroyTouchControlSession exception occur:{}", e.what());
  }
}

bool PodRpcSession::StartCast() {
  if (m_castType != HARDWARE_CODED) {
    m_logger->Warn("StartCast fail, not HARDWARE_CODED here. castType: {} {} ", static_cast<int>(m_castType),
                   ToString(m_castType));
    return false;
  }
  if (!m_rpcClient) return false;
  const bool ok = m_rpcClient->PodStartShare();
  m_logger->Info("PodStartShare action bRet:{}", ok);
  return ok;
}

bool PodRpcSession::StopCast(bool notify) {
  if (m_castType != HARDWARE_CODED) {
    m_logger->Warn("StopCast fail, not HARDWARE_CODED here. castType: {} {} ", static_cast<int>(m_castType),
                   ToString(m_castType));
    return false;
  }
  if (!m_rpcClient) return false;
  const bool ok = m_rpcClient->PodStopShare(0);
  m_logger->Info("PodStopShare action bRet:{}", ok);
  UpdateCastState(CastStateIdle, notify, true);
  return ok;
}

bool PodRpcSession::ReConnect() {
  UpdateCastConnectState(ConnectState::Connected);
  return m_rpcClient ? m_rpcClient->PodGetStatus() : false;
}

bool PodRpcSession::Connect() { return m_rpcClient ? m_rpcClient->PodGetStatus() : false; }

void PodRpcSession::UpdateCastType(CastType type) {
  m_logger->Info("UpdateCastType castId:{} castType:{}{} newType:{}{}", m_castId, static_cast<int>(m_castType),
                 ToString(m_castType), static_cast<int>(type), ToString(type));
  const CastType old = m_castType;
  m_castType = type;
  if (old != HARDWARE_CODED && type == HARDWARE_CODED) UpdateCastConnectState(ConnectState::Connected);
  if (m_rpcClient) m_rpcClient->PodGetStatus();
}

void PodRpcSession::UpdateCastConnectState(ConnectState state) {
  m_logger->Info("UpdateCastConnectState rpc_client::ConnectState::eState:{} m_castType:{}", static_cast<int>(state),
                 ToString(m_castType));
  if (m_castType != HARDWARE_CODED || state == m_ePodConnectState) return;
  m_ePodConnectState = state;
  switch (state) {
    case ConnectState::Connected: UpdateConnectstate(ConStateConnected); break;
    case ConnectState::Connecting: UpdateConnectstate(ConStateConnecting); break;
    case ConnectState::Disconnected:
    case ConnectState::ConnectFailed: UpdateConnectstate(ConStateNotConnected); break;
    case ConnectState::Reconnecting: UpdateConnectstate(ConStateReconnecting); break;
  }
}

void PodRpcSession::DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                                const std::string& key) {
  if (!m_rpcClient) {
    m_logger->Warn("DealReqPodAudioStateChanged fail, rpcClient impl invaild.");
    return;
  }
  m_logger->Info("DealReqPodAudioStateChanged bStart:{} strIp:{} iRtpPort:{} iRtcpPort:{} strKey.empty():{}", start, ip,
                 rtpPort, rtcpPort, key.empty());
  try {
    m_rpcClient->PodStopAudio();
    if (start) m_rpcClient->PodStartAudio(ip, rtpPort, rtcpPort, key);
  } catch (const std::exception& e) {
    m_logger->Warn("DealReqPodAudioStateChanged exception occur:{}", e.what());
  }
}

}  // namespace marl::cast
