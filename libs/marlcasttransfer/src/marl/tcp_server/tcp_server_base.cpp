#include "marl/tcp_server/tcp_server_base.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "beamora/sockets/vnet_socket_calls.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/tcp_server/tcp_server_impl.h"

namespace marl::tcp_server {

namespace tls = beamora::tls;
using beamora::sockets::SocketCalls;

namespace {

constexpr int kWaitMs = 1000;
constexpr int kHandshakeStepMs = 100;
constexpr int kSendTimeoutMs = 5000;

// The socket BIO over a stack's socket table. Reads never wait (a read with
// nothing there asks OpenSSL to retry); writes send every byte.
struct VsocketState {
  SocketCalls* calls = nullptr;
  int fd = -1;
  int closeFlag = 0;
};

int VsocketWrite(BIO* bio, const char* data, int length) {
  auto* state = static_cast<VsocketState*>(BIO_get_data(bio));
  if (!state || state->fd == -1 || !state->calls) return 0;
  BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  if (length <= 0) return 0;
  return beamora::sockets::SendAll(*state->calls, state->fd, data, static_cast<std::size_t>(length)) ? length : -1;
}

int VsocketRead(BIO* bio, char* buffer, int length) {
  auto* state = static_cast<VsocketState*>(BIO_get_data(bio));
  if (!state || state->fd == -1 || !buffer || !state->calls) return 0;
  BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const ssize_t got = state->calls->Recv(state->fd, buffer, static_cast<std::size_t>(length), true);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

int VsocketPuts(BIO* bio, const char* text) {
  return text ? VsocketWrite(bio, text, static_cast<int>(std::strlen(text))) : 0;
}

long VsocketCtrl(BIO* bio, int command, long number, void* pointer) {
  auto* state = static_cast<VsocketState*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, static_cast<int>(number));
      return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    case BIO_C_GET_FD:
      if (!BIO_get_init(bio) || !state) return -1;
      if (pointer) *static_cast<int*>(pointer) = state->fd;
      return state->fd;
    case BIO_C_SET_FD:
      if (state && pointer) {
        state->fd = *static_cast<int*>(pointer);
        state->closeFlag = static_cast<int>(number);
      }
      BIO_set_init(bio, 1);
      return 1;
    default:
      return 0;
  }
}

int VsocketCreate(BIO* bio) {
  auto* state = static_cast<VsocketState*>(OPENSSL_zalloc(sizeof(VsocketState)));
  if (!state) return 0;
  state->fd = -1;
  BIO_set_data(bio, state);
  BIO_set_init(bio, 1);
  return 1;
}

int VsocketDestroy(BIO* bio) {
  if (!bio) return 0;
  if (auto* state = static_cast<VsocketState*>(BIO_get_data(bio))) {
    if (BIO_get_shutdown(bio) && BIO_get_init(bio) && state->fd != -1 && state->closeFlag != 0 && state->calls) {
      state->calls->Shutdown(state->fd);
      state->calls->Close(state->fd);
    }
    OPENSSL_free(state);
  }
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 0);
  BIO_clear_flags(bio, ~0);
  return 1;
}

// Made once for the process (the socket BIO type and name).
BIO_METHOD* BIO_s_vsocket() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(0x0505, "socket");
    if (!m) return m;
    BIO_meth_set_write(m, VsocketWrite);
    BIO_meth_set_read(m, VsocketRead);
    BIO_meth_set_puts(m, VsocketPuts);
    BIO_meth_set_ctrl(m, VsocketCtrl);
    BIO_meth_set_create(m, VsocketCreate);
    BIO_meth_set_destroy(m, VsocketDestroy);
    return m;
  }();
  return method;
}

BIO* BIO_new_vsocket(SocketCalls& calls, int fd, int closeFlag) {
  BIO_METHOD* method = BIO_s_vsocket();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return nullptr;
  auto* state = static_cast<VsocketState*>(BIO_get_data(bio));
  state->calls = &calls;
  state->fd = fd;
  state->closeFlag = closeFlag;
  return bio;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// The profile value as PEM text: inline, or read from the file it names.
std::string ProfilePem(const std::string& key, const char* sizeLine, marl::base::log::Logger& logger) {
  std::string value;
  marl::base::profile::ProfileGet(key, value);
  std::string text, unread;
  tls::ReadPem(tls::PemOrPath(value), text, unread);
  logger.Info(fmt::runtime(sizeLine), text.size());
  return text;
}

}  // namespace

