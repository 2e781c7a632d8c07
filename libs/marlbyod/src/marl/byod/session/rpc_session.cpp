#include "marl/byod/session/rpc_session.h"

#include <algorithm>
#include <exception>

#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::byod {

namespace {

using base::threading::Fiber;

constexpr int kRpcVideoPort = 61504;
constexpr int kRpcAudioRecvPort = 61505;
constexpr int kRpcPayload = 109;
constexpr std::uint32_t kEventOn = 1;
constexpr std::uint32_t kEventDevice = 257;
constexpr std::uint32_t kEventDevice2 = 261;
constexpr std::uint32_t kEventMicMute = 258;
constexpr std::uint32_t kEventSpkMute = 259;
constexpr std::uint32_t kEventVolume = 260;
constexpr std::uint32_t kSwitchVideo = 1024;
constexpr std::uint32_t kSwitchAudio = 1025;

}  // namespace

RpcSession::RpcSession(long long clientHandle, const std::string& hostIp)
    : ByodSession(clientHandle, hostIp, ChannelRpc),
      m_rpcClient(base::module::ModuleManager::GetInstance()->TryGet<rpc_client::RpcClient>(true).lock()) {
  m_codec = "MJPEG";
  m_videoPort = kRpcVideoPort;
  m_localAudioPayload = kRpcPayload;
  m_audioPayload = kRpcPayload;
  m_logger->Info("create rpc clienthandle {} ip {}", clientHandle, hostIp);
}

bool RpcSession::OverGadget() const {
  if (!m_rpcClient) return false;
  try {
    return m_rpcClient->GetGadgetChannelType();
  } catch (const std::exception& e) {
    m_logger->Warn("GetGadgetChannelType failed: {}", e.what());
    return false;
  }
}

void RpcSession::Init() {
  ByodSession::Init();
  if (OverGadget()) {
    StopCapabilityTimer();
  } else {
    CreateByodChannel();
  }
  CreateAudioSession();
}

void RpcSession::UnInit() {
  ByodSession::UnInit();  // also releases the BYOD channel
  StopByod(1);
  m_hostByodState = false;
  onHostByodState(m_clientHandle, false);
  ReleaseAudioSession();
}

void RpcSession::SetByodChannelId(int channelId) {
  std::lock_guard lock(m_streamMutex);
  if (channelId != m_byodChannelId) m_stream = rpc_channel::Reassembler();
  m_byodChannelId = channelId;
}

void RpcSession::CreateByodChannel() {
  if (m_byodChannelId >= 1 || !m_castTransfer) return;
  cast_transfer::ChannelInfo info;
  info.remoteIp = m_hostIp;
  info.remotePort = m_serverInfo.port;
  info.socketProtocolType = 1;
  const int id = OpenChannel(info, "CreateByodChannel");
  SetByodChannelId(id);
  if (id < 1) {
    m_availableState = AvailableDisconnect;
    onByodAvailableState(m_clientHandle, m_availableState);
  }
}

void RpcSession::SendDeviceEvent(std::uint32_t code, int value) {
  if (m_byodChannelId <= 0) return;
  onChannelSendData(m_byodChannelId, rpc_channel::DeviceEvent(code, static_cast<std::uint16_t>(value)));
}

void RpcSession::SendVideoControl(bool start) {
  if (m_byodChannelId <= 0) return;
  onChannelSendData(m_byodChannelId, rpc_channel::VideoControl(start, m_camInfo.width, m_camInfo.height));
}

void RpcSession::RestartCameraVideo() {
  SendVideoControl(false);
  CreateVideoSession();
  CreateVideoChannel();
  SendVideoControl(true);
}

void RpcSession::AnnounceDevices(bool withEntry) {
  if (withEntry) {
    SendDeviceEvent(kEventOn, 1);
    SendDeviceEvent(kEventDevice, 1);
    SendDeviceEvent(kEventDevice2, 1);
  }
  SendDeviceEvent(kEventMicMute, m_status.micMute ? 1 : 0);
  SendDeviceEvent(kEventSpkMute, m_status.spkMute ? 1 : 0);
  SendDeviceEvent(kEventVolume, m_driver ? m_driver->GetSpkVol() : m_status.spkVol);
}

// A start tells the room nothing of the stop before it: the room's video is
// stopped and started only when the camera streams.
void RpcSession::StartByod() {
  StopByod(0);
  m_byodState = ByodStateOn;
  onByodState(m_clientHandle, ByodStateOn, ByodErrorIdle);
  if (m_driver) m_driver->SetByodState(true);
  if (m_camInfo.state == 1 && !m_status.cameraMute) RestartCameraVideo();
  CreateAudioMicChannel();
  AnnounceDevices(true);
  if (m_driver) m_driver->StartAudio();
  m_logger->Info("StartByod end");
}

