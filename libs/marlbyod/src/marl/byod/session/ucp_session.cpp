/*
 * Negotiates BYOD with a room over UCP and opens or closes the media to match. Room messages enter
 * at OnRequest, change the state or the stored status, may send messages of their own and end in
 * one reply; user switches and device reports run the other way and leave through Send. A start
 * opens video, searches for a microphone port and only then describes both to the room, because
 * the message carries the key and ports just made. The relay callbacks supply the audio ports and
 * key, and the audio session is made once both ports are positive. All these paths share m_status,
 * m_byodState and the port members without a lock.
 */
#include "marl/byod/session/ucp_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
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

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "key=value" of a relay channel, the key in lower case; empty for any
// other text.
std::optional<std::pair<std::string, std::string>> ChannelText(const std::string& text) {
  const auto equals = text.find('=');
  // Exactly one equals sign is accepted: "DEV=2" gives "dev" and "2", while "dev" and "a=b=c" give
  // nothing. The value keeps its case.
  if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos) return std::nullopt;
  return std::make_pair(Lower(text.substr(0, equals)), text.substr(equals + 1));
}

// The port of "IP:port", double quotes removed; 1 to 65535 only.
std::optional<int> RelayPort(std::string address) {
  std::erase(address, '"');
  const auto colon = address.find(':');
  // A second colon is refused, so an IPv6 address yields no port.
  if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) return std::nullopt;
  const char* begin = address.data() + colon + 1;
  const char* end = address.data() + address.size();
  int port = 0;
  const auto [ptr, error] = std::from_chars(begin, end, port);
  // Comparing ptr with end refuses trailing text, so "host:6000x" fails although 6000 was read.
  // "host:" fails as an empty number, and "host:70000" parses but falls to the range check.
  if (error != std::errc() || ptr != end || begin == end || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

UcpSession::UcpSession(long long clientHandle, const std::string& hostIp, ByodChannelType type)
    : ByodSession(clientHandle, hostIp, type),
      m_audioRelay(base::module::ModuleManager::GetInstance()->TryGet<audio_relay::AudioRelay>(true).lock()) {
  m_logger->Info("create ucp sc clienthandle {} ip {}", clientHandle, hostIp);
  // Both searches step before they try, so the first ports tried are 65321 for video and 65342 for
  // audio. The two values set here come up only after a wrap.
  m_videoPort = kFirstVideoPort;
  m_audioPort = kFirstAudioPort;
}

void UcpSession::Init() {
  ByodSession::Init();
  if (m_audioRelay) {
    // The relay callbacks are handed to the logic executor and may run after the session has gone
    // or been closed. The weak pointer covers the first case and the Closed() test the second; a
    // strong pointer would keep the session alive through its own connections.
    std::weak_ptr<ByodSession> weak = weak_from_this();
    auto logic = base::threading::Fiber::GetLogicExecutor();
    auto& relay = m_audioRelay->GetAudioRelaySignals();
    m_connections.emplace_back(relay.onRequestStart.Connect(
        [weak](const audio_relay::AudioRelayInfo& info) {
          auto self = std::static_pointer_cast<UcpSession>(weak.lock());
          if (self && !self->Closed()) self->OnAudioRelayStart(info);
        },
        logic, "byod.audiorelay.onRequestStart"));
    m_connections.emplace_back(relay.onRequestStop.Connect(
        [weak](const std::string& uuid) {
          auto self = std::static_pointer_cast<UcpSession>(weak.lock());
          if (self && !self->Closed()) self->OnAudioRelayStop(uuid);
        },
        logic, "byod.audiorelay.onRequestStop"));
  }
  if (m_driver) m_driver->StartAudio();
  // On a client link this side sends its capability unasked. On a server link it goes out from
  // OnCapabilityRequest, once the room has asked.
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
  m_logger->Info("{} {}", what, messages::ForLog(body));
}

void UcpSession::EmitState(ByodState state, ByodErrorState error) { onByodState(m_clientHandle, state, error); }

void UcpSession::NotifyBYOD(bool on) { Send(messages::kStatusNotify, messages::ButtonNotify(on), "NotifyBYOD data"); }

// Gates the video part of a start, of the rebuild after a reconnect and of a platform notice.
// ControlByodVideo can't use it, because m_status still holds the old switches there and the new
// ones are in its argument.
bool UcpSession::VideoOffered() const { return m_camInfo.state == 1 && !m_status.cameraMute; }

// A snapshot for building messages. It copies the key and ports as they are now, so it has to be
// taken after OpenVideo and AudioPortSearch; an earlier one would tell the room the previous key
// and port. Without a driver both volumes read 50.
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

// Moves to the next port that yields a channel, success being a positive channel id. From 65339 it
// tries 65340, then wraps to 65320 and goes on. Its 20 tries cover each of the 21 ports except the
// one it started from, so a reopened channel gets another port. After a full failure m_videoPort
// stays at the last port tried.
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
    // Set along with the port being tried, as the relay handler also does before it makes the
    // channel. It leaves the receive port positive after a start, so a speaker relay alone is
    // enough for OnAudioRelayStart to make the audio session.
    m_audioRecvPort = m_audioPort;
    CreateAudioMicChannel();
  }
  if (m_audioMicChannelId <= 0) m_logger->Warn("AudioPortSearch no microphone channel, last port {}", m_audioPort);
}