TCPServer::TCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner, const marl::cast_transfer::NetInfo& netInfo,
                     std::shared_ptr<SocketCalls> calls, const char* kind)
    : m_channelId(channelId),
      m_owner(std::move(owner)),
      m_netInfo(netInfo),
      m_calls(std::move(calls)),
      m_kind(kind),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.tcp_server")) {}

TCPServer::~TCPServer() = default;

bool TCPServer::InitSSL() {
  std::string error;
  m_ctx = tls::NewContext(true, tls::MinVersion::kTls12, error);
  if (!m_ctx) {
    m_logger->Warn("channelId:{} SSL_CTX_new error", m_channelId);
    ERR_print_errors_fp(stderr);
    return false;
  }
  const std::string certificate = ProfilePem("global.room_device_management_tool_cert",
                                             "global.room_device_management_tool_cert content.size  = {}", *m_logger);
  std::string password;
  marl::base::profile::ProfileGet("global.room_device_management_tool_password", password);
  m_logger->Info("global.room_device_management_tool_password content.size = {}", password.size());
  const std::string key =
      ProfilePem("global.room_device_management_tool_privatekey",
                 "global.room_device_management_tool_privatekey  content.size = {}", *m_logger);
  if (certificate.empty()) {
    m_logger->Warn("channelId:{} PEM_read_bio_X509 error", m_channelId);
    return false;
  }
  if (key.empty()) {
    m_logger->Warn("channelId:{} PEM_read_bio_PrivateKey error", m_channelId);
    return false;
  }
  const tls::Result used = tls::UseIdentity(m_ctx.get(), certificate, key, password);
  switch (used.failure) {
    case tls::Failure::kNone:
      return true;
    case tls::Failure::kCertificate:
      m_logger->Warn("channelId:{} PEM_read_bio_X509 error", m_channelId);
      break;
    case tls::Failure::kChain:
      m_logger->Warn("channelId:{} SSL_CTX_use_certificate error", m_channelId);
      break;
    case tls::Failure::kKeyMismatch:
      m_logger->Warn("channelId:{} Private key does not match the public certificate", m_channelId);
      break;
    default:
      m_logger->Warn("channelId:{} PEM_read_bio_PrivateKey error", m_channelId);
      break;
  }
  if (!used.detail.empty()) m_logger->Warn("channelId:{} {}", m_channelId, used.detail);
  return false;
}

bool TCPServer::BeginInit() {
  const auto& n = m_netInfo;
  m_logger->Info("channelId:{} Init TCPServer netInfo enableSsl:{} port:{} ip:{} socketType:{} enableUsbKeyAuth:{} ",
                 m_channelId, n.enableSsl, n.port, n.ip, static_cast<int>(n.socketType), n.enableUsbKeyAuth);
  if (n.enableSsl && !InitSSL()) {
    m_logger->Warn("channelId:{} InitSSL error", m_channelId);
    return false;
  }
  return true;
}

bool TCPServer::OpenListener(std::uint32_t addr, const ListenTexts& texts) {
  m_serverSocket = m_calls->Open(SocketCalls::Kind::kStream);
  if (m_serverSocket < 0) {
    m_logger->Warn(fmt::runtime(texts.socket), m_channelId);
    m_serverSocket = -1;
    return false;
  }
  if (m_calls->SetReuseAddress(m_serverSocket) < 0) {
    const int error = errno;
    m_logger->Warn("channelId:{} m_serverSocket:{} setsockopt SO_REUSEADDR error: errno={} ({})", m_channelId,
                   m_serverSocket, error, ErrnoText(error));
  }
  const char* failed = nullptr;
  if (m_calls->Bind(m_serverSocket, {addr, static_cast<std::uint16_t>(m_netInfo.port & 0xffff)}) < 0) {
    failed = texts.bind;
  } else if (m_calls->Listen(m_serverSocket, 5) < 0) {
    failed = texts.listen;
  }
  if (failed) {
    const int error = errno;
    m_logger->Warn(fmt::runtime(failed), m_channelId, error, ErrnoText(error));
    m_calls->Close(m_serverSocket);
    m_serverSocket = -1;
    return false;
  }
  return true;
}

void TCPServer::StartAcceptThread() {
  std::weak_ptr<TCPServer> weak = shared_from_this();
  m_acceptThread = std::thread([weak] {
    if (auto self = weak.lock()) self->AcceptLoop();
  });
}

