#pragma once

// Soft BYOD over one UCP connection: the room connected to this computer's
// BYOD server (type 1) or this computer to the room (type 4). The session
// negotiates with the room in the "/byod/v1/" messages and opens the media
// path of its base when BYOD starts. Runs on the logic executor.

#include <string>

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
  // Microphone volume reports are not used by this kind.
  void OnMicVol(int /*volume*/) override {}
  bool OnCapabilityRequest(const std::string& body, ReplyData& reply) override;
  std::string OnStartByod(const std::string& body) override;
  int OnStopByod(const std::string& body) override;
  std::string OnGetBYODState(const std::string& body) override;

  void NotifyBYOD(bool on);
  // The room's status notification: the state changes without a report.
  void OnEnterBYOD(const std::string& body);

 private:
  void Send(const char* url, const std::string& body, const char* what);
  void OpenVideo();
  void CloseVideo();
  void VideoPortSearch();
  void AudioPortSearch();
  bool VideoOffered() const;
  messages::SessionValues Values() const;
  std::string StartBody() const;
  void EmitState(ByodState state, ByodErrorState error);
};

}  // namespace marl::byod