// Each opening makes a new key and moves to a new port, so the caller must follow it with a
// control message built from Values(); until then the room holds the old pair. The session exists
// before the search creates the channel.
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
  // A busy room refuses the start. The busy state is reported again with the stored error, so the
  // caller learns the reason, and nothing is sent to the room.
  if (m_byodState == ByodStateBusy) {
    EmitState(ByodStateBusy, m_errorState);
    m_logger->Info("StartByod Busy State {}", static_cast<int>(m_errorState));
    return;
  }
  // Reason 0 clears leftover media without a message to the room. It also reports the off state,
  // so a start is seen locally as off and then on, even when BYOD was already running.
  StopByod(0);
  m_byodState = ByodStateOn;
  EmitState(ByodStateOn, ByodErrorIdle);
  NotifyBYOD(true);
  if (m_driver) m_driver->SetByodState(true);
  m_logger->Info("ByodState change on StartByod, new state {}", static_cast<int>(m_byodState.load()));
  if (VideoOffered()) OpenVideo();
  AudioPortSearch();
  // Sent last, because the body carries the video key and the ports that the steps above have just
  // chosen.
  Send(messages::kStatusControl, StartBody(), "StartByod data");
}

// Takes the media down in any state, but reports off only when the room isn't busy: busy is the
// room's own state and is left for OnEnterBYOD to change. With a reason other than 0 the room gets
// the off notice before the media closes and the stop message after it.
void UcpSession::StopByod(int reason) {
  if (reason != 0) NotifyBYOD(false);
  CloseVideo();
  ReleaseAudioSpkChannel();
  ReleaseAudioMicChannel();
  ReleaseAudioSession();
  // Zero means no port known. Without the reset, the next relay to start could pair its port with
  // one from the stopped run and make an audio session too early.
  m_audioRecvPort = 0;
  m_audioSendPort = 0;
  m_cameraState.clear();
  if (reason != 0) Send(messages::kStatusControl, messages::StopControl(), "StopByod data");
  if (m_byodState != ByodStateBusy) {
    m_byodState = ByodStateOff;
    EmitState(ByodStateOff, ByodErrorIdle);
    if (m_driver) m_driver->SetByodState(false);
    m_logger->Info("ByodState change on StopByod, new state {}", static_cast<int>(m_byodState.load()));
  }
}

// The room's start. The answer is result 0 in all three cases: already on leaves the running media
// alone, busy is reported only on this side, and otherwise BYOD starts. There is no StopByod(0)
// first, so no off state is reported before on.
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
  Send(messages::kStatusControl, StartBody(), "OnStartByod data");
  return answer;
}

int UcpSession::OnStopByod(const std::string& /*body*/) {
  StopByod(1);
  return 0;
}

