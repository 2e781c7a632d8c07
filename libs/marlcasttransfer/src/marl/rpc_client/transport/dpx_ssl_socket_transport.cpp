#include "marl/rpc_client/transport/dpx_ssl_socket_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "marl/base/log/log_manager.h"
#include "marl/rpc_client/transport/dpx_interface.h"
#include "marl/rpc_client/transport/rpc_ssl_socket_factory.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/thrift/transport/tls_socket.h"
#include "tunnel_receivers.h"

namespace marl::rpc_client {
namespace {

using apache::thrift::transport::TTransportException;

constexpr const char* kLogTag = "marl.rpc_client.DPXSSLSocketTransport";
constexpr size_t kProxyBlockBytes = 1024;

bool IsSet(int fd) { return fd != 0 && fd != -1; }

void CloseOnce(int& fd) {
  if (IsSet(fd)) ::close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A 4-byte zero word on a wake-up descriptor; false when it could not be written.
bool WriteWakeWord(int fd) {
  if (!IsSet(fd)) return false;
  const uint32_t zero = 0;
  return ::send(fd, &zero, sizeof zero, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof zero);
}

}  // namespace

// The resources of one open. Descriptors handed to the TLS socket (its data
// end and its interrupt listener) are owned there and stored here as -1.
struct DPXSSLSocketTransport::DpxTunnelContext {
  int tlsWake[2] = {-1, -1};
  int proxyWake[2] = {-1, -1};
  int data[2] = {-1, -1};
  int incomingEvent = -1;  // eventfd: blocks wait in `incoming`
  uint64_t handle = 0;     // owner thread only
  uint32_t port = 0;
  uint64_t receiverId = 0;
  std::shared_ptr<marl::thrift::transport::TlsSocket> tls;

  // Filled by the receive callback, drained by the proxy thread.
  std::mutex incomingMutex;
  std::deque<std::vector<uint8_t>> incoming;
  bool broken = false;

  // Outgoing blocks from the proxy thread to the send thread.
  std::mutex sendMutex;
  std::condition_variable sendReady;
  std::deque<std::vector<uint8_t>> outgoing;
  std::atomic<bool> stop{false};

  ~DpxTunnelContext() {
    if (receiverId != 0) tunnel_receivers::Unregister(receiverId);
    if (handle != 0) destroyDPX5Socket(handle, static_cast<int>(port));
    if (tls) {
      try {
        tls->close();
      } catch (...) {
      }
    }
    for (int* fd : {&tlsWake[0], &tlsWake[1], &proxyWake[0], &proxyWake[1], &data[0], &data[1], &incomingEvent}) {
      CloseOnce(*fd);
    }
  }

  // Receive callback: queue and signal; never blocks on the TLS side. Not
  // written into the pair here: a full pair would hold the gadget library's
  // receive thread, and close (whose tunnel destroy waits for that thread)
  // would then hang while the TLS side is not reading.
  static void Deliver(void* receiver, const uint8_t* bytes, int count) {
    auto* self = static_cast<DpxTunnelContext*>(receiver);
    {
      std::lock_guard<std::mutex> lock(self->incomingMutex);
      if (bytes != nullptr && count > 0) {
        self->incoming.emplace_back(bytes, bytes + count);
      } else {
        self->broken = true;
      }
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(self->incomingEvent, &one, sizeof one);
  }
};

namespace {

void OnTunnelReceive(void* context, const uint8_t* data, int count) {
  const uint64_t id = tunnel_receivers::FromContext(context);
  if (!tunnel_receivers::Deliver(id, data, count)) {
    base::log::LogManager::GetCommonLogger(kLogTag)->Warn("recv for closed tunnel context {}, {} bytes dropped", id,
                                                          count);
  }
}

}  // namespace

DPXSSLSocketTransport::DPXSSLSocketTransport(const std::string&, int port, int,
                                             std::shared_ptr<apache::thrift::TConfiguration> config)
    : TVirtualTransport(config),
      m_iPort(port),
      m_config(std::move(config)),
      m_logger(base::log::LogManager::GetCommonLogger(kLogTag)) {}

DPXSSLSocketTransport::~DPXSSLSocketTransport() {
  try {
    close();
  } catch (...) {
  }
}

bool DPXSSLSocketTransport::isOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pTunnel && m_pTunnel->tls;
}

std::shared_ptr<marl::thrift::transport::TlsSocket> DPXSSLSocketTransport::RequireOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pTunnel || !m_pTunnel->tls) {
    throw TTransportException(TTransportException::NOT_OPEN, "Cannot close base TTransport.");
  }
  return m_pTunnel->tls;
}

