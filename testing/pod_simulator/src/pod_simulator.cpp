/*
 * Plays the pod's side of a virtual network link: it attaches to the device side, answers its DHCP
 * requests and offers sockets and echo or forwarding servers on the pod's own network engine.
 * Control frames arrive through the engine's hook, are recorded under one mutex and wake the Wait
 * calls through one condition variable. Plug must succeed before frames can flow. The servers run
 * on threads that the destructor ends by stopping the engine and then joining them.
 */
#include "beamora/pod_simulator.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <vector>

#include "beamora/testing/wait.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/net/ipv4.h"

namespace beamora::testing {
namespace {

namespace frame = netlayer::frame;
using netlayer::FrameReader;
using netlayer::FrameWriter;

uint32_t Ip(const std::string& text) {
  return marl::base::net::ParseIpv4(text).value_or(0);
}

}  // namespace

// Reads the scenario into copies and assigns them to the caller's objects only once every key has
// passed, so a false answer leaves them untouched. A missing key keeps the value the caller passed
// in, and listed ports are appended to those already there.
bool PodSimulator::OptionsFromScenario(const nlohmann::json& vnet, Options* options, std::vector<uint16_t>* tcpEcho,
                                       std::vector<uint16_t>* udpEcho) {
  if (!vnet.is_object() || options == nullptr) return false;
  Options read = *options;
  std::vector<uint16_t> tcp = tcpEcho ? *tcpEcho : std::vector<uint16_t>{};
  std::vector<uint16_t> udp = udpEcho ? *udpEcho : std::vector<uint16_t>{};
  // The range is checked on the full 64-bit value before the narrowing cast: vid 65536 is refused
  // instead of becoming 0. A negative or fractional number is not an unsigned one and fails too.
  auto number = [&](const char* key, uint64_t max, auto* field) {
    if (!vnet.contains(key)) return true;
    const auto& value = vnet[key];
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max) return false;
    *field = static_cast<std::remove_reference_t<decltype(*field)>>(value.get<uint64_t>());
    return true;
  };
  auto address = [&](const char* key, std::string* field) {
    if (!vnet.contains(key)) return true;
    const auto& value = vnet[key];
    if (!value.is_string() || !marl::base::net::ParseIpv4(value.get<std::string>())) return false;
    *field = value.get<std::string>();
    return true;
  };
  auto ports = [&](const char* key, std::vector<uint16_t>* list) {
    if (!vnet.contains(key)) return true;
    const auto& value = vnet[key];
    if (!value.is_array()) return false;
    for (const auto& port : value) {
      // Port 0 is refused because an echo server needs a definite port that a client can address.
      if (!port.is_number_unsigned() || port.get<uint64_t>() == 0 || port.get<uint64_t>() > 0xFFFF) return false;
      list->push_back(port.get<uint16_t>());
    }
    return true;
  };
  const bool ok = number("devId", 0xFFFFFFFFu, &read.devId) && number("linkValue", 0xFFFFFFFFu, &read.linkValue) &&
                  number("vid", 0xFFFF, &read.vid) && number("pid", 0xFFFF, &read.pid) &&
                  number("usagePage", 0xFFFF, &read.usagePage) && address("podIp", &read.podIp) &&
                  address("computerIp", &read.computerIp) && address("netmask", &read.netmask) &&
                  address("podIp", &read.gatewayIp) &&
                  address("gatewayIp", &read.gatewayIp) && ports("tcpEcho", &tcp) && ports("udpEcho", &udp) &&
                  (!vnet.contains("answerDhcp") || vnet["answerDhcp"].is_boolean());
  if (!ok) return false;
  read.answerDhcp = vnet.value("answerDhcp", read.answerDhcp);
  *options = std::move(read);
  if (tcpEcho) *tcpEcho = std::move(tcp);
  if (udpEcho) *udpEcho = std::move(udp);
  return true;
}

struct PodSimulator::Impl {
  // Written only in the constructor, before the engine starts, so other threads read it without
  // `mu`.
  Options options;
  netlayer::Engine net{netlayer::Engine::Role::Pod};
  // Guards the fields below that hooks and callers share, and `threads`; `stopping` is atomic and
  // is read without it.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool plugged = false;
  // The live switch, which SetAnswerDhcp may change at run time; the one in `options` is only its
  // starting value.
  bool answerDhcp = true;
  std::vector<DhcpRequest> requests;
  int releases = 0;
  std::optional<StaticAddr> staticAddr;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;

