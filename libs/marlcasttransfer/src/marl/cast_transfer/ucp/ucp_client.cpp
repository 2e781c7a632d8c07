/*
 * Takes a client connection from connect through authentication to messaging and turns the link
 * library's callbacks into the module's events. UcpClient owns the library client, while the
 * callbacks reach a shared State through weak pointers, and that State keeps status, token and
 * certificate request under one mutex. An opened link sends the report, after a certificate
 * request where one is wanted, and the peer's "auth" event makes it Connected. Start comes first:
 * events are queued until it succeeds and raised directly afterwards. Connect and Disconnect then
 * reuse the same objects.
 */
#include "marl/cast_transfer/ucp/ucp_client.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/timer.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/cast_transfer/ucp/device_certificate.h"
#include "marl/cast_transfer/ucp/ucp_auth.h"

namespace marl::cast_transfer::ucp {

namespace {

std::shared_ptr<marl::base::log::Logger> Logger() { return marl::base::log::LogManager::GetCommonLogger(kLogTag); }

// Tells a link already announced with onOpen from one still connecting or authenticating; its loss
// is raised as onClientClose, that of the other as onAuthError.
bool LinkUp(UcpConnectStatus status) {
  return status == UcpConnectStatus::Connected || status == UcpConnectStatus::Reconnecting;
}

// Shared by all clients of the process, so it holds the result of whichever first connect wrote
// last.
std::atomic<UcpConnectFailure> g_lastConnectFailure{UcpConnectFailure::None};

// The library's connect result as the user's reason; its texts are the only
// place that tells a timed-out connect from a refused one, and a rejected
// certificate from another TLS failure.
UcpConnectFailure FailureOf(msglink::ErrorCode error, const std::string& detail) {
  switch (error) {
    case msglink::ErrorCode::kOk:
      return UcpConnectFailure::None;
    case msglink::ErrorCode::kIoError:
      // rfind with position 0 tests the beginning of the text. "connect to X failed: timed out"
      // gives Timeout, "connect to X failed: refused" gives Unreachable, and a text without either
      // mark gives Other.
      if (detail.find("failed: ") == std::string::npos || detail.rfind("connect to ", 0) != 0) {
        return UcpConnectFailure::Other;
      }
      return detail.find("timed out") != std::string::npos ? UcpConnectFailure::Timeout
                                                           : UcpConnectFailure::Unreachable;
    case msglink::ErrorCode::kTlsError:
      return detail.find("peer certificate rejected") != std::string::npos ? UcpConnectFailure::Certificate
                                                                            : UcpConnectFailure::Other;
    default:
      return UcpConnectFailure::Other;
  }
}

// A failure event's code as ErrorType; a failure reported with code 0 is
// Unknown, as the table's Success would report the failure as a success.
ErrorType FailureType(int code) { return code == 0 ? ErrorType::Unknown : ErrorTypeFromPeerCode(code); }

}  // namespace

// Shared between the client object and the library's handlers. Every field
// is guarded by `mutex`; no library call is made while it is held.
struct UcpClient::State : std::enable_shared_from_this<UcpClient::State> {
  int id = 0;
  NetInfo netInfo;
  std::shared_ptr<UcpEventSignals> events;
  // Not owned. It is null until the constructor has made the library client and again once the
  // destructor begins, so users copy it under the lock and test the copy.
  msglink::Client* client = nullptr;

  std::mutex mutex;
  UcpConnectStatus status = UcpConnectStatus::Idle;
  // Set when this side ends the connection and also once a close has been reported, so that a
  // later OnClose raises no second event.
  bool closedByRequest = false;
  bool tokenRetried = false;
  // False until Start has succeeded; meanwhile events collect in `deferred`.
  bool released = false;
  long long handle = 0;
  std::string token;  // from the peer's last successful "auth"; memory only
  std::vector<std::function<void()>> deferred;
  // The device-certificate request: its key (memory only, wiped) and text,
  // made once; the report waits for the answer until the timer fires.
  std::string pendingKey;
  // Empty means that the next RequestCertificate has to make a new key and request.
  std::string pendingCsr;
  bool awaitingCertificate = false;
  // Tells ConnectNow whether a TLS failure can concern our certificate at all.
  bool identityPresented = false;
  std::unique_ptr<marl::base::threading::SteadyTimer> certificateTimer;

