#include "msglink/client.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common.h"
#include "connection.h"
#include "dispatch.h"
#include "log_internal.h"
#include "msglink/transport.h"
#include "tls.h"

namespace msglink {

using namespace detail;

struct Client::Impl final : std::enable_shared_from_this<Client::Impl> {
  enum class State { kIdle, kConnecting, kConnected, kReconnecting };

  Impl(ClientOptions o, ClientEvents e)
      : options(std::move(o)), events(std::move(e)), timeouts(Normalize(options.timeouts)), handle(NextHandle()) {}
  // A running probe holds a reference, so a probe thread left here has ended
  // or is ending on this very thread.
  ~Impl() {
    if (probeThread.joinable()) probeThread.detach();
  }

  ClientOptions options;
  ClientEvents events;
  Timeouts timeouts;
  const Handle handle;
  const std::string label = "client " + std::to_string(handle);
  std::shared_ptr<std::atomic<std::uint64_t>> requestCounter = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::mutex lifecycle;  // serialises Connect, Disconnect and the destructor (not on the link thread)
  std::mutex mutex;
  std::condition_variable cv;
  State state = State::kIdle;
  bool closedByRequest = false;
  bool openRaised = false;
  std::string address;
  std::uint16_t port = 0;
  std::shared_ptr<TlsContext> tls;
  std::shared_ptr<Connection> connection;
  bool resumed = false;  // of `connection`
  std::set<std::shared_ptr<Connection>> establishing;
  std::shared_ptr<ConnectCancel> cancel;  // of this Connect's link; fired by Disconnect
  std::string token;
  std::thread linkThread;
  std::atomic<std::thread::id> linkThreadId{};
  // The parallel resume while the current connection is silent.
  std::thread probeThread;
  bool probing = false;
  std::shared_ptr<Connection> standby;  // connected by the probe, not yet taken over
  bool standbyResumed = false;