  // Handles one control frame from the device side. A payload too short for its fields is dropped
  // before anything is recorded, and types other than these three are ignored.
  void OnControl(uint8_t type, std::span<const uint8_t> payload) {
    FrameReader r(payload);
    std::unique_lock lock(mu);
    if (type == frame::kDhcpRequest) {
      DhcpRequest req;
      uint8_t hasMac = 0;
      // The six address bytes are in the frame even when hasMac is 0, so they are read either way.
      if (!r.U32(req.devId) || !r.U8(hasMac) || !r.Bytes(req.mac.data(), 6)) return;
      req.hasMac = hasMac != 0;
      requests.push_back(req);
      cv.notify_all();
      // A request left unanswered is still recorded and has already woken the waiters, so a test
      // can count retries of a client that gets no reply.
      if (!answerDhcp) return;
      // `mu` is released before sending, so that the linkDown hook and the callers, which need it
      // too, are not held up by the send.
      lock.unlock();
      net.SendControl(frame::kDhcpAck, FrameWriter()
                                           .U32(req.devId)
                                           .U32(Ip(options.computerIp))
                                           .U32(Ip(options.podIp))
                                           .U32(Ip(options.gatewayIp))
                                           .U32(Ip(options.netmask))
                                           .Take());
    } else if (type == frame::kDhcpRelease) {
      ++releases;
      cv.notify_all();
    } else if (type == frame::kStaticAddr) {
      StaticAddr a;
      uint32_t local, router, mask, pod;
      if (!r.U32(a.devId) || !r.U32(local) || !r.U32(router) || !r.U32(mask) || !r.U32(pod)) return;
      a.local = marl::base::net::Ipv4Text(local);
      a.router = marl::base::net::Ipv4Text(router);
      a.mask = marl::base::net::Ipv4Text(mask);
      a.pod = marl::base::net::Ipv4Text(pod);
      // Only the newest static address is kept; an earlier one is overwritten.
      staticAddr = a;
      cv.notify_all();
    }
  }

  // Takes `mu`, so it must not be called with it held. It may be called from a server thread, as
  // the TCP echo does for each accepted connection.
  void Serve(std::function<void()> body) {
    std::lock_guard lock(mu);
    threads.emplace_back(std::move(body));
  }
};

PodSimulator::PodSimulator(Options options) : m(std::make_unique<Impl>()) {
  m->options = std::move(options);
  m->answerDhcp = m->options.answerDhcp;
  netlayer::Engine::Hooks hooks;
  // The hooks hold a plain pointer to Impl, whose address stays the same even though the
  // PodSimulator owns it through a unique_ptr.
  hooks.control = [impl = m.get()](uint8_t type, std::span<const uint8_t> payload) { impl->OnControl(type, payload); };
  hooks.linkDown = [impl = m.get()] {
    std::lock_guard lock(impl->mu);
    impl->plugged = false;
    impl->cv.notify_all();
  };
  m->net.Start(std::move(hooks), "");
  m->net.SetLocalIp(Ip(m->options.podIp));
}

PodSimulator::~PodSimulator() {
  // Set before the engine stops, so that an accept loop woken with a retryable error sees it and
  // leaves.
  m->stopping = true;
  m->net.Stop();  // wakes every server thread: their calls answer ENETDOWN
  // The list is swapped out and joined without the lock, because a listener still running may need
  // `mu` to add a connection thread. A listener joined in one round can have left such a thread
  // behind, so rounds go on until the list is empty.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m->mu);
      threads.swap(m->threads);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();  // a server may have started one more meanwhile
  }
}

// A link that is already up (EISCONN) counts as success, so a repeated Plug just sends the attach
// frame again. The timeout covers only the linking, not the frame.
bool PodSimulator::Plug(std::chrono::milliseconds timeout) {
  // The link path appears once the device side listens: retry until then.
  const bool linked = beamora::testing::WaitUntil(
      [this] { return m->net.ConnectLink(m->options.linkPath) == 0 || errno == EISCONN; }, timeout);
  if (!linked) return false;
  {
    std::lock_guard lock(m->mu);
    m->plugged = true;
  }
  // The vendor id takes the low 16 bits and the product id the high 16: vid 0x1234 with pid 0x5678
  // gives 0x56781234.
  uint32_t id = m->options.vid | (uint32_t{m->options.pid} << 16);
  return m->net.SendControl(
      frame::kAttach,
      FrameWriter().U32(m->options.devId).U32(m->options.linkValue).U32(id).U16(m->options.usagePage).Take());
}

// With `announce`, the device side gets a detach frame and up to 2 s to drop the link itself, seen
// when the linkDown hook clears `plugged`. The link is then dropped from this side in either case.
void PodSimulator::Unplug(bool announce) {
  if (announce && m->net.SendControl(frame::kDetach, FrameWriter().U32(m->options.devId).Take())) {
    std::unique_lock lock(m->mu);
    m->cv.wait_for(lock, std::chrono::seconds(2), [&] { return !m->plugged; });
  }
  m->net.DropLink(true);
  std::lock_guard lock(m->mu);
  m->plugged = false;
}

