/*
 * Keeps a Thrift control channel and a notify channel to a pod on the loopback address, and turns
 * the pod's notifications into signals. Connect creates both protocols and queues ConnectBlock on
 * the executor. Success leads to OnConnectFinish, which installs the client and starts the notify
 * thread and two timers; failure leads to OnConnectFailed, which arms a retry. Connect and
 * Disconnect change the session id, and finish, failure, reconnect and queued calls drop out when
 * the id they carry is old. Outgoing calls pass through RPCCallAsync onto the same executor. The
 * upgrade check uses a separate connection per attempt.
 */
#include "dpx_controller.h"

#include <chrono>

#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransportException.h>

#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "record_conversion.h"

namespace marl::rpc_client {

namespace {

using marl::base::threading::BindWeak;
using marl::base::threading::Fiber;
using marl::base::threading::SimpleTask;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kPodHost = "127.0.0.1";
constexpr int kCtrlPort = 65000;
constexpr int kNotifyPort = 65001;
constexpr int kPodReadTimeoutMs = 5000;
constexpr int kUpgradeAttempts = 20;

// Fetches the logger without a controller, so ProcessNotify can still log after the controller is
// gone.
std::shared_ptr<marl::base::log::Logger> ControllerLogger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.dpxcontroller");
}

}  // namespace

// The sync info lets several threads share this one connection, with replies matched to their
// callers by sequence id.
CDpxControllerClient::CDpxControllerClient(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol)
    : DPX::DPXControllerConcurrentClient(std::move(protocol),
                                         std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>()) {}

CDpxControllerClient::~CDpxControllerClient() { SendCloseOnce(); }

void CDpxControllerClient::Close() { SendCloseOnce(); }

void CDpxControllerClient::SendCloseOnce() {
  // exchange returns the previous value: the first caller gets false and sends, a later one gets
  // true and returns. An explicit Close followed by destruction therefore sends one message.
  if (m_bCloseSent.exchange(true)) return;
  try {
    // The qualified call is needed: a plain Close() would dispatch back to the override above and
    // send nothing. Exceptions stop here because this also runs from the destructor, where an
    // escaping one would terminate the process.
    DPX::DPXControllerConcurrentClient::Close();
  } catch (...) {
  }
}

