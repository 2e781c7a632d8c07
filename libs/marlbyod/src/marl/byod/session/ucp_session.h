#pragma once

// Soft BYOD over one UCP connection: the room connected to this computer's
// BYOD server (type 1) or this computer to the room (type 4). The session
// negotiates with the room in the "/byod/v1/" messages and opens the media
// path of its base when BYOD starts. Runs on the logic executor.

#include <memory>
#include <string>

#include "marl/audio_relay/audio_relay.h"
#include "marl/byod/session/byod_messages.h"
#include "marl/byod/session/byod_session.h"

namespace marl::byod {

class UcpSession : public ByodSession {
 public:
  UcpSession(long long clientHandle, const std::string& hostIp, ByodChannelType type);

  void Init() override;
  // Sends W1 "off", then stops with W1 "off" again and W3.
  void UnInit() override;
  // The user's start: refused while the room is busy.
  void StartByod() override;
  // A reason other than 0 tells the room.
  void StopByod(int reason) override;
  // Dispatches the room's message and answers it (code 200) after its own
  // messages. On a client channel, shared with the cast, only "/byod/v1/"
  // paths are answered.
  void OnRequest(const ByodMessage& message) override;
  void GetUcpClientByodCapability() override;
  // The user's switches: video on or off (W4, W5, W6) and one W7 of the
  // audio changes; the status is stored afterwards.
  void ControlByod(const ByodStatusInfo& status) override;
  void ControlByodVideo(const ByodStatusInfo& status) override;
  void ControlByodAudio(const ByodStatusInfo& status) override;
  // The room's video again with a new key and port (W5, then W4).
  void OpenByodCamera() override;
  void OpenByodVideo() override;
  // The virtual devices: reported to the room while BYOD runs, volumes not
  // while muted, an unmute followed by the volume.
  void OnTelStateChanged(TelState state, int value) override;
  void OnSpkVol(int volume) override;
  void OnSpkMute(bool mute) override;
  // Microphone volume reports are not used by this kind.
  void OnMicVol(int /*volume*/) override {}
  // The room's changes are applied here and never sent back.
  int OnControlBYOD(const std::string& body) override;
  bool OnCapabilityRequest(const std::string& body, ReplyData& reply) override;
  std::string OnStartByod(const std::string& body) override;
  int OnStopByod(const std::string& body) override;
  std::string OnGetBYODState(const std::string& body) override;

  void NotifyBYOD(bool on);
  // The room's audio relay: the speaker and microphone channels and, with
  // both ports, the audio session. Relays of another host are not ours.
  void OnAudioRelayStart(const audio_relay::AudioRelayInfo& info);
  void OnAudioRelayStop(const std::string& uuid);
  // The room's status notification: the state changes without a report.
  void OnEnterBYOD(const std::string& body);

 private:
  // Hands the message to the manager, then logs "<what> <body>" without the key.
  void Send(const char* url, const std::string& body, const char* what);
  void OpenVideo();
  void CloseVideo();
  void VideoPortSearch();
  void AudioPortSearch();
  bool VideoOffered() const;
  messages::SessionValues Values() const;
  std::string StartBody() const;
  void EmitState(ByodState state, ByodErrorState error);
  void RestartAudioSession();

  std::shared_ptr<audio_relay::AudioRelay> m_audioRelay;
  audio_relay::AudioRelayInfo m_micRelay;
  audio_relay::AudioRelayInfo m_spkRelay;
};

}  // namespace marl::byod