bool PodSimulator::Plugged() const {
  std::lock_guard lock(m->mu);
  // Both are asked: `plugged` follows Plug, Unplug and the hook, while LinkUp is the engine's own
  // view.
  return m->plugged && m->net.LinkUp();
}

void PodSimulator::SetAnswerDhcp(bool answer) {
  std::lock_guard lock(m->mu);
  m->answerDhcp = answer;
}

// Waits until at least `n` requests have come since construction and answers the n-th, counted
// from 1. Earlier requests count too, so to wait for a new one pass DhcpRequestCount() + 1.
std::optional<PodSimulator::DhcpRequest> PodSimulator::WaitDhcpRequest(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m->mu);
  if (!m->cv.wait_for(lock, timeout, [&] { return static_cast<int>(m->requests.size()) >= n; })) return std::nullopt;
  return m->requests[static_cast<size_t>(n - 1)];
}

int PodSimulator::DhcpRequestCount() const {
  std::lock_guard lock(m->mu);
  return static_cast<int>(m->requests.size());
}

int PodSimulator::DhcpReleaseCount() const {
  std::lock_guard lock(m->mu);
  return m->releases;
}

// An address received earlier is never cleared, so it is answered at once; on timeout the result
// is empty.
std::optional<PodSimulator::StaticAddr> PodSimulator::WaitStaticAddr(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m->mu);
  m->cv.wait_for(lock, timeout, [&] { return m->staticAddr.has_value(); });
  return m->staticAddr;
}

netlayer::Engine& PodSimulator::Net() { return m->net; }

vnet_sockaddr_in PodSimulator::Address(const std::string& ip, uint16_t port) {
  vnet_sockaddr_in a{};
  a.sin_len = sizeof a;
  a.sin_family = VNET_AF_INET;
  // Port and address go in as big-endian bytes whatever the host's order: port 8080 (0x1F90) is
  // stored as 1F 90.
  marl::base::algorithm::WriteBigEndian16(reinterpret_cast<uint8_t*>(&a.sin_port), port);
  marl::base::algorithm::WriteBigEndian32(reinterpret_cast<uint8_t*>(&a.sin_addr.s_addr), Ip(ip));
  return a;
}

