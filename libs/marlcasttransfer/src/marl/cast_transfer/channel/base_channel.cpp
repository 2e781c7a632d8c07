/*
 * Carries raw bytes over one UDP or TCP socket and decides which UDP sender counts as the peer.
 * Start opens the socket and then a receiver thread, which waits, reads, filters UDP sources
 * through UdpPeer and hands the bytes to Deliver. Deliver either raises the data signal or passes
 * them to the forward target. Sending runs on the caller's thread and shares the peer with the
 * receiver under UdpPeer's mutex. Stop sets a flag that the receiver checks between waits.
 */
#include "marl/cast_transfer/channel/base_channel.h"

#include <chrono>
#include <exception>

#include "marl/base/net/ipv4.h"
namespace marl::cast_transfer::channel {

namespace {

constexpr int kPollMs = 100;
constexpr size_t kReadSize = 64 * 1024;
constexpr uint64_t kForwardLogEvery = 300;

}  // namespace

std::shared_ptr<marl::base::log::Logger> ChannelLogger() {
  return marl::base::log::LogManager::GetCommonLogger(kLogTag);
}

// The second catch takes exceptions not derived from std::exception. One that escaped a thread's
// function would end the process through std::terminate.
void RaiseRecvData(const ChannelContext& context, const std::vector<int8_t>& data) {
  try {
    (context.signals->onRecvData)(context.channelId, data);
  } catch (const std::exception& e) {
    ChannelLogger()->Error("onRecvData exception channelId:{} what:{}", context.channelId, e.what());
  } catch (...) {
    ChannelLogger()->Error("onRecvData exception channelId:{}", context.channelId);
  }
}

// With m_learned false, Accept never considers replacing this peer, and everything noted about
// earlier ports is forgotten.
void UdpPeer::Set(const Endpoint& peer) {
  std::lock_guard lock(m_mutex);
  m_peer = peer;
  m_host = peer.addr;
  m_learned = false;
  m_heard.reset();
  m_contested = false;
}

void UdpPeer::SetHost(uint32_t addr) {
  std::lock_guard lock(m_mutex);
  m_peer.reset();
  m_host = addr;
  m_learned = false;
  m_heard.reset();
  m_contested = false;
}

// A false result leaves the earlier peer or host as it was. A valid ip with port 0 sets the host
// alone, while port -1 or 70000 sets nothing.
bool UdpPeer::Configure(const std::string& ip, int port) {
  if (auto remote = RemoteEndpoint(ip, port)) {
    Set(*remote);
    return true;
  }
  if (port != 0 || ip.empty()) return false;
  auto addr = base::net::ParseIpv4NetworkOrder(ip);
  // 0.0.0.0 names no host.
  if (!addr || *addr == 0) return false;
  SetHost(*addr);
  return true;
}

bool UdpPeer::Accept(const Endpoint& from, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_host && from.addr != *m_host) return false;
  bool takes = !m_peer;
  if (m_peer && m_learned && !(*m_peer == from)) {
    const bool silent = now - m_lastHeard >= kLearnedPeerSilence;
    const bool hostKnown = m_host.has_value();
    // Example with a known host: port A has sent 2 datagrams when B sends, and as 2 is below 4, B
    // takes over. Had A sent 4, B would be refused until A had been quiet for 2000 ms. Without a
    // known host, only silence lets another sender in.
    takes = (hostKnown && m_heard == from) || (hostKnown && m_run < kHeardAfter) || silent;
    // Refused while a settled port holds the channel: that port is contested.
    if (!takes && hostKnown) m_contested = true;
  }
  if (takes) {
    // A settled port that kept another port of the host out has no claim
    // left once it falls silent: the port it kept out may be the host's own,
    // so it comes back as any other port and must settle again.
    if (m_contested && m_heard && m_peer && *m_heard == *m_peer) m_heard.reset();
    m_contested = false;
    m_peer = from;
    m_learned = true;
    // A returning settled port starts at the full count, so other ports cannot displace it at
    // once; a new one starts at 0 and the step below makes it 1.
    m_run = m_heard == from ? kHeardAfter : 0;
  }
  if (!(*m_peer == from)) return false;
  // Only accepted datagrams refresh the time, so refused senders cannot prolong the peer's hold.
  m_lastHeard = now;
  if (m_learned && m_host && ++m_run >= kHeardAfter) {
    m_run = kHeardAfter;
    m_heard = from;
  }
  return true;
}

std::optional<Endpoint> UdpPeer::Get() const {
  std::lock_guard lock(m_mutex);
  return m_peer;
}

std::optional<Endpoint> RemoteEndpoint(const std::string& ip, int port) {
  if (ip.empty() || port <= 0 || port > 65535) return std::nullopt;
  auto addr = base::net::ParseIpv4NetworkOrder(ip);
  if (!addr) return std::nullopt;
  return Endpoint{*addr, static_cast<uint16_t>(port)};
}

BaseChannel::BaseChannel(ChannelContext context, const ChannelInfo& info)
    : Channel(std::move(context)), m_info(info), m_tcp(info.socketProtocolType == 1) {}

