#pragma once

// The engine of the cast-connect module. Creates one connect session per
// attempt, configures it with what it has recorded, runs the kinds of the
// request one after another, hands the links obtained to the cast, BYOD and
// audio-relay modules (through the sessions) and keeps their channel ids;
// reconnects on timers; resends capability reports until the room echoes
// them; reports on its six signals, which the module relays.
//
// Runs on the framework's logic executor and takes no lock of its own,
// except: m_capabilityMutex around the stored reports (the resend timer runs
// on the worker executor, the proxy session reports from its own pool) and
// m_proxyMutex, held while the proxy session is replaced. Every handler,
// timer task and subscription holds a weak_ptr and does nothing once the
// manager is gone.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_connect/cast_connect_signals.h"
#include "marl/cast_connect/cast_connect_types.h"
#include "marl/cast_connect/sessions/session_kinds.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::base::threading {
class SteadyTimer;
}
namespace marl::cast_transfer {
class CastTransfer;
struct UcpMessageInfo;
}  // namespace marl::cast_transfer
namespace marl::cast {
class Cast;
enum ConnectionState : int;
enum CastState : int;
}  // namespace marl::cast
namespace marl::byod {
class Byod;
}
namespace marl::upgrade {
class Upgrade;
}
namespace marl::audio_relay {
class AudioRelay;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::touch_control {
class TouchControl;
}

namespace marl::cast_connect {

class ConnectSession;

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  CastConnectSignals& GetSignals() { return m_signals; }

  // The module's operations.
  void Init();
  void UnInit();
  void ConnectTarget(const ConnectInfo& info);
  bool DisconnectTarget();
  void SetWifiConnectResult(bool connect);
  bool SetHostConfigInfo(const HostDevConfigInfo& info);
  bool SetDpxBaseInfo(const DpxDevBaseInfo& info);
  bool SetDpxHidConnectState(bool bConnect);
  bool SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports);
  bool SetDpxUcpHandle(long long handle);
  bool SetDpxDpSupportState(bool support);
  bool SetHostTlsSupportState(bool support);
  bool SetDpxAudioDeviceInfo(const AudioInfo& info);
  bool SetDpxByodSupportState(bool support);
  HostDevBaseInfo GetHostBaseInfo();
  bool SetDpxMonitorInfo(long long handle, const ScreenRect& rect);
  void StartProxyConnectTask();
  void StopProxyConnectTask();
  bool GetNeedPatentByPass() const { return m_bNeedPatentBypass; }

  // The connect task.
  bool StartNextConnectTask();
  void CreateSession(ProtocolType type);
  bool StartSession();
  void DestroySession(bool bNeedStopConnect);
  void GetClientHandle();
  void StartSingleByodConnectTask();
  void StopSingleByodConnectTask(bool bNeedStopConnect);
  bool IsHardByod();
  void UpgradeCheckPrompt();

  // Handlers.
  void DealSessionConnectResult(bool bResult);
  void DealReqByodConnect(bool bNeed);
  void DealChanenlTypeChanged(bool bCast, bool bBsdType);
  void DealCastConnectChanged(marl::cast::ConnectionState eState);
  void DealCastStateChanged(marl::cast::CastState eState);
  void DealAudioTalkIdChanged(int talkId);
  void DealByodAvailable(bool bAvailable);
  void DealSingleByodSessionConnectResult(bool bResult);
  void DealProxySessionConnectResult(bool bResult);
  void DealProxySessionReConnectFailed();
  void DealCheckProxyConnectRestultTimerTimeout();
  void DealReConnectTaskTimerTimeout();
  void DealSingleByodReConnectTaskTimerTimeout();

  // UCP client events and the capability store.
  void OnClientOpen(int channelId, long long clientHandle);
  void OnClientReconnect(int channelId);
  void OnClose(int channelId);
  void OnAuthError(int channelId, int errorCode);
  void OnRecvData(int channelId, const marl::cast_transfer::UcpMessageInfo& info);
  void OnUcpConnect();
  void StoreCapability(int channelId, const std::string& capability);
  void ReSendCapabilitys();

