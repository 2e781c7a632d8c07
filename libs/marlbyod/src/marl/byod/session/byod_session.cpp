#include "marl/byod/session/byod_session.h"

#include <atomic>

#include "marl/audio/audio.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/video/video.h"

namespace marl::byod {

namespace {

template <typename T>
std::shared_ptr<T> Find() {
  return base::module::ModuleManager::GetInstance()->TryGet<T>(true).lock();
}

}  // namespace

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
      m_hostIp(hostIp) {
  base::profile::ProfileGet("media.trpt_enable", m_bTrptEnable);
  m_logger->Info("create clienthandle {} ip {} trpt {}", m_clientHandle, m_hostIp, m_bTrptEnable);
}

ByodSession::~ByodSession() = default;

void ByodSession::UnInit() {
  m_connections.clear();
  onByodState(m_clientHandle, ByodStateOff, m_errorState);
}

void ByodSession::Reconnected() {
  m_bReconnected = true;
  m_logger->Info("Reconnected clienthandle {} host ip {}", m_clientHandle, m_hostIp);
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

void ByodSession::SetShareAudioEnable(bool enable) {
  m_logger->Info("SetShareAudioEnable enable:{} ", enable);
  m_bShareAudioEnable = enable;
}

bool ByodSession::ConnectByodServer(const ChannelInfo& info) {
  m_logger->Info("ConnectByodServer {}:{} not offered by this session", info.remoteIp, info.remotePort);
  return false;
}

bool ByodSession::DisconnectByodServer() { return false; }

int ByodSession::GetNextTalkId() {
  static std::atomic<int> counter{1000};
  int current = counter.load();
  int next = 0;
  do {
    next = current < 2001 ? current + 1 : 1001;
  } while (!counter.compare_exchange_weak(current, next));
  return next;
}

}  // namespace marl::byod
