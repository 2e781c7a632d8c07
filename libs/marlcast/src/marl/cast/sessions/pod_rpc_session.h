#pragma once

// The session of a USB casting pod steered through the RPC client's pod
// controller (protocol type 3, pod flag set, filed under the manager's pseudo
// handle). HARDWARE_CODED (the pod captures the display itself): asks the pod
// to start and stop sharing, follows its start, restart and stop reports with
// a fresh cast id per start, keeps a V1 touch task over the gadget link, and
// turns pod key presses into button actions. SOFTWARE_CODED: only the gadget
// keypad's presses become button actions. It carries no media.
//
// Threads: operations, the pod and key handlers and the 3 s long-press timer
// run on the framework's logic executor without a lock; touch work runs on the
// worker executor and reads the cast id and touch port as atomics.

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::base::threading {
class SteadyTimer;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::touch_control {
class TouchControl;
}

namespace marl::cast {

class PodRpcSession : public CastSession, public std::enable_shared_from_this<PodRpcSession> {
 public:
  PodRpcSession(long long handle, int kind, bool onPod);
  ~PodRpcSession() override;

  marl::base::threading::AsyncSignal<CastState> onCastStateChanged;
  marl::base::threading::AsyncSignal<int> onUpdateCastId;
  marl::base::threading::AsyncSignal<bool> onCastAudioShareStateChanged;  // never emitted by this kind
  marl::base::threading::AsyncSignal<int, bool> onReqTouchServerAction;
  marl::base::threading::AsyncSignal<> onCastButtonModeAction;

  void Init() override;
  void UnInit() override;
  void SetCastId(int castId) override;
  void UpdateCastType(CastType type) override;
  bool StartCast() override;
  bool StopCast(bool notify) override;
  bool ReConnect() override;
  bool Connect() override;
  // Stops the pod's audio, then starts it again when `start`. The key is never logged.
  void DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                   const std::string& key) override;
  void UpdateCastConnectState(marl::rpc_client::ConnectState state);

  void DealPodKeypadClick(bool down);
  void DealKeyLongPressTimeout();
  void DealCastStart(int sessionId, const marl::rpc_client::PodShareInfo& info);
  void DealCastRestart(int sessionId, const marl::rpc_client::PodShareInfo& info);
  void DealCastStop(int sessionId);
  // Worker executor.
  void DealReqTouchControlAction(int castId, bool create);

  CastType GetCastType() const { return m_castType; }
  CastState GetCastState() const { return m_castState; }
  int GetSessionId() const { return m_iSessionId; }

 private:
  void RegisterSignals();
  void CreateTouchControlSession(int castId);
  void DestroyTouchControlSession(int castId);
  void UpdateCastState(CastState state, bool notify, bool force);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::touch_control::TouchControl> m_touchControl;
  marl::rpc_client::ConnectState m_ePodConnectState = marl::rpc_client::ConnectState::Disconnected;
  std::string m_strCodec;
  std::atomic<int> m_iWidth{0};
  std::atomic<int> m_iHeight{0};
  std::atomic<int> m_iTouchPort{0};
  std::atomic<int> m_aCastId{0};
  int m_iSessionId = 0;
  bool m_bPressed = false;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_pLongPressTimer;
};

}  // namespace marl::cast