void RpcSession::StopByod(int reason) {
  if (m_byodState != ByodStateBusy) {
    m_byodState = ByodStateOff;
    onByodState(m_clientHandle, ByodStateOff, ByodErrorIdle);
    if (m_driver) m_driver->SetByodState(false);
  }
  ReleaseVideoChannel();
  ReleaseVideoSession();
  ReleaseAudioMicChannel();
  if (reason != 0) SendVideoControl(false);
  m_logger->Info("StopByod end");
}

void RpcSession::OnRequest(const ByodMessage& message) {
  m_logger->Info("OnRequest url {} reqid {}", message.url, message.reqid);
}

void RpcSession::ControlByod(const ByodStatusInfo& status) {
  ControlByodVideo(status);
  ControlByodAudio(status);
  m_status = status;
  if (m_status.cameraMute) PutWaitingFrame(m_status);
}

void RpcSession::ControlByodVideo(const ByodStatusInfo& status) {
  if (m_camInfo.state == 1 && !status.cameraMute && m_status.cameraMute) {
    OpenByodCamera();
  } else if (status.cameraMute && !m_status.cameraMute) {
    SendVideoControl(false);
    ReleaseVideoChannel();
    ReleaseVideoSession();
  }
}

void RpcSession::ControlByodAudio(const ByodStatusInfo& status) {
  ByodSession::ControlByodAudio(status);
  if (status.micMute != m_status.micMute) {
    SendDeviceEvent(kEventMicMute, status.micMute ? 1 : 0);
    m_logger->Info("ControlByodAudio SetTelState {} {} ", status.micMute, m_status.micMute);
    if (m_driver) m_driver->SetMute(1, status.micMute);
  }
  if (status.spkMute != m_status.spkMute) {
    SendDeviceEvent(kEventSpkMute, status.spkMute ? 1 : 0);
    if (m_driver) {
      m_driver->SwitchSpkMute();
      m_status.spkMute = m_driver->GetSpkMute();
    }
  }
  if (status.spkVol != m_status.spkVol) {
    if (m_driver) m_driver->SetSpkVol(status.spkVol);
    SendDeviceEvent(kEventVolume, status.spkVol);
  }
}

void RpcSession::OpenByodCamera() {
  SendVideoControl(false);
  ReleaseVideoChannel();
  ReleaseVideoSession();
  CreateVideoSession();
  CreateVideoChannel();
  SendVideoControl(true);
}

void RpcSession::OnTelStateChanged(TelState state, int value) {
  ByodSession::OnTelStateChanged(state, value);
  if (state != TelMicMute || (value > 0) == m_status.micMute) return;
  m_status.micMute = value > 0;
  if (m_byodState == ByodStateOn) {
    onByodStatusChanged(m_clientHandle, m_status);
    SendDeviceEvent(kEventMicMute, m_status.micMute ? 1 : 0);
  }
}

void RpcSession::OnSpkVol(int volume) {
  if (volume == m_status.spkVol) return;
  ByodSession::OnSpkVol(volume);
  if (m_byodState == ByodStateOn) SendDeviceEvent(kEventVolume, volume);
}

void RpcSession::OnAudioDriverState(AudioDriverType type, bool open) {
  ByodSession::OnAudioDriverState(type, open);
  SendDeviceEvent(kEventDevice, 1);
  SendDeviceEvent(kEventDevice2, 1);
}

void RpcSession::OnSpkMute(bool mute) {
  if (mute == m_status.spkMute) return;
  m_status.spkMute = mute;
  if (m_byodState == ByodStateOn) {
    onByodStatusChanged(m_clientHandle, m_status);
    SendDeviceEvent(kEventSpkMute, mute ? 1 : 0);
  }
}

void RpcSession::OnRecvChannelData(int channelId, const std::vector<int8_t>& data) {
  ByodSession::OnRecvChannelData(channelId, data);
  if (channelId <= 0 || channelId != m_byodChannelId) return;
  m_logger->Info("recv rpc channel data channelId:{} size: {}", channelId, data.size());
  std::weak_ptr<ByodSession> weak = weak_from_this();
  std::lock_guard lock(m_streamMutex);
  m_stream.Push(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                [&](const rpc_channel::Message& message) {
                  // The key text points into the stream's bytes: the task keeps a copy.
                  Fiber::Async(
                      [weak, fields = message, key = std::string(message.keyText)]() mutable {
                        auto self = std::static_pointer_cast<RpcSession>(weak.lock());
                        if (!self || self->Closed()) return;
                        fields.keyText = key;
                        self->OnRecvHdr(fields);
                      },
                      Fiber::GetLogicExecutor(), "RpcSession.OnRecvHdr");
                });
  if (const auto skips = m_stream.Skips(); skips != m_skipsLogged && (skips == 1 || skips / 100 > m_skipsLogged / 100)) {
    m_logger->Warn("recv rpc channel data channelId:{} skipped bytes without a message ({} times)", channelId, skips);
  }
  m_skipsLogged = m_stream.Skips();
}

