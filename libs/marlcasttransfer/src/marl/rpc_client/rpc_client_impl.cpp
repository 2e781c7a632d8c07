/*
 * Joins the login session, the projection connection, the pod controller and file transfers behind
 * one client object. OnStart creates the parts and wires their state changes to m_signals; until
 * then, and for the login after OnStop, methods fall back to defaults such as false or
 * Disconnected. Projection commands are queued through PostProjectionCall and report no result,
 * while host events come back through the notification proxy into the handlers at the end, which
 * convert and emit them. Queries that need an answer run on the worker executor while the caller
 * waits. OnStop shuts the transports down and breaks the ownership cycle with the proxy.
 */
#include "rpc_client_impl.h"

#include <chrono>

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>

#include "dpx_controller.h"
#include "login_impl.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/rpc_client/transport/ca_encryption.h"
#include "marl/rpc_client/transport/dpx_interface.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/HostInfoService.h"
#include "marl/schema/Login.h"
#include "net_file_client.h"
#include "record_conversion.h"

namespace marl::rpc_client {

namespace {

using marl::base::threading::BindWeak;
using marl::base::threading::Fiber;
using marl::base::threading::RelaySignal;
using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;

constexpr int kProjectionPort = 64302;
constexpr int kHostInfoPort = 64304;
constexpr int kShareRoutePort = 64305;
// Counts from the moment the watchdog starts, which in both queries below is after open() has
// returned, so the time spent connecting is not part of the 1.5 s.
constexpr auto kQueryWatchdog = std::chrono::milliseconds(1500);

// A one-shot watchdog on `executor` that interrupts a blocked query after
// 1.5 s. Holds the interrupter weakly.
std::shared_ptr<SteadyTimer> StartQueryWatchdog(const std::shared_ptr<ITransportInterrupter>& interrupter,
                                                const std::shared_ptr<marl::base::threading::Executor>& executor,
                                                const char* what, const char* taskName, const char* timerName) {
  std::weak_ptr<ITransportInterrupter> weak = interrupter;
  // Built as a std::string and captured by value, because the timer task may run after this
  // function has returned.
  std::string message = std::string(what) + " time out action interrupt";
  auto timer = std::make_shared<SteadyTimer>(
      SimpleTask(
          [weak, message] {
            // If the query has ended and released its interrupter, the lock fails and a late timer
            // does nothing, not even log.
            if (auto locked = weak.lock()) {
              marl::base::log::LogManager::GetCommonLogger("marl.rpc_client")->Warn(message);
              locked->interrupt();
            }
          },
          taskName),
      executor, kQueryWatchdog, std::chrono::nanoseconds(0), timerName);
  timer->Start();
  return timer;
}

// Runs a blocking request on the worker executor and waits for it with the
// framework's wait: a calling fiber (the logic executor's) suspends, so its
// thread serves other tasks meanwhile; a plain thread blocks. Exceptions of
// the request pass to the caller.
template <typename F>
auto OnWorker(F&& request, const char* name) {
  return Fiber::Await(std::forward<F>(request), Fiber::GetWorkerExecutor(), name);
}

}  // namespace

// The watchdogs get an executor of their own. The queries they guard block threads of the worker
// executor, so a timer sharing that pool could be held up by the very calls it has to interrupt.
RpcClientImpl::RpcClientImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client")),
      m_watchExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.watch", 1)) {
  LoadCaPublicKey();
}

// Mirrors the constructor in reverse: the executor made there is stopped first, then the CA key
// loaded there is freed. Encrypt relies on that key, so its use belongs within the lifetime of
// this object.
RpcClientImpl::~RpcClientImpl() {
  m_watchExecutor->Stop();
  FreeCaPublicKey();
}

