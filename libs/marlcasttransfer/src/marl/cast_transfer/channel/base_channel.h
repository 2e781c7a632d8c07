#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marl/base/threading/clock.h"
#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"

namespace marl::cast_transfer::channel {

// The peer of a UDP channel: the configured remote, else the source of the
// first datagram. Datagrams from any other source are dropped, so that a
// channel (and a forwarding pair) never relays for strangers. A channel told
// only its peer's host (the port is not known) learns the port from that
// host's first datagram and hears no other host. A learned peer that has sent
// nothing for kLearnedPeerSilence gives way to the next sender (of the known
// host, where one is known): a stray datagram that reached a freshly bound
// port first (a sender of the port's previous owner) must not shut the real
// peer out for the channel's whole life. Where the host is known, another
// program on it (or a forged source) may send from another port: a learned
// port counts as the host's only after kHeardAfter datagrams in a row, and
// until then any port of the host takes it over; after a silence, the port
// last counted as the host's takes the channel back at its first datagram,
// unless it kept another port of the host out while it held the channel:
// once that port took over, it counts as any other port again.
// A configured peer never gives way. Thread-safe.
class UdpPeer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLearnedPeerSilence{2000};
  static constexpr int kHeardAfter = 4;

  void Set(const Endpoint& peer);
  // Only datagrams of `addr` (network order) are heard; their port is learned.
  void SetHost(uint32_t addr);
  // The channel's settings: ip:port alone, or the host alone for a port of 0;
  // nothing for an empty or unusable ip. False when nothing was set.
  bool Configure(const std::string& ip, int port);
  // True when `from` is the peer (learning it when there is none yet, or
  // when the learned one has been silent for kLearnedPeerSilence).
  bool Accept(const Endpoint& from, Clock::time_point now = base::threading::Clock::CoarseNow());
  std::optional<Endpoint> Get() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<Endpoint> m_peer;
  std::optional<uint32_t> m_host;
  bool m_learned = false;
  int m_run = 0;                   // datagrams of the learned peer since it took over
  std::optional<Endpoint> m_heard;  // the host's port, once it sent kHeardAfter
  bool m_contested = false;         // another port was refused since the peer took over
  Clock::time_point m_lastHeard{};
};

// Parses ip:port of a remote; nothing for an empty ip or a port of 0.
std::optional<Endpoint> RemoteEndpoint(const std::string& ip, int port);

// The plain channel over UDP or TCP. UDP binds localIp:localPort and sends to
// its peer (UdpPeer); TCP connects to remoteIp:remotePort. The receiver
// thread raises the data signal for every read with data, or sends it on the
// forward target when one is set. A TCP channel reports Connected while it is
// made and Disconnected after six failed reads in a row, then its receiver
// ends.
class BaseChannel final : public Channel {
 public:
  BaseChannel(ChannelContext context, const ChannelInfo& info);
  ~BaseChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  bool SendData(const std::vector<int8_t>& data) override;
  bool SendBytes(const uint8_t* data, size_t size) override;
  void SetRemoteAddr(const std::string& ip, int port) override;
  NetworkInfo GetLocalNetworkInfo() override;
  void SetForward(int dstChannelId) override;

  static constexpr int kFailedReadsToDisconnect = 6;

 private:
  void Receive();
  void Deliver(const uint8_t* data, size_t size);
  void SetState(ConnectStatus state);

  const ChannelInfo m_info;
  const bool m_tcp;
  std::unique_ptr<ChannelSocket> m_socket;
  UdpPeer m_peer;
  std::atomic<int> m_forward{0};
  uint64_t m_forwarded = 0;  // receiver thread only
  std::mutex m_stateMutex;
  std::optional<ConnectStatus> m_state;
  std::atomic<bool> m_stop{false};
  std::thread m_receiver;
};

}  // namespace marl::cast_transfer::channel