BaseChannel::~BaseChannel() { Stop(); }

bool BaseChannel::Start(std::string* error) {
  if (m_tcp) {
    m_socket = ConnectTcpSocket(m_info.socketType, m_info.remoteIp, m_info.remotePort, kConnectTimeoutMs, error);
  } else {
    m_socket = OpenUdpSocket(m_info.socketType, m_info.localIp, m_info.localPort, error);
    // The result may be ignored: with no usable remote, the channel learns its peer from the first
    // datagram.
    m_peer.Configure(m_info.remoteIp, m_info.remotePort);
  }
  if (!m_socket) return false;
  // Reported before the receiver exists, so Disconnected can never come ahead of Connected.
  SetState(ConnectStatus::Connected);
  m_receiver = std::thread([this] { Receive(); });
  return true;
}

// The receiver sees the flag after at most one poll of 100 ms, plus any delivery in progress. A
// later call finds nothing joinable and does nothing more.
void BaseChannel::Stop() {
  m_stop = true;
  if (m_receiver.joinable()) {
    if (m_receiver.get_id() == std::this_thread::get_id()) {
      m_receiver.detach();
    } else {
      m_receiver.join();
    }
  }
}

bool BaseChannel::SendData(const std::vector<int8_t>& data) {
  return SendBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool BaseChannel::SendBytes(const uint8_t* data, size_t size) {
  if (!m_socket || m_stop) return false;
  if (m_tcp) return m_socket->SendAll(data, size);
  // Until a UDP peer is configured or learned there is nowhere to send, and the call answers
  // false.
  auto peer = m_peer.Get();
  if (!peer) return false;
  return m_socket->SendTo(data, size, *peer) == static_cast<ssize_t>(size);
}

void BaseChannel::SetRemoteAddr(const std::string& ip, int port) {
  if (!m_socket || m_tcp) return;
  // Port 0 is refused here, unlike in Configure, and a bad address keeps the current peer.
  if (auto remote = RemoteEndpoint(ip, port)) {
    m_peer.Set(*remote);
  } else {
    ChannelLogger()->Warn("channelId:{} SetRemoteAddr ignored, bad address {}:{}", Id(), ip, port);
  }
}

NetworkInfo BaseChannel::GetLocalNetworkInfo() {
  Endpoint local;
  if (!m_socket || !m_socket->LocalAddress(&local)) return {};
  return NetworkInfo{local.port, base::net::Ipv4TextNetworkOrder(local.addr)};
}

void BaseChannel::SetForward(int dstChannelId) { m_forward = dstChannelId > 0 ? dstChannelId : 0; }

void BaseChannel::SetState(ConnectStatus state) {
  {
    std::lock_guard lock(m_stateMutex);
    if (m_state == state) return;
    m_state = state;
  }
  // Raised after the lock is released, so a handler does not run under m_stateMutex. UDP channels
  // record the state but raise nothing.
  if (m_tcp) m_context.signals->onConnectStatusChanged(Id(), state);
}

void BaseChannel::Deliver(const uint8_t* data, size_t size) {
  std::vector<int8_t> bytes(reinterpret_cast<const int8_t*>(data), reinterpret_cast<const int8_t*>(data) + size);
  // Read once, so a concurrent SetForward cannot change the target between the check and the send.
  const int target = m_forward;
  if (target <= 0) {
    RaiseRecvData(m_context, bytes);
    return;
  }
  // Logs the 1st, 301st and 601st forwarded read, and so on, to keep the log small.
  if (m_forwarded++ % kForwardLogEvery == 0) {
    ChannelLogger()->Info("from channelId{} to send data to channelId:{}", Id(), target);
  }
  if (m_context.sendOn) m_context.sendOn(target, bytes);
}

void BaseChannel::Receive() {
  std::vector<uint8_t> buffer(kReadSize);
  int failedReads = 0;
  while (!m_stop) {
    const int ready = m_socket->WaitReadable(kPollMs);
    if (ready == 0) continue;
    // A failed wait skips the read and keeps this value, so it is handled like a read error.
    ssize_t got = ChannelSocket::kError;
    Endpoint from;
    if (ready > 0) got = m_socket->Receive(buffer.data(), buffer.size(), &from);
    if (got == ChannelSocket::kWouldBlock) continue;
    if (got > 0) {
      failedReads = 0;
      if (!m_tcp && !m_peer.Accept(from)) continue;
      Deliver(buffer.data(), static_cast<size_t>(got));
      continue;
    }
    if (!m_tcp) {
      // An empty datagram or a passing error (e.g. ICMP) ends nothing.
      if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // For TCP a read of 0 counts like an error. Five pauses of 10 ms precede the sixth failure, so
    // a dead connection is reported after roughly 50 ms; any read with data starts the count
    // again.
    if (++failedReads >= kFailedReadsToDisconnect) {
      ChannelLogger()->Info("channelId:{} receiver failed {} times, disconnected", Id(), failedReads);
      SetState(ConnectStatus::Disconnected);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace marl::cast_transfer::channel