// Runs apart from the constructor because shared_from_this and weak_from_this work only once a
// shared_ptr owns the object. The proxy gets its handler before the context is built around it, so
// a notification arriving early already has a receiver.
void RpcClientImpl::OnStart() {
  m_login = std::make_shared<LoginImpl>();
  m_notifyProxy = std::make_shared<ProjectionNotifyServiceProxy>();
  m_notifyProxy->SetHandler(std::static_pointer_cast<PJ::ProjectionNotifyServiceIf>(shared_from_this()));
  m_pjContext = std::make_shared<ProjectionContext>("pjnotify", kProjectionPort, m_notifyProxy);
  m_podController = std::make_shared<DPXController>();

  auto logic = Fiber::GetLogicExecutor();
  // The slots hold the module weakly. A strong pointer would let connections stored in the module
  // keep the module itself alive, and an event that arrives after its destruction simply finds
  // nothing to lock.
  std::weak_ptr<RpcClientImpl> weak = weak_from_this();
  m_connections.emplace_back(m_login->m_stateSignal.Connect(
      BindWeak(weak, [](const auto& self, ConnectState state, int bizCode) {
        self->m_logger->Info("OnLoginStateChanged:{}, bizCode:{}", ConnectStateText(state), bizCode);
        self->m_signals.onLoginStateChanged(state, bizCode);
        // The projection context also follows the login state. Listeners are signalled first and
        // the context is told second, both within the same task on the logic executor.
        if (auto context = self->m_pjContext) context->SetLoginState(state);
      }),
      logic, "rpc.onLoginStateChanged"));
  m_connections.emplace_back(m_pjContext->m_stateSignal.Connect(
      BindWeak(weak, [](const auto& self, ConnectState state) {
        self->m_logger->Info("OnCastTransportStateChanged :{}", ConnectStateText(state));
        self->m_signals.onCastTransportStateChanged(state);
      }),
      logic, "rpc.onLoginStateChanged"));
  // The pod relays re-emit their values unchanged.
  auto relay = [&](auto& source, auto member, const char* name) {
    m_connections.emplace_back(RelaySignal(source, weak, &RpcClientImpl::m_signals, member, logic, name));
  };
  relay(m_podController->onKeypadClick, &RpcClientSignals::podKeypadClick, "rpc.dpx.onKeypadClick");
  relay(m_podController->onShareStart, &RpcClientSignals::podCastStart, "rpc.dpx.onShareStart");
  relay(m_podController->onShareReStart, &RpcClientSignals::podCastRestart, "rpc.dpx.onShareReStart");
  relay(m_podController->onShareStop, &RpcClientSignals::podCastStop, "rpc.dpx.onShareStop");
  relay(m_podController->onConnectStateChanged, &RpcClientSignals::onPodTransportStateChanged,
        "rpc.dpx.onConnectStateChanged");
  relay(m_podController->onDpSupportChanged, &RpcClientSignals::onPodDpSupportChanged, "rpc.dpx.onDpSupportChanegd");
  // Wired by hand instead of through relay because this handler also logs the state.
  m_connections.emplace_back(m_podController->onUpgradeStateChanged.Connect(
      BindWeak(weak, [](const auto& self, int state) {
        self->m_logger->Info("OnUpgradeStateChanged :{}", state);
        self->m_signals.onUpgradeStateChanged(state);
      }),
      logic, "rpc.onUpgradeStateChanged"));
}

void RpcClientImpl::OnStop() {
  // Every transport is interrupted, so that no request outstanding on a
  // silent host holds a thread or a connection past the stop.
  if (auto client = FileClient()) client->stop();
  SetFileClient(nullptr);
  // The connections are released before the transports are disconnected below. Keep this order, or
  // state changes caused by the shutdown itself may still be passed on to listeners.
  m_connections.clear();
  PodStopCheckUpgrade();
  if (m_pjContext) m_pjContext->Disconnect(ProjectionContext::kCurrentId, false);
  if (m_podController) m_podController->Disconnect(DPXController::kCurrentId, false);
  if (m_login) m_login->Shutdown();
  // From here on, calls that need the login return their fallback: Connect gives false and
  // GetLoginState gives Disconnected. Queries already running hold their own copy of the pointer,
  // so the object outlives this reset until they finish.
  m_login.reset();
  // Breaks the module -> proxy -> module cycle: left, it
  // leaks the module, its context and the pod controller once the framework
  // lets go of the module.
  if (m_notifyProxy) m_notifyProxy->SetHandler(nullptr);
}

// True means only that a login object existed and was told to connect. The outcome arrives later
// through onLoginStateChanged. The address has to be set before Connect, which takes no argument.
bool RpcClientImpl::Connect(const std::string& ip) {
  m_logger->Info("Connect ip:{}", ip);
  auto login = m_login;
  if (!login) return false;
  login->SetIP(ip);
  login->Connect();
  return true;
}

// File transfer and projection are stopped before the login they belong to, and they are stopped
// even when there is no login. False therefore reports a missing login, not that nothing was done.
bool RpcClientImpl::Disconnect() {
  m_logger->Info("Disconnect");
  if (auto client = FileClient()) client->stop();
  if (m_pjContext) m_pjContext->Disconnect(ProjectionContext::kCurrentId, false);
  auto login = m_login;
  if (!login) return false;
  login->Disconnect(LoginImpl::kCurrentId, false);
  return true;
}

// Takes address, token and gadget type from the login at the time of the call, so each cast
// connection uses the current values instead of those of an earlier session. Both pointers are
// used unchecked; the callers test them first.
void RpcClientImpl::CopyLoginTarget() {
  m_pjContext->SetTarget(m_login->GetIP(), m_login->GetToken(), m_login->GetGadgetType());
}

bool RpcClientImpl::CastConnect() {
  if (!m_login || !m_pjContext) return false;
  m_logger->Info("CastConnect ip:{} gadget:{}", m_login->GetIP(), m_login->GetGadgetType());
  CopyLoginTarget();
  // A connect requested by the user starts with a fresh retry count, and the state already reads
  // Connecting before ConnectInner begins its work. CastReconnect does neither step here and
  // leaves the rest to Reconnect2.
  m_pjContext->ResetTryCount();
  m_pjContext->SetStatus(ConnectState::Connecting);
  return m_pjContext->ConnectInner();
}

// The result is true on both paths, even when there is no login or context, so it says nothing
// about whether a reconnect was started. Watch onCastTransportStateChanged for that.
bool RpcClientImpl::CastReconnect() {
  if (!m_login || !m_pjContext) return true;
  m_logger->Info("CastReconnect ip:{} gadget:{}", m_login->GetIP(), m_login->GetGadgetType());
  CopyLoginTarget();
  m_pjContext->Reconnect2();
  return true;
}

ConnectState RpcClientImpl::GetLoginState() {
  const ConnectState state = m_login ? m_login->GetStatus() : ConnectState::Disconnected;
  m_logger->Info("GetLoginState state:{}", static_cast<int>(state));
  return state;
}