  ~State() {
    if (certificateTimer) certificateTimer->Stop();
    WipeSecret(pendingKey);
  }

  // A certificate is presented in the TLS handshake, so authType 2 without TLS has no use for one.
  bool WantsDeviceCertificate() const { return netInfo.authType == 2 && netInfo.enableSsl; }

  // Caller holds `mutex`.
  void EmitLocked(std::function<void()> raise) {
    // Raising with the mutex held keeps events in the order of the status changes behind them.
    // Deferred closures carry copies of the signals and the id, so they stay valid while they
    // wait.
    if (released) {
      raise();
    } else {
      deferred.push_back(std::move(raise));
    }
  }

  void SendReport() {
    std::string report;
    msglink::Client* link = nullptr;
    // Gathered before locking, so that the network and platform queries do not run under the
    // mutex; each report gets current values.
    auto identity = CurrentLocalIdentity();
    {
      std::lock_guard lock(mutex);
      report = BuildAuthReport(netInfo, identity, token);
      link = client;
    }
    if (!link) return;
    auto error = link->Send(kAuthReportPath, report);
    // Without a report no "auth" event would follow and the client would stay in Authing, so a
    // failed send ends the connection.
    if (error != msglink::ErrorCode::kOk) {
      Logger()->Warn("channelId:{} auth report not sent: {}", id, msglink::ErrorText(error));
      Fail(ErrorType::Unknown);
    }
  }

  // Authentication or link failure: onAuthError while the link was never up,
  // else onClientClose; either way the connection is closed by us.
  // The link is down before the event is raised, so a connect made in answer
  // to it does not find the old link still open.
  void Fail(ErrorType type) {
    msglink::Client* link = nullptr;
    UcpConnectStatus previous{};
    {
      std::lock_guard lock(mutex);
      // The connection was already ended, so a late error event raises nothing more.
      if (status == UcpConnectStatus::Idle && closedByRequest) return;
      previous = status;
      // Status and mark are set before Disconnect, so an OnClose caused by it finds them and stays
      // silent.
      status = UcpConnectStatus::Idle;
      closedByRequest = true;
      link = client;
      Logger()->Warn("channelId:{} UCP failure {} in state {}", id, static_cast<int>(type), ToString(previous));
    }
    if (link) link->Disconnect();
    std::lock_guard lock(mutex);
    // The status from before the failure decides: Authing gives onAuthError with the type,
    // Connected gives onClientClose, which carries no reason.
    if (LinkUp(previous)) {
      EmitLocked([events = events, id = id] { events->onClientClose(id); });
    } else {
      EmitLocked([events = events, id = id, type] { events->onAuthError(id, type); });
    }
  }

  void OnOpen(long long linkHandle, bool resumed) {
    bool report = false;
    {
      std::lock_guard lock(mutex);
      handle = linkHandle;
      const bool reconnecting = status == UcpConnectStatus::Reconnecting;
      if (reconnecting) {
        Logger()->Info("channelId:{} UCP link back, {}", id, resumed ? "session resumed" : "new session");
      }
      // Without authentication the link is usable at once; onOpen is raised here also when a lost
      // link comes back.
      if (netInfo.authType == 0) {
        status = UcpConnectStatus::Connected;
        Logger()->Info("channelId:{} UCP client open", id);
        EmitLocked([events = events, id = id, linkHandle] { events->onOpen(id, linkHandle); });
      } else {
        // A reconnected link authenticates again (a new session must, a
        // resumed one does so harmlessly) and stays Reconnecting until the
        // peer accepts it.
        status = reconnecting ? UcpConnectStatus::Reconnecting : UcpConnectStatus::Authing;
        // Every opened link has its own single retry after a refused token.
        tokenRetried = false;
        report = true;
      }
    }
    if (!report) return;
    // With a stored identity, or when the request could not go out, the report is sent right away;
    // only a request under way holds it back.
    if (WantsDeviceCertificate() &&
        !DeviceCertificateStore::Instance().Find(netInfo.ip, netInfo.port, netInfo.sn) && RequestCertificate()) {
      return;  // the report follows the answer
    }
    SendReport();
  }

