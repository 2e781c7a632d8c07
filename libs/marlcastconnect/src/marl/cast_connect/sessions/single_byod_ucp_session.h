#pragma once

// The single-BYOD task's session over a UCP client link: tries the room's
// candidates until a client stands, lets the BYOD module know the link under
// construction, and when the room opens passes the link on to the BYOD and
// audio-relay modules and reports "byod" and "audio". Passes the pod
// settings on to the cast module like every UCP kind. Runs on the logic
// executor; no timer of its own.

#include <memory>
#include <string>
#include <vector>

#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::cast_connect {

class SingleByodUcpSession : public UcpKindSession, public std::enable_shared_from_this<SingleByodUcpSession> {
 public:
  explicit SingleByodUcpSession(ProtocolType type = ProtocolUcpClient);

  void Init() override;
  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;

 protected:
  bool StartNextConnectTask();
  bool ConnectServer(const std::string& ip);
  void OnAuthed(int channelId, long long clientHandle);
  void OnByodAvailable(int state);

  std::vector<std::string> m_vecTargetHostIp;
  // The BYOD module was told this session's channel as the link it builds;
  // only then does its availability count: before that, the availability of
  // another link reported this task a success while it had no link at all.
  bool m_connectingHandleSet = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_connect
