/*
 * Connects to a room by trying queued protocols one after another. ConnectTarget fills the queue,
 * StartNextConnectTask starts one session per entry, and the session's result either ends the run
 * or moves on. Settings are kept here and copied into new sessions. Signals from neighbour modules
 * drive the LED mode, the reconnect timers, the channel ids and the capability resends. Before
 * Init the module handles and timers are empty, and steps that need them are skipped. The proxy
 * session and the capability store each have their own mutex.
 */
#include "marl/cast_connect/core/session_manager.h"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/byod/byod.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/core/capability_report.h"
#include "marl/cast_connect/core/neighbours.h"
#include "marl/cast_connect/sessions/connect_session.h"
#include "marl/cast_connect/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/touch_control/touch_control.h"
#include "marl/upgrade/upgrade.h"

namespace marl::cast_connect {

namespace {

using base::threading::Fiber;
using base::threading::SimpleTask;
using base::threading::SteadyTimer;
using namespace std::chrono_literals;

// A handler that runs `call` on the manager while it lives.
template <typename... Args, typename F>
auto Weak(const std::weak_ptr<SessionManager>& weak, F call) {
  // Args cannot be deduced from the call, so they are spelled out to match the signal:
  // Weak<int>(weak, f) gives a handler taking one int. The locked pointer keeps the manager alive
  // until the call returns.
  return [weak, call](Args... args) {
    if (auto self = weak.lock()) call(*self, args...);
  };
}

byod::HostInfo Host(const std::string& ip) { return byod::HostInfo{ip, 0}; }

constexpr auto kByodChannelHard = static_cast<byod::ByodChannelType>(3);
constexpr auto kByodChannelUcpClient = static_cast<byod::ByodChannelType>(4);

}  // namespace

SessionManager::SessionManager()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.cast_connect.SessionManager")) {}

// By now the weak pointers held by the handlers can no longer be locked, so one that is still
// queued does nothing. The subscriptions end here, before the other members are destroyed.
SessionManager::~SessionManager() {
  m_sessionConnections.clear();
  m_singleByodConnections.clear();
  m_proxyConnections.clear();
  m_moduleConnections.clear();
}

void SessionManager::Init() {
  m_logger->Info("Init");
  // The lookups come before InitSignal, which subscribes only to modules that were found. A second
  // Init looks them up again and rebuilds the subscriptions but keeps existing timers.
  m_castTransfer = FindModule<cast_transfer::CastTransfer>();
  m_audioRelay = FindModule<audio_relay::AudioRelay>();
  m_byod = FindModule<byod::Byod>();
  m_rpcClient = FindModule<rpc_client::RpcClient>();
  m_cast = FindModule<cast::Cast>();
  m_touchControl = FindModule<touch_control::TouchControl>();
  m_upgrade = FindModule<upgrade::Upgrade>();
  InitSignal();
  InitTimerTask();
}

void SessionManager::UnInit() {
  m_logger->Info("UnInit");
  // Cut first, so that module events caused by the teardown below start no new work. The module
  // handles and timers stay, which lets DisconnectTarget run after this.
  m_moduleConnections.clear();
  DestroySession(false);
  StopSingleByodConnectTask(true);
}

void SessionManager::InitSignal() {
  // Dropped before connecting again, otherwise a repeated Init would handle each event twice.
  m_moduleConnections.clear();
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_cast) {
    auto& s = m_cast->GetSignals();
    m_moduleConnections.emplace_back(s.onCastStateChanged.Connect(
        Weak<cast::CastState>(weak, [](SessionManager& m, cast::CastState v) { m.DealCastStateChanged(v); }), logic,
        "CastConnectImpl.onCastStateChanged"));
    m_moduleConnections.emplace_back(s.onConnectionStateChanged.Connect(
        Weak<cast::ConnectionState>(weak,
                                    [](SessionManager& m, cast::ConnectionState v) { m.DealCastConnectChanged(v); }),
        logic, "CastConnectImpl.onConnectionStateChanged"));
  }
  if (m_byod) {
    auto& s = m_byod->GetSignals();
    m_moduleConnections.emplace_back(s.onAudioTalkIdChanged.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.DealAudioTalkIdChanged(id); }), logic,
        "CastConnectImpl.onAudioTalkIdChanged"));
    m_moduleConnections.emplace_back(s.onByodAvailableState.Connect(
        Weak<byod::ByodAvailableState>(weak,
                                       [](SessionManager& m, byod::ByodAvailableState state) {
                                         // The values 0, 2 and 4 count as unavailable and any
                                         // other as available: 3 passes true, 2 passes false.
                                         const int value = static_cast<int>(state);
                                         m.m_logger->Info("onByodAvailableState state:{}", value);
                                         m.DealByodAvailable(!(value == 0 || value == 2 || value == 4));
                                       }),
        logic, "CastConnectImpl.onByodAvailableState"));
    m_moduleConnections.emplace_back(s.onByodConnectState.Connect(
        Weak<byod::ConnectServerState, int>(weak,
                                            [](SessionManager& m, byod::ConnectServerState state, int) {
                                              // Only 3 and 1 change the availability; other states
                                              // leave it as it was.
                                              if (static_cast<int>(state) == 3) m.DealByodAvailable(true);
                                              if (static_cast<int>(state) == 1) m.DealByodAvailable(false);
                                            }),
        logic, "CastConnectImpl.onByodAvailable"));
    // The state argument is ignored because UpgradeCheckPrompt reads the current state from the
    // modules itself.
    m_moduleConnections.emplace_back(s.onByodState.Connect(
        Weak<byod::ByodState>(weak, [](SessionManager& m, byod::ByodState) { m.UpgradeCheckPrompt(); }), logic,
        "CastConnectImpl.onByodState"));
  }
  if (m_castTransfer) {
    auto& s = m_castTransfer->GetUcpEventSignals();
    // These events carry the id of the client concerned, which need not be one of this manager's.
    // The handlers therefore compare it with the recorded channel ids, except OnRecvData, which
    // goes by the url.
    m_moduleConnections.emplace_back(s.onClientReconnect.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.OnClientReconnect(id); }), logic,
        "cast_connect.UcpClientSession.onReconnect"));
    m_moduleConnections.emplace_back(s.onClientClose.Connect(
        Weak<int>(weak, [](SessionManager& m, int id) { m.OnClose(id); }), logic,
        "cast_connect.UcpClientSession.onClose"));
    m_moduleConnections.emplace_back(s.onOpen.Connect(
        Weak<int, long long>(weak, [](SessionManager& m, int id, long long handle) { m.OnClientOpen(id, handle); }),
        logic, "cast_connect.UcpClientSession.onOpen"));
    m_moduleConnections.emplace_back(s.onAuthError.Connect(
        Weak<int, cast_transfer::ErrorType>(
            weak, [](SessionManager& m, int id, cast_transfer::ErrorType e) { m.OnAuthError(id, static_cast<int>(e)); }),
        logic, "cast_connect.UcpClientSession.onAuthError"));
    m_moduleConnections.emplace_back(s.onRecvDataFromServer.Connect(
        Weak<int, cast_transfer::UcpMessageInfo>(
            weak, [](SessionManager& m, int id, const cast_transfer::UcpMessageInfo& info) { m.OnRecvData(id, info); }),
        logic, "cast_connect.UcpClientSession.OnRecvData"));
  }
}