  // Sends the device-certificate request and arms the answer's time limit;
  // false when no request went out (the report goes without).
  bool RequestCertificate() {
    std::string csr;
    msglink::Client* link = nullptr;
    {
      std::lock_guard lock(mutex);
      link = client;
      csr = pendingCsr;
    }
    // Key and request are reused on later links until a refused certificate clears them, which
    // spares making a new key each time.
    if (csr.empty()) {
      std::string key;
      if (!MakeDeviceRequest(CurrentLocalIdentity().mac, key, csr)) return false;
      std::lock_guard lock(mutex);
      // Both are replaced under one lock, because a certificate issued for a request fits only
      // that request's key.
      WipeSecret(pendingKey);
      pendingKey = std::move(key);
      pendingCsr = csr;
    }
    auto worker = marl::base::threading::Fiber::GetWorkerExecutorNoexcept();
    // Without a worker the time limit could not fire, and the report might wait for an answer that
    // does not come.
    if (!link || !worker) return false;
    {
      std::lock_guard lock(mutex);
      // Set before the send, since the answer could arrive before Send returns and OnCertificate
      // ignores one that nobody awaits.
      awaitingCertificate = true;
      if (!certificateTimer) {
        // State owns the timer and the timer's task refers back to State; a strong pointer here
        // would keep both alive for ever.
        std::weak_ptr<State> weak = weak_from_this();
        auto task = std::make_shared<marl::base::threading::SimpleTask>(
            [weak] {
              if (auto state = weak.lock()) state->OnCertificateTimeout();
            },
            "UcpClient.CertificateTimeout");
        certificateTimer = std::make_unique<marl::base::threading::SteadyTimer>(
            task, worker, kCertificateAnswerTimeout, std::chrono::nanoseconds(0), "UcpClient.CertificateTimeout");
      }
      certificateTimer->Start();
    }
    const std::string cn = CurrentLocalIdentity().mac;
    Logger()->Info("channelId:{} device certificate requested, csr:{} bytes", id, csr.size());
    if (link->Send(kCertificateRequestPath, CertificateRequestBody(csr, cn)) != msglink::ErrorCode::kOk) {
      // The wait is taken back before returning false, so a timeout that still fires finds nothing
      // awaited and sends no second report beside the caller's.
      std::lock_guard lock(mutex);
      awaitingCertificate = false;
      certificateTimer->Stop();
      return false;
    }
    return true;
  }

  // True when the report was still waiting for the certificate's answer.
  bool StopAwaitingCertificate() {
    // Test and clear happen under one lock, so of answer, error and timeout only the first gets
    // true. This is what keeps the report from going out twice for one request.
    std::lock_guard lock(mutex);
    if (!awaitingCertificate) return false;
    awaitingCertificate = false;
    if (certificateTimer) certificateTimer->Stop();
    return true;
  }

  void OnCertificateTimeout() {
    if (!StopAwaitingCertificate()) return;
    Logger()->Warn("channelId:{} device certificate request timed out", id);
    SendReport();
  }

  void OnCertificate(const std::string& certificate) {
    std::string key;
    {
      std::lock_guard lock(mutex);
      if (!awaitingCertificate) return;
      // A copy lets the check and the library calls below run without the lock.
      key = pendingKey;
    }
    // A certificate for another key is discarded, yet the report still goes out below, so
    // authentication continues without it.
    if (!CertificateMatchesKey(certificate, key)) {
      WipeSecret(key);
      Logger()->Warn("channelId:{} device certificate refused: not a certificate for the request's key", id);
    } else {
      msglink::Client* link = nullptr;
      {
        std::lock_guard lock(mutex);
        link = client;
        identityPresented = true;
      }
      // Has to come before Store, whose argument moves the key away.
      if (link) link->SetTlsIdentity(certificate, key);
      DeviceCertificateStore::Instance().Store(netInfo.ip, netInfo.port, netInfo.sn, {std::move(key), certificate});
      Logger()->Info("channelId:{} device certificate stored for the next connection", id);
    }
    // The timeout may have sent the report while the certificate was being checked; then the
    // certificate is kept and no second report follows.
    if (StopAwaitingCertificate()) SendReport();
  }

  void OnReconnecting() {
    std::lock_guard lock(mutex);
    // Only a link already announced raises onClientReconnect; one lost while authenticating goes
    // back to AuthConnecting without an event.
    if (status == UcpConnectStatus::Connected) {
      status = UcpConnectStatus::Reconnecting;
      Logger()->Info("channelId:{} UCP client reconnecting", id);
      EmitLocked([events = events, id = id] { events->onClientReconnect(id); });
    } else if (status != UcpConnectStatus::Reconnecting) {
      status = UcpConnectStatus::AuthConnecting;
    }
  }