DPXNotifyImplProxy::DPXNotifyImplProxy(std::weak_ptr<DPXController> controller)
    : m_controller(std::move(controller)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.DPXNotifyImplProxy")) {}

void DPXNotifyImplProxy::ping() { SetReady(); }

void DPXNotifyImplProxy::SetReady() {
  if (m_bReady) return;
  // Set before the controller is looked up, so a later ping does not repeat the request even if
  // this one could not be queued. ProcessNotify creates one handler per notify thread, which makes
  // this once per connection.
  m_bReady = true;
  auto controller = m_controller.lock();
  if (!controller) return;
  // A local copy for the lambda, which runs later on the executor and must not depend on this
  // proxy still existing.
  auto logger = m_logger;
  controller->RPCCallAsync([logger](std::shared_ptr<DPX::DPXControllerIf> client) {
    logger->Info("reques sync dpx7 status...");
    client->AsyncGetStatus();
    logger->Info("send sync req ok");
  });
}

void DPXNotifyImplProxy::KeypadClick(bool bDown) {
  m_logger->Info("KeypadClick");
  if (auto controller = m_controller.lock()) controller->onKeypadClick(bDown);
}

void DPXNotifyImplProxy::ServiceChanged(DPX::ServiceType::type, bool) {}

void DPXNotifyImplProxy::ShareStart(int32_t iSessionId, const DPX::ShareInfo& stInfo) {
  m_logger->Info("ShareStart iSessionId:{}  codec:{} width:{} height:{} touchport:{}", iSessionId, stInfo.codec,
                 stInfo.width, stInfo.height, stInfo.touchport);
  if (auto controller = m_controller.lock()) controller->onShareStart(iSessionId, ToRecord(stInfo));
}

void DPXNotifyImplProxy::ShareRestart(int32_t iSessionId, const DPX::ShareInfo& stInfo) {
  m_logger->Info("ShareRestart iSessionId:{}  codec:{} width:{} height:{} touchport:{}", iSessionId, stInfo.codec,
                 stInfo.width, stInfo.height, stInfo.touchport);
  if (auto controller = m_controller.lock()) controller->onShareReStart(iSessionId, ToRecord(stInfo));
}

void DPXNotifyImplProxy::ShareStop(int32_t iSessionId) {
  m_logger->Info("ShareStop iSessionId:{}", iSessionId);
  if (auto controller = m_controller.lock()) controller->onShareStop(iSessionId);
}

// Maps a status snapshot onto the same signals as ShareStart and ShareStop. A SharingId of 7 emits
// onShareStart(7, info), while 0 emits onShareStop(0). Listeners may thus hear of a session they
// already know.
void DPXNotifyImplProxy::UpdateStatus(const DPX::DeviceStatus& stStatus) {
  const DPX::ShareInfo& info = stStatus.stShareInfo;
  m_logger->Info("UpdateStatus iSessionId:{}  codec:{} width:{} height:{} touchport:{}", stStatus.SharingId,
                 info.codec, info.width, info.height, info.touchport);
  auto controller = m_controller.lock();
  if (!controller) return;
  if (stStatus.SharingId != 0) {
    controller->onShareStart(stStatus.SharingId, ToRecord(info));
  } else {
    controller->onShareStop(0);
  }
}

DPXController::DPXController()
    : m_pExecutor(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.rpc_client.dpxcontroller", 1)),
      m_logger(ControllerLogger()) {}

// The stop flag and the interrupters come before the join, so that the notify thread has been told
// to leave by the time it is waited for.
DPXController::~DPXController() {
  m_pStopNotify->store(true);
  if (m_pCtrlInterrupter) m_pCtrlInterrupter->interrupt();
  if (m_pNotifyInterrupter) m_pNotifyInterrupter->interrupt();
  if (m_pNotifyThread && m_pNotifyThread->joinable()) {
    m_logger->Info("thread not close!");
    // ProcessNotify and the notification handlers briefly hold a strong reference, so the last one
    // can be released on the notify thread and this destructor can run there. A thread cannot join
    // itself, hence the detach.
    if (m_pNotifyThread->get_id() == std::this_thread::get_id()) {
      m_pNotifyThread->detach();
    } else {
      m_pNotifyThread->join();
    }
  }
  m_pExecutor->Stop();
}

void DPXController::SetState(ConnectState state) {
  // Emits on a real change only: setting Reconnecting twice in a row signals once.
  if (m_eState.exchange(state) != state) onConnectStateChanged(state);
}

bool DPXController::Connect() {
  Lock lock(m_mutex);
  // Stored interrupters mark an earlier attempt or connection. Reconnect has already cleared them
  // through Disconnect, so on that path this is skipped and listeners see no extra Disconnected
  // state.
  if (m_pCtrlInterrupter || m_pNotifyInterrupter) Disconnect(kCurrentId, false);
  const uint32_t id = m_session.Advance();
  m_iCtrlPort = kCtrlPort;
  m_iNotifyPort = kNotifyPort;
  std::shared_ptr<ITransportInterrupter> ctrlInterrupter;
  std::shared_ptr<ITransportInterrupter> notifyInterrupter;
  ProtocolPtr ctrl;
  ProtocolPtr notify;
  try {
    ctrl = CreateGadgetProtocol(kPodHost, m_iCtrlPort, 1, kPodReadTimeoutMs, &ctrlInterrupter);
    notify = CreateGadgetProtocol(kPodHost, m_iNotifyPort, 1, kPodReadTimeoutMs, &notifyInterrupter);
  } catch (const std::exception& e) {
    m_logger->Warn("create transport failed: {}", e.what());
    ctrl.reset();
  }
  if (!ctrl || !notify) {
    // A false return still leaves a retry armed. The interrupters are locals up to this point, so
    // a failed creation leaves none behind in the members.
    OnConnectFailed(m_session.Id());
    return false;
  }
  // Stored before the attempt is queued, so that Disconnect can reach the interrupters while
  // ConnectBlock is still busy opening the transports.
  m_pCtrlInterrupter = ctrlInterrupter;
  m_pNotifyInterrupter = notifyInterrupter;
  m_pCtrlProtocol = ctrl;
  m_pNotifyProtocol = notify;
  m_pStopNotify->store(false);
  std::weak_ptr<DPXController> weak = weak_from_this();
  Fiber::Async(
      BindWeak(weak, [id, ctrl, notify](const auto& self) {
        if (!self->ConnectBlock(id, ctrl, notify)) self->OnConnectFailed(id);
      }),
      m_pExecutor, "DPXController ConnectInner");
  return true;
}

// Runs on the executor without m_mutex, since opening and querying can block and Disconnect must
// be able to get in meanwhile. It does not check the id itself; OnConnectFinish and
// OnConnectFailed do that under the lock.
bool DPXController::ConnectBlock(uint32_t id, const ProtocolPtr& ctrl, const ProtocolPtr& notify) {
  if (!ctrl || !notify || !ctrl->getTransport() || !notify->getTransport()) return false;
  auto logger = ControllerLogger();
  try {
    logger->Info("connect dpxserver...");
    ctrl->getTransport()->open();
    logger->Info("connect notify...");
    notify->getTransport()->open();
    logger->Info("connect ok...");
  } catch (...) {
    logger->Info("connect dpxserver failed!");
    return false;
  }
  auto client = std::make_shared<CDpxControllerClient>(ctrl);
  std::weak_ptr<DPXController> weak = weak_from_this();
  try {
    logger->Info("Query IsSupportDisplay...");
    const bool support = client->IsSupportDisplay();
    logger->Info("IsSupportDisplay:{}", support);
    // The stored value starts as false, so a first answer of true emits the signal and a first
    // answer of false does not. The value survives a reconnect, and the same answer then stays
    // quiet.
    if (m_bSupportDisplay.exchange(support) != support) onDpSupportChanged(support);
  } catch (...) {
    logger->Info("Query Display failed");
    Fiber::Async(
        [weak, id] {
          if (auto self = weak.lock()) self->OnConnectFailed(id);
        },
        m_pExecutor, "DPXController ConnectBlock Query Display failed");
    return false;
  }
  // Unlike the display query, this one is optional: on failure the previous m_bSharingNow is kept
  // and the connection still goes ahead.
  try {
    logger->Info("Query IsSharingNow...");
    m_bSharingNow.store(client->IsSharingNow());
    logger->Info("Query IsSharingNow :{}", m_bSharingNow.load());
  } catch (...) {
  }
  Fiber::Async(
      [weak, id, client, notify] {
        if (auto self = weak.lock()) self->OnConnectFinish(id, client, notify);
      },
      m_pExecutor, "DPXController OnConnectFinish");
  return true;
}

void DPXController::OnConnectFinish(uint32_t id, std::shared_ptr<CDpxControllerClient> client, ProtocolPtr notify) {
  Lock lock(m_mutex);
  // Disconnect or a newer Connect may have run while this step was queued. Installing the client
  // then would overwrite the state of the newer connection.
  if (id != m_session.Id()) return;
  {
    // Lock order is m_mutex first, then m_clientMutex. RPCCallAsync takes just the second while
    // queuing, which lets the notify thread queue calls during a join.
    std::lock_guard<std::mutex> clientLock(m_clientMutex);
    m_pClient = client;
  }
  m_pCtrlProtocol = client->getOutputProtocol();
  m_pNotifyProtocol = notify;
  // A thread of an earlier connection has been joined by Disconnect; one left
  // over here has already been told to stop.
  if (m_pNotifyThread && m_pNotifyThread->joinable()) m_pNotifyThread->detach();
  if (notify) {
    // The thread gets a strong protocol, so the object outlives the reset of the member, but weak
    // references to the controller and the stop flag, so it keeps neither alive.
    m_pNotifyThread = std::make_shared<std::thread>(&DPXController::ProcessNotify, weak_from_this(),
                                                    std::weak_ptr<std::atomic<bool>>(m_pStopNotify), notify, id);
  }
  std::weak_ptr<DPXController> weak = weak_from_this();
  // Weak, so that the keep-alive timer does not hold a client that Disconnect has released.
  std::weak_ptr<CDpxControllerClient> weakClient = client;
  m_session.StartKeepAlive(SimpleTask(
                               [weak, weakClient, id] {
                                 auto self = weak.lock();
                                 auto pinged = weakClient.lock();
                                 if (self && pinged) self->SendPing(id, pinged);
                               },
                               "DPXController.CheckAlive"),
                           m_pExecutor, std::chrono::milliseconds(500), false);
  m_session.StartWatch(SimpleTask(
                           [weak, id] {
                             if (auto self = weak.lock()) self->CheckPingTimeout(id);
                           },
                           "DPXController.CheckAlive"),
                       m_pExecutor, std::chrono::milliseconds(500), false);
  m_logger->Info("dpx controller connect success! {}", static_cast<const void*>(client.get()));
  // Comes last, when the client and timers are in place, so a listener reacting to Connected can
  // queue a call at once.
  SetState(ConnectState::Connected);
}

// The ping runs without m_mutex because it waits on the network. Any exception counts as a lost
// connection, and Reconnect checks under the lock whether the id still applies.
void DPXController::SendPing(uint32_t id, const std::shared_ptr<CDpxControllerClient>& client) {
  try {
    client->ping();
    m_session.MarkAlive();
  } catch (...) {
    Reconnect(id);
  }
}

void DPXController::CheckPingTimeout(uint32_t id) {
  Lock lock(m_mutex);
  const auto silence = m_session.Silence();
  if (!silence) return;
  const uint64_t elapsed = *silence;
  // Two causes lead to a reconnect: too long a silence on the control channel, or a notify thread
  // that ended. With m_bNotifyBroken set, even a freshly answered ping does not prevent it.
  if (!m_session.IsSilent(elapsed) && !m_bNotifyBroken.load()) return;
  m_session.StopWatch();
  m_session.ClearAlive();
  m_logger->Warn("reconnect dpxcrtl:{}, {}", elapsed, m_bNotifyBroken.load());
  Reconnect(id);
}

// A failed ping and the watchdog can both ask for the same id. The first changes the id inside
// Disconnect, so the second is skipped. The recursive mutex is held across both calls, so no other
// thread can connect in between.
void DPXController::Reconnect(uint32_t id) {
  Lock lock(m_mutex);
  if (id != m_session.Id()) {
    m_logger->Warn("DPXCTR skip reconnect, {} != {}", m_session.Id(), id);
    return;
  }
  Disconnect(id, true);
  Connect();
}

// The retry carries the failed attempt's id. If Connect or Disconnect is called before the timer
// fires, the id has moved on and Reconnect ignores the retry.
void DPXController::OnConnectFailed(uint32_t id) {
  Lock lock(m_mutex);
  if (id != m_session.Id()) {
    m_logger->Info("skip connect failed, {} != {}, {}", m_session.Id(), id, static_cast<const void*>(this));
    return;
  }
  std::weak_ptr<DPXController> weak = weak_from_this();
  SimpleTask task(
      BindWeak(weak, [id](const auto& self) {
        self->m_logger->Info("time out Reconnect id:{} ...", id);
        self->Reconnect(id);
      }),
      "DPXController.Reconnect");
  // Written once the retry is armed: it has read the clock by then.
  const bool reset = m_session.ArmRetry(task, m_pExecutor);
  m_logger->Info("id:{} connect failed, retry...", id);
  if (reset) m_logger->Info("m_reconnectTimer reset now.");
}

void DPXController::Disconnect(uint32_t id, bool reconnecting) {
  Lock lock(m_mutex);
  if (!m_session.Matches(id)) return;
  // The id moves first, so work already queued for the old connection finds a mismatch instead of
  // acting on a half-dismantled one.
  m_session.Advance();
  if (m_pCtrlInterrupter) {
    m_pCtrlInterrupter->interrupt();
    m_pCtrlInterrupter.reset();
  }
  if (m_pNotifyInterrupter) {
    m_pNotifyInterrupter->interrupt();
    m_pNotifyInterrupter.reset();
  }
  // Cleared so that a break noticed on the old connection does not make the watchdog drop the next
  // one.
  m_bNotifyBroken.store(false);
  m_session.DropTimers();
  // Stop flag, then closed transports, then join: a notify thread blocked in a read does not look
  // at the flag, so joining before the interrupt and close could wait on that read.
  m_pStopNotify->store(true);
  if (m_pCtrlProtocol && m_pCtrlProtocol->getTransport()) {
    try {
      m_pCtrlProtocol->getTransport()->close();
    } catch (...) {
      m_logger->Info("DPXController::Disconnect close catch exception");
    }
  }
  m_pCtrlProtocol.reset();
  if (m_pNotifyProtocol && m_pNotifyProtocol->getTransport()) {
    try {
      m_pNotifyProtocol->getTransport()->close();
    } catch (...) {
    }
  }
  m_pNotifyProtocol.reset();
  if (m_pNotifyThread && m_pNotifyThread->joinable()) {
    if (m_pNotifyThread->get_id() == std::this_thread::get_id()) {
      m_pNotifyThread->detach();
    } else {
      m_pNotifyThread->join();
    }
  }
  m_pNotifyThread.reset();
  // The next connection gets a flag of its own; a stopped thread keeps its own.
  m_pStopNotify = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CDpxControllerClient> client;
  {
    std::lock_guard<std::mutex> clientLock(m_clientMutex);
    // Swapped out under the leaf lock and released after it, so the destructor's Close attempt
    // does not hold up RPCCallAsync. A call in progress may still hold the client, in which case
    // destruction waits for that call.
    client.swap(m_pClient);
  }
  client.reset();  // its destructor tries the one-way Close on the closed transport
  SetState(reconnecting ? ConnectState::Reconnecting : ConnectState::Disconnected);
}

// Handles notifications until stopped or until the connection fails. It does not reconnect itself,
// because Reconnect needs m_mutex, which Disconnect may hold while joining this thread; it leaves
// a mark for the watchdog instead.
void DPXController::ProcessNotify(std::weak_ptr<DPXController> weak, std::weak_ptr<std::atomic<bool>> stop,
                                  ProtocolPtr protocol, uint32_t id) {
  auto handler = std::make_shared<DPXNotifyImplProxy>(weak);
  DPX::DPXNotifyProcessor processor(handler);
  auto logger = ControllerLogger();
  while (true) {
    auto flag = stop.lock();
    // A missing flag means stop as well, because Disconnect replaces the flag object and the old
    // one expires.
    if (!flag || flag->load()) break;
    // Released before the blocking call, so that this thread does not keep an abandoned flag
    // alive.
    flag.reset();
    try {
      processor.process(protocol, protocol, nullptr);
    } catch (const apache::thrift::TApplicationException&) {
      // An application error concerns one message, so the loop goes on. Transport errors and other
      // exceptions end it.
      continue;
    } catch (const apache::thrift::transport::TTransportException& e) {
      logger->Warn("TTransportException:{}, restart", e.what());
      break;
    } catch (...) {
      break;
    }
  }
  auto self = weak.lock();
  if (!self) return;
  Fiber::Async(
      [weak, id] {
        auto controller = weak.lock();
        // After a deliberate Disconnect the id has changed, so the old thread's exit is not
        // mistaken for a broken connection.
        if (controller && id == controller->m_session.Id()) controller->m_bNotifyBroken.store(true);
      },
      self->m_pExecutor, "DPXController ProcessNotify");
}

// Returns true once the call is queued, which says nothing about its outcome. The id is captured
// along with the client, so a call queued before a reconnect is skipped rather than sent on the
// new connection.
bool DPXController::RPCCallAsync(Call call) {
  std::shared_ptr<CDpxControllerClient> current;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> clientLock(m_clientMutex);
    current = m_pClient;
    id = m_session.Id();
  }
  if (!current || !call || !m_pExecutor) {
    m_logger->Info("DPXController Callfailed, not connect!");
    return false;
  }
  std::weak_ptr<DPXController> weak = weak_from_this();
  std::weak_ptr<DPX::DPXControllerIf> weakClient = std::static_pointer_cast<DPX::DPXControllerIf>(current);
  // The queued task keeps just the weak reference, so a waiting call does not prolong the client's
  // life.
  current.reset();
  Fiber::Async(
      BindWeak(weak, [id, weakClient, call = std::move(call)](const auto& self) {
        if (id != self->m_session.Id()) {
          self->m_logger->Info("skip dpx call: {} != {}", id, self->m_session.Id());
          return;
        }
        auto client = weakClient.lock();
        if (!client) {
          self->m_logger->Warn("connect has close, skip call");
          return;
        }
        try {
          call(client);
          // Taken after the network call, not around it. The id is compared again because a
          // Disconnect may have happened meanwhile; a successful call for the current id counts as
          // a sign of life, like an answered ping.
          Lock lock(self->m_mutex);
          if (id == self->m_session.Id()) {
            self->m_session.MarkAlive();
            self->m_session.RestartKeepAlive();
          }
        } catch (const apache::thrift::TApplicationException& e) {
          if (e.getType() == apache::thrift::TApplicationException::UNKNOWN_METHOD) {
            self->m_logger->Info("Exception {}", e.what());
          }
        } catch (...) {
          // A failed call does not trigger a reconnect here; that is left to the ping and the
          // watchdog.
          self->m_logger->Info("DPXController call failed!");
        }
      }),
      m_pExecutor, "LoginImpl RPCCallAsync");
  return true;
}

bool DPXController::PodCall(const char* before, std::function<void(DPX::DPXControllerIf&)> call, const char* after) {
  // Copied because the lambda runs later, when the buffer behind before.c_str() in StartAudio or
  // MuteAudio is already gone. The closing text is logged only if the call did not throw.
  std::string beforeText = before;
  std::string afterText = after;
  return RPCCallAsync([beforeText, afterText, call = std::move(call)](std::shared_ptr<DPX::DPXControllerIf> client) {
    auto logger = marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.DPXController");
    logger->Info(beforeText);
    call(*client);
    logger->Info(afterText);
  });
}

bool DPXController::RequestGetStatus() {
  return PodCall(
      "reques sync dpx7 status...", [](DPX::DPXControllerIf& c) { c.AsyncGetStatus(); }, "send sync req ok");
}

bool DPXController::StartShare() {
  return PodCall(
      "DPX7 Start Share", [](DPX::DPXControllerIf& c) { c.StartShare(); }, "DPX7 Start Share ok.");
}

bool DPXController::StopShare() {
  return PodCall(
      "DPX7 StopShare", [](DPX::DPXControllerIf& c) { c.StopShare(0); }, "DPX7 StopShare ok.");
}

bool DPXController::StartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key) {
  // The log line tells whether the key is empty, not what it is; the key itself travels in the
  // queued call.
  const std::string before = fmt::format("DPX7 StartAudio strIP:{}, iRtpPort:{}, iRtcpPort:{} strKey.empty:{}", ip,
                                         rtpPort, rtcpPort, key.empty());
  return PodCall(
      before.c_str(), [ip, rtpPort, rtcpPort, key](DPX::DPXControllerIf& c) { c.StartAudio(ip, rtpPort, rtcpPort, key); },
      "DPX7 StartAudio ok.");
}