int PodSimulator::TcpListen(const std::string& ip, uint16_t port) {
  int fd = m->net.Socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  if (fd < 0) return -1;
  auto a = Address(ip, port);
  if (m->net.Bind(fd, reinterpret_cast<vnet_sockaddr*>(&a), sizeof a) != 0 || m->net.Listen(fd, 8) != 0) {
    // Close may change errno, so the cause of the failure is saved around it for the caller.
    // TcpConnect and UdpOpen do the same.
    int e = errno;
    m->net.Close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int PodSimulator::TcpConnect(const std::string& ip, uint16_t port) {
  int fd = m->net.Socket(VNET_AF_INET, VNET_SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Set before Connect, so the limits are in place during the handshake as well; they stay on the
  // returned socket until SetTimeouts changes them.
  SetTimeouts(fd, std::chrono::seconds(5));
  auto a = Address(ip, port);
  if (m->net.Connect(fd, reinterpret_cast<vnet_sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    m->net.Close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int PodSimulator::UdpOpen(const std::string& ip, uint16_t port) {
  int fd = m->net.Socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  auto a = Address(ip, port);
  if (m->net.Bind(fd, reinterpret_cast<vnet_sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    m->net.Close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void PodSimulator::SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  vnet_timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000};
  m->net.SetSockOpt(fd, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv);
  m->net.SetSockOpt(fd, VNET_SOL_SOCKET, VNET_SO_SNDTIMEO, &tv, sizeof tv);
}

// A send may take only part of the bytes, so it goes on from `done`. After a false answer some of
// the bytes may already have gone out.
bool PodSimulator::SendAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = m->net.SendTo(fd, bytes.data() + done, bytes.size() - done, 0, nullptr, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Answers what has come so far when the peer closes, an error occurs or time runs out, so the
// caller must check the length. The socket keeps the receive and send timeouts set here.
std::string PodSimulator::RecvExactly(int fd, size_t n, std::chrono::milliseconds timeout) {
  SetTimeouts(fd, timeout);
  std::string got;
  std::vector<char> buf(16384);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    // Asks for no more than is still missing, so bytes beyond `n` stay in the socket for the next
    // read.
    int r = m->net.RecvFrom(fd, buf.data(), std::min(buf.size(), n - got.size()), 0, nullptr, nullptr);
    if (r <= 0) break;
    got.append(buf.data(), static_cast<size_t>(r));
  }
  return got;
}

// The listener is opened on the calling thread, so clients can connect as soon as this answers
// true. One thread accepts, and each connection gets a thread of its own, so a slow client does
// not block the others.
bool PodSimulator::StartTcpEcho(const std::string& ip, uint16_t port) {
  int listener = TcpListen(ip, port);
  if (listener < 0) return false;
  Impl* impl = m.get();
  m->Serve([impl, listener] {
    while (!impl->stopping) {
      int c = impl->net.Accept(listener, nullptr, nullptr);
      if (c < 0) {
        // A timeout or an interruption is no reason to end; `stopping` is checked again before the
        // next accept.
        if (errno == EAGAIN || errno == EINTR) continue;
        break;
      }
      impl->Serve([impl, c] {
        char buf[4096];
        for (;;) {
          int n = impl->net.RecvFrom(c, buf, sizeof buf, 0, nullptr, nullptr);
          if (n <= 0) break;
          int off = 0;
          // Sends may be partial, so the rest of the chunk is sent from `off` before more is read.
          while (off < n) {
            int w = impl->net.SendTo(c, buf + off, static_cast<size_t>(n - off), 0, nullptr, 0);
            if (w <= 0) break;
            off += w;
          }
        }
        impl->net.Close(c);
      });
    }
    impl->net.Close(listener);
  });
  return true;
}

bool PodSimulator::StartUdpEcho(const std::string& ip, uint16_t port) {
  int fd = UdpOpen(ip, port);
  if (fd < 0) return false;
  Impl* impl = m.get();
  m->Serve([impl, fd] {
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    std::vector<char> buf(65536);
    for (;;) {
      vnet_sockaddr_in from{};
      vnet_socklen_t len = sizeof from;
      int n = impl->net.RecvFrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<vnet_sockaddr*>(&from), &len);
      // Only a negative result ends the loop: 0 is an empty datagram, which is echoed like the
      // others.
      if (n < 0) break;
      impl->net.SendTo(fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<vnet_sockaddr*>(&from), len);
    }
    impl->net.Close(fd);
  });
  return true;
}

// Relays datagrams between a pod address and a UDP port on the host's loopback, with one thread
// for each direction. Replies go to whichever pod-side sender was heard last, so it serves one
// peer at a time.
bool PodSimulator::StartUdpForward(const std::string& ip, uint16_t port, uint16_t loopbackPort) {
  // The loopback socket outlives whichever of the two directions ends last.
  struct Host {
    int fd = -1;
    std::mutex mu;
    std::optional<vnet_sockaddr_in> podPeer;  // the last pod-side sender
    std::atomic<bool> podGone{false};
    ~Host() {
      if (fd >= 0) ::close(fd);
    }
  };
  // Both threads share ownership, so the host socket closes when the last one lets go, or on an
  // early return here.
  auto host = std::make_shared<Host>();
  host->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (host->fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(loopbackPort);
  // Connecting a UDP socket fixes its peer: send needs no address, and datagrams from other ports
  // are not received.
  if (::connect(host->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  const int fd = UdpOpen(ip, port);
  if (fd < 0) return false;
  Impl* impl = m.get();
  m->Serve([impl, fd, host] {
    std::vector<char> buf(65536);
    for (;;) {
      vnet_sockaddr_in from{};
      vnet_socklen_t len = sizeof from;
      const int n = impl->net.RecvFrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<vnet_sockaddr*>(&from), &len);
      if (n < 0) break;
      {
        std::lock_guard lock(host->mu);
        host->podPeer = from;
      }
      (void)::send(host->fd, buf.data(), static_cast<size_t>(n), MSG_DONTWAIT);
    }
    host->podGone = true;  // the other direction ends too, and closes the pod socket
  });
  m->Serve([impl, fd, host] {
    std::vector<char> buf(65536);
    while (!host->podGone) {
      pollfd p{host->fd, POLLIN, 0};
      // The 100 ms limit lets the loop notice `podGone` even when the host program is silent.
      if (::poll(&p, 1, 100) != 1) continue;
      const ssize_t n = ::recv(host->fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) continue;  // e.g. refused while the program is not up yet
      std::optional<vnet_sockaddr_in> peer;
      {
        std::lock_guard lock(host->mu);
        peer = host->podPeer;
      }
      // Until a pod-side datagram has arrived there is no address to reply to, so the data is
      // dropped.
      if (!peer) continue;
      impl->net.SendTo(fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<const vnet_sockaddr*>(&*peer),
                       sizeof *peer);
    }
    // Closed only here, after the receiving thread has left its loop, so neither thread uses a
    // descriptor that the other has closed.
    impl->net.Close(fd);
  });
  return true;
}

}  // namespace beamora::testing
