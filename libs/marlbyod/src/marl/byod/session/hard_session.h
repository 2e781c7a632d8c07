#pragma once

// BYOD through the USB casting pod: the pod carries the room's media itself;
// the session switches BYOD at the pod and follows the state the pod
// reports, in the pod's /dpxctl/v1 control messages. No media of its own.

#include <string>

#include "marl/byod/session/byod_session.h"

namespace marl::byod {

class HardSession : public ByodSession {
 public:
  HardSession(long long clientHandle, const std::string& hostIp);

  // Announces the state query and asks for the pod's state.
  void Init() override;
  void UnInit() override;
  // Off, then on at the pod; reported running before the pod confirms it.
  void StartByod() override;
  void StopByod(int reason) override;
  // The pod's reports; answered (code 200) only on the handled paths.
  void OnRequest(const ByodMessage& message) override;
  void Reconnected() override;
  std::string OnStartByod(const std::string& body) override;

  // Applies a reported state (`query`: answers with the query report
  // instead); the answer's text.
  std::string UpdateByodState(ByodState state, ByodErrorState error, bool query);

 private:
  void Send(const char* url, const std::string& body);
  void SetMode(bool on, const char* what);
};

}  // namespace marl::byod