void SessionManager::InitTimerTask() {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  // Both durations are zero at construction; the start operations generated below set the real
  // delay before each start. The task holds the manager weakly, since the manager owns the timer.
  auto make = [&](const char* timer, const char* task, void (SessionManager::*handler)()) {
    return std::make_shared<SteadyTimer>(
        SimpleTask([weak, handler] {
          if (auto self = weak.lock()) ((*self).*handler)();
        }, task),
        logic, 0ns, 0ns, timer);
  };
  // An existing timer is kept, so a repeated Init does not discard one that is running.
  if (!m_proxyCheckConnectResultTimer) {
    m_proxyCheckConnectResultTimer =
        make("SessionManager.ProxyCheckConnectResultTimer", "SessionManager.ProxyCheckConnectResultTimer.timeout",
             &SessionManager::DealCheckProxyConnectRestultTimerTimeout);
  }
  if (!m_reConnectTaskTimer) {
    m_reConnectTaskTimer = make("SessionManager.ReConnectTaskTimer", "SessionManager.ReConnectTaskTimer.timeout",
                                &SessionManager::DealReConnectTaskTimerTimeout);
  }
  if (!m_singleByodReConnectTaskTimer) {
    m_singleByodReConnectTaskTimer =
        make("SessionManager.SingleByodReConnectTaskTimer", "SessionManager.SingleByodReConnectTaskTimer.timeout",
             &SessionManager::DealSingleByodReConnectTaskTimerTimeout);
  }
  if (!m_singleSendCapabilityTaskTimer) {
    // Unlike the others, this timer has fixed durations of one second and runs on the worker
    // executor. That is why the capability store it reads needs a mutex. StoreCapability starts
    // it, and ReSendCapabilitys stops it once the store is empty.
    m_singleSendCapabilityTaskTimer = std::make_shared<SteadyTimer>(
        SimpleTask([weak] {
          if (auto self = weak.lock()) self->ReSendCapabilitys();
        }, "SessionManager.SingleSendCapabilityTaskTimer.timeout"),
        Fiber::GetWorkerExecutor(), 1s, 1s, "SessionManager.SingleSendCapabilityTaskTimer");
  }
}