void TCPServer::AcceptLoop() {
  const bool vnet = m_kind == "VnetTCPServer";
  while (!m_acceptStop) {
    const int activity = m_calls->WaitReadable(m_serverSocket, kWaitMs);
    if (vnet) {
      m_logger->Debug("channelId:{} VnetTCPServer select activity:{}", m_channelId, activity);
    } else {
      m_logger->Debug("channelId:{} select activity:{}", m_channelId, activity);
    }
    if (activity < 0) {
      if (!m_acceptStop) m_logger->Warn("channelId:{} select error", m_channelId);
      return;
    }
    if (m_acceptStop) return;
    if (activity == 0) continue;
    const int fd = m_calls->Accept(m_serverSocket, nullptr);
    if (fd < 0) {
      const int error = errno;
      if (m_acceptStop) return;
      m_logger->Warn("channelId:{} Error accepting connection errno:{}", m_channelId, error);
      if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
      m_logger->Warn("channelId:{} Error accepting connection", m_channelId);
      return;
    }
    if (!AcceptableDescriptor(fd)) {
      m_logger->Warn("channelId:{} descriptor:{} cannot be waited on, connection closed", m_channelId, fd);
      m_calls->Close(fd);
      continue;
    }
    {
      std::lock_guard lock(m_mutex);
      if (m_clientCount >= kMaxClients) {
        m_logger->Warn("channelId:{} more than {} clients, connection closed", m_channelId, kMaxClients);
        m_calls->Close(fd);
        continue;
      }
      ++m_clientCount;
    }
    try {
      std::thread([self = shared_from_this(), fd] { self->HandleClient(fd); }).detach();
    } catch (const std::system_error& e) {
      m_logger->Warn("channelId:{} client thread not started: {}, connection closed", m_channelId, e.what());
      m_calls->Close(fd);
      std::lock_guard lock(m_mutex);
      --m_clientCount;
    }
  }
}

bool TCPServer::Handshake(Client& client, SSL* ssl) {
  BIO* bio = ssl ? BIO_new_vsocket(*m_calls, client.fd, 0) : nullptr;
  if (!bio) {
    if (ssl) SSL_free(ssl);
    m_logger->Warn("channelId:{} SSL_accept error", m_channelId);
    return false;
  }
  OnBio(client.fd);
  SSL_set_bio(ssl, bio, bio);
  client.ssl = ssl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
  for (;;) {
    const int result = SSL_accept(ssl);
    if (result == 1) return true;
    const int code = SSL_get_error(ssl, result);
    const bool again = code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE;
    if (again && !m_clientStop && std::chrono::steady_clock::now() < deadline) {
      if (m_calls->WaitReadable(client.fd, kHandshakeStepMs) >= 0) continue;
    }
    if (m_kind == "VnetTCPServer") {
      m_logger->Warn("channelId:{} Error accepting SSL connection", m_channelId);
    } else {
      m_logger->Warn("channelId:{} SSL_accept error", m_channelId);
    }
    m_logger->Warn("channelId:{} SSL_accept error code:{}", m_channelId, again ? -1 : code);
    while (const unsigned long error = ERR_get_error()) {
      char text[256];
      ERR_error_string_n(error, text, sizeof text);
      m_logger->Warn("channelId:{} SSL_accept error info:{}", m_channelId, text);
    }
    return false;
  }
}