ConnectState RpcClientImpl::GetCastTransportState() {
  const ConnectState state = m_pjContext ? m_pjContext->State() : ConnectState::Disconnected;
  m_logger->Info("GetCastTransportState state:{}", static_cast<int>(state));
  return state;
}

HostInfo RpcClientImpl::GetHostInfo() { return m_login ? m_login->GetHostInfo() : HostInfo(); }

std::string RpcClientImpl::Encrypt(const std::string& text) { return EncryptWithCaPublicKey(text); }

// Shared path of the projection commands: log the entry, wrap the call, and hand it to the context
// to run later with a client. CastStop(7), for example, logs "CastStop reqId:7" at once and "send
// cast stop ok" after projectionStop(7) has returned. A missing context or a refused task logs the
// failed text instead. The caller gets no result either way.
void RpcClientImpl::PostProjectionCall(const std::string& entry, ProjectionCall call, const char* ok,
                                       const char* failed) {
  m_logger->Info(entry);
  // The task may run after this method has returned, so it owns its text as a string. It also
  // fetches the logger anew instead of using m_logger, which would tie the task to the lifetime of
  // this object.
  std::string okText = ok;
  auto task = [call = std::move(call), okText](std::shared_ptr<PJ::ProjectionServiceConcurrentClient> client) {
    // If the call throws, the next line is skipped, so the ok text is never logged for a request
    // that failed in transit.
    call(client);
    marl::base::log::LogManager::GetCommonLogger("marl.rpc_client")->Info(okText);
  };
  if (!m_pjContext || !m_pjContext->RPCCallAsync(std::move(task))) m_logger->Warn(failed);
}

// The media record is converted while the task is being built, on the caller's thread, so the
// caller may change or drop it right after this returns. CastRestart and RecvShare do the same.
// The host's projectionSessionInit carries a reqId together with a session id, and
// projectionReject carries a reqId alone.
void RpcClientImpl::CastRequest(int reqId, const MediaInfo& media) {
  PostProjectionCall(
      fmt::format("CastRequest reqId:{}", reqId),
      [reqId, info = ToSchema(media)](auto client) { client->projectionRequest(reqId, info); },
      "send cast request ok", "send cast request failed!");
}

void RpcClientImpl::CastRestart(int reqId, const MediaInfo& media) {
  PostProjectionCall(
      fmt::format("CastRestart reqId:{}", reqId),
      [reqId, info = ToSchema(media)](auto client) { client->projectionRestart(reqId, info); },
      "send cast Restart ok", "send cast Restart failed!");
}

void RpcClientImpl::CastStop(int reqId) {
  PostProjectionCall(
      fmt::format("CastStop reqId:{}", reqId), [reqId](auto client) { client->projectionStop(reqId); },
      "send cast stop ok", "send cast stop failed!");
}

void RpcClientImpl::EnableHighQuality(bool isHighQuality) {
  PostProjectionCall(
      fmt::format("EnableHighQuality isHighQuality:{}", isHighQuality),
      [isHighQuality](auto client) { client->enableHighQuality(isHighQuality); }, "send enableHighQuality ok",
      "send enableHighQuality failed!");
}

void RpcClientImpl::SetResolution(ResolutionType type, int fps) {
  // The client enum and the host number differ, so the mapping is needed here: RT_1080P is sent as
  // 1 and anything else as 2. The log line shows the client's own enum value, not the number sent.
  const int hostType = ResolutionToHost(type);
  PostProjectionCall(
      fmt::format("SetResolution ResolutionType:{} fps:{}", static_cast<int>(type), fps),
      [hostType, fps](auto client) { client->setResolution(static_cast<PJ::ResolutionType::type>(hostType), fps); },
      "send SetResolution ok", "send SetResolution failed!");
}

// Nothing is returned here. Status from the host reaches listeners through the updataStatus
// notification and the updateStatus signal.
void RpcClientImpl::GetStatus() {
  PostProjectionCall(
      "GetStatus", [](auto client) { client->getStatus(); }, "send GetStatus ok", "send GetStatus failed!");
}

void RpcClientImpl::RecvShare(int reqId, const MediaInfo& media) {
  PostProjectionCall(
      fmt::format("RecvShare reqId:{}", reqId),
      [reqId, info = ToSchema(media)](auto client) { client->recvShare(reqId, info); }, "send RecvShare ok",
      "send RecvShare failed!");
}

void RpcClientImpl::StopShare(int reqId) {
  PostProjectionCall(
      fmt::format("StopShare reqId:{}", reqId), [reqId](auto client) { client->stopShare(reqId); },
      "send StopShare ok", "send StopShare failed!");
}

void RpcClientImpl::RequestOpenCoopshare() {
  PostProjectionCall(
      "RequestOpenCoopshare", [](auto client) { client->RequestOpenCoopshare(); }, "send RequestOpenCoopshare ok",
      "send RequestOpenCoopshare failed!");
}

void RpcClientImpl::RequestStopCoopshare() {
  PostProjectionCall(
      "RequestStopCoopshare", [](auto client) { client->RequestStopCoopshare(); }, "send RequestStopCoopshare ok",
      "send RequestStopCoopshare failed!");
}

// The entry text leaves out the content of info, so the access point data does not end up in the
// log.
void RpcClientImpl::SyncApInfo(const std::string& info) {
  PostProjectionCall(
      "SyncApInfo", [info](auto client) { client->syncAPInfo(info); }, "send syncAPInfo ok",
      "send syncAPInfo failed!");
}