bool DPXSSLSocketTransport::peek() { return RequireOpen()->peek(); }
uint32_t DPXSSLSocketTransport::read(uint8_t* buf, uint32_t len) { return RequireOpen()->read(buf, len); }
void DPXSSLSocketTransport::write(const uint8_t* buf, uint32_t len) { RequireOpen()->write(buf, len); }
uint32_t DPXSSLSocketTransport::readAll(uint8_t* buf, uint32_t len) { return RequireOpen()->readAll(buf, len); }
const uint8_t* DPXSSLSocketTransport::borrow(uint8_t* buf, uint32_t* len) { return RequireOpen()->borrow(buf, len); }
void DPXSSLSocketTransport::consume(uint32_t len) { RequireOpen()->consume(len); }

void DPXSSLSocketTransport::open() {
  // Replacing the proxy thread of an open transport unjoined would end the
  // process (and leak its tunnel): close it first.
  if (isOpen()) close();
  auto context = std::make_shared<DpxTunnelContext>();
  context->port = static_cast<uint32_t>(m_iPort);

  std::shared_ptr<marl::thrift::transport::TlsSocketFactory> factory = GetRpcSslSocketFactory();
  if (!factory) throw TTransportException(TTransportException::NOT_OPEN, "get ssl factory failed");

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, context->tlsWake) != 0) {
    throw TTransportException(TTransportException::NOT_OPEN, "socketpair failed ", errno);
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, context->proxyWake) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, context->data) != 0) {
    throw TTransportException(TTransportException::NOT_OPEN, "proxy socketpair failed ", errno);
  }
  context->incomingEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (context->incomingEvent < 0) {
    throw TTransportException(TTransportException::NOT_OPEN, "proxy socketpair failed ", errno);
  }
  SetNonBlocking(context->tlsWake[1]);
  SetNonBlocking(context->proxyWake[1]);
  SetNonBlocking(context->data[1]);

  std::shared_ptr<int> listener(new int(context->tlsWake[0]), [](int* fd) {
    CloseOnce(*fd);
    delete fd;
  });
  context->tlsWake[0] = -1;
  const int tlsEnd = context->data[0];
  context->data[0] = -1;
  context->tls = factory->createSocket(tlsEnd, listener);
  if (!context->tls) throw TTransportException(TTransportException::NOT_OPEN, "createSocket ssl socket failed ", errno);
  context->tls->setHandshakeTimeout(kTlsHandshakeTimeoutMs);

  context->receiverId = tunnel_receivers::Register(context, &DpxTunnelContext::Deliver);
  context->handle = createDPX5Socket(m_iPort, 0, m_iPriority, tunnel_receivers::ToContext(context->receiverId),
                                     &OnTunnelReceive, false);
  if (context->handle == 0) throw TTransportException(TTransportException::NOT_OPEN, "create dpx socket failed ");

  bool installed = false;
  {
    // Checked and installed together, so that an interrupt either finds the
    // context or makes this open fail.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInterruptBeforeOpen.load()) {
      m_pTunnel = context;
      m_bClosed = false;
      installed = true;
    }
  }
  if (!installed) {
    m_logger->Info("interrupt before open, close socket");
    throw TTransportException(TTransportException::INTERRUPTED, "socket Interrupt before open ");
  }
  try {
    m_pProxyThread = std::make_shared<std::thread>([this, context] {
      m_logger->Info("dpx proxt start");
      ProxyLoop(context);
      m_logger->Info("dpx proxy exit. {}", context->port);
    });
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pTunnel.reset();
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void DPXSSLSocketTransport::ProxyLoop(std::shared_ptr<DpxTunnelContext> context) {
  DpxTunnelContext& c = *context;
  std::thread sender;
  try {
    sender = std::thread([this, &c] { SendLoop(c); });
  } catch (const std::system_error& e) {
    m_logger->Error("thread constructor failed: {}", e.what());
    return;
  }
  std::deque<std::vector<uint8_t>> toTls;  // incoming bytes not yet in the pair
  size_t toTlsOffset = 0;
  bool broken = false;
  bool woken = false;
  while (!m_bClosed.load()) {
    pollfd fds[3] = {{c.data[1], static_cast<short>(POLLIN | (toTls.empty() ? 0 : POLLOUT)), 0},
                     {c.proxyWake[0], POLLIN, 0},
                     {c.incomingEvent, POLLIN, 0}};
    int ready = ::poll(fds, 3, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      m_logger->Error("poll error! {}", errno);
      break;
    }
    if (fds[1].revents != 0) {
      m_logger->Info("interrupt, close. {}", c.port);
      break;
    }
    if (fds[2].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t ignored = ::read(c.incomingEvent, &count, sizeof count);
      std::lock_guard<std::mutex> lock(c.incomingMutex);
      while (!c.incoming.empty()) {
        toTls.push_back(std::move(c.incoming.front()));
        c.incoming.pop_front();
      }
      broken = broken || c.broken;
    }
    // Hand incoming bytes to the TLS side in order, as far as the pair takes them.
    while (!toTls.empty()) {
      const auto& block = toTls.front();
      ssize_t n = ::send(c.data[1], block.data() + toTlsOffset, block.size() - toTlsOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) toTls.clear();
        break;
      }
      toTlsOffset += static_cast<size_t>(n);
      if (toTlsOffset == block.size()) {
        toTls.pop_front();
        toTlsOffset = 0;
      }
    }
    // A broken tunnel wakes the TLS read once everything received is handed
    // over (a TLS read takes the bytes in the pair before it looks at the
    // wake-up pair).
    if (broken && toTls.empty() && !woken) {
      WriteWakeWord(c.tlsWake[1]);
      woken = true;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      uint8_t buffer[kProxyBlockBytes];
      ssize_t n = ::recv(c.data[1], buffer, sizeof buffer, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        c.stop = true;
        break;
      }
      std::lock_guard<std::mutex> lock(c.sendMutex);
      c.outgoing.emplace_back(buffer, buffer + n);
      c.sendReady.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    c.stop = true;
    c.outgoing.clear();
    c.sendReady.notify_all();
  }
  m_logger->Info("wait socket send exit, {}", c.port);
  sender.join();
  m_logger->Info("wait socket send ok, {}", c.port);
}

void DPXSSLSocketTransport::SendLoop(DpxTunnelContext& c) {
  m_logger->Info("dpx send proxy, {}", c.port);
  for (;;) {
    std::deque<std::vector<uint8_t>> blocks;
    {
      std::unique_lock<std::mutex> lock(c.sendMutex);
      c.sendReady.wait_for(lock, std::chrono::milliseconds(200), [&c] { return c.stop.load() || !c.outgoing.empty(); });
      if (c.stop.load()) break;
      blocks.swap(c.outgoing);
    }
    bool failed = false;
    for (const auto& block : blocks) {
      if (dpx5Send(c.handle, block.data(), static_cast<int>(block.size()), static_cast<int>(c.port)) != 0) {
        failed = true;
        break;
      }
    }
    if (failed) {
      m_logger->Warn("send failed, port:{}, interrupt...", c.port);
      interrupt();
      m_logger->Info("interrupt finish");
      break;
    }
  }
  m_logger->Info("dpx5Send finish, {}", c.port);
}

bool DPXSSLSocketTransport::Notify(int fd, const char* failure) {
  if (WriteWakeWord(fd)) return true;
  m_logger->Warn(failure);
  m_logger->Warn("interrupt failed! {}", errno);
  return false;
}

void DPXSSLSocketTransport::interrupt() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pTunnel) {
    m_bInterrupted = true;
    Notify(m_pTunnel->tlsWake[1], "interrupt tls socket failed!");
    Notify(m_pTunnel->proxyWake[1], "interrupt proxy socket failed!");
    return;
  }
  if (m_bInterrupted) return;
  m_bInterruptBeforeOpen = true;
  m_logger->Info("interrupt skip, {}", m_iPort);
}

