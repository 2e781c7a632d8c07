#include "marl/byod/session/ucp_session.h"

#include "marl/byod/session/media_keys.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod {

namespace {

constexpr int kFirstVideoPort = 65320;
constexpr int kLastVideoPort = 65340;
constexpr int kVideoPortTries = 20;
constexpr int kFirstAudioPort = 65341;
constexpr int kLastAudioPort = 65360;
constexpr int kAudioPortTries = 19;

constexpr const char* kByodPrefix = "/byod/v1/";

}  // namespace

UcpSession::UcpSession(long long clientHandle, const std::string& hostIp, ByodChannelType type)
    : ByodSession(clientHandle, hostIp, type) {
  m_logger->Info("create ucp sc clienthandle {} ip {}", clientHandle, hostIp);
  m_videoPort = kFirstVideoPort;
  m_audioPort = kFirstAudioPort;
}

void UcpSession::Init() {
  ByodSession::Init();
  if (m_driver) m_driver->StartAudio();
  if (m_channelType == ChannelUcpClient) GetUcpClientByodCapability();
}

void UcpSession::UnInit() {
  ByodSession::UnInit();
  NotifyBYOD(false);
  StopByod(1);
  m_hostByodState = false;
  onHostByodState(m_clientHandle, false);
}

void UcpSession::Send(const char* url, const std::string& body, const char* what) {
  onRequest(m_clientHandle, RequestData{url, body}, m_channelType);
  m_logger->Info("{} data {}", what, messages::ForLog(body));
}

void UcpSession::EmitState(ByodState state, ByodErrorState error) { onByodState(m_clientHandle, state, error); }

void UcpSession::NotifyBYOD(bool on) { Send(messages::kStatusNotify, messages::ButtonNotify(on), "NotifyBYOD"); }

bool UcpSession::VideoOffered() const { return m_camInfo.state == 1 && !m_status.cameraMute; }

messages::SessionValues UcpSession::Values() const {
  messages::SessionValues values;
  values.byodState = m_byodState;
  values.micMute = m_status.micMute;
  values.spkMute = m_status.spkMute;
  values.cameraMute = m_status.cameraMute;
  values.spkVol = m_driver ? m_driver->GetSpkVol() : 50;
  values.micVol = m_driver ? m_driver->GetMicVol() : 50;
  values.cameraState = m_cameraState;
  values.videoOffered = VideoOffered();
  values.video = messages::VideoOffer{m_camInfo.width, m_camInfo.height, m_videoPort, m_videoKey, m_transport};
  values.audioPort = m_audioPort;
  return values;
}

std::string UcpSession::StartBody() const { return messages::StartControl(Values()); }

void UcpSession::VideoPortSearch() {
  ReleaseVideoChannel();
  for (int i = 0; i < kVideoPortTries && m_videoChannelId <= 0; ++i) {
    m_videoPort = m_videoPort >= kLastVideoPort ? kFirstVideoPort : m_videoPort + 1;
    CreateVideoChannel();
  }
  if (m_videoChannelId <= 0) m_logger->Warn("VideoPortSearch no video channel, last port {}", m_videoPort);
}

void UcpSession::AudioPortSearch() {
  ReleaseAudioMicChannel();
  for (int i = 0; i < kAudioPortTries && m_audioMicChannelId <= 0; ++i) {
    m_audioPort = m_audioPort >= kLastAudioPort ? kFirstAudioPort : m_audioPort + 1;
    m_audioRecvPort = m_audioPort;
    CreateAudioMicChannel();
  }
  if (m_audioMicChannelId <= 0) m_logger->Warn("AudioPortSearch no microphone channel, last port {}", m_audioPort);
}

void UcpSession::OpenVideo() {
  m_videoKey = GenerateAes256Key();
  ReleaseVideoChannel();
  ReleaseVideoSession();
  CreateVideoSession();
  VideoPortSearch();
}

void UcpSession::CloseVideo() {
  ReleaseVideoChannel();
  ReleaseVideoSession();
}

void UcpSession::StartByod() {
  if (m_byodState == ByodStateBusy) {
    EmitState(ByodStateBusy, m_errorState);
    m_logger->Info("StartByod Busy State {}", static_cast<int>(m_errorState));
    return;
  }
  StopByod(0);
  m_byodState = ByodStateOn;
  EmitState(ByodStateOn, ByodErrorIdle);
  NotifyBYOD(true);
  if (m_driver) m_driver->SetByodState(true);
  m_logger->Info("ByodState change on StartByod, new state {}", static_cast<int>(m_byodState.load()));
  if (VideoOffered()) OpenVideo();
  AudioPortSearch();
  Send(messages::kStatusControl, StartBody(), "StartByod");
}

void UcpSession::StopByod(int reason) {
  if (reason != 0) NotifyBYOD(false);
  CloseVideo();
  ReleaseAudioSpkChannel();
  ReleaseAudioMicChannel();
  ReleaseAudioSession();
  m_audioRecvPort = 0;
  m_audioSendPort = 0;
  m_cameraState.clear();
  if (reason != 0) Send(messages::kStatusControl, messages::StopControl(), "StopByod");
  if (m_byodState != ByodStateBusy) {
    m_byodState = ByodStateOff;
    EmitState(ByodStateOff, ByodErrorIdle);
    if (m_driver) m_driver->SetByodState(false);
    m_logger->Info("ByodState change on StopByod, new state {}", static_cast<int>(m_byodState.load()));
  }
}