bool DPXController::StopAudio() {
  return PodCall(
      "DPX7 StopAudio", [](DPX::DPXControllerIf& c) { c.StopAudio(); }, "DPX7 StopAudio ok.");
}

bool DPXController::MuteAudio(bool mute) {
  const std::string before = fmt::format("DPX7 MuteAudio bMute:{}", mute);
  return PodCall(
      before.c_str(), [mute](DPX::DPXControllerIf& c) { c.MuteAudio(mute); }, "DPX7 MuteAudio ok.");
}

// True means either that the upgrade check finished or that StopCheckUpgrade cleared the flag, so
// it does not prove a completed check. With 20 failures the sleeps add up to 2 seconds, on top of
// the time spent in the attempts.
bool DPXController::CheckUpgradeLoop() {
  m_bCheckingUpgrade.store(true);
  bool result = false;
  for (int retry = 0; retry < kUpgradeAttempts; ++retry) {
    if (CheckUpgrade() || !m_bCheckingUpgrade.load()) {
      m_logger->Info("check upgrade done success or exit");
      result = true;
      break;
    }
    m_logger->Info("check upgrade failed, retry:{}", retry);
    Fiber::SleepFor(std::chrono::milliseconds(100));
    if (retry == kUpgradeAttempts - 1) m_logger->Info("check upgrade done failed");
  }
  m_bCheckingUpgrade.store(false);
  return result;
}