void UcpSession::GetUcpClientByodCapability() {
  Send(messages::kCapabilityNotify, messages::ClientCapabilityText(), "GetUcpClientByodCapability data");
}

bool UcpSession::OnCapabilityRequest(const std::string& body, ReplyData& reply) {
  const auto request = messages::ReadCapabilityRequest(body);
  // With the switch on, "trpt" is taken if the room lists it anywhere and "stp" otherwise; a list
  // of "stp" and "trpt" gives "trpt". With it off, m_transport keeps its value.
  if (m_bTrptEnable) {
    m_transport = "stp";
    for (const auto& transport : request.capability.video.transports) {
      if (transport == "trpt") m_transport = "trpt";
    }
  }
  m_logger->Info("set m_transport {} ", m_transport);
  // The display member is optional, and without it the availability stays as it was. If it is
  // false, a missing or true enable gives AvailableHostUnable and a false one
  // AvailableHostUnsupport. That path returns before reply.data is filled, so the room gets the
  // empty capability OnRequest put there.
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
    // Reported before the availability state: the session manager makes this session the current
    // one on this signal and drops availability reports from sessions that aren't.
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
  // Built before any rebuild below, so the answer describes the state at the time of the query.
  // New keys and ports go out in the separate start message.
  const std::string status = messages::StatusAnswer(messages::ReadRequestList(body), Values());
  Send(messages::kStatusNotify, status, "OnGetBYODState data");
  // The first status query after a reconnect rebuilds all media while BYOD is on. The flag is
  // cleared only inside this branch, so the rebuild happens once, and a query while BYOD is off
  // leaves it pending.
  if (m_bReconnected && m_byodState == ByodStateOn) {
    NotifyBYOD(true);
    CloseVideo();
    ReleaseAudioSpkChannel();
    ReleaseAudioMicChannel();
    ReleaseAudioSession();
    if (VideoOffered()) OpenVideo();
    AudioPortSearch();
    Send(messages::kStatusControl, StartBody(), "Reconnected data");
    m_bReconnected = false;
  }
  return status;
}

void UcpSession::OnEnterBYOD(const std::string& body) {
  // Read once: a member of the wrong kind is reported once.
  const auto status = records::FromJsonText<ByodDeviceStatus>(body);
  m_logger->Info("OnEnterBYOD Data info.dev_status {} m_byodState {} m_byodErrorState {}", status.dev_status,
                 static_cast<int>(m_byodState.load()), static_cast<int>(m_errorState));
  if (const auto change = messages::ReadDeviceStatus(status, m_byodState)) {
    m_byodState = change->state;
    // Kept for later: StartByod and OnStartByod report this error with the busy state when they
    // refuse. A change without an error leaves the previous one in place.
    if (change->error) m_errorState = *change->error;
    // Only "idle" ends in the off state with an error state; "off" leaves the error state alone.
    if (change->state == ByodStateOff && change->error) m_logger->Info("OnEnterBYOD Idle");
    if (change->state == ByodStateBusy) m_logger->Info("OnEnterBYOD Busy, Type {}", static_cast<int>(m_errorState));
  }
  m_logger->Info("OnEnterBYOD tail");
}