void RpcClientImpl::DisplayAuthCode(bool enable) {
  PostProjectionCall(
      fmt::format("DisplayAuthCode enable:{}", enable), [enable](auto client) { client->showAuthCode(enable); },
      "send showAuthCode ok", "send showAuthCode failed!");
}

// Only reqId is logged, because the code is a credential. Keep it out of the entry text if that is
// ever extended.
void RpcClientImpl::CoopshareAuthenticate(int reqId, const std::string& code) {
  PostProjectionCall(
      fmt::format("CoopshareAuthenticate reqId:{}", reqId),
      [reqId, code](auto client) { client->coopshareAuthenticate(reqId, code); }, "send CoopshareAuthenticate ok",
      "send CoopshareAuthenticate failed!");
}

void RpcClientImpl::CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                                       const std::vector<std::string>& maillist) {
  // The upload type crosses as its plain number, so CoopshareUploadType must keep the same
  // numbering as the schema enum. The mail list is copied into the task but not logged.
  const int hostType = static_cast<int>(type);
  PostProjectionCall(
      fmt::format("CoopshareShareFile fileid:{} type:{}", fileid, hostType),
      [fileid, hostType, maillist](auto client) { client->coopshareShareFile(fileid, static_cast<PJ::CoopshareUploadType::type>(hostType), maillist); },
      "send coopshareShareFile ok", "send coopshareShareFile failed!");
}

void RpcClientImpl::SetByod(bool enable) {
  PostProjectionCall(
      fmt::format("SetByod enable:{}", enable), [enable](auto client) { client->setBYOD(enable); },
      "send SetByod ok", "send SetByod failed!");
}

bool RpcClientImpl::PodControllerConnect() { return m_podController && m_podController->Connect(); }

bool RpcClientImpl::PodControllerDisconnect() {
  if (!m_podController) return false;
  m_podController->Disconnect(DPXController::kCurrentId, false);
  return true;
}

ConnectState RpcClientImpl::GetPodControllerTransportState() {
  return m_podController ? m_podController->GetState() : ConnectState::Disconnected;
}

// In these one-line forwards false covers two cases, a controller that answered no and a
// controller that does not exist yet. PodIsSharingNow, for instance, gives false before OnStart.
bool RpcClientImpl::PodGetStatus() { return m_podController && m_podController->RequestGetStatus(); }
bool RpcClientImpl::PodIsSupportDisplay() { return m_podController && m_podController->IsSupportDisplay(); }
bool RpcClientImpl::PodStartShare() { return m_podController && m_podController->StartShare(); }
// The argument is accepted for the interface and ignored; the controller's StopShare takes none.
bool RpcClientImpl::PodStopShare(int) { return m_podController && m_podController->StopShare(); }
bool RpcClientImpl::PodIsSharingNow() { return m_podController && m_podController->IsSharingNow(); }
bool RpcClientImpl::PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key) {
  return m_podController && m_podController->StartAudio(ip, rtpPort, rtcpPort, key);
}
bool RpcClientImpl::PodStopAudio() { return m_podController && m_podController->StopAudio(); }
bool RpcClientImpl::PodMuteAudio(bool mute) { return m_podController && m_podController->MuteAudio(mute); }

bool RpcClientImpl::PodCheckUpgrade() {
  // The local copy keeps the controller alive for as long as CheckUpgradeLoop runs, independent of
  // the member.
  auto controller = m_podController;
  return controller && controller->CheckUpgradeLoop();
}

void RpcClientImpl::PodStopCheckUpgrade() {
  if (auto controller = m_podController) controller->StopCheckUpgrade();
}

// The choice lives in the login object. Without one it is dropped and not remembered, so it has to
// be made after OnStart, which creates a new login each time. CopyLoginTarget later passes it on
// to the projection context.
void RpcClientImpl::SetGadgetChannelType(bool bGadget) {
  m_logger->Info("SetGadgetChannelType bGadget:{}", bGadget);
  if (m_login) m_login->SetGadgetType(bGadget);
}

bool RpcClientImpl::GetGadgetChannelType() { return m_login && m_login->GetGadgetType(); }

// Goes to a free function and not into a member, so unlike the gadget type it does not need
// OnStart to have run.
void RpcClientImpl::SetGadgetLibInitState(bool state) { ::marl::rpc_client::StoreGadgetLibInitState(state); }