// Without its timer (before Init) an operation does nothing.
#define MARL_CC_TIMER_OPS(StartOp, StopOp, member)                 \
  void SessionManager::StartOp(int iTimeOutMs) {                   \
    if (!member) return;                                           \
    m_logger->Info(#StartOp " iTimeOutMs:{}", iTimeOutMs);         \
    member->SetDelay(std::chrono::milliseconds(iTimeOutMs));       \
    member->Start();                                               \
  }                                                                \
  void SessionManager::StopOp() {                                  \
    if (!member) return;                                           \
    m_logger->Info(#StopOp " ");                                   \
    member->Stop();                                                \
  }
// Each row defines a start and a stop method for one timer. StartReConnectTaskTimerTask(5000), for
// example, sets a delay of 5000 ms and then starts m_reConnectTaskTimer.
MARL_CC_TIMER_OPS(StartProxyCheckConnectResultTimerTask, StopProxyCheckConnectResultTimerTask,
                  m_proxyCheckConnectResultTimer)
MARL_CC_TIMER_OPS(StartReConnectTaskTimerTask, StopReConnectTaskTimerTask, m_reConnectTaskTimer)
MARL_CC_TIMER_OPS(StartSingleByodReConnectTaskTimerTask, StopSingleByodReConnectTaskTimerTask,
                  m_singleByodReConnectTaskTimer)
#undef MARL_CC_TIMER_OPS

void SessionManager::ConnectTarget(const ConnectInfo& info) {
  m_logger->Info("ConnectTarget remoteIp:{}", info.remoteIp);
  // Kept for later reconnects and as the host address for BYOD handles. On a reconnect the
  // argument is this very member, so the assignment is then to itself.
  m_stConnectInfo = info;
  // A new run may report an authentication error again for a channel id that already had one.
  m_authErrorsPassed.clear();
  m_vecConnectTask.clear();
  const bool ucp = ConnectSession::IsAllowPcNetUCPLink();
  // Without HID, RPC is the fallback behind UCP: if UCP is allowed the queue is UCP, RPC,
  // otherwise RPC alone. With HID there is exactly one entry and no fallback; it is UCP only if
  // bSupportPodPCBYOD is off, bSupportVnet is on and UCP is allowed.
  if (!m_bHidConnected) {
    if (ucp) m_vecConnectTask.push_back(ProtocolUcpClient);
    m_vecConnectTask.push_back(ProtocolRpc);
  } else if (m_stHostDevConfigInfo.bSupportPodPCBYOD) {
    m_vecConnectTask.push_back(ProtocolRpc);
  } else if (m_stDpxDevBaseInfo.bSupportVnet) {
    m_vecConnectTask.push_back(ucp ? ProtocolUcpClient : ProtocolRpc);
  } else {
    m_vecConnectTask.push_back(ProtocolRpc);
  }
  StartNextConnectTask();
}

bool SessionManager::DisconnectTarget() {
  m_logger->Info("DisconnectTarget");
  // Emptied before the session ends, so that a failure result still on its way finds no further
  // protocol to start.
  m_vecConnectTask.clear();
  DestroySession(false);
  // The arrow resets the shared object, not this manager's pointer to it. UCP sessions are given
  // the same pointer, so the next one starts without the old announcement.
  m_lastVnetAnnouncement->reset();
  // Each release has its own try block, so a standard exception from one module does not keep the
  // others from being released. The warning text is a parameter and not a compile-time constant,
  // hence fmt::runtime.
  auto guarded = [this](const char* warning, auto call) {
    try {
      call();
    } catch (const std::exception& e) {
      m_logger->Warn(fmt::runtime(warning), e.what());
    }
  };
  if (m_castTransfer) {
    guarded("StopSendMDNS exception occur:{}", [&] { m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd); });
  }
  if (m_cast) guarded("cast DestroyConnection exception occur:{}", [&] { m_cast->DestroyConnection(); });
  if (m_byod) guarded("byod UnInitByod exception occur:{}", [&] { m_byod->UnInitByod(); });
  if (m_audioRelay) {
    guarded("audio relay ReleaseUcpServer exception occur:{}", [&] { m_audioRelay->ReleaseUcpServer(); });
  }
  if (m_rpcClient) guarded("rpc client Disconnect exception occur:{}", [&] { m_rpcClient->Disconnect(); });
  // An id of 0 means that no channel is recorded, so a second disconnect skips both blocks.
  // Besides stopping the client, the blocks give the cast module a client of 0 for that net type;
  // the normal channel also resets the BYOD handle.
  if (m_clientVNetChannel > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(static_cast<int>(m_clientVNetChannel));
    if (m_cast) m_cast->SetUcpClient(0, cast::NetTypeVnet);
    m_clientVNetChannel = 0;
  }
  if (m_clientChannel > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(static_cast<int>(m_clientChannel));
    m_clientChannel = 0;
    if (m_cast) m_cast->SetUcpClient(0, cast::NetTypeNormal);
    if (m_byod) m_byod->SetByodHandle(0, kByodChannelUcpClient, Host(m_stConnectInfo.remoteIp));
  }
  return true;
}

void SessionManager::SetWifiConnectResult(bool connect) {
  m_logger->Info("SetWifiConnectResult connect:{}  remoteip:{} m_proxyNotifyWifiConnect:{}", connect,
                 m_stConnectInfo.remoteIp, m_proxyNotifyWifiConnect);
  // A failed Wi-Fi connection changes nothing here, so a pending proxy check timer keeps running
  // and retries by itself.
  if (!connect) return;
  StopProxyCheckConnectResultTimerTask();
  m_proxyNotifyWifiConnect = false;
  // Success replaces the wait for the timer with an immediate restart, but only if a proxy session
  // exists to be restarted.
  if (m_proxySession) StartProxyConnectTask();
}

bool SessionManager::SetHostConfigInfo(const HostDevConfigInfo& info) {
  m_logger->Info(
      "SetHostConfigInfo strDevName:{} strWanIp:{} strQdsIp:{}  bSupportTls:{} bPcRouteType:{} bSimplifiedChinese:{} "
      "bApHiddenState:{} supportRx9Codec:{} bHardByod:{}",
      info.strDevName, info.strWanIp, info.strQdsIp, info.bSupportTls, info.bPcRouteType, info.bSimplifiedChinese,
      info.bApHiddenState, info.supportRx9Codec, info.bHardByod);
  m_stHostDevConfigInfo = info;
  // The local copy keeps the session alive through the call even if m_session is released
  // meanwhile. Without a session the answer is true, because the stored settings reach the next
  // one through ConfigureSession.
  auto session = m_session;
  return session ? session->SetHostConfigInfo(info) : true;
}

bool SessionManager::SetDpxBaseInfo(const DpxDevBaseInfo& info) {
  m_logger->Info(
      "SetDpxBaseInfo strDevName:{} strFwVer:{} bPositionedType:{}  bSupportHardAudio:{} bSupportHardByod:{} "
      "bSupportVnet:{} strMac:{} strSn:{}",
      info.strDevName, info.strFwVer, info.bPositionedType, info.bSupportHardAudio, info.bSupportHardByod,
      info.bSupportVnet, info.strMac, info.strSn);
  m_stDpxDevBaseInfo = info;
  auto session = m_session;
  return session ? session->SetDpxBaseInfo(info) : true;
}

bool SessionManager::SetDpxHidConnectState(bool bConnect) {
  m_logger->Info("SetDpxHidConnectState bConnect:{}", bConnect);
  // Only stored. The flag takes effect when ConnectTarget next builds its queue and when a failure
  // decides whether to reconnect.
  m_bHidConnected = bConnect;
  return true;
}

bool SessionManager::SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) {
  m_logger->Info("SetDpxUcpServerPortInfo vecPort.size():{}", ports.size());
  m_vecServiceInfo = ports;
  auto session = m_session;
  return session ? session->SetDpxUcpServerPortInfo(ports) : true;
}

bool SessionManager::SetDpxUcpHandle(long long handle) {
  m_logger->Info("SetDpxUcpHandle handle:{}", handle);
  m_handleDpxUcp = handle;
  if (m_cast) m_cast->SetDpxDeviceComHandle(handle);
  // BYOD gets the handle only under hard BYOD with a known strQdsIp. Handles below 1 are passed as
  // 0, so -1 becomes 0.
  if (m_byod && IsHardByod() && !m_stHostDevConfigInfo.strQdsIp.empty()) {
    m_byod->SetByodHandle(handle >= 1 ? handle : 0, kByodChannelHard, Host(m_stHostDevConfigInfo.strQdsIp));
  }
  return true;
}

bool SessionManager::SetDpxDpSupportState(bool support) {
  m_logger->Info("SetDpxDpSupportState support:{}", support);
  m_bSupportDp = support;
  // False marks a change during a session; ConfigureSession passes true for the initial value. The
  // result returned to the caller is the cast module's, not the session's.
  if (auto session = m_session) session->SetDpxDpSupportState(support, false);
  return m_cast ? m_cast->SetDpxDpSupportState(support) : true;
}

