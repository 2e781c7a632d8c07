#include "msglink/client.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
  std::shared_ptr<Connection> establishing;
  std::string token;
  std::thread linkThread;
  std::atomic<std::thread::id> linkThreadId{};

  ErrorCode Establish(const std::string& resumeToken, std::shared_ptr<Connection>& out, std::string& detail);
  std::shared_ptr<Connection> Reconnect();
  void LinkLoop(std::shared_ptr<Connection> current);
  std::shared_ptr<Connection> Current() {
    std::lock_guard lock(mutex);
    return connection;
  }
  bool OnLinkThread() const { return std::this_thread::get_id() == linkThreadId.load(); }
  void Disconnect();
};

ErrorCode Client::Impl::Establish(const std::string& resumeToken, std::shared_ptr<Connection>& out,
                                  std::string& detail) {
  auto transport = FindTransport(options.socketType);
  if (!transport) {
    detail = "no transport registered for socket type " + std::to_string(options.socketType);
    return ErrorCode::kTransportUnavailable;
  }
  std::string error;
  auto stream = transport->Connect(address, port, timeouts.connect, error);
  if (!stream) {
    detail = "connect to " + address + ":" + std::to_string(port) + " failed: " + error;
    return ErrorCode::kIoError;
  }
  Connection::Config config{options.maxFrameSize, timeouts, label, requestCounter};
  auto candidate = Connection::Create(std::move(stream), config);
  {
    std::lock_guard lock(mutex);
    if (closedByRequest) {
      candidate->Close(false);
      detail = "disconnected";
      return ErrorCode::kClosed;
    }
    establishing = candidate;
  }
  auto finish = [&](ErrorCode code, std::string text) {
    {
      std::lock_guard lock(mutex);
      establishing.reset();
    }
    if (code != ErrorCode::kOk) {
      candidate->Close(false);
      detail = std::move(text);
    }
    return code;
  };
  if (tls && !candidate->StartTls(*tls, error)) {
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
  {
    std::lock_guard lock(mutex);
    token = ack.body;
  }
  Log(LogLevel::kInfo, "{}: connected to {}:{}{}{}", label, address, port, tls ? " (TLS)" : "",
      ack.status == wire::kHelloResumed ? ", session resumed" : "");
  out = candidate;
  return finish(ErrorCode::kOk, {});
}

std::shared_ptr<Connection> Client::Impl::Reconnect() {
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
    if (Establish(resumeToken, fresh, detail) == ErrorCode::kOk) return fresh;
    Log(LogLevel::kInfo, "{}: reconnect attempt {} failed: {}", label, attempt, detail);
    delay = std::min(delay * 2, maxDelay);
  }
  Log(LogLevel::kWarning, "{}: giving up reconnecting", label);
  return nullptr;
}

void Client::Impl::LinkLoop(std::shared_ptr<Connection> current) {
  linkThreadId = std::this_thread::get_id();
  for (;;) {
    Raise("open", events.onOpen, handle);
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
    Log(LogLevel::kInfo, "{}: {}", label, EndReasonText(reason));
    bool retry;
    {
      std::lock_guard lock(mutex);
      connection.reset();
      retry = options.reconnect.enabled && reason == EndReason::kLost && !closedByRequest;
      if (retry) state = State::kReconnecting;
    }
    if (!retry) break;
    Raise("reconnecting", events.onReconnecting, handle);
    current = Reconnect();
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
  std::shared_ptr<Connection> current, pending;
  {
    std::lock_guard lock(mutex);
    closedByRequest = true;
    current = connection;
    pending = establishing;
  }
  cv.notify_all();
  if (current) {
    current->SendFrame(wire::FrameType::kBye, wire::kByeNormal, {}, {}, {});
    current->Close(true);
  }
  if (pending) pending->Close(false);
  if (!OnLinkThread() && linkThread.joinable()) linkThread.join();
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
  if (impl.options.tls.enabled && !impl.tls) {
    impl.tls = TlsContext::Create(impl.options.tls, false, error);
    if (!impl.tls) return fail(ErrorCode::kTlsError);
  }
  {
    std::lock_guard lock(impl.mutex);
    impl.state = Impl::State::kConnecting;
    impl.closedByRequest = false;
    impl.openRaised = false;
    impl.address = address;
    impl.port = port;
    impl.token.clear();
  }
  std::shared_ptr<Connection> fresh;
  ErrorCode code = impl.Establish({}, fresh, error);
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

bool Client::IsConnected() const {
  auto current = m_impl->Current();
  return current && !current->IsClosed();
}

ErrorCode Client::Send(const std::string& path, const std::string& body) {
  auto current = m_impl->Current();
  if (!current) return ErrorCode::kNotConnected;
  return current->SendFrame(wire::FrameType::kNotify, 0, path, {}, body);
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