// Runs one attempt on the worker executor while the calling fiber waits, so polling does not
// occupy the controller's own executor. The strong self inside keeps the controller alive until
// the attempt ends.
bool DPXController::CheckUpgrade() {
  std::weak_ptr<DPXController> weak = weak_from_this();
  return Fiber::Await(
      [weak]() -> bool {
        auto self = weak.lock();
        if (!self) return false;
        auto protocol = CreateGadgetProtocol(kPodHost, kCtrlPort, 1, kPodReadTimeoutMs, nullptr);
        if (!protocol || !protocol->getTransport()) return false;
        auto logger = ControllerLogger();
        try {
          logger->Info("CheckUpgrade connect dpxserver...");
          protocol->getTransport()->open();
          logger->Info("CheckUpgrade connect ok...");
        } catch (...) {
          logger->Info("CheckUpgrade connect dpxserver failed!");
          return false;
        }
        bool result = false;
        {
          CDpxControllerClient client(protocol);
          self->m_bCheckingUpgrade.store(true);
          bool announced = false;
          try {
            while (true) {
              const int state = client.GetUpgradeState();
              logger->Info("get upgrade state: {}", state);
              // States 1 and 2 keep the poll going; another value ends it with true. For the
              // sequence 1, 1, 2, 0 the signal is emitted once, with 1, and the result is true.
              if (state != 1 && state != 2) {
                result = true;
                break;
              }
              if (!announced) {
                announced = true;
                self->onUpgradeStateChanged(state);
              }
              Fiber::SleepFor(std::chrono::milliseconds(100));
              // A stop request returns false from here, and CheckUpgradeLoop then sees the cleared
              // flag and ends with true instead of retrying.
              if (!self->m_bCheckingUpgrade.load()) {
                result = false;
                break;
              }
            }
          } catch (...) {
            logger->Warn("get upgrade state failed");
            result = false;
          }
          // Sent while the transport is still open. The client's destructor at the end of this
          // scope then finds the message already sent and does nothing.
          client.Close();
        }
        try {
          protocol->getTransport()->close();
        } catch (...) {
        }
        return result;
      },
      Fiber::GetWorkerExecutor(), "DPXController ConnectInner");
}

}  // namespace marl::rpc_client