  ErrorCode Establish(const std::string& resumeToken, Clock::time_point deadline, std::shared_ptr<Connection>& out,
                      bool& wasResumed, std::string& detail);
  std::shared_ptr<Connection> Reconnect(bool& wasResumed);
  void LinkLoop(std::shared_ptr<Connection> current);
  void OnUnanswered(const std::weak_ptr<Connection>& silent);
  void Probe(std::shared_ptr<Connection> silent);
  void JoinProbe();
  std::shared_ptr<Connection> Current() {
    std::lock_guard lock(mutex);
    return connection;
  }
  bool OnLinkThread() const { return std::this_thread::get_id() == linkThreadId.load(); }
  void Disconnect();
};

ErrorCode Client::Impl::Establish(const std::string& resumeToken, Clock::time_point deadline,
                                  std::shared_ptr<Connection>& out, bool& wasResumed, std::string& detail) {
  auto transport = FindTransport(options.socketType);
  if (!transport) {
    detail = "no transport registered for socket type " + std::to_string(options.socketType);
    return ErrorCode::kTransportUnavailable;
  }
  std::shared_ptr<ConnectCancel> stop;
  std::shared_ptr<TlsContext> context;
  std::string error;
  {
    std::lock_guard lock(mutex);
    stop = cancel;
    // Made again after the identity changed (SetTlsIdentity).
    if (options.tls.enabled && !tls) tls = TlsContext::Create(options.tls, false, error);
    context = tls;
  }
  if (options.tls.enabled && !context) {
    detail = "TLS set-up failed: " + error;
    return ErrorCode::kTlsError;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto stream = left.count() > 0 ? transport->ConnectCancellable(address, port, left, *stop, error) : nullptr;
  if (!stream) {
    if (left.count() <= 0) error = "timed out";
    detail = "connect to " + address + ":" + std::to_string(port) + " failed: " + error;
    return ErrorCode::kIoError;
  }
  Connection::Config config{options.maxFrameSize, timeouts, label, requestCounter, deadline, {}};
  // Set before the handshake ends, which is when the keeper starts watching.
  auto self = std::make_shared<std::weak_ptr<Connection>>();
  if (options.reconnect.enabled) {
    config.onUnanswered = [weakImpl = weak_from_this(), self] {
      if (auto impl = weakImpl.lock()) impl->OnUnanswered(*self);
    };
  }
  auto candidate = Connection::Create(std::move(stream), config);
  *self = candidate;
  {
    std::lock_guard lock(mutex);
    if (closedByRequest) {
      candidate->Close(false);
      detail = "disconnected";
      return ErrorCode::kClosed;
    }
    establishing.insert(candidate);
  }
  auto finish = [&](ErrorCode code, std::string text) {
    {
      std::lock_guard lock(mutex);
      establishing.erase(candidate);
    }
    if (code != ErrorCode::kOk) {
      candidate->Close(false);
      detail = std::move(text);
    }
    return code;
  };
  if (context && !candidate->StartTls(*context, error)) {
    return finish(ErrorCode::kTlsError, "TLS with " + address + ":" + std::to_string(port) + " failed: " + error);
  }
  if (candidate->SendFrame(wire::FrameType::kHello, wire::kProtocolVersion, {}, {}, resumeToken) != ErrorCode::kOk) {
    return finish(ErrorCode::kIoError, "hello not sent");
  }
  wire::Frame ack;
  if (!candidate->ReadFrame(ack, error)) {
    const std::string tlsError = candidate->TlsError();
    if (!tlsError.empty()) return finish(ErrorCode::kTlsError, "TLS with " + address + " failed: " + tlsError);
    return finish(ErrorCode::kIoError, "no hello answer: " + error);
  }
  if (ack.type == wire::FrameType::kBye) return finish(ErrorCode::kRefused, "server refused: " + ack.body);
  if (ack.type != wire::FrameType::kHelloAck || ack.body.size() != wire::kTokenSize) {
    return finish(ErrorCode::kProtocolError, "bad hello answer");
  }
  candidate->HandshakeDone();
  wasResumed = ack.status == wire::kHelloResumed;
  {
    std::lock_guard lock(mutex);
    token = ack.body;
  }
  Log(LogLevel::kInfo, "{}: connected to {}:{}{}{}", label, address, port, tls ? " (TLS)" : "",
      wasResumed ? ", session resumed" : "");
  out = candidate;
  return finish(ErrorCode::kOk, {});
}

std::shared_ptr<Connection> Client::Impl::Reconnect(bool& wasResumed) {
  const auto& policy = options.reconnect;
  auto delay = std::max(policy.initialDelay, std::chrono::milliseconds(1));
  const auto maxDelay = std::max(policy.maxDelay, delay);
  for (int attempt = 1; attempt <= std::max(policy.maxAttempts, 1); ++attempt) {
    std::string resumeToken;
    {
      std::unique_lock lock(mutex);
      if (cv.wait_for(lock, delay, [this] { return closedByRequest; })) return nullptr;
      resumeToken = token;
    }
    std::shared_ptr<Connection> fresh;
    std::string detail;
    if (Establish(resumeToken, Clock::now() + timeouts.connect, fresh, wasResumed, detail) == ErrorCode::kOk) {
      return fresh;
    }
    Log(LogLevel::kInfo, "{}: reconnect attempt {} failed: {}", label, attempt, detail);
    delay = std::min(delay * 2, maxDelay);
  }
  Log(LogLevel::kWarning, "{}: giving up reconnecting", label);
  return nullptr;
}

void Client::Impl::OnUnanswered(const std::weak_ptr<Connection>& weakSilent) {
  auto silent = weakSilent.lock();
  if (!silent) return;
  std::lock_guard lock(mutex);
  if (probing || closedByRequest || connection != silent || !options.reconnect.enabled) return;
  probing = true;
  if (probeThread.joinable()) probeThread.join();  // the previous probe has ended
  probeThread = std::thread([self = shared_from_this(), silent] { self->Probe(silent); });
}

void Client::Impl::Probe(std::shared_ptr<Connection> silent) {
  // Between two attempts; short, since the silence rule is running.
  const auto gap = std::min<std::chrono::milliseconds>(timeouts.unansweredPing, std::chrono::seconds(1));
  auto stillSilent = [&] {
    return !closedByRequest && connection == silent && !silent->IsClosed() &&
           silent->Silence() > timeouts.idlePing;
  };
  for (;;) {
    std::string resumeToken;
    {
      std::lock_guard lock(mutex);
      if (!stillSilent()) break;
      resumeToken = token;
    }
    Log(LogLevel::kInfo, "{}: ping unanswered, resuming on a new connection", label);
    std::shared_ptr<Connection> fresh;
    bool freshResumed = false;
    std::string detail;
    if (Establish(resumeToken, Clock::now() + timeouts.connect, fresh, freshResumed, detail) == ErrorCode::kOk) {
      bool take;
      {
        std::lock_guard lock(mutex);
        take = !closedByRequest && connection == silent;
        if (take) {
          standby = fresh;
          standbyResumed = freshResumed;
        }
      }
      if (!take) {
        fresh->Close(false);
        break;
      }
      silent->Close(false);  // the link thread takes the new connection over
      break;
    }
    Log(LogLevel::kInfo, "{}: new connection failed: {}", label, detail);
    std::unique_lock lock(mutex);
    if (cv.wait_for(lock, gap, [&] { return !stillSilent(); })) break;
  }
  std::lock_guard lock(mutex);
  probing = false;
}

void Client::Impl::JoinProbe() {
  std::thread probe;
  {
    std::lock_guard lock(mutex);
    probe = std::move(probeThread);
  }
  if (probe.joinable()) probe.join();
}

void Client::Impl::LinkLoop(std::shared_ptr<Connection> current) {
  linkThreadId = std::this_thread::get_id();
  bool wasResumed = false;
  {
    std::lock_guard lock(mutex);
    wasResumed = resumed;
  }
  for (;;) {
    Raise("open", events.onOpen, handle, wasResumed);
    {
      std::lock_guard lock(mutex);
      openRaised = true;
    }
    cv.notify_all();
    const EndReason reason = current->ReceiveLoop([&](wire::Frame& frame) {
      DispatchFrame(*current, handle, frame, options.usbKeyAuth, events.onMessage, events.onUsbKeyRequest,
                    timeouts.usbKeyAnswer);
    });
    current->Close(false);
    cv.notify_all();  // a probe between attempts sees the end at once
    JoinProbe();
    std::shared_ptr<Connection> next;
    bool retry;
    {
      std::lock_guard lock(mutex);
      connection.reset();
      next = std::move(standby);
      wasResumed = standbyResumed;
      if (next && closedByRequest) {
        next->Close(false);
        next.reset();
      }
      const bool stopping = reason == EndReason::kPeerBye && current->ByeStatus() == wire::kByeServerStopping;
      // A server that stopped keeps no session to resume: the next one is new.
      if (stopping) token.clear();
      retry = !next && options.reconnect.enabled && (reason == EndReason::kLost || stopping) && !closedByRequest;
      if (next) {
        connection = next;
      } else if (retry) {
        state = State::kReconnecting;
      }
    }
    if (next) {
      Log(LogLevel::kInfo, "{}: moved to the new connection", label);
      Raise("reconnecting", events.onReconnecting, handle);
      current = std::move(next);
      continue;
    }
    Log(LogLevel::kInfo, "{}: {}", label, EndReasonText(reason));
    if (!retry) break;
    Raise("reconnecting", events.onReconnecting, handle);
    current = Reconnect(wasResumed);
    if (!current) break;
    std::lock_guard lock(mutex);
    if (closedByRequest) {
      current->Close(false);
      break;
    }
    connection = current;
    state = State::kConnected;
  }
  // Idle before onClose, so that a Connect made on seeing onClose succeeds;
  // it joins this thread first, so events stay in order.
  {
    std::lock_guard lock(mutex);
    state = State::kIdle;
    openRaised = true;  // releases a Connect that waits for onOpen
  }
  cv.notify_all();
  Raise("close", events.onClose, handle);
  linkThreadId = std::thread::id();
}

void Client::Impl::Disconnect() {
  std::shared_ptr<Connection> current, spare;
  std::set<std::shared_ptr<Connection>> pending;
  std::shared_ptr<ConnectCancel> stop;
  {
    std::lock_guard lock(mutex);
    closedByRequest = true;
    current = connection;
    spare = standby;
    pending = establishing;
    stop = cancel;
  }
  cv.notify_all();
  if (stop) stop->Cancel();
  if (current) {
    current->SendFrame(wire::FrameType::kBye, wire::kByeNormal, {}, {}, {});
    current->Close(true);
  }
  if (spare) spare->Close(false);
  for (auto& connection : pending) connection->Close(false);
  if (!OnLinkThread() && linkThread.joinable()) linkThread.join();
  if (!OnLinkThread()) JoinProbe();
}

Client::Client(ClientOptions options, ClientEvents events)
    : m_impl(std::make_shared<Impl>(std::move(options), std::move(events))) {}

Client::~Client() {
  if (m_impl->OnLinkThread()) {
    m_impl->Disconnect();
    m_impl->linkThread.detach();
    return;
  }
  std::lock_guard lock(m_impl->lifecycle);
  m_impl->Disconnect();
}

Handle Client::GetHandle() const { return m_impl->handle; }

ErrorCode Client::Connect(const std::string& address, std::uint16_t port, std::string* detail) {
  const auto deadline = Clock::now() + m_impl->timeouts.connect;
  auto& impl = *m_impl;
  if (impl.OnLinkThread()) return ErrorCode::kAlreadyStarted;
  std::lock_guard life(impl.lifecycle);
  std::string error;
  auto fail = [&](ErrorCode code) {
    Log(LogLevel::kWarning, "{}: {}", impl.label, error);
    if (detail) *detail = error;
    return code;
  };
  {
    std::lock_guard lock(impl.mutex);
    if (impl.state != Impl::State::kIdle) {
      error = "already connected or connecting";
      return fail(ErrorCode::kAlreadyStarted);
    }
  }
  if (impl.linkThread.joinable()) impl.linkThread.join();  // the previous link has ended
  {
    std::lock_guard lock(impl.mutex);
    impl.state = Impl::State::kConnecting;
    impl.closedByRequest = false;
    impl.openRaised = false;
    impl.address = address;
    impl.port = port;
    impl.token.clear();
    impl.cancel = std::make_shared<ConnectCancel>();
  }
  std::shared_ptr<Connection> fresh;
  bool resumed = false;
  ErrorCode code = impl.Establish({}, deadline, fresh, resumed, error);
  std::unique_lock lock(impl.mutex);
  if (code == ErrorCode::kOk && impl.closedByRequest) {
    fresh->Close(false);
    code = ErrorCode::kClosed;
    error = "disconnected while connecting";
  }
  if (code != ErrorCode::kOk) {
    impl.state = Impl::State::kIdle;
    lock.unlock();
    return fail(code);
  }
  impl.connection = fresh;
  impl.resumed = resumed;
  impl.state = Impl::State::kConnected;
  impl.linkThread = std::thread([self = m_impl, fresh] { self->LinkLoop(fresh); });
  impl.cv.wait(lock, [&] { return impl.openRaised; });
  return ErrorCode::kOk;
}

void Client::Disconnect() {
  if (m_impl->OnLinkThread()) {
    m_impl->Disconnect();
    return;
  }
  std::lock_guard lock(m_impl->lifecycle);
  m_impl->Disconnect();
}

void Client::SetTlsIdentity(const std::string& certificatePem, const std::string& privateKeyPem) {
  std::lock_guard lock(m_impl->mutex);
  auto& tls = m_impl->options.tls;
  tls.certificateFile.clear();
  tls.privateKeyFile.clear();
  tls.privateKeyPassword.clear();
  tls.certificatePem = certificatePem;
  tls.privateKeyPem = privateKeyPem;
  m_impl->tls.reset();
}

bool Client::IsConnected() const {
  auto current = m_impl->Current();
  return current && !current->IsClosed();
}

ErrorCode Client::Send(const std::string& path, const std::string& body) {
  auto current = m_impl->Current();
  if (!current) return ErrorCode::kNotConnected;
  return current->SendFrame(wire::FrameType::kNotify, 0, path, {}, body);
}

ErrorCode Client::Reply(int status, const std::string& requestId, const std::string& path, const std::string& body) {
  auto current = m_impl->Current();
  if (!current) return ErrorCode::kNotConnected;
  return current->SendFrame(wire::FrameType::kResponse, status, path, requestId, body);
}

CallResult Client::Call(const std::string& path, const std::string& body, std::chrono::milliseconds timeout) {
  auto current = m_impl->Current();
  if (!current) return CallResult{ErrorCode::kNotConnected, 0, {}};
  return current->Call(wire::FrameType::kRequest, path, body,
                       timeout.count() > 0 ? timeout : m_impl->timeouts.defaultCall);
}

CallResult Client::RequestUsbKey(const std::string& path, const std::string& body, std::chrono::milliseconds timeout) {
  auto current = m_impl->Current();
  if (!current) return CallResult{ErrorCode::kNotConnected, 0, {}};
  return current->Call(wire::FrameType::kUsbKeyRequest, path, body,
                       timeout.count() > 0 ? timeout : m_impl->timeouts.usbKeyAnswer);
}

}  // namespace msglink
