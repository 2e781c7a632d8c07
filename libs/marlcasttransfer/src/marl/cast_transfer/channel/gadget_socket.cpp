/*
 * Carries the channels' TCP and UDP traffic through tunnels to the pod, behind the same interface
 * as ordinary sockets. The stream socket wraps one tunnel that is open before the object exists
 * and closes with it. The datagram socket starts with none: SendTo opens a tunnel to its target
 * through TunnelTo, and readers wait on a condition variable until one appears. Its mutex guards
 * the current tunnel, the peer and the shut flag, while reads, writes, opens and closes run
 * outside it on a shared_ptr copy. A broken datagram tunnel is dropped and replaced by a later
 * send, so the reader does not see an end.
 */
#include "marl/cast_transfer/channel/gadget_socket.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "marl/base/net/ipv4.h"
#include "marl/rpc_client/transport/socket_dpx5_impl.h"

namespace marl::cast_transfer::channel {

namespace {

using marl::rpc_client::SocketDPX5Impl;

constexpr int32_t kDirectTunnel = 1;
constexpr int32_t kStreamTunnel = 2;
// The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr size_t kLargestDatagram = 65507;

// The remote address has to be set before Open, which connects to it. Null means that the open
// failed; no reason is passed on.
std::shared_ptr<SocketDPX5Impl> OpenTunnel(int32_t type, const std::string& ip, int port) {
  auto socket = std::make_shared<SocketDPX5Impl>(type);
  socket->SetRemoteAddress(ip, port);
  return socket->Open() ? socket : nullptr;
}

class GadgetStreamSocket final : public ChannelSocket {
 public:
  explicit GadgetStreamSocket(std::shared_ptr<SocketDPX5Impl> tunnel) : m_tunnel(std::move(tunnel)) {}
  ~GadgetStreamSocket() override { m_tunnel->Close(); }

  int WaitReadable(int timeoutMs) override {
    // An ended or shut tunnel is "readable": Receive then reports the close.
    return m_tunnel->WaitForData(std::max(timeoutMs, 1)) || !m_tunnel->IsOpen() ? 1 : 0;
  }

  ssize_t Receive(uint8_t* buffer, size_t size, Endpoint*) override {
    // The cap keeps a size above INT32_MAX from turning negative in the cast.
    const int32_t got = m_tunnel->TryRead(buffer, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), false);
    if (got == SocketDPX5Impl::kNothingQueued) return kWouldBlock;
    if (got == SocketDPX5Impl::kEnded) return kClosed;
    return got;
  }

  ssize_t SendTo(const uint8_t*, size_t, const Endpoint&) override { return -1; }

  // Writes pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928. On false the
  // earlier pieces have already been written, so the stream cannot be resumed by sending the
  // buffer again.
  bool SendAll(const uint8_t* data, size_t size) override {
    for (size_t at = 0; at < size;) {
      const auto n = static_cast<int32_t>(std::min<size_t>(64 * 1024, size - at));
      if (m_tunnel->Write(data + at, n) != n) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  bool LocalAddress(Endpoint*) override { return false; }
  // Interrupts without closing; the close is left to the destructor.
  void Shutdown() override { m_tunnel->Interrupt(); }

 private:
  std::shared_ptr<SocketDPX5Impl> m_tunnel;
};

class GadgetDatagramSocket final : public ChannelSocket {
 public:
  ~GadgetDatagramSocket() override {
    if (auto tunnel = Current()) tunnel->Close();
  }

  int WaitReadable(int timeoutMs) override {
    auto tunnel = Current();
    // A broken tunnel is forgotten here, so that this call waits for a new one below instead of
    // polling the dead one.
    if (tunnel && !tunnel->IsOpen()) {
      Drop(tunnel);
      tunnel.reset();
    }
    if (!tunnel) {
      // Nothing arrives before the first send opens a tunnel.
      std::unique_lock lock(m_mutex);
      // Answers 0 even when a tunnel has just opened: the caller's next call then waits for data
      // on it. The predicate also covers a tunnel opened between Current and this lock, whose
      // notification would otherwise be missed.
      m_opened.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 1)), [this] { return m_tunnel || m_shut; });
      return 0;
    }
    return tunnel->WaitForData(std::max(timeoutMs, 1)) ? 1 : 0;
  }