  void OnClose() {
    std::lock_guard lock(mutex);
    const auto previous = status;
    status = UcpConnectStatus::Idle;
    // Nothing is raised when this side ended the connection or its end has already been reported.
    if (closedByRequest || previous == UcpConnectStatus::Idle) return;
    closedByRequest = true;
    Logger()->Info("channelId:{} UCP client closed in state {}", id, ToString(previous));
    if (LinkUp(previous)) {
      EmitLocked([events = events, id = id] { events->onClientClose(id); });
    } else {
      EmitLocked([events = events, id = id] { events->onAuthError(id, ErrorType::Unknown); });
    }
  }

  void OnMessage(const msglink::Message& message) {
    {
      std::lock_guard lock(mutex);
      // Control messages are passed on too, and before they are acted on, so listeners receive the
      // "auth" message ahead of the onOpen it causes.
      EmitLocked([events = events, id = id, info = ToMessageInfo(message)] { events->onRecvDataFromServer(id, info); });
    }
    if (message.path != kEventNotifyPath && message.path != kCertificateSetPath) return;
    // An exception ends the connection here instead of travelling into the library that called the
    // handler.
    try {
      HandleControl(message);
    } catch (const std::exception& e) {
      Logger()->Error("channelId:{} control message {} failed: {}", id, message.path, e.what());
      Fail(ErrorType::Unknown);
    } catch (...) {
      Logger()->Error("channelId:{} control message {} failed", id, message.path);
      Fail(ErrorType::Unknown);
    }
  }