// Asks the host for its WAN address over a short-lived TLS connection on the host info port. The
// steps are to create the protocol, open it, arm the watchdog, query, and disarm. A failure before
// the query is logged and gives an empty string, so callers should treat empty as unknown.
std::string RpcClientImpl::GetHostWanIpByHostInfoService() {
  std::weak_ptr<RpcClientImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak]() -> std::string {
        // The task holds the module weakly while it is queued and strongly once it runs. The
        // logger reference and the watch executor below depend on this strong pointer lasting
        // until the end of the query.
        auto self = weak.lock();
        if (!self) return {};
        auto& logger = *self->m_logger;
        std::shared_ptr<ITransportInterrupter> interrupter;
        auto protocol = CreateGadgetTlsProtocol("", kHostInfoPort, 0, &interrupter);
        if (!protocol || !protocol->getTransport()) {
          logger.Warn("GetHostWanIpByHostInfoService getTransport failed");
          return {};
        }
        auto transport = protocol->getTransport();
        try {
          // open() reports failure by throwing, which is turned into the empty result here. The
          // isOpen() test after it catches a transport that stayed closed without throwing.
          transport->open();
        } catch (...) {
          logger.Warn("GetHostWanIpByHostInfoService connect failed! port:{}", kHostInfoPort);
          return {};
        }
        if (!transport->isOpen()) {
          logger.Warn("GetHostWanIpByHostInfoService isOpen() failed! ");
          return {};
        }
        auto watchdog = StartQueryWatchdog(interrupter, self->m_watchExecutor, "GetHostWanIpByHostInfoService",
                                           "GetHostWanIpByHostInfoService.CheckTimer",
                                           "RpcClientImpl.GetHostWanIpByHostInfoService.CheckTimer");
        HostInfoService::HostInfoServiceClient client(protocol);
        logger.Info("GetHostWanIpByHostInfoService begin");
        std::string wanIp;
        client.getWANIp(wanIp);
        logger.Info("GetHostWanIpByHostInfoService strWanIp:{}", wanIp);
        // Disarms the timer once the answer is in, so it cannot interrupt a query that has already
        // succeeded.
        watchdog->Stop();
        return wanIp;
      },
      Fiber::GetWorkerExecutor(), "marl.rpc_client.GetHostWanIpByHostInfoService");
}

// Follows the same steps as the WAN address query, on its own port and with the Login service.
// Failures before the query return the record as it was constructed, and a failed query is caught
// and reported as success false, so callers check success before reading the other fields.
ShareRouteInfo RpcClientImpl::GetHostShareRouteInfo(const std::string& hwVersion) {
  std::weak_ptr<RpcClientImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak, hwVersion]() -> ShareRouteInfo {
        ShareRouteInfo out;
        auto self = weak.lock();
        if (!self) return out;
        auto& logger = *self->m_logger;
        std::shared_ptr<ITransportInterrupter> interrupter;
        auto protocol = CreateGadgetTlsProtocol("", kShareRoutePort, 1, &interrupter);
        if (!protocol || !protocol->getTransport()) {
          logger.Warn("GetHostShareRouteInfo getTransport failed");
          return out;
        }
        auto transport = protocol->getTransport();
        try {
          transport->open();
        } catch (...) {
          logger.Warn("GetHostShareRouteInfo connect failed! port:{}", kShareRoutePort);
          return out;
        }
        if (!transport->isOpen()) {
          logger.Warn("GetHostShareRouteInfo isOpen() failed! ");
          return out;
        }
        auto watchdog = StartQueryWatchdog(interrupter, self->m_watchExecutor, "GetHostShareRouteInfo",
                                           "GetShareRouteInfo.CheckTimer",
                                           "RpcClientImpl.GetHostShareRouteInfo.CheckTimer");
        // Thrift's concurrent client needs a sync object to match answers to calls by sequence id,
        // so one is made for this single connection.
        LOGIN::LoginConcurrentClient client(protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
        logger.Info("GetHostShareRouteInfo begin");
        try {
          LOGIN::ShareRouteInfo answer;
          client.getShareRoute(answer, hwVersion);
          // Set only after getShareRoute has returned. If a later step throws, the handler below
          // puts it back to false.
          out.success = true;
          out.shareRoute = answer.shareRoute;
          out.lang = answer.lang;
          logger.Info("GetHostShareRouteInfo stRPCInfo.lang:{} stRPCInfo.shareRoute:{}", out.lang, out.shareRoute);
        } catch (const std::exception& e) {
          logger.Warn("GetHostShareRouteInfo exception occur err:{}", e.what());
          out.success = false;
        }
        // Placed after the try block so that it runs both for an answer and for a caught
        // exception, including the one the interrupt itself may cause.
        watchdog->Stop();
        return out;
      },
      Fiber::GetWorkerExecutor(), "marl.rpc_client.GetHostShareRouteInfo");
}

bool RpcClientImpl::IsSupportProjection() {
  m_logger->Info("IsSupportProjection");
  // The copy and the capture by value keep the login alive during the blocking call, even if
  // OnStop resets the member while the caller is suspended. The login queries below use the same
  // pattern.
  auto login = m_login;
  if (!login) return false;
  const bool support = OnWorker([login] { return login->IsSupportProjection(); }, "marl.rpc_client.IsSupportProjection");
  m_logger->Info("IsSupportProjection ret:{}", support);
  return support;
}

void RpcClientImpl::EnableKeepAliveTimer(bool enable) {
  m_logger->Info("EnableKeepAliveTimer:{}", enable);
  if (auto login = m_login) login->EnableKeepAliveTimer(enable);
}

bool RpcClientImpl::IsSupportPositionVersion() {
  auto login = m_login;
  if (!login) return false;
  return OnWorker([login] { return login->IsSupportPositionerVersion(); },
                  "marl.rpc_client.IsSupportPositionVersion");
}