  void StartProxyCheckConnectResultTimerTask(int iTimeOutMs);
  void StopProxyCheckConnectResultTimerTask();
  void StartReConnectTaskTimerTask(int iTimeOutMs);
  void StopReConnectTaskTimerTask();
  void StartSingleByodReConnectTaskTimerTask(int iTimeOutMs);
  void StopSingleByodReConnectTaskTimerTask();

  // For tests: the sessions made (the product's by default) and what a test
  // needs to see of the state.
  void SetSessionFactory(SessionFactory factory) { m_factory = std::move(factory); }
  long long ClientVNetChannel() const { return m_clientVNetChannel; }
  long long ClientChannel() const { return m_clientChannel; }
  const std::vector<ProtocolType>& PendingKinds() const { return m_vecConnectTask; }
  std::size_t StoredCapabilities();
  const std::shared_ptr<ConnectSession>& CurrentSession() const { return m_session; }

 private:
  void InitSignal();
  void InitTimerTask();
  void ConfigureSession(ConnectSession& session, bool withPorts);
  void ConnectMainSession(const std::shared_ptr<ConnectSession>& session);
  void ConnectCapability(ConnectSession& session, std::list<base::threading::ScopedSignalConnection>& into);
  std::shared_ptr<ConnectSession> MakeSession(ProtocolType type);

  CastConnectSignals m_signals;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  ConnectInfo m_stConnectInfo;
  HostDevConfigInfo m_stHostDevConfigInfo;
  DpxDevBaseInfo m_stDpxDevBaseInfo;
  AudioInfo m_stAudioInfo;
  long long m_handleDpxUcp = 0;
  bool m_bHidConnected = false;
  bool m_bSupportTls = false;
  bool m_bSupportDp = false;
  bool m_bSupportByod = false;
  std::vector<ServiceInfo> m_vecServiceInfo;
  std::list<base::threading::ScopedSignalConnection> m_sessionConnections;
  std::shared_ptr<ConnectSession> m_session;
  std::vector<ProtocolType> m_vecConnectTask;
  std::list<base::threading::ScopedSignalConnection> m_moduleConnections;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::cast::Cast> m_cast;
  std::shared_ptr<marl::byod::Byod> m_byod;
  std::shared_ptr<marl::upgrade::Upgrade> m_upgrade;
  std::shared_ptr<marl::audio_relay::AudioRelay> m_audioRelay;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<marl::touch_control::TouchControl> m_touchControl;
  std::shared_ptr<ConnectSession> m_singleByodSession;
  std::list<base::threading::ScopedSignalConnection> m_singleByodConnections;
  std::shared_ptr<ConnectSession> m_proxySession;
  std::list<base::threading::ScopedSignalConnection> m_proxyConnections;
  std::shared_ptr<base::threading::SteadyTimer> m_proxyCheckConnectResultTimer;
  int m_castConnectState = 0;
  std::shared_ptr<base::threading::SteadyTimer> m_reConnectTaskTimer;
  std::shared_ptr<base::threading::SteadyTimer> m_singleByodReConnectTaskTimer;
  std::shared_ptr<base::threading::SteadyTimer> m_singleSendCapabilityTaskTimer;
  bool m_bCastBsdChannel = false;
  bool m_bByodBsdChannel = false;
  bool m_bByodConnected = false;
  long long m_clientVNetChannel = 0;
  long long m_clientChannel = 0;
  bool m_vnetReconnect = false;
  bool m_bsdReconnect = false;
  bool m_bNeedPatentBypass = true;
  bool m_proxyNotifyWifiConnect = false;
  std::unordered_map<long long, std::string> m_mapCapability;
  std::mutex m_capabilityMutex;
  base::threading::FiberMutex m_proxyMutex;
  // Raised by every proxy stop: a start begun before it does not keep its session.
  std::uint64_t m_proxyGeneration = 0;
  // Channels whose authentication error has reached the observers.
  std::set<long long> m_authErrorsPassed;
  // The last announcement on the pod's virtual network (UCP server kind).
  std::shared_ptr<std::optional<marl::cast_transfer::MDNSInfo>> m_lastVnetAnnouncement =
      std::make_shared<std::optional<marl::cast_transfer::MDNSInfo>>();
  SessionFactory m_factory = MakeConnectSession;
};

}  // namespace marl::cast_connect