  void HandleControl(const msglink::Message& message) {
    const auto event = ParsePeerEvent(message.body);
    if (!event.valid) {
      Logger()->Warn("channelId:{} control message {} without event", id, message.path);
      return;
    }
    if (message.path == kCertificateSetPath) {
      if (event.event == "waiting") {
        std::lock_guard lock(mutex);
        // The time limit keeps running meanwhile: if no certificate comes within it, the report
        // goes out without one.
        EmitLocked([events = events, id = id] { events->onWaitingHostCheck(id); });
      } else if (event.event == "error") {
        // Ends the wait first, so the timer does not send a report on the link that Fail is
        // closing.
        StopAwaitingCertificate();
        Fail(FailureType(event.code));
      } else if (event.event == "certificate" && event.code == 0) {
        // The body is parsed a second time because PeerEvent does not carry the certificate.
        OnCertificate(ParseCertificateReply(message.body).certificate);
      }
      return;
    }
    if (event.event == "disconnect") {
      Fail(FailureType(event.code));
      return;
    }
    if (event.event != "auth") return;
    if (event.code == 0) {
      std::lock_guard lock(mutex);
      // Kept for the report after a reconnect; an answer without a token leaves the earlier one in
      // place.
      if (!event.token.empty()) token = event.token;
      // A repeated acceptance, or one that arrives after the connection ended, must not raise
      // onOpen again.
      if (status == UcpConnectStatus::Connected || status == UcpConnectStatus::Idle) return;
      status = UcpConnectStatus::Connected;
      Logger()->Info("channelId:{} UCP client authenticated", id);
      EmitLocked([events = events, id = id, linkHandle = handle] { events->onOpen(id, linkHandle); });
      return;
    }
    // The peer refused the token. The first -4 on a link clears it and reports again, now with the
    // credentials of netInfo; a second -4 on the same link skips the resend and reaches Fail
    // below.
    if (event.code == -4) {
      // Reported again once only: a peer that refuses every token would keep the link in a report loop.
      bool resend = false;
      {
        std::lock_guard lock(mutex);
        token.clear();
        if (!tokenRetried) {
          tokenRetried = true;
          resend = true;
        }
      }
      if (resend) {
        Logger()->Info("channelId:{} token refused, reporting again", id);
        SendReport();
        return;
      }
    }
    // Code 0 has returned above, so the mapping needs no guard against Success here.
    Fail(ErrorTypeFromPeerCode(event.code));
  }
};

UcpClient::UcpClient(int id, const NetInfo& netInfo, const UcpTlsSettings& tls,
                     std::shared_ptr<UcpEventSignals> events)
    : m_state(std::make_shared<State>()) {
  m_state->id = id;
  m_state->netInfo = netInfo;
  m_state->events = std::move(events);

  msglink::ClientOptions options;
  if (netInfo.enableSsl) options.tls = tls.ClientOptions();
  if (m_state->WantsDeviceCertificate()) {
    // An identity obtained earlier in this process for the same address, port and serial number is
    // presented from the first connect on.
    if (auto identity = DeviceCertificateStore::Instance().Find(netInfo.ip, netInfo.port, netInfo.sn)) {
      options.tls.certificatePem = identity->certificatePem;
      options.tls.privateKeyPem = identity->keyPem;
      m_state->identityPresented = true;
      // Find returned a copy and the options hold their own, so this extra copy of the key is
      // wiped.
      WipeSecret(identity->keyPem);
    }
  }
  options.socketType = static_cast<int>(netInfo.socketType);
  options.usbKeyAuth = netInfo.enableUsbKeyAuth;

  // Handlers hold the state weakly, so a callback that comes after the client is gone finds
  // nothing and returns.
  std::weak_ptr<State> weak = m_state;
  msglink::ClientEvents handlers;
  handlers.onOpen = [weak](msglink::Handle handle, bool resumed) {
    if (auto state = weak.lock()) state->OnOpen(handle, resumed);
  };
  handlers.onReconnecting = [weak](msglink::Handle) {
    if (auto state = weak.lock()) state->OnReconnecting();
  };
  handlers.onClose = [weak](msglink::Handle) {
    if (auto state = weak.lock()) state->OnClose();
  };
  handlers.onMessage = [weak](msglink::Handle, const msglink::Message& message) {
    if (auto state = weak.lock()) state->OnMessage(message);
  };
  handlers.onUsbKeyRequest = [weak, id](msglink::Handle, const msglink::Message& message,
                                        std::shared_ptr<msglink::UsbKeyAnswer> answer) {
    // Stays empty when the state is gone; the request is handed on either way, together with its
    // answer object.
    std::weak_ptr<UcpEventSignals> events;
    if (auto state = weak.lock()) events = state->events;
    ServeUsbKeyRequest(weak, events, id, message, std::move(answer));
  };
  m_client = std::make_unique<msglink::Client>(std::move(options), std::move(handlers));
  m_state->client = m_client.get();
}

UcpClient::~UcpClient() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->closedByRequest = true;
    // From here on State's methods find no link to send on, and the mark above keeps a close
    // during teardown silent.
    m_state->client = nullptr;
  }
  // Done outside the lock, because handlers that run while the library client winds down take the
  // same mutex.
  m_client.reset();
}

int UcpClient::Id() const { return m_state->id; }
const NetInfo& UcpClient::Info() const { return m_state->netInfo; }
long long UcpClient::Handle() const { return m_client->GetHandle(); }

UcpConnectStatus UcpClient::Status() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->status;
}

msglink::ErrorCode UcpClient::ConnectNow(bool first) {
  const auto& info = m_state->netInfo;
  {
    // The status is set before connecting, as OnOpen may run before Connect returns and would
    // otherwise have its result overwritten.
    std::lock_guard lock(m_state->mutex);
    m_state->closedByRequest = false;
    if (first) {
      m_state->status = info.authType == 0 ? UcpConnectStatus::Connecting : UcpConnectStatus::AuthConnecting;
    } else {
      m_state->status = UcpConnectStatus::Connecting;
    }
  }
  // Checked before the narrowing cast below, which would turn 70000 into 4464. The status stays as
  // set above; both callers put it back to Idle on failure.
  if (info.port <= 0 || info.port > 65535) {
    Logger()->Warn("channelId:{} UCP client port {} out of range", m_state->id, info.port);
    return msglink::ErrorCode::kInvalidArgument;
  }
  std::string detail;
  auto error = m_client->Connect(info.ip, static_cast<std::uint16_t>(info.port), &detail);
  if (error != msglink::ErrorCode::kOk) {
    Logger()->Warn("channelId:{} UCP connect to {}:{} failed: {} {}", m_state->id, info.ip, info.port,
                   msglink::ErrorText(error), detail);
  }
  // A later Connect leaves the recorded reason alone, so it remains that of a first connect.
  if (first) g_lastConnectFailure = FailureOf(error, detail);
  bool presented = false;
  {
    std::lock_guard lock(m_state->mutex);
    presented = m_state->identityPresented;
    // Read and cleared in one step, so the next TLS failure is not blamed on a certificate that is
    // no longer presented.
    if (error == msglink::ErrorCode::kTlsError) m_state->identityPresented = false;
  }
  // A TLS failure counts against the certificate only if one was presented; otherwise the stored
  // entry and the pending key stay.
  if (error == msglink::ErrorCode::kTlsError && presented &&
      DeviceCertificateStore::Instance().Drop(info.ip, info.port, info.sn)) {
    // The next connection goes without it and asks again.
    m_client->SetTlsIdentity({}, {});
    {
      std::lock_guard lock(m_state->mutex);
      // Cleared together with its key, so the next request is made from a fresh pair.
      m_state->pendingCsr.clear();
      WipeSecret(m_state->pendingKey);
    }
    Logger()->Warn("channelId:{} device certificate refused by peer, dropped", m_state->id);
  }
  return error;
}