void DPXSSLSocketTransport::close() {
  std::shared_ptr<DpxTunnelContext> context;
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pTunnel || !m_pTunnel->tls) return;
    context = m_pTunnel;
    interrupted = m_bInterrupted;
  }
  m_logger->Info("transport close start:{}", m_iPort);
  if (!interrupted) m_logger->Info("close before Interrupt, {}", m_iPort);
  m_bClosed = true;
  // Stop the threads before the tunnel goes, so that no send runs on a
  // destroyed handle.
  m_logger->Info("notify interrupt {}", m_iPort);
  m_logger->Info("notify interrupt socket:{}", WriteWakeWord(context->tlsWake[1]));
  m_logger->Info("notify interrupt proxy:{}", WriteWakeWord(context->proxyWake[1]));
  if (m_pProxyThread && m_pProxyThread->joinable()) m_pProxyThread->join();
  m_pProxyThread.reset();
  if (context->receiverId != 0) {
    tunnel_receivers::Unregister(context->receiverId);
    context->receiverId = 0;
  }
  if (context->handle != 0) {
    destroyDPX5Socket(context->handle, m_iPort);
    context->handle = 0;
  }
  try {
    context->tls->close();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pTunnel.reset();
  }
  m_logger->Info("transport close. {}", m_iPort);
}

}  // namespace marl::rpc_client