bool SessionManager::SetHostTlsSupportState(bool support) {
  m_logger->Info("SetHostTlsSupportState support:{}", support);
  m_bSupportTls = support;
  // A running session is not told; the stored value reaches the next one through ConfigureSession.
  return m_cast ? m_cast->SetHostTlsSupportState(support) : true;
}

bool SessionManager::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_logger->Info("SetDpxAudioDeviceInfo support:{} id:{} ip:{} name:{} mac:{} netdFieldType:{}", info.support, info.id,
                 info.ip, info.name, info.mac, info.netfieldType);
  m_stAudioInfo = info;
  if (!m_cast) return true;
  return m_cast->SetDpxAudioDeviceInfo(ConnectSession::ToCastAudioInfo(info, true));
}

bool SessionManager::SetDpxByodSupportState(bool support) {
  m_logger->Info("SetDpxByodSupportState support:{} m_handleDpxUcp:{}", support, m_handleDpxUcp);
  m_bSupportByod = support;
  // Turning support on passes along a handle that arrived earlier. Turning it off only stores the
  // flag.
  if (support && m_byod && m_handleDpxUcp >= 1) {
    m_byod->SetByodHandle(m_handleDpxUcp, kByodChannelHard, Host(m_stHostDevConfigInfo.strQdsIp));
  }
  return true;
}

HostDevBaseInfo SessionManager::GetHostBaseInfo() {
  m_logger->Info("GetHostBaseInfo ");
  std::string name;
  // The sources are asked in a fixed order, RPC client, cast module, stored host configuration,
  // and the first non-empty name wins. If all are empty, the returned name is empty too.
  if (m_rpcClient) {
    name = m_rpcClient->GetHostInfo().systemName;
    m_logger->Info("rpc client get name:{}", name);
  }
  if (name.empty() && m_cast) {
    name = m_cast->GetHostBaseInfo().strName;
    m_logger->Info("cast moudule get name:{}", name);
  }
  if (name.empty() && !m_stHostDevConfigInfo.strDevName.empty()) {
    name = m_stHostDevConfigInfo.strDevName;
    m_logger->Info("dpx get hostdev config info name:{}", name);
  }
  return HostDevBaseInfo{name};
}

bool SessionManager::SetDpxMonitorInfo(long long handle, const ScreenRect& rect) {
  m_logger->Info("SetDpxMonitorInfo handle:{} ScreenRect:[left:{} top:{} right:{} bottom:{}]", handle, rect.left,
                 rect.top, rect.right, rect.bottom);
  if (!m_touchControl) {
    m_logger->Warn("SetDpxMonitorInfo fail, touch impl is invalid.");
    return false;
  }
  // The touch module has its own ScreenRect type, so the edges are copied one by one.
  touch_control::ScreenRect copy;
  copy.left = rect.left;
  copy.top = rect.top;
  copy.right = rect.right;
  copy.bottom = rect.bottom;
  return m_touchControl->SetDpxMonitorInfo(handle, copy);
}

void SessionManager::StartProxyConnectTask() {
  m_logger->Info("StartProxyConnectTask");
  std::shared_ptr<ConnectSession> session;
  std::uint64_t generation = 0;
  {
    // Replacing the old session, storing the new one and taking a generation number happen under
    // one lock, so another start or stop sees either all of it or nothing.
    base::threading::FiberLockGuard lock(m_proxyMutex);
    m_logger->Info("StartProxyConnectTask get lock");
    if (m_proxySession) {
      auto old = std::move(m_proxySession);
      m_proxySession.reset();
      m_logger->Info("StopProxyConnectTask");
      old->StopConnectTask(true);
      m_proxyConnections.clear();
    }
    session = m_factory(SessionUse::kProxy, ProtocolUcpClient);
    m_proxySession = session;
    // Identifies this start. If it gets 5 and a stop during the configuration below raises the
    // counter to 6, the check under the second lock sees the difference and gives up before
    // anything is subscribed or started.
    generation = ++m_proxyGeneration;
  }
  if (!session) return;
  // Runs without the lock, which leaves room for a stop or another start in between; the
  // generation check covers that case.
  ConfigureSession(*session, true);
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  {
    base::threading::FiberLockGuard lock(m_proxyMutex);
    // A stop that came while configuring ends this start.
    if (generation != m_proxyGeneration || m_proxySession != session) return;
    m_proxyConnections.emplace_back(session->onConnectTaskResult.Connect(
        Weak<bool>(weak, [](SessionManager& m, bool r) { m.DealProxySessionConnectResult(r); }), logic,
        "SessionManager.proxy.onConnectTaskResult"));
    m_proxyConnections.emplace_back(session->onAuthError.Connect(
        Weak<int, int>(weak, [](SessionManager& m, int id, int code) { m.OnAuthError(id, code); }), logic,
        "SessionManager.proxy.onAuthError"));
    m_proxyConnections.emplace_back(session->onReConnectFailed.Connect(
        Weak<>(weak, [](SessionManager& m) { m.DealProxySessionReConnectFailed(); }), logic,
        "SessionManager.proxy.onReConnectFailed"));
    ConnectCapability(*session, m_proxyConnections);
  }
  // Init and the connect task run after the subscriptions exist, so their signals are not missed,
  // and outside the lock, so StopProxyConnectTask can get in while the task is connecting. The
  // local pointer keeps the session alive until then.
  session->Init();
  session->StartConnectTask();
}

void SessionManager::StopProxyConnectTask() {
  base::threading::FiberLockGuard lock(m_proxyMutex);
  // Raised even when there is no session, so any start that holds an older number is invalidated.
  ++m_proxyGeneration;
  if (!m_proxySession) return;
  m_logger->Info("StopProxyConnectTask");
  auto session = std::move(m_proxySession);
  m_proxySession.reset();
  // An exception from stopping is caught here so that the subscriptions below are still dropped.
  try {
    session->StopConnectTask(true);
  } catch (const std::exception& e) {
    m_logger->Warn("StopProxyConnectTask release failed:{}", e.what());
  }
  m_proxyConnections.clear();
}

