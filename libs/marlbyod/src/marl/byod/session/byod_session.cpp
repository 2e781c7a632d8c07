/*
 * Runs the part of a BYOD session common to the session kinds: its life cycle, the room's server
 * channel, the host's availability and the status read from the driver. Init subscribes to
 * whichever modules were found at construction, and events then flow through guarded handlers,
 * most of them on the logic executor, into the session's fields and out again as signals. The
 * server channel id ties the channel code together: connecting stores it, disconnects are matched
 * against it, and each release sets it back to -1. A repeating timer turns an unknown availability
 * into a time-out. UnInit closes the session for good, because nothing here clears the closed flag
 * again.
 */
#include "marl/byod/session/byod_session.h"

#include <atomic>

#include "marl/audio/audio.h"
#include "marl/byod/session/media_keys.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/video/video.h"

namespace marl::byod {

namespace {

using base::threading::BindWeak;
using base::threading::Fiber;

constexpr std::chrono::seconds kCapabilityWait{10};

// The module manager hands out a weak reference. Locking it gives the session a share in the
// module, so a module found at construction lives at least as long as the session's pointer to it.
template <typename T>
std::shared_ptr<T> Find() {
  return base::module::ModuleManager::GetInstance()->TryGet<T>(true).lock();
}

}  // namespace

// Without an explicit type the session is a UCP server one.
ByodSession::ByodSession(long long clientHandle, const std::string& hostIp)
    : ByodSession(clientHandle, hostIp, ChannelUcpServer) {}

ByodSession::ByodSession(long long clientHandle, const std::string& hostIp, ByodChannelType type)
    : m_channelType(type),
      m_logger(base::log::LogManager::GetCommonLogger("marl.byod.session")),
      m_video(Find<video::Video>()),
      m_audio(Find<audio::Audio>()),
      m_driver(Find<Driver>()),
      m_castTransfer(Find<cast_transfer::CastTransfer>()),
      m_clientHandle(clientHandle),
      m_hostIp(hostIp),
      m_fixedKeyParam(FixedKeyParam()) {
  base::profile::ProfileGet("media.trpt_enable", m_bTrptEnable);
  m_logger->Info("create clienthandle {} ip {} trpt {}", m_clientHandle, m_hostIp, m_bTrptEnable);
}

ByodSession::~ByodSession() {
  // The timer exists only once Init has run, hence the test. Its task holds the session weakly, so
  // a running timer does not keep the session from reaching this point.
  if (m_capabilityTimer) m_capabilityTimer->Stop();
}

// Each source's handlers only when its module is there. Handlers hold the
// session weakly and do nothing once UnInit has run, also for tasks posted
// before it.
void ByodSession::Init() {
  // Needs a shared_ptr that already owns the session, so Init cannot be called from a constructor:
  // the weak pointer would be empty and every guarded handler would silently do nothing.
  std::weak_ptr<ByodSession> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  // Wraps a handler so that it locks the session for the length of the call and checks the closed
  // flag at the moment it runs, not when it was connected. The handler gets the session as a
  // reference and so captures nothing that could keep it alive.
  auto live = [weak](auto handler) {
    return [weak, handler](const auto&... args) {
      auto self = weak.lock();
      if (self && !self->Closed()) handler(*self, args...);
    };
  };
  if (m_video) {
    // No executor is passed here, so the handler runs directly on the emitting thread. It may
    // therefore touch only the atomic ids and flags, unlike the handlers connected with the logic
    // executor.
    m_connections.emplace_back(m_video->GetSignals().onVideoFrame.Connect(
        live([](ByodSession& self, int talkId, int, const video::VideoFrameProperties&, const video::VideoFrame& frame) {
          self.OnVideoFrame(talkId, frame);
        })));
    m_connections.emplace_back(m_video->GetDataSignals().onRequestKeyFrame.Connect(
        live([](ByodSession& self, int talkId, video::VideoType type, int) { self.OnRequestKeyFrame(talkId, type); }),
        logic, "ByodSession.onRequestKeyFrame"));
  }
  if (m_audio) {
    m_connections.emplace_back(m_audio->GetDataSignals().onSendAudioNetData.Connect(
        live([](ByodSession& self, int talkId, const std::vector<uint8_t>& data, audio::NetStreamType type,
                const audio::AudioRtpExtendInfo& info) { self.OnSendAudioNetData(talkId, data, type, info); })));
  }
  if (m_driver) {
    // Stores nothing on the driver's thread: the change is handled on the
    // logic executor.
    m_connections.emplace_back(m_driver->onCameraInfoChanged.Connect([weak, logic](const CameraInfo& info) {
      // The info is captured by value because the driver's reference need not outlive this
      // callback. The closed check sits inside the task, since UnInit may run between posting and
      // execution.
      Fiber::Async(
          [weak, info] {
            auto self = weak.lock();
            if (self && !self->Closed()) self->OnCameraInfoChanged(info);
          },
          logic, "ByodSession.OnCameraInfoChanged");
    }));
    m_connections.emplace_back(m_driver->onAudioDriverInfoChanged.Connect(
        live([](ByodSession& self, const AudioDriverInfo& info) { self.OnAudioDriverInfoChanged(info); }), logic,
        "ByodSession.onAudioDriverInfoChanged"));
    m_connections.emplace_back(m_driver->onTelStateChanged.Connect(
        live([](ByodSession& self, TelState state, int value) { self.OnTelStateChanged(state, value); }), logic,
        "ByodSession.onTelStateChanged"));
    m_connections.emplace_back(m_driver->onMicVol.Connect(
        live([](ByodSession& self, int volume) { self.OnMicVol(volume); }), logic, "ByodSession.onMicVol"));
    m_connections.emplace_back(m_driver->onSpkVol.Connect(
        live([](ByodSession& self, int volume) { self.OnSpkVol(volume); }), logic, "ByodSession.onSpkVol"));
    m_connections.emplace_back(m_driver->onSpkMute.Connect(
        live([](ByodSession& self, bool mute) { self.OnSpkMute(mute); }), logic, "ByodSession.onSpkMute"));
    m_connections.emplace_back(m_driver->onAudioDriverState.Connect(
        live([](ByodSession& self, AudioDriverType type, bool open) { self.OnAudioDriverState(type, open); }), logic,
        "ByodSession.onAudioDriverState"));
  }
  if (m_castTransfer) {
    auto& transport = m_castTransfer->GetTransportSignals();
    m_connections.emplace_back(transport.onRecvData.Connect(
        live([](ByodSession& self, int channelId, const std::vector<int8_t>& data) {
          self.OnRecvChannelData(channelId, data);
        })));
    m_connections.emplace_back(transport.onVideoStpFrame.Connect(
        live([](ByodSession& self, int channelId, const cast_transfer::StpFrame& frame) {
          self.OnRecvStpFrame(channelId, frame);
        }),
        logic, "ByodSession.OnRecvStpFrame"));
    // Events of the video stream transport are taken and ignored.
    m_connections.emplace_back(transport.onVideoStpEvent.Connect(
        [](int, cast_transfer::StpEvent, const cast_transfer::StpEventInfo&) {}, logic,
        "ByodSession.OnRecvStpEvent"));
    m_connections.emplace_back(transport.onConnectStatusChanged.Connect(
        live([](ByodSession& self, int channelId, cast_transfer::ConnectStatus status) {
          // The header forward-declares no ConnectStatus, so the status is passed on as a plain
          // int and compared as one.
          self.OnConnectStatusChanged(channelId, static_cast<int>(status));
        }),
        logic, "ByodSession.onConnectStatusChanged"));
  }

  // The tick runs on the worker executor; the state it changes lives on the
  // logic executor.
  m_capabilityTimer = std::make_shared<base::threading::SteadyTimer>(
      base::threading::SimpleTask(
          [weak, logic] {
            // Only the weak pointer crosses to the logic executor. The session is locked there, so
            // a tick already under way when the session goes away ends without effect.
            Fiber::Async(
                [weak] {
                  auto self = weak.lock();
                  if (self && !self->Closed()) self->OnCapabilityTimeout();
                },
                logic, "ByodSession.OnCapabilityTimeout");
          },
          "ByodSession.OnCapabilityTimeout"),
      Fiber::GetWorkerExecutor(), kCapabilityWait, kCapabilityWait, "ByodSession.OnCapabilityTimeout");
  m_capabilityTimer->Start();

  if (m_driver) {
    m_camInfo = m_driver->GetCameraInfo();
    m_audioDriverInfo = m_driver->GetAudioDriverInfo();
    // Any camera state other than 1 counts as muted.
    m_status.cameraMute = m_camInfo.state != 1;
    // Both streams are taken as open from the start, so a first "open" event from the driver
    // changes nothing and is not published, while a first "closed" event is.
    m_status.audioStream1Open = true;
    m_status.audioStream2Open = true;
    m_status.spkVol = m_driver->GetSpkVol();
    m_status.micVol = m_driver->GetMicVol();
    m_status.spkMute = m_driver->GetSpkMute();
    m_status.micMute = m_driver->GetMute(1);
  } else {
    m_logger->Warn("Init clienthandle {} without the driver module", m_clientHandle);
  }
  // Sent without a driver too; listeners then receive the status defaults.
  onByodStatusChanged(m_clientHandle, m_status);
  ReadMutePic();
}

void ByodSession::UnInit() {
  // Set before the connections are dropped, so that handlers already posted to an executor see the
  // session as closed and return.
  m_closed.store(true, std::memory_order_release);
  m_connections.clear();
  StopCapabilityTimer();
  // The server channel ends with the session.
  if (const int id = GetByodChannelId(); id > 0) {
    if (m_castTransfer) m_castTransfer->ReleaseChannel(id);
    SetByodChannelId(-1);
    m_logger->Info("UnInit released the BYOD server channel {}", id);
  }
  onByodState(m_clientHandle, ByodStateOff, m_errorState);
}

void ByodSession::Reconnected() {
  m_bReconnected = true;
  StartCapabilityTimer();
  m_logger->Info("Reconnected clienthandle {} host ip {}", m_clientHandle, m_hostIp);
}

void ByodSession::StartCapabilityTimer() {
  if (m_capabilityTimer) m_capabilityTimer->Start();
}

void ByodSession::StopCapabilityTimer() {
  if (m_capabilityTimer) m_capabilityTimer->Stop();
}

void ByodSession::OnCapabilityTimeout() {
  m_logger->Info("OnCapabilityTimeout clienthandle {} m_availableState {}", m_clientHandle,
                 static_cast<int>(m_availableState));
  // The timer repeats, so this test makes the change happen once: the tick at 10 s turns unknown
  // into timed out, the one at 20 s finds another state and returns. A disconnect of the server
  // channel puts the state back to unknown, after which a tick can report again.
  if (m_availableState != AvailableUnknown) return;
  m_availableState = AvailableCapabilityTimeout;
  onByodAvailableState(m_clientHandle, m_availableState);
}

void ByodSession::OnConnectStatusChanged(int channelId, int status) {
  m_logger->Info("OnConnectStatusChanged channelId {} m_byodChannelId {} status {}", channelId, GetByodChannelId(),
                 status);
  // The id must be positive as well as equal, because -1 stands for "no channel" and an event
  // carrying -1 would otherwise match a session without one.
  if (status != static_cast<int>(cast_transfer::ConnectStatus::Disconnected) || channelId != GetByodChannelId() ||
      channelId <= 0) {
    return;
  }
  onByodConnectState(ConnectServerDisconnected, channelId);
  onByodAvailable(false);
  m_hostByodState = false;
  m_availableState = AvailableUnknown;
  onByodAvailableState(m_clientHandle, m_availableState);
  // Cleared before the release, so a further disconnect reported for the same channel no longer
  // matches and is ignored.
  SetByodChannelId(-1);
  if (m_castTransfer) m_castTransfer->ReleaseChannel(channelId);
}

void ByodSession::ControlByodAudio(const ByodStatusInfo& status) {
  m_logger->Info("ControlByodAudio spkVol: {} m_status.micAlt {} m_status.spkAlt {} m_status.micMute {} "
                 "m_status.spkMute {} ",
                 status.spkVol, status.audioStream2Open, status.audioStream1Open, status.micMute, status.spkMute);
}

void ByodSession::OnTelStateChanged(TelState state, int value) {
  m_logger->Info("OnTelStateChanged state:{} value:{} ", static_cast<int>(state), value);
}

void ByodSession::OnMicVol(int volume) {
  m_logger->Info("OnMicVol vol:{} ", volume);
  m_status.micVol = volume;
  onByodStatusChanged(m_clientHandle, m_status);
}

void ByodSession::OnSpkVol(int volume) {
  m_logger->Info("OnSpkVol vol:{} ", volume);
  m_status.spkVol = volume;
  onByodStatusChanged(m_clientHandle, m_status);
}

void ByodSession::OnAudioDriverState(AudioDriverType type, bool open) {
  m_logger->Info("OnAudioDriverState type:{} open:{} ", static_cast<int>(type), open);
  // Picks the flag that belongs to the stream type. A type that is neither stream gives null and
  // is dropped, as is a repeat of the current value.
  bool* alt = type == AudioStreamSecond ? &m_status.audioStream2Open
              : type == AudioStreamFirst ? &m_status.audioStream1Open
                                         : nullptr;
  if (!alt || *alt == open) return;
  *alt = open;
  onByodStatusChanged(m_clientHandle, m_status);
}

void ByodSession::OnSpkMute(bool mute) { m_logger->Info("OnSpkMute mute:{} ", mute); }

std::string ByodSession::GetHostIp() {
  m_logger->Info("get host ip {}", m_hostIp);
  return m_hostIp;
}

void ByodSession::SetHostIp(const std::string& ip) {
  m_logger->Info("set host ip {}", ip);
  m_hostIp = ip;
  m_serverInfo.ip = ip;
}

HostInfo ByodSession::GetHostInfo() {
  m_logger->Info("get host ip {} port {}", m_serverInfo.ip, m_serverInfo.port);
  return m_serverInfo;
}

// Replaces the server address only; m_hostIp keeps its value, whereas SetHostIp writes both.
void ByodSession::SetHostInfo(const HostInfo& host) {
  m_logger->Info("set host ip {} port {}", host.ip, host.port);
  m_serverInfo = host;
}

bool ByodSession::GetByodAvailable() {
  m_logger->Info("GetByodAvailable hostByodState:{}", m_hostByodState);
  return m_hostByodState;
}

ByodAvailableState ByodSession::GetByodAvailableState() {
  m_logger->Info("GetByodAvailableState clienthandle {} m_availableState {}", m_clientHandle,
                 static_cast<int>(m_availableState));
  return m_availableState;
}

void ByodSession::SetHardAudioEnable(bool enable) {
  m_hardAudioEnable = enable;
  m_logger->Info("SetHardAudioEnable final enable {}", enable);
}


bool ByodSession::ConnectByodServer(const ChannelInfo& info) {
  SetHostIp(info.remoteIp);
  m_serverInfo.port = info.remotePort;
  // The old channel goes before the new one is made, so a session holds at most one. No connect
  // state is emitted for the replaced channel, only the one for the new attempt at the end.
  if (const int previous = GetByodChannelId(); previous > 0) {
    if (m_castTransfer) m_castTransfer->ReleaseChannel(previous);
    SetByodChannelId(-1);
    m_logger->Info("DisconnectByodServer end succeed originalChannelId {}", previous);
  }
  cast_transfer::ChannelInfo channel;
  channel.remoteIp = info.remoteIp;
  channel.remotePort = info.remotePort;
  // Only 1 and 2 are passed through; any other socket type, such as 5, becomes 0.
  channel.socketType = info.socketType == 1 || info.socketType == 2
                           ? static_cast<cast_transfer::SocketType>(info.socketType)
                           : static_cast<cast_transfer::SocketType>(0);
  channel.socketProtocolType = info.protocolFlag ? 0 : 1;
  // Without the transport module the id is -1 and takes the same path as a failed creation. The
  // signal below carries that id, so listeners must go by the state first.
  const int id = m_castTransfer ? m_castTransfer->CreateChannel(channel) : -1;
  const bool created = id >= 1;
  if (created) {
    SetByodChannelId(id);
    StartCapabilityTimer();
  } else {
    m_availableState = AvailableDisconnect;
    onByodAvailableState(m_clientHandle, m_availableState);
  }
  m_logger->Info("ConnectByodServer end remoteIp {} remotePort {} id {} ret {}", info.remoteIp, info.remotePort, id,
                 created);
  onByodConnectState(created ? ConnectServerConnected : ConnectServerDisconnected, id);
  return created;
}

bool ByodSession::DisconnectByodServer() {
  const int id = GetByodChannelId();
  if (id < 1) {
    m_logger->Info("DisconnectByodServer disconnect failed because of no valid channelid");
    return false;
  }
  if (m_castTransfer) m_castTransfer->ReleaseChannel(id);
  SetByodChannelId(-1);
  m_logger->Info("DisconnectByodServer end succeed id {}", id);
  onByodConnectState(ConnectServerDisconnected, id);
  return true;
}

int ByodSession::GetNextTalkId() {
  // Shared by all sessions in the process. Starting at 1000 makes the first id 1001.
  static std::atomic<int> counter{1000};
  int current = counter.load();
  int next = 0;
  do {
    // 2000 gives 2001, and 2001 gives 1001. If another thread takes the id first, the failed
    // exchange reloads current and next is worked out again, so two callers never get the same
    // step of the counter. Ids do repeat after 1001 calls.
    next = current < 2001 ? current + 1 : 1001;
  } while (!counter.compare_exchange_weak(current, next));
  return next;
}

}  // namespace marl::byod