DownloadServiceInfo RpcClientImpl::RequestDownload(const DownloadRequestInfo& request) {
  auto login = m_login;
  // Without an established login the host is not asked, and the caller gets error 6 with port -1.
  // The state is checked only once, so the connection can still drop before the request runs.
  if (!login || login->GetStatus() != ConnectState::Connected) return DownloadServiceInfo{6, -1};
  // The request is converted before the switch to the worker and the answer before the way back,
  // so schema types stay inside this method.
  const LOGIN::DownloadRequestInfo sent = ToSchema(request);
  return OnWorker(
      [login, sent] {
        LOGIN::DownloadServiceInfo answer;
        login->RequestDownload(answer, sent);
        return ToRecord(answer);
      },
      "marl.rpc_client.RequestDownload");
}

ClientBootInfo RpcClientImpl::GetBootInfo(const ClientLoadingInfo& request) {
  auto login = m_login;
  // A record with only default values stands for not connected, so the caller sees no separate
  // error for that case.
  if (!login || login->GetStatus() != ConnectState::Connected) return ClientBootInfo();
  const LOGIN::ClientLoadingInfo sent = ToSchema(request);
  return OnWorker(
      [login, sent] {
        LOGIN::ClientBootInfo answer;
        login->GetBootInfo(answer, sent);
        return ToRecord(answer);
      },
      "marl.rpc_client.GetBootInfo");
}

UpgradeIdInfo RpcClientImpl::GetUpgradeIdInfo(const std::string& id) {
  auto login = m_login;
  // All three fields are -1 when not connected. The file-based variant below uses the same triple
  // for an incomplete download.
  if (!login || login->GetStatus() != ConnectState::Connected) return UpgradeIdInfo{-1, -1, -1};
  return OnWorker(
      [login, id] {
        LOGIN::UpgradeIdInfo answer;
        login->GetUpgradeIdInfo(answer, id);
        return ToRecord(answer);
      },
      "marl.rpc_client.GetUpgradeIdInfo");
}

// There is one slot, so a new transfer takes the place of the previous one, and progress and stop
// requests then reach only the newest. The client stays here after its transfer has ended, until
// the next transfer or OnStop.
void RpcClientImpl::SetFileClient(std::shared_ptr<INetFileClient> client) {
  std::lock_guard<std::mutex> lock(m_fileClientMutex);
  m_fileClient = std::move(client);
}

// Returns a copy made under the lock. Callers then use the client without holding the mutex, so a
// slow stop() cannot block a thread that wants the progress.
std::shared_ptr<INetFileClient> RpcClientImpl::FileClient() const {
  std::lock_guard<std::mutex> lock(m_fileClientMutex);
  return m_fileClient;
}

// Reads the upgrade ids out of the downloaded data instead of asking the login service. The bytes
// are kept in memory, checked against the expected size and then decoded at fixed offsets.
UpgradeIdInfo RpcClientImpl::GetUpgradeIdInfoByFile(const std::string& ip, int port, long long size,
                                                    bool isSupportTls) {
  auto client = INetFileClient::create(isSupportTls);
  SetFileClient(client);
  client->setServer(ip, port);
  auto cache = std::make_shared<SimpleDataCache>(100);
  // The factory hands out the same cache on each call, because this method has to read the bytes
  // after the client is finished. DownloadFile creates a new output each time, since nothing reads
  // it back there.
  client->setDataSourceFactory([cache]() -> std::shared_ptr<IDataSource> { return cache; });
  client->setTotalSize(static_cast<uint32_t>(size));
  OnWorker(
      [client] {
        client->connect();
        client->download();
        client->stop();
      },
      "marl.rpc_client.GetUpgradeIdInfoByFile");
  const int length = cache->getSize();
  m_logger->Info("GetUpgradeIdInfoByFile download finish, size :{}", length);
  // A transfer that was stopped or cut short leaves fewer bytes than announced, and the fixed
  // offsets below would then not hold complete values.
  if (static_cast<long long>(length) != size) {
    m_logger->Warn("GetUpgradeIdInfoByFile download failed");
    return UpgradeIdInfo{-1, -1, -1};
  }
  // Joins four bytes with the most significant first: 00 00 01 02 gives 1 * 256 + 2 = 258. The
  // unsigned casts keep the shift by 24 out of signed arithmetic.
  auto bigEndian = [data = cache->getData()](int offset) {
    return static_cast<int>((static_cast<uint32_t>(data[offset]) << 24) | (static_cast<uint32_t>(data[offset + 1]) << 16) |
                            (static_cast<uint32_t>(data[offset + 2]) << 8) | static_cast<uint32_t>(data[offset + 3]));
  };
  // The hardware id comes from bytes 92 to 95, the software id from bytes 96 to 99, and 1 is the
  // result code on this path. The log below names the software id first, the reverse of the
  // record's order.
  UpgradeIdInfo info{bigEndian(92), bigEndian(96), 1};
  m_logger->Info("GetUpgradeIdInfoByFile download finish, swUpgradeId:{}, hwUpgradeId:{}", info.swUpgradeId,
                 info.hwUpgradeId);
  return info;
}