// Brings a new session up to date with the settings collected so far; it must run before the
// session's Init. The single BYOD session is configured without the port list.
void SessionManager::ConfigureSession(ConnectSession& session, bool withPorts) {
  session.SetHostConfigInfo(m_stHostDevConfigInfo);
  session.SetDpxBaseInfo(m_stDpxDevBaseInfo);
  session.SetDpxAudioDeviceInfo(m_stAudioInfo);
  session.SetHostTlsSupportState(m_bSupportTls);
  session.SetDpxDpSupportState(m_bSupportDp, true);
  session.SetDpxUcpHandle(m_handleDpxUcp);
  session.SetConnectInfo(m_stConnectInfo);
  if (withPorts) session.SetDpxUcpServerPortInfo(m_vecServiceInfo);
}

void SessionManager::ConnectCapability(ConnectSession& session,
                                       std::list<base::threading::ScopedSignalConnection>& into) {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  // Connected without naming the logic executor, so StoreCapability does not count on running
  // there and guards the store with its mutex.
  into.emplace_back(session.onCapabilityReport.Connect([weak](int channelId, const std::string& text) {
    if (auto self = weak.lock()) self->StoreCapability(channelId, text);
  }));
}

// Works through the queue one entry per call. With UCP, RPC queued, the first call starts UCP; if
// that fails, DealSessionConnectResult calls again and RPC starts; a third call finds the queue
// empty and returns false.
bool SessionManager::StartNextConnectTask() {
  m_logger->Info("StartNextConnectTask ");
  DestroySession(false);
  if (m_vecConnectTask.empty()) return false;
  const ProtocolType kind = m_vecConnectTask.front();
  // Removed before the session is created, so a later call goes on with the next entry. It also
  // bounds the recursion below, which happens when the factory gives no session: each level uses
  // up one entry.
  m_vecConnectTask.erase(m_vecConnectTask.begin());
  CreateSession(kind);
  if (StartSession()) return true;
  return StartNextConnectTask();
}

void SessionManager::CreateSession(ProtocolType type) {
  m_logger->Info("CreateSession type:{}", static_cast<int>(type));
  // An existing session is never overwritten; StartNextConnectTask destroys the old one first.
  if (m_session) return;
  auto session = m_factory(SessionUse::kMain, type);
  if (!session) return;
  // Only a UCP session shares the announcement; for any other type the cast gives null and the
  // step is skipped.
  if (auto server = std::dynamic_pointer_cast<UcpSession>(session)) server->SetVnetAnnouncement(m_lastVnetAnnouncement);
  ConfigureSession(*session, true);
  m_session = session;
  // Subscribed before Init, so that signals raised from Init onwards are received.
  ConnectMainSession(session);
  session->Init();
}

void SessionManager::ConnectMainSession(const std::shared_ptr<ConnectSession>& session) {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  auto& into = m_sessionConnections;
  into.emplace_back(session->onConnectTaskResult.Connect(
      Weak<bool>(weak, [](SessionManager& m, bool r) { m.DealSessionConnectResult(r); }), logic,
      "SessionManager.onConnectTaskResult"));
  // This handler and those for the channel type, the patent flag and the capability report are
  // connected without an executor, while the others are posted to the logic executor. Keep that
  // difference in mind when relying on the order in which two signals of one session are handled.
  into.emplace_back(session->onReqByodConnect.Connect([weak](bool bNeed) {
    if (auto self = weak.lock()) self->DealReqByodConnect(bNeed);
  }));
  into.emplace_back(session->onChannelTypeChanged.Connect([weak](bool bCast, bool bBsd) {
    if (auto self = weak.lock()) self->DealChanenlTypeChanged(bCast, bBsd);
  }));
  into.emplace_back(session->onConnecting.Connect(
      Weak<ConnectingState>(weak, [](SessionManager& m, ConnectingState state) { m.m_signals.onConnecting(state); }),
      logic, "SessionManager.onConnecting"));
  into.emplace_back(session->onConnected.Connect(Weak<>(weak, [](SessionManager& m) { m.m_signals.onConnected(); }),
                                                 logic, "SessionManager.onConnected"));
  into.emplace_back(session->onAuthError.Connect(
      Weak<int, int>(weak, [](SessionManager& m, int id, int code) { m.OnAuthError(id, code); }), logic,
      "SessionManager.onAuthError"));
  into.emplace_back(session->onUcpConnect.Connect(Weak<>(weak, [](SessionManager& m) { m.OnUcpConnect(); }), logic,
                                                  "SessionManager.onUcpConnect"));
  into.emplace_back(session->onNeedPatentBypass.Connect([weak](bool value) {
    if (auto self = weak.lock()) self->m_bNeedPatentBypass = value;
  }));
  ConnectCapability(*session, into);
}

bool SessionManager::StartSession() {
  m_logger->Info("StartSession");
  // The connect task yields the logic executor while it connects; a
  // disconnect or the next task meanwhile releases m_session, not the
  // session whose task is still running here.
  const auto session = m_session;
  if (!session) return false;
  session->StartConnectTask();
  // True means that a session was there and its task was run, not that it connected. The outcome
  // comes through onConnectTaskResult.
  return true;
}

void SessionManager::DestroySession(bool bNeedStopConnect) {
  m_logger->Info("DestroySession bNeedStopConnect:{}", bNeedStopConnect);
  // Moved out first, so m_session is already empty while StopConnectTask runs, and anything that
  // looks at it meanwhile sees no session. The local pointer keeps the object alive until the stop
  // is done.
  auto session = std::move(m_session);
  m_session.reset();
  if (session) {
    m_logger->Info("StopConnectTask");
    session->StopConnectTask(bNeedStopConnect);
  }
  m_sessionConnections.clear();
}

// Fills in only ids that are still 0, so a recorded channel stays until it is closed or
// disconnected. The main session is asked first; the BYOD session supplies m_clientChannel only if
// it is still unset.
void SessionManager::GetClientHandle() {
  if (m_session && m_session->GetProtocolType() == ProtocolUcpClient) {
    if (m_clientVNetChannel == 0) m_clientVNetChannel = m_session->GetClientVNetChannel();
    if (m_clientChannel == 0) m_clientChannel = m_session->GetClientChannel();
  }
  if (m_singleByodSession && m_singleByodSession->GetProtocolType() == ProtocolUcpClient && m_clientChannel == 0) {
    m_clientChannel = m_singleByodSession->GetClientChannel();
  }
  m_logger->Info("GetClientHandle m_clientVNetChannel {} m_clientChannel {}", m_clientVNetChannel, m_clientChannel);
}

