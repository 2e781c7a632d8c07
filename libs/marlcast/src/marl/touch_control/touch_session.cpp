#include "marl/touch_control/touch_session.h"

#include <exception>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/find_module.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/video/video.h"

namespace marl::touch_control {

using marl::base::threading::Fiber;

marl::video::VideoScreenInfo HardcodedScreenInfo(const ScreenRect& rect) {
  marl::video::VideoScreenInfo info;
  info.appRect = {rect.left, rect.top, rect.right, rect.bottom};
  info.appRectInMonitor = info.appRect;
  info.rectChanged = false;
  return info;
}

ChannelTouchSession::ChannelTouchSession(int castId, const RemoteInputInfo& info, int version, const char* tag,
                                         const InjectorFactory& injectors)
    : TouchSession(castId, info),
      m_version(version),
      m_logger(marl::base::log::LogManager::GetCommonLogger(tag)),
      m_castTransfer(marl::cast::FindModule<marl::cast_transfer::CastTransfer>()),
      m_video(marl::cast::FindModule<marl::video::Video>()),
      m_client(std::make_unique<RemoteCtrlClient>(version == 1 ? 0 : 2, info.eTransformMode, injectors())) {
  m_client->updateCodeInfo(info.codeWidth, info.codeHeight);
  if (version == 3) m_client->SetKey(info.key);
}

ChannelTouchSession::~ChannelTouchSession() {
  for (auto& c : m_connections) c.Disconnect();
}

PcClientV1Session::PcClientV1Session(int castId, const RemoteInputInfo& info, const InjectorFactory& injectors)
    : ChannelTouchSession(castId, info, 1, "marl.touch_control.PcClientV1Session", injectors) {}

PcClientV3Session::PcClientV3Session(int castId, const RemoteInputInfo& info, const InjectorFactory& injectors)
    : ChannelTouchSession(castId, info, 3, "marl.touch_control.PcClientV3Session", injectors) {}

void ChannelTouchSession::RegisterSignals() {
  std::weak_ptr<ChannelTouchSession> weak = weak_from_this();
  if (m_video) {
    m_connections.push_back(m_video->GetSignals().onVideoScreenInfo.Connect(
        [weak](int talkId, const marl::video::VideoScreenInfo& info) {
          if (auto self = weak.lock()) self->DealVideoScreenInfo(talkId, info);
        },
        Fiber::GetLogicExecutor(), "touch_control.onVideoScreenInfo"));
  }
  if (m_castTransfer) {
    auto& transport = m_castTransfer->GetTransportSignals();
    m_connections.push_back(transport.onRecvData.Connect([weak](int channelId, const std::vector<int8_t>& data) {
      auto self = weak.lock();
      if (!self || channelId <= 0 || channelId != self->m_channelId.load()) return;
      self->m_client->PushData(data.data(), data.size());
    }));
    // Without reconnection a lost channel ends the room's input: say so.
    m_connections.push_back(transport.onConnectStatusChanged.Connect(
        [weak](int channelId, marl::cast_transfer::ConnectStatus status) {
          auto self = weak.lock();
          if (!self || channelId != self->m_channelId.load()) return;
          if (status == marl::cast_transfer::ConnectStatus::Disconnected)
            self->m_logger->Warn("touch channel disconnected. channelId:{}", channelId);
        },
        Fiber::GetLogicExecutor(), "touch_control.onConnectStatusChanged"));
  }
}

bool ChannelTouchSession::StartTask() {
  m_logger->Info("StartTask");
  RegisterSignals();
  if (!m_castTransfer || !m_video) {
    m_logger->Info("StartTask fail.");
    return false;
  }
  const RemoteInputInfo info = Info();
  marl::cast_transfer::ChannelInfo channel;
  channel.remoteIp = info.remoteIp;
  channel.remotePort = info.port;
  channel.socketType = info.eProtocolType == 2   ? marl::cast_transfer::SocketType::Gadget
                       : info.eProtocolType == 1 ? marl::cast_transfer::SocketType::Vnet
                                                 : marl::cast_transfer::SocketType::Bsd;
  channel.socketProtocolType = 1;
  m_logger->Info("StartTask socketType:{}.", static_cast<int>(channel.socketType));
  int id = -1;
  try {
    id = m_castTransfer->CreateChannel(channel);
  } catch (const std::exception& e) {
    // The module may raise where it means "no channel": the same failure.
    m_logger->Warn("StartTask CreateChannel raised: {}", e.what());
    id = -1;
  }
  if (id < 1) {
    m_logger->Info("StartTask fail.");
    return false;
  }
  m_channelId = id;
  if (m_version == 1 && info.bHardcodedCastType) m_client->UpdateScreenInfo(HardcodedScreenInfo(m_hardcoded));
  m_client->StartCaptureThread();
  m_logger->Info("StartTask ok. channelId:{}", id);
  return true;
}

bool ChannelTouchSession::StopTask() {
  m_logger->Info("StopTask");
  for (auto& c : m_connections) c.Disconnect();
  m_connections.clear();
  const long long id = m_channelId.exchange(0);
  if (id > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(static_cast<int>(id));
  m_client->StopCaptureThread();
  return true;
}

void ChannelTouchSession::DealVideoScreenInfo(int talkId, const marl::video::VideoScreenInfo& info) {
  const auto& a = info.appRect;
  const auto& m = info.appRectInMonitor;
  bool match = false;
  if (m_version == 1) {
    m_logger->Info(
        "DealVideoScreenInfo m_iCastId:{} talkId:{} rectChanged:{} appRect[ left:{} top:{} bottom:{} right:{}] "
        "appRectInMonitor[ left:{} top:{} bottom:{} right:{}] ",
        m_iCastId, talkId, info.rectChanged, a.left, a.top, a.bottom, a.right, m.left, m.top, m.bottom, m.right);
    match = talkId == m_iCastId;
  } else {
    m_logger->Info(
        "DealVideoScreenInfo m_iCastId:{} m_iTalkId:{} talkId:{} rectChanged:{} appRect[ left:{} top:{} "
        "bottom:{}right:{}] appRectInMonitor[ left:{} top:{} bottom:{} right:{}] ",
        m_iCastId, m_iTalkId.load(), talkId, info.rectChanged, a.left, a.top, a.bottom, a.right, m.left, m.top,
        m.bottom, m.right);
    match = talkId == m_iTalkId;
  }
  if (match) m_client->UpdateScreenInfo(info);
}

bool ChannelTouchSession::SetHardcodedScreenInfo(const ScreenRect& rect) {
  const bool hardcoded = Info().bHardcodedCastType;
  m_logger->Info("SetHardcodedScreenInfo  bHardcodedCastType:{} ScreenRect[ left:{} top:{} bottom:{} right:{}] ",
                 hardcoded ? "true" : "false", rect.left, rect.top, rect.bottom, rect.right);
  if (rect.right == rect.left || rect.bottom == rect.top) {
    m_logger->Warn("SetHardcodedScreenInfo fail,skip set param params is invalid");
    return false;
  }
  m_hardcoded = rect;
  if (hardcoded) m_client->UpdateScreenInfo(HardcodedScreenInfo(rect));
  return true;
}

void ChannelTouchSession::DealVideoWindowId(long long handle, bool isDesktop) {
  m_logger->Info("DealVideoWindowId m_iCastId:{} m_iTalkId:{} handle:{} isDesktop{}", m_iCastId, m_iTalkId.load(),
                 handle, isDesktop);
  m_captureHandle = handle;
  m_captureIsDesktop = isDesktop;
}

}  // namespace marl::touch_control