// Returns -1 when no client could be created, otherwise whatever count download() reports. That
// count is not compared with size here, so the caller has to do so to detect a partial file.
long long RpcClientImpl::DownloadFile(const std::string& ip, int port, const std::string& path, long long size,
                                      bool isSupportTls) {
  m_logger->Info("DownloadFile start, ip:{}, port:{}, path:{}, size:{}, isSupportTls:{}", ip, port, path, size,
                 isSupportTls);
  auto client = INetFileClient::create(isSupportTls);
  if (!client) {
    m_logger->Info("INetFileClient::create failed");
    return -1;
  }
  // Published before the transfer starts, so that StopTransfer and GetTransferProgress can reach
  // the client while this call is waiting on the worker.
  SetFileClient(client);
  client->setServer(ip, port);
  const int expected = static_cast<int>(size);
  client->setDataSourceFactory(
      [path, expected]() -> std::shared_ptr<IDataSource> { return std::make_shared<SimpleDataOuput>(path, expected); });
  client->setTotalSize(static_cast<uint32_t>(size));
  const long long received = OnWorker(
      [client] {
        client->connect();
        const long long bytes = client->download();
        client->stop();
        return bytes;
      },
      "marl.rpc_client.DownloadFile");
  m_logger->Info("DownloadFile end,downloadSize:{}", received);
  return received;
}

// Gives 0 of 0 before the first transfer, so a caller computing a percentage must handle a zero
// total. The two sizes are read one after the other and not as a single snapshot.
TransferProgress RpcClientImpl::GetTransferProgress() {
  auto client = FileClient();
  if (!client) return TransferProgress{0, 0};
  return TransferProgress{client->getTransferredSize(), client->getTotalSize()};
}

// Only asks the client to stop. The download call that is waiting still returns by itself, with
// the result it reached.
void RpcClientImpl::StopTransfer() {
  if (auto client = FileClient()) client->stop();
}

// Like the gadget type, this is kept in the login object and is lost when there is none, so call
// it after OnStart.
void RpcClientImpl::SetIsSupportTls(bool enable) {
  if (m_login) m_login->SetIsSupportTls(enable);
}

// Host notifications: log, convert, emit once.