void SessionManager::DealSessionConnectResult(bool bResult) {
  m_logger->Info("DealSessionConnectResult bResult:{}", bResult);
  // Only a session that succeeded leaves its channels recorded.
  if (bResult) GetClientHandle();
  // Must come after GetClientHandle, which reads the ids from m_session. Success passes false for
  // bNeedStopConnect and failure passes true.
  DestroySession(!bResult);
  if (bResult) {
    m_signals.onNotifyConnectTaskFinish(true);
    return;
  }
  // Observers hear of a failure only when no protocol is left, so a UCP failure followed by an RPC
  // attempt is not announced on its own. After the final failure a retry is set for 5000 ms,
  // provided HID is connected and an SSID is configured.
  if (StartNextConnectTask()) return;
  m_signals.onNotifyConnectTaskFinish(false);
  if (m_bHidConnected && !m_stHostDevConfigInfo.strApSsid.empty()) {
    m_logger->Info("ReConnect to host");
    StartReConnectTaskTimerTask(5000);
  }
}

void SessionManager::DealReqByodConnect(bool bNeed) {
  m_logger->Info("DealReqByodConnect bNeed:{}", bNeed);
  if (bNeed) {
    StartSingleByodConnectTask();
  } else {
    StopSingleByodConnectTask(true);
  }
}

// Keeps one flag for cast and one for BYOD, chosen by bCast. DealByodAvailable ignores changes
// while both are set.
void SessionManager::DealChanenlTypeChanged(bool bCast, bool bBsdType) {
  m_logger->Info("DealChanenlTypeChanged bCast:{} bBsdType:{}", bCast, bBsdType);
  (bCast ? m_bCastBsdChannel : m_bByodBsdChannel) = bBsdType;
}

void SessionManager::DealCastConnectChanged(cast::ConnectionState eState) {
  const int state = static_cast<int>(eState);
  m_logger->Info("DealCastConnectChanged eState:{} m_castConnectState:{} m_bHidConnected:{}", state,
                 m_castConnectState, m_bHidConnected);
  // State 2 cancels a pending reconnect, since the connection is back.
  if (state == 2) {
    StopReConnectTaskTimerTask();
    m_castConnectState = 2;
    m_signals.onRequestLedModeChanged(ScreenIdle);
    return;
  }
  // Only a drop from state 2 or 3 starts the reconnect. After 2 then 0 the stored state is 0, so a
  // repeated 0 falls through to the lines below and does not restart the timer; it only requests
  // the Trouble mode again.
  if (state == 0 && m_bHidConnected && (m_castConnectState == 2 || m_castConnectState == 3)) {
    StartReConnectTaskTimerTask(5000);
    m_castConnectState = 0;
    m_signals.onRequestLedModeChanged(Trouble);
    return;
  }
  m_castConnectState = state;
  if (state == 0 || state == 3) m_signals.onRequestLedModeChanged(Trouble);
}

void SessionManager::DealCastStateChanged(cast::CastState eState) {
  const int state = static_cast<int>(eState);
  m_logger->Info("DealCastStateChanged eState:{}", state);
  UpgradeCheckPrompt();
  // The LED follows the cast state only while the connection state is 2, so a late cast event
  // cannot replace the Trouble mode of a lost connection. The upgrade prompt is updated before
  // this check, in either case.
  if (m_castConnectState != 2) {
    m_logger->Info("DealCastStateChanged ignore set led mode, cast session is not connected, connectstate:{}",
                   m_castConnectState);
    return;
  }
  if (state == 3) m_signals.onRequestLedModeChanged(ScreenStart);
  if (state == 0) m_signals.onRequestLedModeChanged(ScreenIdle);
}

// Works the prompt out from both modules each time instead of from the event that triggered it. If
// casting ends while the BYOD state is still 1, prompt stays true and the start event is sent
// again rather than the stop event.
void SessionManager::UpgradeCheckPrompt() {
  bool prompt = false;
  if (m_cast) prompt = m_cast->GetCastStateInfo().state != cast::CastStateIdle;
  if (m_byod && static_cast<int>(m_byod->GetByodState()) == 1) prompt = true;
  m_logger->Info("UpgradeCheckPrompt prompt:{}", prompt);
  if (!m_upgrade) return;
  auto& signals = m_upgrade->GetSignals();
  if (prompt) {
    signals.onTalkStartEvent(-1);
  } else {
    signals.onTalkStopEvent(-1);
  }
}

void SessionManager::DealAudioTalkIdChanged(int talkId) {
  m_logger->Info("DealAudioTalkIdChanged talkId:{}", talkId);
  if (m_cast) m_cast->SetAudioTalkId(talkId);
}

void SessionManager::DealByodAvailable(bool bAvailable) {
  const bool hardByod = IsHardByod();
  m_logger->Info(
      "DealByodAvailable bAvailable:{} m_bByodConnected:{} m_bHidConnected:{} hardByod:{} m_bCastBsdChannel:{} "
      "m_bByodBsdChannel:{} m_bsdReconnect {}",
      bAvailable, m_bByodConnected, m_bHidConnected, hardByod, m_bCastBsdChannel, m_bByodBsdChannel, m_bsdReconnect);
  // The single BYOD reconnect is only for HID with soft BYOD. It is also skipped while cast and
  // BYOD both use the BSD channel, and while that client is reconnecting by itself.
  if (!m_bHidConnected || hardByod || (m_bCastBsdChannel && m_bByodBsdChannel) || m_bsdReconnect) return;
  // Only a change from available to unavailable starts the timer. A loss reported twice starts it
  // once, and a loss before BYOD was ever available starts nothing.
  if (bAvailable) {
    m_bByodConnected = true;
    StopSingleByodReConnectTaskTimerTask();
  } else if (m_bByodConnected) {
    m_bByodConnected = false;
    StartSingleByodReConnectTaskTimerTask(5000);
  }
}

