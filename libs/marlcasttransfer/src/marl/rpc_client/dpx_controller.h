#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/rpc_client/transport/transport_interrupter.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/DPXNotify.h"
#include "reconnecting_session.h"

namespace apache::thrift::protocol {
class TProtocol;
}

namespace marl::rpc_client {

// The controller client of one pod connection; sends the one-way Close at
// most once (on Close or on destruction; failures are swallowed).
class CDpxControllerClient : public DPX::DPXControllerConcurrentClient {
 public:
  explicit CDpxControllerClient(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol);
  ~CDpxControllerClient() override;
  void Close() override;
  void SendCloseOnce();

 private:
  std::atomic<bool> m_bCloseSent{false};
};

class DPXController;

// Serves the pod's notifications on one notify connection (the notify thread).
class DPXNotifyImplProxy : public DPX::DPXNotifyIf {
 public:
  explicit DPXNotifyImplProxy(std::weak_ptr<DPXController> controller);
  void ping() override;
  void KeypadClick(bool bDown) override;
  void ServiceChanged(DPX::ServiceType::type eServiceType, bool bConnected) override;
  void ShareStart(int32_t iSessionId, const DPX::ShareInfo& stInfo) override;
  void ShareRestart(int32_t iSessionId, const DPX::ShareInfo& stInfo) override;
  void ShareStop(int32_t iSessionId) override;
  void UpdateStatus(const DPX::DeviceStatus& stStatus) override;
  void checkAlive() override {}

 private:
  // The first ping of the connection: ready, and the pod's status asked for.
  void SetReady();

  std::weak_ptr<DPXController> m_controller;
  bool m_bReady = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// The control channel to an attached pod: two tunnel connections to
// "127.0.0.1" (controller 65000, notify 65001), a ping every 500 ms, a 5 s
// watchdog, reconnection one second after every failed attempt without limit,
// the queued pod calls, and the upgrade check on a connection of its own.
//
// Threads: Connect, Disconnect and the queued calls are requested from the
// caller's thread; the controller's executor "marl.rpc_client.dpxcontroller"
// runs the attempts, the pod calls and the timers in order; the notify thread
// serves the pod's calls; upgrade attempts run on the worker executor while
// the calling fiber waits. Members are serialised by one recursive mutex that
// the notify thread never takes while Disconnect joins it; no network call
// runs under it. Deferred work holds the controller weakly with its connect id.
class DPXController : public std::enable_shared_from_this<DPXController> {
 public:
  using Call = std::function<void(std::shared_ptr<DPX::DPXControllerIf>)>;
  static constexpr uint32_t kCurrentId = ReconnectingSession::kCurrentId;

  DPXController();
  ~DPXController();
  DPXController(const DPXController&) = delete;
  DPXController& operator=(const DPXController&) = delete;

  marl::base::threading::AsyncSignal<ConnectState> onConnectStateChanged;
  marl::base::threading::AsyncSignal<bool> onKeypadClick;
  marl::base::threading::AsyncSignal<int, PodShareInfo> onShareStart;
  marl::base::threading::AsyncSignal<int, PodShareInfo> onShareReStart;
  marl::base::threading::AsyncSignal<int> onShareStop;
  marl::base::threading::AsyncSignal<bool> onDpSupportChanged;
  marl::base::threading::AsyncSignal<int> onUpgradeStateChanged;

  // True when the attempt was queued.
  bool Connect();
  void Disconnect(uint32_t id, bool reconnecting);
  ConnectState GetState() const { return m_eState.load(); }

  bool RequestGetStatus();
  bool IsSupportDisplay() const { return m_bSupportDisplay.load(); }
  bool IsSharingNow() const { return m_bSharingNow.load(); }
  bool StartShare();
  bool StopShare();
  bool StartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key);
  bool StopAudio();
  bool MuteAudio(bool mute);
  // Up to 20 upgrade-check attempts 100 ms apart; blocks the calling fiber.
  bool CheckUpgradeLoop();
  void StopCheckUpgrade() { m_bCheckingUpgrade.store(false); }

  // Queues a pod call on the controller's executor; false while not connected.
  bool RPCCallAsync(Call call);

 private:
  friend class DPXNotifyImplProxy;
  using ProtocolPtr = std::shared_ptr<apache::thrift::protocol::TProtocol>;

  bool ConnectBlock(uint32_t id, const ProtocolPtr& ctrl, const ProtocolPtr& notify);
  void OnConnectFinish(uint32_t id, std::shared_ptr<CDpxControllerClient> client, ProtocolPtr notify);
  void OnConnectFailed(uint32_t id);
  void Reconnect(uint32_t id);
  void SendPing(uint32_t id, const std::shared_ptr<CDpxControllerClient>& client);
  void CheckPingTimeout(uint32_t id);
  static void ProcessNotify(std::weak_ptr<DPXController> weak, std::weak_ptr<std::atomic<bool>> stop,
                            ProtocolPtr protocol, uint32_t id);
  bool CheckUpgrade();
  void SetState(ConnectState state);
  bool PodCall(const char* before, std::function<void(DPX::DPXControllerIf&)> call, const char* after);

  mutable std::recursive_mutex m_mutex;
  // Guards m_pClient alone; a leaf lock, so that the notify thread may queue
  // calls while Disconnect (holding m_mutex) joins it.
  mutable std::mutex m_clientMutex;
  std::shared_ptr<std::atomic<bool>> m_pStopNotify = std::make_shared<std::atomic<bool>>(false);
  int m_iCtrlPort = 0;
  int m_iNotifyPort = 0;
  std::shared_ptr<CDpxControllerClient> m_pClient;
  ProtocolPtr m_pCtrlProtocol;
  ProtocolPtr m_pNotifyProtocol;
  std::shared_ptr<ITransportInterrupter> m_pCtrlInterrupter;
  std::shared_ptr<ITransportInterrupter> m_pNotifyInterrupter;
  std::shared_ptr<std::thread> m_pNotifyThread;
  ReconnectingSession m_session{kPodReconnect};
  std::atomic<bool> m_bNotifyBroken{false};
  std::atomic<bool> m_bSupportDisplay{false};
  std::atomic<bool> m_bSharingNow{false};
  std::atomic<ConnectState> m_eState{ConnectState::Disconnected};
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_pExecutor;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::atomic<bool> m_bCheckingUpgrade{false};
};

}  // namespace marl::rpc_client
