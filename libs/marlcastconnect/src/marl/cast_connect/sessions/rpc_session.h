#pragma once

// The connect sessions that reach the room through the RPC client's login
// (RpcSession: over the pod's gadget channel first when room and pod allow
// it, then each candidate address; a login counts once the client reports
// Connected within the check time, 5000 ms over the gadget, 2500 ms over the
// network) and through the BYOD module's server connection alone
// (SingleByodRpcSession, port 64007, decided at once). Both run on the
// logic executor.

#include <memory>
#include <string>
#include <vector>

#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::base::threading {
class SteadyTimer;
}
namespace marl::rpc_client {
enum class ConnectState : int;
}

namespace marl::cast_connect {

// The candidate rules both RPC kinds share.
class RpcKindSession : public ConnectSession {
 public:
  using ConnectSession::ConnectSession;

  // A pod of hardware version 270.32... whose host serves pod-PC BYOD.
  bool IsSupportGadget();
  const std::vector<std::string>& TargetHostIps() const { return m_vecTargetHostIp; }

 protected:
  // The requested address alone; else the configured WAN address, the WAN
  // address the host reports (gadget pods, unless equal ignoring case), the
  // qds address.
  void RefreshTargetInfo();
  bool TakeFirstTargetInfo(std::string& ip);

  std::vector<std::string> m_vecTargetHostIp;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

class RpcSession : public RpcKindSession, public std::enable_shared_from_this<RpcSession> {
 public:
  explicit RpcSession(ProtocolType type = ProtocolRpc);
  ~RpcSession() override;

  void Init() override;
  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;
  // On a gadget pod: from the host's share route and language.
  bool IsNeedPatentBypass() override;

 protected:
  bool StartNextConnectTask();
  bool StartGadgetConnectTask();
  void StartCastConnectTimerTask(int iTimeOutMs);
  void StopCastConnectTimerTask();
  void DealCheckTimerTimeout();
  void OnLoginState(marl::rpc_client::ConnectState state);

  std::shared_ptr<marl::base::threading::SteadyTimer> m_checkCastConnectTimer;
  bool m_bGadgetType = false;
};

class SingleByodRpcSession : public RpcKindSession, public std::enable_shared_from_this<SingleByodRpcSession> {
 public:
  SingleByodRpcSession();

  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;

 protected:
  bool StartNextConnectTask();
};

}  // namespace marl::cast_connect