void SessionManager::StartSingleByodConnectTask() {
  m_logger->Info("StartSingleByodConnectTask");
  if (m_singleByodSession) StopSingleByodConnectTask(true);
  // Asked only if the BYOD module is present; without it the start goes on.
  if (m_byod && !m_byod->IsSupportByod()) {
    m_logger->Info("StartSingleByodConnectTask Ignore, not support soft byod this version.");
    return;
  }
  std::shared_ptr<ConnectSession> session;
  // RPC is used when the host sets bSupportPodPCBYOD and UCP otherwise. If UCP is needed but not
  // allowed, no session is made; unlike in ConnectTarget there is no fallback.
  if (m_stHostDevConfigInfo.bSupportPodPCBYOD) {
    session = m_factory(SessionUse::kSingleByodRpc, ProtocolRpc);
  } else if (!ConnectSession::IsAllowPcNetUCPLink()) {
    m_logger->Info("StartSingleByodConnectTask Ignore, IsAllowPcNetUCPLink:{}", false);
    return;
  } else {
    session = m_factory(SessionUse::kSingleByodUcp, ProtocolUcpClient);
  }
  if (!session) return;
  ConfigureSession(*session, false);
  // Stored before the task starts, so StopSingleByodConnectTask can reach the session while it
  // connects. The local pointer keeps it alive if that happens.
  m_singleByodSession = session;
  std::weak_ptr<SessionManager> weak = weak_from_this();
  m_singleByodConnections.emplace_back(session->onConnectTaskResult.Connect(
      Weak<bool>(weak, [](SessionManager& m, bool r) { m.DealSingleByodSessionConnectResult(r); }),
      Fiber::GetLogicExecutor(), "SessionManager.onConnectTaskResult"));
  ConnectCapability(*session, m_singleByodConnections);
  session->Init();
  session->StartConnectTask();
}

void SessionManager::StopSingleByodConnectTask(bool bNeedStopConnect) {
  if (!m_singleByodSession) return;
  m_logger->Info("StopSingleByodConnectTask");
  // Taken out of the member before the stop, as in DestroySession, so a nested call finds no
  // session and returns at once.
  auto session = std::move(m_singleByodSession);
  m_singleByodSession.reset();
  session->StopConnectTask(bNeedStopConnect);
  m_singleByodConnections.clear();
}

void SessionManager::DealSingleByodSessionConnectResult(bool bResult) {
  m_logger->Info("DealSingleByodSessionConnectResult bResult:{}", bResult);
  if (bResult) {
    // The channel id has to be read before the next line releases the session it comes from.
    GetClientHandle();
    StopSingleByodConnectTask(false);
    return;
  }
  if (m_bHidConnected && !m_stHostDevConfigInfo.strApSsid.empty()) {
    m_logger->Info("ReConnect to host");
    // Runs the full reconnect at once, without the 5000 ms wait. It also stops the failed BYOD
    // session and starts the main connection anew.
    DealReConnectTaskTimerTimeout();
  }
}

void SessionManager::DealProxySessionConnectResult(bool bResult) {
  m_logger->Info("DealProxySessionConnectResult bResult:{}", bResult);
  // Success needs no action: unlike the main session, the proxy session stays in place after
  // connecting.
  if (!bResult) DealProxySessionReConnectFailed();
}

void SessionManager::DealProxySessionReConnectFailed() {
  m_logger->Info("DealProxySessionReConnectFailed");
  // A failure waits 5000 ms, then the timeout starts a new proxy session, whose failure leads back
  // here. SetWifiConnectResult(true) cuts the wait short.
  StartProxyCheckConnectResultTimerTask(5000);
}

void SessionManager::DealCheckProxyConnectRestultTimerTimeout() {
  m_logger->Info("DealCheckProxyConnectRestultTimerTimeout ");
  StopProxyCheckConnectResultTimerTask();
  StartProxyConnectTask();
}

// Releases the connections held by the neighbour modules before ConnectTarget builds a new session
// with the last requested info. Called by the timer and also directly when the single BYOD session
// fails.
void SessionManager::DealReConnectTaskTimerTimeout() {
  StopReConnectTaskTimerTask();
  StopSingleByodConnectTask(true);
  if (m_castTransfer) m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
  if (m_cast) m_cast->DestroyConnection();
  if (m_byod) m_byod->ReleaseServer();
  if (m_audioRelay) m_audioRelay->ReleaseUcpServer();
  ConnectTarget(m_stConnectInfo);
}

// Rebuilds only the BYOD side; the main session and the cast connection are left alone.
void SessionManager::DealSingleByodReConnectTaskTimerTimeout() {
  m_logger->Info("DealSingleByodReConnectTaskTimerTimeout");
  StopSingleByodReConnectTaskTimerTask();
  StopSingleByodConnectTask(true);
  if (m_castTransfer) m_castTransfer->StopSendMDNS(cast_transfer::SocketType::Bsd);
  StartSingleByodConnectTask();
}

bool SessionManager::IsHardByod() {
  m_logger->Info("IsHardByod iByodType {} bSupportHardByod {}", m_stHostDevConfigInfo.bHardByod,
                 m_stDpxDevBaseInfo.bSupportHardByod);
  // Evaluated on each call, so a change of either flag through the setters counts from the next
  // call on.
  return ConnectSession::IsHardByodRule(m_stHostDevConfigInfo.bHardByod, m_stDpxDevBaseInfo.bSupportHardByod);
}

void SessionManager::StoreCapability(int channelId, const std::string& capability) {
  {
    std::lock_guard lock(m_capabilityMutex);
    // Holds one report per channel; a newer one replaces the older, so resends carry the latest
    // text.
    m_mapCapability[channelId] = capability;
  }
  // Started (re-armed from now) after the text is stored rather than before:
  // a resend that finds the store empty stops the timer under the lock, and a
  // start before the store could be undone by it, leaving the report unsent.
  if (m_singleSendCapabilityTaskTimer) m_singleSendCapabilityTaskTimer->Start();
}

std::size_t SessionManager::StoredCapabilities() {
  std::lock_guard lock(m_capabilityMutex);
  return m_mapCapability.size();
}

void SessionManager::ReSendCapabilitys() {
  std::unordered_map<long long, std::string> copy;
  {
    std::lock_guard lock(m_capabilityMutex);
    if (m_mapCapability.empty()) {
      // Decided under the lock, so a report stored now re-arms the timer.
      if (m_singleSendCapabilityTaskTimer) m_singleSendCapabilityTaskTimer->Stop();
      return;
    }
    // Sending from a copy keeps the lock short and lets OnRecvData remove entries meanwhile. A
    // report echoed after the copy was made may therefore go out once more.
    copy = m_mapCapability;
  }
  for (const auto& [channelId, text] : copy) {
    if (m_castTransfer) m_castTransfer->SendClientUcpData(static_cast<int>(channelId), kCapabilityReportUrl, text);
    m_logger->Info("ReSendCapabilitys SendClientUcpData channelId {} Send Capability {}", channelId, text);
  }
}