void TCPServer::HandleClient(int socket) {
  const bool vnet = m_kind == "VnetTCPServer";
  auto client = std::make_shared<Client>();
  client->fd = socket;
  m_calls->SetSendTimeout(socket, kSendTimeoutMs);
  bool open = true;
  if (m_netInfo.enableSsl) {
    SSL* ssl = nullptr;
    {
      std::lock_guard lock(m_mutex);  // Release frees the context under it
      m_pending.insert(socket);
      if (m_clientStop) m_calls->Shutdown(socket);
      if (m_ctx && !m_clientStop) ssl = SSL_new(m_ctx.get());
    }
    open = Handshake(*client, ssl);
    std::lock_guard lock(m_mutex);
    m_pending.erase(socket);
  }
  if (open) {
    {
      std::lock_guard lock(m_mutex);
      client->handle = MakeHandle(socket);
      m_liveHandles.insert(client->handle);
      m_clients[client->handle] = client;
      // A stop that came during the handshake no longer reaches this socket.
      if (m_clientStop) m_calls->Shutdown(socket);
    }
    if (!vnet) {
      beamora::sockets::Endpoint peer;
      m_calls->PeerName(socket, &peer);
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.addr, ip, sizeof ip);
      m_logger->Info("channelId:{} New connection clientHandle:{} clientIp:{} clientPort:{}", m_channelId,
                     client->handle, ip, peer.port);
    } else {
      m_logger->Info("channelId:{} clientHandle:{}", m_channelId, client->handle);
      if (client->ssl) m_logger->Info("channelId:{} Client connected, handle:{}", m_channelId, client->handle);
      m_logger->Info("channelId:{} Client connected, handle:{}", m_channelId, client->handle);
    }
    m_owner->OnClientOpen(m_channelId, client->handle);

    std::vector<char> buffer(ReadSize());
    while (!m_clientStop) {
      if (!(client->ssl && SSL_pending(client->ssl) > 0)) {
        const int ready = m_calls->WaitReadable(socket, kWaitMs);
        if (ready < 0) {
          m_logger->Warn("channelId:{} select error", m_channelId);
          break;
        }
        if (ready == 0) continue;
      }
      int got = 0;
      bool end = false;
      if (client->ssl) {
        std::lock_guard io(client->io);
        got = SSL_read(client->ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) {
          const int code = SSL_get_error(client->ssl, got);
          end = code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE;
        }
      } else {
        got = static_cast<int>(m_calls->Recv(socket, buffer.data(), buffer.size(), true));
        end = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (end) break;
      if (got <= 0) continue;
      if (vnet) {
        m_logger->Debug("channelId:{} clientHandle:{} received {} bytes", m_channelId, client->handle, got);
      } else {
        m_logger->Info("channelId:{} clientHandle:{} received {} bytes", m_channelId, client->handle, got);
      }
      m_owner->OnClientRecvData(client->handle, std::string(buffer.data(), static_cast<std::size_t>(got)));
    }

    if (vnet) m_logger->Info("channelId:{} Client disconnected, handle:{}", m_channelId, client->handle);
    {
      std::lock_guard lock(m_mutex);
      auto it = m_clients.find(client->handle);
      if (it != m_clients.end() && it->second == client) m_clients.erase(it);
    }
    m_owner->OnClientClose(m_channelId, client->handle);
    if (!vnet) m_logger->Info("channelId:{} Connection closed clientHandle:{}", m_channelId, client->handle);
  }
  {
    std::lock_guard io(client->io);
    if (client->ssl) SSL_free(client->ssl);  // no close notification
    client->ssl = nullptr;
    m_calls->Close(socket);
    client->fdClosed = true;
  }
  std::lock_guard lock(m_mutex);
  if (open) m_liveHandles.erase(client->handle);
  --m_clientCount;
}

bool TCPServer::SendData(long long clientHandle, const std::string& data) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_clients.find(clientHandle);
    if (it != m_clients.end()) client = it->second;
  }
  if (!client) {
    if (LogUnknownHandles())
      m_logger->Warn("channelId:{} No connection found for clientHandle:{}", m_channelId, clientHandle);
    return false;
  }
  std::lock_guard io(client->io);
  if (client->fdClosed) return true;
  // The whole buffer: a partial send would lose its tail and put the peer's
  // stream out of step. TLS writes over the non-waiting socket are retried
  // for at most kSendTimeoutMs.
  if (!client->ssl) {
    beamora::sockets::SendAll(*m_calls, client->fd, data.data(), data.size(), &m_clientStop);
    return true;
  }
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  while (sent < data.size() && !m_clientStop) {
    const int n = SSL_write(client->ssl, data.data() + sent, static_cast<int>(data.size() - sent));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const int code = SSL_get_error(client->ssl, n);
    if ((code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) ||
        std::chrono::steady_clock::now() >= deadline)
      break;
    m_calls->WaitReadable(client->fd, kHandshakeStepMs);
  }
  return true;
}

void TCPServer::CloseClient(long long clientHandle) {
  std::lock_guard lock(m_mutex);
  auto it = m_clients.find(clientHandle);
  if (it == m_clients.end()) return;
  m_calls->Shutdown(it->second->fd);
  m_clients.erase(it);
}

marl::cast_transfer::NetInfo TCPServer::GetClientNetInfo(long long clientHandle) {
  const bool log = LogUnknownHandles();
  if (log) m_logger->Info("channelId:{} GetClientNetInfo clientHandle:{}", m_channelId, clientHandle);
  std::lock_guard lock(m_mutex);
  auto it = m_clients.find(clientHandle);
  if (it == m_clients.end()) {
    if (log) m_logger->Warn("channelId:{} Client handle not found: {}", m_channelId, clientHandle);
    return {};
  }
  beamora::sockets::Endpoint peer;
  if (m_calls->PeerName(it->second->fd, &peer) != 0) {
    const int error = errno;
    if (log)
      m_logger->Warn("channelId:{} clientHandle:{} errno:{} getpeername failed:{} ", m_channelId, clientHandle,
                     error, ErrnoText(error));
    return {};
  }
  marl::cast_transfer::NetInfo info;
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.addr, ip, sizeof ip);
  info.ip = ip;
  info.port = peer.port;
  if (log) m_logger->Info("channelId:{} GetClientNetInfo clientHandle:{} ip:{} port:{}", m_channelId, clientHandle,
                          info.ip, info.port);
  info.enableSsl = m_netInfo.enableSsl;
  info.socketType = m_netInfo.socketType;
  return info;
}