void RpcClientImpl::projectionSessionInit(int32_t reqId, int32_t sessionId, const PJ::MediaInfo& info) {
  m_logger->Info("projectionSessionInit reqId:{} sessionId:{}", reqId, sessionId);
  m_signals.castSessionInit(reqId, sessionId, ToRecord(info));
}
void RpcClientImpl::projectionStart(int32_t sessionId) {
  m_logger->Info("projectionStart sessionId:{}", sessionId);
  m_signals.castStart(sessionId);
}
void RpcClientImpl::projectionRestart(int32_t sessionId, const PJ::MediaInfo& info) {
  m_logger->Info("projectionRestart sessionId:{}", sessionId);
  m_signals.castRestart(sessionId, ToRecord(info));
}
void RpcClientImpl::projectionStop(int32_t sessionId) {
  m_logger->Info("projectionStop sessionId:{}", sessionId);
  m_signals.castStop(sessionId);
}
void RpcClientImpl::projectionReject(int32_t reqId) {
  m_logger->Info("projectionReject reqId:{}", reqId);
  m_signals.castReject(reqId);
}
void RpcClientImpl::keyframeRequest(int32_t reqId) {
  m_logger->Info("keyframeRequest reqId:{}", reqId);
  m_signals.keyFrameRequest(reqId);
}
void RpcClientImpl::updateImagequality(int32_t reqId, int32_t imagequality) {
  m_logger->Info("updateImagequality reqId:{} imagequality:{}", reqId, imagequality);
  m_signals.updateImageQuality(reqId, imagequality);
}
void RpcClientImpl::setResolution(PJ::ResolutionType::type type, int32_t fps) {
  m_logger->Info("setResolution type:{} fps:{}", static_cast<int>(type), fps);
  // Uses the explicit mapping because the two enums are numbered differently. Host type 1 is
  // emitted as RT_1080P and type 2 as RT_720P.
  m_signals.setResolution(ResolutionFromHost(static_cast<int>(type)), fps);
}
void RpcClientImpl::setIsTalking(bool isTalking) {
  m_logger->Info("setIsTalking isTalking:{}", isTalking);
  m_signals.setIsTalking(isTalking);
}
// The three recording events are logged and go no further; no signal is raised for them.
void RpcClientImpl::recordStart(int32_t port) { m_logger->Info("recordStart port:{}", port); }
void RpcClientImpl::recordReject(PJ::RejectReason::type reason) {
  m_logger->Info("recordReject reason:{}", static_cast<int>(reason));
}
void RpcClientImpl::recordStop() { m_logger->Info("recordStop"); }
void RpcClientImpl::updataVideoCapability(const std::string& videoParam) {
  m_logger->Info("updataVideoCapability videoParam:{}", videoParam);
  m_signals.updateVideoCapability(videoParam);
}
void RpcClientImpl::updataStatus(const PJ::ProjectionStatus& status) {
  m_logger->Info("updataStatus hasShare:{}", status.hasShare);
  m_signals.updateStatus(ToRecord(status));
}
void RpcClientImpl::shareIncoming(const PJ::ShareInfo& info) {
  m_logger->Info("shareIncoming senderName:{}", info.senderName);
  m_signals.shareIncoming(ToRecord(info));
}
void RpcClientImpl::shareStop(int32_t reqId) {
  m_logger->Info("shareStop reqId:{}", reqId);
  m_signals.shareStop(reqId);
}
void RpcClientImpl::shareStreamStart(int32_t reqId, const PJ::MediaInfo& info) {
  m_logger->Info("shareStreamStart sessionId:{}", reqId);
  m_signals.shareStreamStart(reqId, ToRecord(info));
}
void RpcClientImpl::recvShareReqFaile(int32_t reqId, PJ::RecvError::type err) {
  m_logger->Info("recvShareReqFaile sessionId:{}", reqId);
  // A plain cast, so RecvError must keep the numbering of the schema enum. The same holds for the
  // coopshare and BYOD status enums cast in the handlers below.
  m_signals.recvShareReqFailed(reqId, static_cast<RecvError>(err));
}
void RpcClientImpl::OpenCoopshare(const std::string& ip, int32_t port, PJ::CoopshareType::type type) {
  m_logger->Info("OpenCoopshare ip:{} port:{} type:{}", ip, port, static_cast<int>(type));
  m_signals.openCoopshare(ip, port, static_cast<CoopshareType>(type));
}
void RpcClientImpl::CloseCoopshare(int32_t flags) {
  m_logger->Info("CloseCoopshare flags:{}", flags);
  m_signals.closeCoopshare(flags);
}
void RpcClientImpl::updateCoopshareStatus(const PJ::CoopshareStatus& status) {
  m_logger->Info("updateCoopshareStatus type:{}", static_cast<int>(status.type));
  m_signals.updateCoopshareStatus(ToRecord(status));
}
void RpcClientImpl::updateCoopshareAvailableStatus(bool available) {
  m_logger->Info("updateCoopshareAvailableStatus available:{}", available);
  m_signals.updateCoopshareAvailableStatus(available);
}
void RpcClientImpl::updateAPInfo(const std::string& jsonVal) {
  // The JSON text is passed to listeners but kept out of the log, as SyncApInfo does in the other
  // direction.
  m_logger->Info("updateAPInfo");
  m_signals.updateApInfo(jsonVal);
}
void RpcClientImpl::coopshareAuthCodeShow(bool show, int32_t time) {
  m_logger->Info("coopshareAuthCodeShow show:{} time:{}", show, time);
  m_signals.coopshareAuthCodeDisplay(show, time);
}
void RpcClientImpl::coopshareAuthResult(int32_t reqId, const std::string& code, const std::string& token) {
  m_logger->Info("coopshareAuthResult reqId:{}", reqId);  // code and token are secrets
  m_signals.coopshareAuthResult(reqId, code, token);
}
void RpcClientImpl::coopshareTokenExpired(const std::string& token) {
  // Logs the event without the token, which goes to listeners only.
  m_logger->Info("coopshareTokenExpired");
  m_signals.coopshareTokenExpired(token);
}
// The generated service interface declares this as pure virtual, so a body is required even though
// the event is dropped.
void RpcClientImpl::uploadfileResponse(int32_t, bool, const std::string&, int32_t) {}
void RpcClientImpl::updateCloudStorageStatus(bool enable) {
  m_logger->Info("updateCloudStorageStatus enable:{}", enable);
  m_signals.updateCloudStorageStatus(enable);
}
void RpcClientImpl::updateCoopshareUploadingType(PJ::CoopshareUploadType::type type) {
  m_logger->Info("updateCoopshareUploadingType type:{}", static_cast<int>(type));
  m_signals.updateCoopshareUploadingType(static_cast<CoopshareUploadType>(type));
}
void RpcClientImpl::updateCoopshareUploadResult(const PJ::CoopshareUploadResultInfo& result) {
  // The result also holds a URL and a password, so only its code is logged.
  m_logger->Info("updateCoopshareUploadResult code:{}", static_cast<int>(result.code));
  m_signals.updateCoopshareUploadResult(ToRecord(result));
}
// Logged only; listeners are not told about a change in session activity.
void RpcClientImpl::updateSessionActive(int32_t iSessionId, bool active) {
  m_logger->Info("updateSessionActive iSessionId:{} active:{}", iSessionId, active);
}
// This event and the recorded data after it are accepted and discarded without a log line.
void RpcClientImpl::updateRecordStatus(PJ::RecordStatus::type) {}
void RpcClientImpl::sendRecordData(int64_t, const std::vector<std::string>&) {}
void RpcClientImpl::updateResolution(const PJ::DevcieResolution& resolution) {
  m_logger->Info("updateResolution width:{} height:{} fps:{}", resolution.width, resolution.height, resolution.fps);
  m_signals.updateResolution(ToRecord(resolution));
}
void RpcClientImpl::updateBYOD(const PJ::BYODInfo& byodInfo) {
  m_logger->Info("updateBYOD enable:{} support:{} dpx8enable:{}", byodInfo.enable, byodInfo.support,
                 byodInfo.dpx8enable);
  m_signals.updateByod(ToRecord(byodInfo));
}
// Reports the host's own BYOD state, separate from the enable and support flags that updateBYOD
// delivers.
void RpcClientImpl::updateHostBYODStatus(PJ::ByodStatus::type status) {
  m_logger->Info("updateHostBYODStatus status:{}", static_cast<int>(status));
  m_signals.updateHostByodStatus(static_cast<ByodStatus>(status));
}
void RpcClientImpl::updateEncodeResolution(int32_t width, int32_t height, int32_t fps) {
  m_logger->Info("updateEncodeResolution width:{} height:{} fps:{}", width, height, fps);
  m_signals.updateEncodeResolution(width, height, fps);
}
void RpcClientImpl::updateBYODSwitchable(bool bSwitchable) {
  m_logger->Info("updateBYODSwitchable bSwitchable:{}", bSwitchable);
  m_signals.updateByodSwitchEnable(bSwitchable);
}

}  // namespace marl::rpc_client