void SessionManager::OnRecvData(int channelId, const cast_transfer::UcpMessageInfo& info) {
  // A message on the report's own url is the room's echo and counts as the receipt.
  if (info.url != kCapabilityReportUrl) return;
  m_logger->Info("OnRecvData channelId {} url {}", channelId, info.url);
  std::lock_guard lock(m_capabilityMutex);
  // Erasing an id that is not stored does nothing. The timer is not stopped here; its next run
  // finds the store empty and stops it.
  m_mapCapability.erase(channelId);
}

void SessionManager::OnClientReconnect(int channelId) {
  m_logger->Info("OnClientReconnect channelId {} current channelId {} clientVNetChannel {}", channelId,
                 m_clientChannel, m_clientVNetChannel);
  // Only marks the channel; the report goes out when OnClientOpen sees it open again. An open
  // without this mark sends nothing there. Until then m_bsdReconnect also makes DealByodAvailable
  // ignore availability changes.
  if (channelId == m_clientVNetChannel) m_vnetReconnect = true;
  if (channelId == m_clientChannel) m_bsdReconnect = true;
}

void SessionManager::OnClientOpen(int channelId, long long clientHandle) {
  m_logger->Info(
      "OnClientOpen channelId {} clientHandle {} channelId {} clientVNetChannel {} m_vnetReconnect {} m_bsdReconnect "
      "{}",
      channelId, clientHandle, m_clientChannel, m_clientVNetChannel, m_vnetReconnect, m_bsdReconnect);
  std::vector<std::string> capability;
  bool send = false;
  if (channelId == m_clientVNetChannel && m_vnetReconnect) {
    capability = {"share", "audio"};
    m_vnetReconnect = false;
    send = true;
  }
  if (channelId == m_clientChannel && m_bsdReconnect) {
    // Share is added only if no virtual-network channel is recorded, since that channel's own
    // report lists it. With soft BYOD supported, the normal channel reports byod, audio beside a
    // virtual-network channel and share, byod, audio without one.
    if (m_clientVNetChannel < 1) capability.push_back("share");
    if (!IsHardByod() && m_byod && m_byod->IsSupportByod()) capability.push_back("byod");
    capability.push_back("audio");
    m_bsdReconnect = false;
    send = true;
  }
  if (!send) return;
  CapabilityReport report;
  report.capability = capability;
  report.devname = "Beamora";
  std::string name;
  // The default name stays if the profile has no product name or an empty one.
  if (base::profile::ProfileGet("general.product_name", name) && !name.empty()) report.devname = name;
  const std::string body = BuildCapabilityReport(report);
  // Stored before it is sent, so that a quick echo finds the entry to erase. The other way round,
  // the report could be stored after its echo and then be resent each second.
  StoreCapability(channelId, body);
  if (m_castTransfer) m_castTransfer->SendClientUcpData(channelId, kCapabilityReportUrl, body);
  m_logger->Info("OnClientOpen SendClientUcpData channelId {} Send Capability {}", channelId, body);
}

void SessionManager::OnClose(int channelId) {
  m_logger->Info("OnClose start clientHandle {} channelId {} clientVNetChannel Vnet {}", channelId, m_clientChannel,
                 m_clientVNetChannel);
  // A stored report stays until the room echoes it on that channel id:
  // nothing but that echo empties the store.
  if (channelId == m_clientVNetChannel && channelId > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(channelId);
    if (m_cast) m_cast->SetUcpClient(0, cast::NetTypeVnet);
    m_clientVNetChannel = 0;
    m_vnetReconnect = false;
  } else if (channelId == m_clientChannel && channelId > 0) {
    if (m_castTransfer) m_castTransfer->StopUcpClient(channelId);
    m_clientChannel = 0;
    m_bsdReconnect = false;
    // The cast module's normal client is cleared only if no virtual-network channel is left. The
    // BYOD handle is reset only for soft BYOD, because hard BYOD uses a different channel type.
    if (m_clientVNetChannel <= 0 && m_cast) m_cast->SetUcpClient(0, cast::NetTypeNormal);
    if (!IsHardByod() && m_byod) m_byod->SetByodHandle(0, kByodChannelUcpClient, Host(m_stConnectInfo.remoteIp));
  }
}

void SessionManager::OnAuthError(int channelId, int errorCode) {
  m_logger->Info("OnAuthError channelId {} errorCode {} channelId {} clientVNetChannel {}", channelId, errorCode,
                 m_clientChannel, m_clientVNetChannel);
  // Passed on only for this manager's own channels, once each: the pairing
  // page cancels the user's connection on an authentication error, so another
  // module's client, or the second report of the same failure, would end a
  // pairing that did not fail or toast it twice.
  auto owns = [channelId](const std::shared_ptr<ConnectSession>& session) {
    return session && channelId > 0 &&
           (session->GetClientChannel() == channelId || session->GetClientVNetChannel() == channelId);
  };
  // The recorded ids exist only after a session succeeded, whereas authentication may fail while
  // it is still connecting. The live sessions are therefore asked for their channels as well.
  const bool ours = (channelId > 0 && (channelId == m_clientChannel || channelId == m_clientVNetChannel)) ||
                    owns(m_session) || owns(m_singleByodSession) || owns(m_proxySession);
  if (!ours) return;
  // The insert fails for an id that was already reported. ConnectTarget empties the set, so each
  // new run can report once more.
  if (!m_authErrorsPassed.insert(channelId).second) return;
  m_signals.onAuthError(errorCode);
}

void SessionManager::OnUcpConnect() {
  m_logger->Info("OnUcpConnect channelId {} clientVNetChannel {}", m_clientChannel, m_clientVNetChannel);
  // Once UCP is connected the remaining protocols are dropped. If this session still fails later,
  // DealSessionConnectResult finds an empty queue and reports the failure instead of falling back
  // to RPC.
  m_vecConnectTask.clear();
}

}  // namespace marl::cast_connect