bool UcpClient::Start() {
  if (ConnectNow(true) == msglink::ErrorCode::kOk) {
    std::lock_guard lock(m_state->mutex);
    // The lock is held from here until the queue is empty, so an event raised by a handler
    // meanwhile comes after the deferred ones.
    m_state->released = true;
    auto deferred = std::move(m_state->deferred);
    m_state->deferred.clear();
    for (auto& raise : deferred) raise();
    return true;
  }
  {
    std::lock_guard lock(m_state->mutex);
    m_state->status = UcpConnectStatus::Idle;
    m_state->closedByRequest = true;
    // Held-back events are dropped: after a failed Start the caller has only the false result.
    m_state->deferred.clear();
  }
  m_client->Disconnect();
  return false;
}

void UcpClient::Connect() {
  const auto status = Status();
  // Goes on only from Idle with the link down, so a second call during a connect or on a live link
  // changes nothing.
  if (status != UcpConnectStatus::Idle || m_client->IsConnected()) {
    Logger()->Info("channelId:{} UcpConnect while {}", m_state->id, ToString(status));
    return;
  }
  // A link that we closed from one of its own handlers may still be winding
  // down for a moment; the library refuses a new connect until it has.
  auto error = ConnectNow(false);
  // Up to 20 further tries with 50 ms before each, about one second of waiting besides the
  // connects themselves. Any other error ends the loop at once.
  for (int attempt = 0; error == msglink::ErrorCode::kAlreadyStarted && attempt < 20; ++attempt) {
    marl::base::threading::Fiber::SleepFor(std::chrono::milliseconds(50));
    error = ConnectNow(false);
  }
  if (error == msglink::ErrorCode::kOk) return;
  std::lock_guard lock(m_state->mutex);
  m_state->status = UcpConnectStatus::Idle;
  m_state->closedByRequest = true;
  // Connect returns nothing, so its failure is told by an event, unlike that of Start.
  m_state->EmitLocked([events = m_state->events, id = m_state->id] { events->onClientClose(id); });
}

void UcpClient::Disconnect() {
  {
    // Marked before the library call, so the OnClose that follows from it raises nothing.
    std::lock_guard lock(m_state->mutex);
    m_state->closedByRequest = true;
    m_state->status = UcpConnectStatus::Idle;
  }
  m_client->Disconnect();
}

void UcpClient::Stop() { Disconnect(); }

msglink::ErrorCode UcpClient::Send(const std::string& url, const std::string& data) {
  // The status is not checked here; the caller learns from the library's result whether the
  // message went out.
  return m_client->Send(url, data);
}

msglink::ErrorCode UcpClient::Reply(int code, const std::string& reqid, const std::string& url,
                                    const std::string& data) {
  return m_client->Reply(code, reqid, url, data);
}

msglink::CallResult UcpClient::Call(const std::string& url, const std::string& data,
                                    std::chrono::milliseconds timeout) {
  return m_client->Call(url, data, timeout);
}

}  // namespace marl::cast_transfer::ucp

namespace marl::cast_transfer {

// None before any first connect has been recorded, and None again after one that succeeded.
UcpConnectFailure LastUcpConnectFailure() noexcept { return ucp::g_lastConnectFailure.load(); }

}  // namespace marl::cast_transfer
