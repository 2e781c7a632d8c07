#include "marl/cast_transfer/gadget/gadget_stream_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "marl/rpc_client/transport/socket_dpx5_impl.h"

namespace marl::cast_transfer::gadget {

namespace {

using marl::rpc_client::SocketDPX5Impl;

constexpr int32_t kStreamTunnel = 2;
constexpr size_t kLargestSend = 64 * 1024;

class TunnelByteStream final : public msglink::ByteStream {
 public:
  TunnelByteStream(std::shared_ptr<SocketDPX5Impl> socket, msglink::PeerInfo peer)
      : m_socket(std::move(socket)), m_peer(std::move(peer)) {}
  ~TunnelByteStream() override { m_socket->Close(); }

  long Read(void* buffer, std::size_t length) override {
    if (m_shut) return -1;
    const auto want = static_cast<int32_t>(std::min<std::size_t>(length, INT32_MAX));
    const int32_t got = m_socket->Read(static_cast<uint8_t*>(buffer), want, 0);
    if (m_shut) return -1;
    return got;  // 0: the tunnel ended
  }

  bool WriteAll(const void* data, std::size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t at = 0; at < length;) {
      if (m_shut) return false;
      const auto n = static_cast<int32_t>(std::min(kLargestSend, length - at));
      if (m_socket->Write(bytes + at, n) != n) return false;
      at += static_cast<std::size_t>(n);
    }
    return !m_shut;
  }

  void Shutdown() override {
    m_shut = true;
    m_socket->Interrupt();
  }

  msglink::PeerInfo Peer() const override { return m_peer; }

 private:
  std::shared_ptr<SocketDPX5Impl> m_socket;
  msglink::PeerInfo m_peer;
  std::atomic<bool> m_shut{false};
};

class TunnelTransport final : public msglink::Transport {
 public:
  std::unique_ptr<msglink::ByteStream> Connect(const std::string& address, std::uint16_t port,
                                               std::chrono::milliseconds, std::string& error) override {
    if (port == 0) {
      error = "no pod port to open a tunnel to";
      return nullptr;
    }
    auto socket = std::make_shared<SocketDPX5Impl>(kStreamTunnel);
    socket->SetRemoteAddress(address, port);
    socket->SetReadTimeout(0);  // reads wait for data or the tunnel's end
    if (!socket->Open()) {
      error = "the pod opened no tunnel to port " + std::to_string(port);
      return nullptr;
    }
    return std::make_unique<TunnelByteStream>(std::move(socket), msglink::PeerInfo{address, port, false});
  }

  std::unique_ptr<msglink::StreamListener> Listen(const std::string&, std::uint16_t, std::string& error) override {
    error = "listening is not offered over the gadget tunnel";
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<msglink::Transport> GadgetStreamTransport() {
  static const auto transport = std::make_shared<TunnelTransport>();
  return transport;
}

}  // namespace marl::cast_transfer::gadget