void RpcSession::OnRecvHdr(const rpc_channel::Message& message) {
  m_logger->Info("OnRecvHdr length {} event {} wparam {} lparam {}", message.length, message.event, message.wparam,
                 message.lparam);
  switch (message.length) {
    case rpc_channel::kKeyEventSize:
      m_logger->Info("{} {} uac event:{} wparam:{} lparam:{}", "OnRecvHdr", __LINE__, message.event, message.wparam,
                     message.lparam);
      HostDevKeyEvent(message.wparam, message.lparam);
      break;
    case rpc_channel::kSwitchEventSize:
      m_logger->Info("{} {} byod switch event:{} state:{} port:{}", "OnRecvHdr", __LINE__, message.event,
                     message.wparam, message.lparam);
      StartByodUacAndUvc(message.event, message.wparam, message.lparam, std::string(message.keyText));
      break;
    case rpc_channel::kKm3EventSize:
      m_logger->Info("{} {} km3 event:{} wparam:{} lparam:{}", "OnRecvHdr", __LINE__, message.event, message.wparam,
                     message.lparam);
      break;
    default:
      break;
  }
}

void RpcSession::HostDevKeyEvent(int key, int amount) {
  m_logger->Info("HostDevKeyEvent key {} amount {} spkVol {}", key, amount, m_status.spkVol);
  if (key == 1) {
    if (m_driver) m_driver->SetSpkVol(std::min(100, m_status.spkVol + 2 * amount));
  } else if (key == 2) {
    if (m_driver) m_driver->SetSpkVol(std::max(0, m_status.spkVol - 2 * amount));
  } else if (key == 3) {
    m_status.micMute = amount > 0;
    onByodStatusChanged(m_clientHandle, m_status);
    m_logger->Info("HostDevKeyEvent SetTelState {} ", m_status.micMute);
    if (m_driver) m_driver->SetMute(1, m_status.micMute);
  }
}

void RpcSession::StartByodUacAndUvc(std::uint32_t event, int state, int port, const std::string& keyText) {
  m_logger->Info("StartByodUacAndUvc event {} state {} port {}", event, state, port);
  if (event == kSwitchVideo) {
    StopCapabilityTimer();
    if (state == 1) {
      m_videoKey = keyText;
      m_videoPort = kRpcVideoPort;
      m_hostByodState = true;
      onHostByodState(m_clientHandle, true);
      m_availableState = Available;
      onByodAvailableState(m_clientHandle, m_availableState);
    } else if (state == 0) {
      m_logger->Info("byod_video_stop");
      m_hostByodState = false;
      onHostByodState(m_clientHandle, false);
      m_availableState = AvailableCapabilityTimeout;
      onByodAvailableState(m_clientHandle, m_availableState);
    }
    return;
  }
  if (event != kSwitchAudio) return;
  if (state == 1) {
    m_logger->Info("byod_audio_start port {}", port);
    m_audioSendPort = port;
    m_audioRecvPort = kRpcAudioRecvPort;
    StopCapabilityTimer();
    m_hostByodState = true;
    onHostByodState(m_clientHandle, true);
    m_availableState = Available;
    onByodAvailableState(m_clientHandle, m_availableState);
    SendDeviceEvent(kEventOn, 1);
    SendDeviceEvent(kEventDevice, 1);
    SendDeviceEvent(kEventDevice2, 1);
  } else if (state == 0) {
    m_logger->Info("byod_audio_stop");
  }
  if (m_bReconnected && m_byodState == ByodStateOn) {
    ReleaseAudioMicChannel();
    CreateAudioMicChannel();
    if (m_camInfo.state == 1 && !m_status.cameraMute) RestartCameraVideo();
    AnnounceDevices(false);
    if (m_driver) m_driver->StartAudio();
    m_bReconnected = false;
    m_logger->Info("StartByodUacAndUvc Reconnected end");
  }
}

void RpcSession::Reconnected() {
  ByodSession::Reconnected();
  const bool gadget = OverGadget();
  if (gadget && m_byodChannelId >= 1) {
    m_availableState = Available;
    onByodAvailableState(m_clientHandle, m_availableState);
    if (m_byodState != ByodStateOn) return;
    if (m_camInfo.state == 1 && !m_status.cameraMute) {
      SendVideoControl(false);
      SendVideoControl(true);
    }
    AnnounceDevices(true);
    if (m_driver) m_driver->StartAudio();
    m_bReconnected = false;
    m_logger->Info("Reconnected end");
    return;
  }
  if (!gadget && m_byodChannelId > 0) {
    const int id = m_byodChannelId;
    SetByodChannelId(0);
    if (m_castTransfer) m_castTransfer->ReleaseChannel(id);
  }
  ReleaseVideoChannel();
  ReleaseVideoSession();
  ReleaseAudioMicChannel();
  if (!gadget) CreateByodChannel();
}

std::string RpcSession::OnStartByod(const std::string& /*body*/) {
  m_hostByodState = true;
  onHostByodState(m_clientHandle, true);
  return {};
}

}  // namespace marl::byod