  ssize_t Receive(uint8_t* buffer, size_t size, Endpoint* from) override {
    std::shared_ptr<SocketDPX5Impl> tunnel;
    Endpoint peer;
    {
      // Tunnel and peer are copied under one lock, so that the reported source belongs to the
      // tunnel that is read, even if a send switches peers meanwhile.
      std::lock_guard lock(m_mutex);
      tunnel = m_tunnel;
      peer = m_peer;
    }
    if (!tunnel) return kWouldBlock;
    const int32_t got = tunnel->TryRead(buffer, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), true);
    if (got == SocketDPX5Impl::kNothingQueued) return kWouldBlock;
    if (got == SocketDPX5Impl::kEnded) {
      // UDP has no end of stream, so an ended tunnel is reported as nothing waiting and not as
      // kClosed.
      Drop(tunnel);  // the next send opens a new one
      return kWouldBlock;
    }
    if (from) *from = peer;
    return got;
  }

  ssize_t SendTo(const uint8_t* data, size_t size, const Endpoint& to) override {
    if (size == 0 || size > kLargestDatagram) return -1;
    auto tunnel = TunnelTo(to);
    if (!tunnel) return -1;
    if (tunnel->Write(data, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) {
      // A failed write to a tunnel that is still open keeps it. In both cases this datagram is not
      // sent again; the caller gets -1.
      if (!tunnel->IsOpen()) Drop(tunnel);
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  bool SendAll(const uint8_t*, size_t) override { return false; }
  bool LocalAddress(Endpoint*) override { return false; }

  void Shutdown() override {
    std::lock_guard lock(m_mutex);
    // Never reset: from now on TunnelTo opens nothing and sends fail. The notification wakes a
    // reader that still waits for a first tunnel.
    m_shut = true;
    if (m_tunnel) m_tunnel->Interrupt();
    m_opened.notify_all();
  }

 private:
  std::shared_ptr<SocketDPX5Impl> Current() {
    std::lock_guard lock(m_mutex);
    return m_tunnel;
  }

  void Drop(const std::shared_ptr<SocketDPX5Impl>& tunnel) {
    {
      std::lock_guard lock(m_mutex);
      // Another thread may have replaced the tunnel since the caller copied it. The newer one must
      // stay, and whoever took the old one out closes it.
      if (m_tunnel != tunnel) return;
      m_tunnel.reset();
    }
    tunnel->Close();
  }

  // The tunnel to `to`, opened when there is none to it. The open runs
  // without the lock so that readers are not held for the pod's answer.
  std::shared_ptr<SocketDPX5Impl> TunnelTo(const Endpoint& to) {
    std::shared_ptr<SocketDPX5Impl> old;
    {
      std::lock_guard lock(m_mutex);
      if (m_shut) return nullptr;
      if (m_tunnel && m_peer == to && m_tunnel->IsOpen()) return m_tunnel;
      // Taken out before the slow open, so readers wait on m_opened meanwhile. After sends to A, a
      // send to B closes A's tunnel here and opens B's; the next send to B returns at the check
      // above.
      old = std::move(m_tunnel);
    }
    if (old) old->Close();
    auto tunnel = OpenTunnel(kDirectTunnel, base::net::Ipv4TextNetworkOrder(to.addr), to.port);
    if (!tunnel) return nullptr;
    std::unique_lock lock(m_mutex);
    // Another sender may have opened one to the same peer meanwhile: keep that.
    if (m_shut || (m_tunnel && m_peer == to && m_tunnel->IsOpen())) {
      // Chosen while the lock is still held. The tunnel just opened is surplus and is closed after
      // unlocking; after a Shutdown the caller gets null.
      auto kept = m_shut ? nullptr : m_tunnel;
      lock.unlock();
      tunnel->Close();
      return kept;
    }
    // Whatever is here now leads to another peer or is broken, so the latest open wins. Tunnel and
    // peer change under the same lock, as Receive relies on the pair.
    old = std::move(m_tunnel);
    m_tunnel = tunnel;
    m_peer = to;
    m_opened.notify_all();
    lock.unlock();
    if (old) old->Close();
    return tunnel;
  }

  std::mutex m_mutex;
  std::condition_variable m_opened;
  std::shared_ptr<SocketDPX5Impl> m_tunnel;  // guarded by m_mutex
  Endpoint m_peer{};                         // guarded by m_mutex
  bool m_shut = false;                       // guarded by m_mutex
};

}  // namespace

std::unique_ptr<ChannelSocket> OpenGadgetStreamSocket(const std::string& remoteIp, int remotePort,
                                                      std::string* error) {
  auto tunnel = OpenTunnel(kStreamTunnel, remoteIp, remotePort);
  if (!tunnel) {
    if (error) *error = "the pod opened no tunnel to port " + std::to_string(remotePort);
    return nullptr;
  }
  return std::make_unique<GadgetStreamSocket>(std::move(tunnel));
}

// Cannot report an unreachable pod: a tunnel that fails to open shows up as -1 from SendTo.
std::unique_ptr<ChannelSocket> OpenGadgetDatagramSocket() { return std::make_unique<GadgetDatagramSocket>(); }

}  // namespace marl::cast_transfer::channel
