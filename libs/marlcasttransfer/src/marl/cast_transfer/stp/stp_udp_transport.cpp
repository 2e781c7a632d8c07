/*
 * Carries a session's datagrams over one IPv4 UDP socket. Outgoing ones go through Output into
 * m_sendQueue, which SendLoop takes as a whole and SendNow passes to the kernel in batches;
 * incoming ones are read by the Receive threads and given to the session's Input. Both directions
 * share m_peer under m_peerMutex, while m_sendMutex guards the queue and its counters. Create
 * starts the sender, then the session, then the receivers, and the destructor ends them in
 * reverse.
 */
#include "marl/cast_transfer/stp/stp_udp_transport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::stp {
namespace {

std::optional<sockaddr_in> MakeAddress(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const auto parsed = base::net::ParseIpv4NetworkOrder(ip);
  if (!parsed) return std::nullopt;
  a.sin_addr.s_addr = *parsed;
  return a;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void SetBuffer(int fd, int option, int forceOption, int bytes) {
  // The forced form passes the system limit where the process may do so.
  if (setsockopt(fd, SOL_SOCKET, forceOption, &bytes, sizeof(bytes)) != 0) {
    setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof(bytes));
  }
}

}  // namespace

std::unique_ptr<StpUdpTransport> StpUdpTransport::Create(const UdpEndpoint& endpoint, const StpConfig& config,
                                                         StpCallbacks callbacks, std::string* error) {
  auto fail = [error](const std::string& text) -> std::unique_ptr<StpUdpTransport> {
    if (error) *error = text;
    return nullptr;
  };
  auto local = MakeAddress(endpoint.localIp.empty() ? "0.0.0.0" : endpoint.localIp, endpoint.localPort);
  if (!local) return fail("local address is no IPv4 address");
  std::optional<sockaddr_in> remote;
  // Either half makes this a configured remote, so an address without a port is an error and not a
  // peer still to be learned.
  if (!endpoint.remoteIp.empty() || endpoint.remotePort != 0) {
    remote = MakeAddress(endpoint.remoteIp, endpoint.remotePort);
    if (!remote || endpoint.remotePort == 0) return fail("remote address is no IPv4 address and port");
  }

  std::unique_ptr<StpUdpTransport> t(new StpUdpTransport());
  t->m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (t->m_fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  SetBuffer(t->m_fd, SO_RCVBUF, SO_RCVBUFFORCE, endpoint.socketBufferBytes);
  SetBuffer(t->m_fd, SO_SNDBUF, SO_SNDBUFFORCE, endpoint.socketBufferBytes);
  if (bind(t->m_fd, reinterpret_cast<const sockaddr*>(&*local), sizeof(*local)) != 0) {
    return fail(std::string("bind: ") + std::strerror(errno));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  getsockname(t->m_fd, reinterpret_cast<sockaddr*>(&bound), &len);
  t->m_localPort = ntohs(bound.sin_port);
  t->m_peer = remote;
  t->m_peerFixed = remote.has_value();

  StpUdpTransport* self = t.get();
  // The sender runs before the session exists, so whatever the session outputs from its creation
  // on has a thread to take it. The receivers start last because Receive uses m_session without a
  // check.
  t->m_sender = std::thread([self] { self->SendLoop(); });
  callbacks.output = [self](const uint8_t* data, size_t size) { self->Output(data, size); };
  t->m_session = StpSession::Create(config, std::move(callbacks), error);
  if (!t->m_session) return nullptr;
  for (uint32_t i = 0; i < std::clamp<uint32_t>(config.parallelInputs, 1, 8); ++i) {
    t->m_receivers.emplace_back([self] { self->Receive(); });
  }
  return t;
}

StpUdpTransport::~StpUdpTransport() {
  // Order matters: receivers call into m_session, so they are joined before it goes. The session
  // may output until it is gone, so the sender stops after it and empties the queue first. The
  // socket closes once no thread uses it.
  m_stop = true;
  for (std::thread& t : m_receivers) t.join();
  m_session.reset();
  {
    std::lock_guard lock(m_sendMutex);
    m_sendStop = true;
  }
  m_sendWake.notify_all();
  if (m_sender.joinable()) m_sender.join();
  if (m_fd >= 0) close(m_fd);
}

bool StpUdpTransport::SetRemote(const std::string& ip, uint16_t port) {
  auto a = MakeAddress(ip, port);
  if (!a || port == 0) return false;
  std::lock_guard lock(m_peerMutex);
  m_peer = a;
  m_peerFixed = true;
  return true;
}

void StpUdpTransport::Output(const uint8_t* data, size_t size) {
  bool wasEmpty;
  {
    std::lock_guard lock(m_sendMutex);
    wasEmpty = m_sendQueue.empty();
    m_sendQueue.emplace_back(data, data + size);
  }
  // Only the step from empty to filled needs a wake-up: the single sender takes the whole queue
  // and checks it again before waiting.
  if (wasEmpty) m_sendWake.notify_one();
}

void StpUdpTransport::SendNow(const std::vector<std::vector<uint8_t>>& datagrams, const sockaddr_in& peer) {
  constexpr size_t kBatch = 64;
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (size_t at = 0; at < datagrams.size();) {
    // For 150 datagrams the calls offer 64, 64 and 22. The kernel may take fewer than offered; the
    // next round then starts at the first one left.
    size_t n = std::min(kBatch, datagrams.size() - at);
    for (size_t i = 0; i < n; ++i) {
      iov[i].iov_base = const_cast<uint8_t*>(datagrams[at + i].data());
      iov[i].iov_len = datagrams[at + i].size();
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&peer);
      msgs[i].msg_hdr.msg_namelen = sizeof(peer);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int sent = sendmmsg(m_fd, msgs, static_cast<unsigned>(n), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      ++at;  // skip the datagram the kernel refused
      continue;
    }
    at += static_cast<size_t>(std::max(sent, 1));
  }
}

void StpUdpTransport::SendLoop() {
  std::vector<std::vector<uint8_t>> batch;
  for (;;) {
    {
      std::unique_lock lock(m_sendMutex);
      m_sendWake.wait(lock, [&] { return !m_sendQueue.empty() || m_sendStop; });
      if (m_sendQueue.empty()) return;
      batch.swap(m_sendQueue);
      // Set under the same lock as the swap, so PendingDatagrams sees these datagrams either in
      // the queue or here.
      m_sending = batch.size();
    }
    std::optional<sockaddr_in> peer;
    {
      std::lock_guard lock(m_peerMutex);
      peer = m_peer;
    }
    // While no peer is known the batch is dropped, not kept for later.
    if (peer) SendNow(batch, *peer);
    batch.clear();
    std::lock_guard lock(m_sendMutex);
    m_sending = 0;
  }
}

size_t StpUdpTransport::PendingDatagrams() const {
  std::lock_guard lock(m_sendMutex);
  return m_sendQueue.size() + m_sending;
}

void StpUdpTransport::Receive() {
  std::vector<uint8_t> buffer(65536);
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r <= 0) continue;
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      // Several receivers can wake for one datagram; MSG_DONTWAIT lets those that find it taken
      // return to poll instead of blocking.
      ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      bool learn = false;
      {
        std::lock_guard lock(m_peerMutex);
        if (m_peer && !SameAddress(*m_peer, from)) continue;
        learn = !m_peer;
      }
      // The source becomes the peer only if the session runs this callback. m_peerMutex is not
      // held during Input, so another receiver may have set a peer meanwhile, hence the second
      // check.
      m_session->Input(buffer.data(), static_cast<size_t>(n), [&] {
        if (!learn) return;
        std::lock_guard lock(m_peerMutex);
        if (!m_peer) m_peer = from;
      });
    }
  }
}

}  // namespace marl::cast_transfer::stp