void UcpSession::OnRequest(const ByodMessage& message) {
  m_logger->Info("recv url:{} reqid: {}", message.url, message.reqid);
  // A client channel is the cast's link too: a path outside "/byod/v1/" is the
  // cast's request, and an answer from here would reach the room ahead of the
  // cast's own.
  if (m_channelType == ChannelUcpClient && message.url.rfind(kByodPrefix, 0) != 0) return;
  // The reply is prepared before the dispatch, so each path is answered under its own url and
  // request id. A message classified as kOther gets code 200 with empty data.
  ReplyData reply{message.url, "", message.reqid, 200};
  const std::string result = records::ToJsonText(ByodResult{0, ""});
  switch (messages::Classify(message.url)) {
    case messages::RoomMessage::kCapability:
      // The default for a refused request; OnCapabilityRequest overwrites it when it goes through
      // to the end.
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

void UcpSession::ControlByod(const ByodStatusInfo& status) {
  ControlByodVideo(status);
  ControlByodAudio(status);
  // Stored only now, because both calls above find changes by comparing the new status with
  // m_status. Stored earlier, each comparison would come out equal and nothing would be sent.
  m_status = status;
  if (m_status.cameraMute) PutWaitingFrame(m_status);
}

// With the camera at state 1 an unmute opens video only if the stored switch was muted, and a mute
// closes it only if the stored switch was not. The state 2 branch has no such comparison and sends
// its message on each unmuted call. An unmuted status with another camera state does nothing.
void UcpSession::ControlByodVideo(const ByodStatusInfo& status) {
  if (m_camInfo.state == 1 && !status.cameraMute) {
    if (!m_status.cameraMute) return;
    OpenVideo();
    Send(messages::kStatusControl, messages::VideoOnControl(Values().video), "ControlByodVideo data video on");
  } else if (status.cameraMute) {
    if (m_status.cameraMute) return;
    CloseVideo();
    Send(messages::kStatusControl, messages::VideoOffControl(), "ControlByodVideo data video closed");
  } else if (m_camInfo.state == 2) {
    CloseVideo();
    Send(messages::kStatusControl, messages::VideoOnWithoutCameraControl(), "ControlByodVideo data video on without camera");
  }
}

void UcpSession::ControlByodAudio(const ByodStatusInfo& status) {
  ByodSession::ControlByodAudio(status);
  messages::AudioChange change;
  if (status.spkMute != m_status.spkMute) {
    change.spkMute = status.spkMute;
    // SwitchSpkMute takes no target value, so it may be called only when the wanted state differs
    // from the stored one; an extra call would turn the speaker the wrong way.
    if (m_driver) m_driver->SwitchSpkMute();
  }
  if (status.micMute != m_status.micMute) {
    change.micMute = status.micMute;
    if (m_driver) m_driver->SetMute(1, status.micMute);
  }
  if (status.spkVol != m_status.spkVol) {
    change.spkVol = status.spkVol;
    if (m_driver) m_driver->SetSpkVol(status.spkVol);
  }
  if (!change.spkMute && !change.micMute && !change.spkVol) {
    m_logger->Info("ControlByodAudio no update");
    return;
  }
  // Filled in after the test for changes, because it accompanies a change but doesn't count as
  // one: a new microphone volume alone sends nothing.
  change.micVol = m_driver ? m_driver->GetMicVol() : 50;
  Send(messages::kStatusControl, messages::AudioControl(change), "ControlByodAudio data");
}

void UcpSession::OpenByodCamera() {
  // Reopening is refused unless BYOD is on. OpenByodVideo runs the same close and open sequence
  // without this condition.
  if (m_byodState != ByodStateOn) return;
  CloseVideo();
  Send(messages::kStatusControl, messages::VideoOffControl(), "OpenByodCamera data close");
  OpenVideo();
  Send(messages::kStatusControl, messages::VideoOnControl(Values().video), "OpenByodCamera data open");
}

void UcpSession::OpenByodVideo() {
  CloseVideo();
  Send(messages::kStatusControl, messages::VideoOffControl(), "OpenByodVideo data close");
  OpenVideo();
  Send(messages::kStatusControl, messages::VideoOnControl(Values().video), "OpenByodVideo data");
}

void UcpSession::OnTelStateChanged(TelState state, int value) {
  ByodSession::OnTelStateChanged(state, value);
  if (state != TelMicMute || m_status.micMute == (value > 0)) return;
  // Stored even while BYOD is off, so the next start message carries the right mute state; only
  // the reports below need BYOD to be running.
  m_status.micMute = value > 0;
  if (m_byodState != ByodStateOn) return;
  onByodStatusChanged(m_clientHandle, m_status);
  Send(messages::kStatusControl, messages::MicMuteControl(m_status.micMute), "OnTelStateChanged data");
}

void UcpSession::OnSpkVol(int volume) {
  if (volume == m_status.spkVol) return;
  ByodSession::OnSpkVol(volume);
  if (m_byodState != ByodStateOn) return;
  onByodStatusChanged(m_clientHandle, m_status);
  // The local status report has already gone out. The room gets the stored volume from OnSpkMute
  // when the speaker is unmuted.
  if (m_status.spkMute) {
    m_logger->Info("OnSpkVol no send data because of mute");
    return;
  }
  Send(messages::kStatusControl, messages::SpeakerVolumeControl(volume), "OnSpkVol data");
}

void UcpSession::OnSpkMute(bool mute) {
  if (mute == m_status.spkMute) return;
  m_status.spkMute = mute;
  if (m_byodState != ByodStateOn) return;
  onByodStatusChanged(m_clientHandle, m_status);
  Send(messages::kStatusControl, messages::SpeakerMuteControl(mute), "OnSpkMute data");
  if (!mute) {
    Send(messages::kStatusControl, messages::SpeakerVolumeControl(m_status.spkVol),
         "OnSpkMute when unmute need to send vol spk_vol_data");
  }
}

// Applies the members the room filled in: an empty text or a volume outside 0 to 100 means no
// change. Camera text other than "close" counts as open, and mute text other than "mute" as
// unmuted. The status report at the end goes out even when nothing changed.
int UcpSession::OnControlBYOD(const std::string& body) {
  const auto control = messages::ReadControl(body);
  if (!control.camera_state.empty()) {
    m_cameraState = control.camera_state;
    const bool closed = control.camera_state == "close";
    if (closed != m_status.cameraMute) {
      m_status.cameraMute = closed;
      if (closed) {
        CloseVideo();
        Send(messages::kStatusControl, messages::VideoOffControl(), "OnControlBYOD data video closed");
        PutWaitingFrame(m_status);
      } else if (m_camInfo.state == 1) {
        OpenVideo();
        Send(messages::kStatusControl, messages::VideoOnControl(Values().video), "OnControlBYOD data video on");
      }
    }
    m_logger->Info("OnControlBYOD camera_state {}", control.camera_state);
  }
  if (control.spk_vol >= 0 && control.spk_vol <= 100 && control.spk_vol != m_status.spkVol) {
    // Stored before the driver is told. When the driver then reports the same value, OnSpkVol
    // finds it equal and stops, so the room's change doesn't come back to it. The mute changes
    // below keep the same order.
    m_status.spkVol = control.spk_vol;
    if (m_driver) m_driver->SetSpkVol(control.spk_vol);
    m_logger->Info("OnControlBYOD spk_vol {}", control.spk_vol);
  }
  if (control.mic_vol >= 0 && control.mic_vol <= 100 && control.mic_vol != m_status.micVol) {
    m_status.micVol = control.mic_vol;
    if (m_driver) m_driver->SetMicVol(control.mic_vol);
    m_logger->Info("OnControlBYOD mic_vol {}", control.mic_vol);
  }
  if (!control.spk_mute.empty() && (control.spk_mute == "mute") != m_status.spkMute) {
    m_status.spkMute = control.spk_mute == "mute";
    if (m_driver) m_driver->SwitchSpkMute();
    m_logger->Info("OnControlBYOD spk_mute {}", control.spk_mute);
  }
  if (!control.mic_mute.empty() && (control.mic_mute == "mute") != m_status.micMute) {
    m_status.micMute = control.mic_mute == "mute";
    if (m_driver) m_driver->SetMute(1, m_status.micMute);
    m_logger->Info("OnControlBYOD mic_mute {}", control.mic_mute);
  }
  // A new codec remakes only the session. The channel, port and key stay, so the room needs no new
  // offer.
  if (!control.video_format.codec.empty() && control.video_format.codec != m_codec) {
    m_codec = control.video_format.codec;
    ReleaseVideoSession();
    CreateVideoSession();
    m_logger->Info("OnControlBYOD cameramute data change");
  }
  m_logger->Info("OnControlBYOD info.platform {} m_camInfo.state {} m_status.cameraMute {}", control.platform,
                 m_camInfo.state, m_status.cameraMute);
  // A platform notice while video is offered makes the room take the stream again: first the off
  // message, then a new key and port.
  if (!control.platform.empty() && VideoOffered()) {
    Send(messages::kStatusControl, messages::VideoOffControl(), "OnControlBYOD data platform video closed");
    OpenVideo();
    Send(messages::kStatusControl, messages::VideoOnControl(Values().video), "OnControlBYOD data platform video on");
  }
  onByodStatusChanged(m_clientHandle, m_status);
  return 0;
}

void UcpSession::RestartAudioSession() {
  ReleaseAudioSession();
  CreateAudioSession();
}

void UcpSession::OnAudioRelayStart(const audio_relay::AudioRelayInfo& info) {
  m_logger->Info("OnAudioRelayStart uuid:{} ip:{} input channel:{} ouput channel:{}", info.uuid, info.ip,
                 info.input.channel, info.output.channel);
  // One relay module serves every session: another room's relay is not ours.
  if (info.ip != m_hostIp) {
    m_logger->Info("OnAudioRelayStart ignored, relay of host {}", info.ip);
    return;
  }
  const auto input = ChannelText(info.input.channel);
  // Both ends must parse before either is used. Input "dev=0" with output "socket=host:6000" is
  // the speaker relay and sets the send port to 6000; the reverse pairing is the microphone relay,
  // whose port comes from the input.
  const auto output = ChannelText(info.output.channel);
  if (!input || !output) return;
  if (input->first == "dev" && input->second == "2") {
    m_logger->Info("OnAudioRelayStart recv cast channel create so no change");
    return;
  }
  bool kept = false;
  if (input->first == "dev" && input->second == "0" && output->first == "socket") {
    const auto port = RelayPort(output->second);
    if (!port) {
      m_logger->Info("OnAudioRelayStart bad address");
      return;
    }
    m_spkRelay = info;
    m_audioSendPort = *port;
    ReleaseAudioSpkChannel();
    CreateAudioSpkChannel();
    kept = true;
  }
  if (output->first == "dev" && output->second == "0" && input->first == "socket") {
    const auto port = RelayPort(input->second);
    if (!port) {
      m_logger->Info("OnAudioRelayStart bad address");
      return;
    }
    m_micRelay = info;
    // AudioPortSearch has usually opened the microphone channel on the announced port already. If
    // the relay names that port the open channel is kept, and made only if it is missing; another
    // port means closing it and opening there.
    if (*port != m_audioPort) {
      m_audioRecvPort = *port;
      ReleaseAudioMicChannel();
      CreateAudioMicChannel();
    } else {
      m_audioRecvPort = *port;
      if (m_audioMicChannelId <= 0) CreateAudioMicChannel();
    }
    kept = true;
  }
  // The key changes only for a relay accepted above, and an empty one keeps the previous key. It
  // must be in place before the session is restarted on the next line.
  if (kept && !info.output.enc_key.empty()) m_audioKey = info.output.enc_key;
  if (m_audioRecvPort > 0 && m_audioSendPort > 0) RestartAudioSession();
}

void UcpSession::OnAudioRelayStop(const std::string& uuid) {
  m_logger->Info("OnAudioRelayStop uuid:{}", uuid);
  // The relay records have an empty uuid until a relay has started, so an empty argument would
  // match them without this test.
  if (!uuid.empty() && uuid == m_micRelay.uuid) {
    ReleaseAudioMicChannel();
    m_audioRecvPort = 0;
  } else if (!uuid.empty() && uuid == m_spkRelay.uuid) {
    ReleaseAudioSpkChannel();
    m_audioSendPort = 0;
  }
  // The session outlives the loss of one direction. If the speaker relay stops while the receive
  // port is 65342, the session and key stay until the microphone relay stops too.
  if (m_audioRecvPort <= 0 && m_audioSendPort <= 0) {
    ReleaseAudioSession();
    m_audioKey.clear();
  }
}

}  // namespace marl::byod