std::string UcpSession::OnStartByod(const std::string& /*body*/) {
  const std::string answer = records::ToJsonText(ByodResult{0, ""});
  if (m_byodState == ByodStateOn) return answer;
  if (m_byodState == ByodStateBusy) {
    EmitState(ByodStateBusy, m_errorState);
    m_logger->Info("StartByod Busy State {}", static_cast<int>(m_errorState));
    return answer;
  }
  NotifyBYOD(true);
  m_byodState = ByodStateOn;
  EmitState(ByodStateOn, ByodErrorIdle);
  if (m_driver) m_driver->SetByodState(true);
  m_logger->Info("ByodState change on OnStartByod, new state {}", static_cast<int>(m_byodState.load()));
  if (VideoOffered()) {
    m_videoKey = GenerateAes256Key();
    CreateVideoSession();
    VideoPortSearch();
  }
  AudioPortSearch();
  Send(messages::kStatusControl, StartBody(), "OnStartByod");
  return answer;
}

int UcpSession::OnStopByod(const std::string& /*body*/) {
  StopByod(1);
  return 0;
}

void UcpSession::GetUcpClientByodCapability() {
  Send(messages::kCapabilityNotify, messages::ClientCapabilityText(), "GetUcpClientByodCapability");
}

bool UcpSession::OnCapabilityRequest(const std::string& body, ReplyData& reply) {
  const auto request = messages::ReadCapabilityRequest(body);
  if (m_bTrptEnable) {
    m_transport = "stp";
    for (const auto& transport : request.capability.video.transports) {
      if (transport == "trpt") m_transport = "trpt";
    }
  }
  m_logger->Info("set m_transport {} ", m_transport);
  if (request.display) {
    m_logger->Info("display {} && m_hostByodState {}", *request.display, m_hostByodState);
    StopCapabilityTimer();
    const bool enable = request.enable.value_or(true);
    if (!*request.display) {
      m_hostByodState = false;
      onHostByodState(m_clientHandle, false);
      m_availableState = enable ? AvailableHostUnable : AvailableHostUnsupport;
      onByodAvailableState(m_clientHandle, m_availableState);
      m_logger->Info("host byod is not available,then return");
      return false;
    }
    m_hostByodState = true;
    onHostByodState(m_clientHandle, true);
    m_availableState = Available;
    onByodAvailableState(m_clientHandle, m_availableState);
    m_logger->Info("host byod is available");
  }
  reply.data = messages::ClientCapabilityText();
  GetUcpClientByodCapability();
  return false;
}

std::string UcpSession::OnGetBYODState(const std::string& body) {
  const std::string status = messages::StatusAnswer(messages::ReadRequestList(body), Values());
  Send(messages::kStatusNotify, status, "OnGetBYODState");
  if (m_bReconnected && m_byodState == ByodStateOn) {
    NotifyBYOD(true);
    CloseVideo();
    ReleaseAudioSpkChannel();
    ReleaseAudioMicChannel();
    ReleaseAudioSession();
    if (VideoOffered()) OpenVideo();
    AudioPortSearch();
    Send(messages::kStatusControl, StartBody(), "Reconnected");
    m_bReconnected = false;
  }
  return status;
}

void UcpSession::OnEnterBYOD(const std::string& body) {
  m_logger->Info("OnEnterBYOD Data info.dev_status {} m_byodState {} m_byodErrorState {}",
                 records::FromJsonText<ByodDeviceStatus>(body).dev_status, static_cast<int>(m_byodState.load()),
                 static_cast<int>(m_errorState));
  if (const auto change = messages::ReadDeviceStatus(body, m_byodState)) {
    m_byodState = change->state;
    if (change->error) m_errorState = *change->error;
    if (change->state == ByodStateBusy) m_logger->Info("OnEnterBYOD Busy, Type {}", static_cast<int>(m_errorState));
  }
  m_logger->Info("OnEnterBYOD tail");
}

void UcpSession::OnRequest(const ByodMessage& message) {
  m_logger->Info("recv url:{} reqid: {}", message.url, message.reqid);
  if (m_channelType == ChannelUcpClient && message.url.rfind(kByodPrefix, 0) != 0) return;
  ReplyData reply{message.url, "", message.reqid, 200};
  const std::string result = records::ToJsonText(ByodResult{0, ""});
  switch (messages::Classify(message.url)) {
    case messages::RoomMessage::kCapability:
      reply.data = records::ToJsonText(ByodClientCapability{});
      OnCapabilityRequest(message.data, reply);
      break;
    case messages::RoomMessage::kStart:
      reply.data = OnStartByod(message.data);
      break;
    case messages::RoomMessage::kDeviceStatus:
      reply.data = result;
      OnEnterBYOD(message.data);
      break;
    case messages::RoomMessage::kStop:
      reply.data = result;
      OnStopByod(message.data);
      break;
    case messages::RoomMessage::kControl:
      reply.data = result;
      OnControlBYOD(message.data);
      break;
    case messages::RoomMessage::kStatusQuery:
      reply.data = OnGetBYODState(message.data);
      break;
    case messages::RoomMessage::kOther:
      break;
  }
  onReply(m_clientHandle, reply);
}

}  // namespace marl::byod