void TCPServer::Release() {
  m_logger->Info("channelId:{} Release", m_channelId);
  m_acceptStop.exchange(true);
  m_clientStop.exchange(true);
  if (m_acceptThread.joinable()) {
    if (m_acceptThread.get_id() == std::this_thread::get_id()) {
      m_acceptThread.detach();  // the last reference went with the accept loop
    } else {
      m_acceptThread.join();
    }
  }
  m_acceptThread = std::thread();
  if (m_serverSocket >= 0) {
    m_calls->Close(m_serverSocket);
    m_serverSocket = -1;
  }
  std::lock_guard lock(m_mutex);
  for (auto& [handle, client] : m_clients) m_calls->Shutdown(client->fd);
  m_clients.clear();
  for (int fd : m_pending) m_calls->Shutdown(fd);
  if (m_netInfo.enableSsl) m_ctx.reset();
  m_logger->Info("channelId:{} Release end", m_channelId);
}

// The computer's own sockets.

BsdTCPServer::BsdTCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner,
                           const marl::cast_transfer::NetInfo& netInfo)
    : TCPServer(channelId, std::move(owner), netInfo, beamora::sockets::BsdCalls(), "BsdTCPServer") {}

BsdTCPServer::~BsdTCPServer() {
  m_logger->Info("channelId:{} ~BsdTCPServer", m_channelId);
  Release();
}

bool BsdTCPServer::Init() {
  const auto& n = m_netInfo;
  if (!BeginInit()) return false;
  in_addr addr{};  // empty: every interface
  if (!n.ip.empty() && ::inet_pton(AF_INET, n.ip.c_str(), &addr) != 1) {
    m_logger->Warn("channelId:{} ip:{} is no IPv4 address", m_channelId, n.ip);
    return false;
  }
  if (!OpenListener(addr.s_addr, {"channelId:{} socket error", "channelId:{} bind error errno:{} ({})",
                                  "channelId:{} listen error"}))
    return false;
  StartAcceptThread();
  m_logger->Info("channelId:{} Init TCPServer end", m_channelId);
  return true;
}

// Hash of the dotted address shifted by 16 bits plus the port; a handle
// still in use steps the hash part.
long long BsdTCPServer::MakeHandle(int fd) {
  beamora::sockets::Endpoint peer;
  m_calls->PeerName(fd, &peer);
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.addr, ip, sizeof ip);
  std::uint64_t hash = std::hash<std::string>{}(ip);
  for (;;) {
    const auto handle = static_cast<long long>((hash << 16) + peer.port);
    if (!m_liveHandles.count(handle)) return handle;
    ++hash;
  }
}

// The pod's virtual network.

VnetTCPServer::VnetTCPServer(int channelId, std::shared_ptr<TcpServerImpl> owner,
                             const marl::cast_transfer::NetInfo& netInfo, std::shared_ptr<SocketCalls> calls)
    : TCPServer(channelId, std::move(owner), netInfo,
                calls ? std::move(calls) : std::make_shared<beamora::sockets::NetlayerCalls>(), "VnetTCPServer") {}

VnetTCPServer::~VnetTCPServer() {
  m_logger->Info("channelId:{} ~VnetTCPServer", m_channelId);
  Release();
}

bool VnetTCPServer::Init() {
  const auto& n = m_netInfo;
  if (!BeginInit()) return false;
  std::uint32_t addr = VNET_INADDR_ANY;
  if (!n.ip.empty()) {
    addr = vnet_inet_addr(n.ip.c_str());
    if (addr == VNET_INADDR_NONE) {
      m_logger->Warn("channelId:{} ip:{} is no IPv4 address", m_channelId, n.ip);
      return false;
    }
  }
  if (!OpenListener(addr, {"channelId:{} Error creating vnet socket",
                           "channelId:{} Error binding vnet socket",
                           "channelId:{} Error listening on vnet socket"}))
    return false;
  StartAcceptThread();
  m_logger->Info("channelId:{} Init VnetTCPServer end", m_channelId);
  return true;
}

bool VnetTCPServer::AcceptableDescriptor(int fd) const { return VNET_FD_IN_RANGE(fd); }

void VnetTCPServer::OnBio(int fd) {
  m_logger->Info("channelId:{} BIO_new_vsocket fd:{} close_flag:{}", m_channelId, fd, 0);
}

}  // namespace marl::tcp_server
