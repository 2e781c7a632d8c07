/*
 * Sends and receives whole messages over UDP with KCP's acknowledgement and resending. SendData
 * queues a message in the session on the caller's thread, and the session's datagrams leave
 * through Output. The worker thread in Run ticks the session, feeds it arriving datagrams and
 * raises the finished messages. The session is shared by both threads and is used only under
 * m_sessionMutex once the worker runs.
 */
#include "marl/cast_transfer/channel/kcp_channel.h"

#include <algorithm>
#include <chrono>

#include "marl/base/threading/clock.h"

#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::channel {

namespace {

// Larger than any UDP payload, so a datagram is not cut short.
constexpr size_t kReadSize = 64 * 1024;
// The loop also wakes for what Send queued meanwhile, which Check does not
// know of: that waits at most one KCP tick.
constexpr int kMaxWaitMs = 10;
constexpr uint32_t kQueueFullLogMs = 5000;

}  // namespace

KcpChannel::KcpChannel(ChannelContext context, const ChannelInfo& info, const kcp::KcpOptions& options)
    : Channel(std::move(context)), m_info(info), m_options(options) {}

KcpChannel::~KcpChannel() { Stop(); }

// Cut to 32 bits, so it wraps after about 49.7 days. Only differences may be used, and unsigned
// subtraction keeps them right: from 4294967290 to 4 is 10 ms.
uint32_t KcpChannel::NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   marl::base::threading::Clock::Now().time_since_epoch())
                                   .count());
}

// The thread comes last because Run and Output use the socket, peer and session without checking
// them. On false no thread was started.
bool KcpChannel::Start(std::string* error) {
  m_socket = OpenUdpSocket(m_info.socketType, m_info.localIp, m_info.localPort, error);
  if (!m_socket) return false;
  m_peer.Configure(m_info.remoteIp, m_info.remotePort);
  m_session = std::make_unique<kcp::KcpSession>(static_cast<uint32_t>(m_info.kcpConv),
                                                [this](const uint8_t* data, size_t size) { Output(data, size); },
                                                m_options);
  m_worker = std::thread([this] { Run(); });
  return true;
}

// The worker sees the flag after at most one short wait plus the work in hand. A second call does
// nothing. Must not be called from a data handler, which runs on the worker and would be joining
// itself.
void KcpChannel::Stop() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
}

void KcpChannel::Output(const uint8_t* data, size_t size) {
  // Without a known peer the datagram is dropped, and the result of the send is ignored: to KCP
  // both are losses, which it repairs by resending.
  if (auto peer = m_peer.Get()) m_socket->SendTo(data, size, *peer);
}

bool KcpChannel::SendData(const std::vector<int8_t>& data) {
  if (!m_session || m_stop || data.empty()) return false;
  std::lock_guard lock(m_sessionMutex);
  const int result = m_session->Send(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (result == kcp::KcpSession::kErrQueueFull) {
    // The caller offers more than the link carries; said at most every few seconds.
    ++m_refused;
    const uint32_t now = NowMs();
    // The first refusal is logged, then one at least 5000 ms after the last log. Refusals at 0,
    // 100 and 5200 ms give two lines, the second with a count of 3, as the count is not reset.
    if (m_refused == 1 || now - m_refusedLogAt >= kQueueFullLogMs) {
      ChannelLogger()->Warn("channelId:{} KCP send queue full, {} bytes waiting, {} messages refused", Id(),
                            m_session->WaitingBytes(), m_refused);
      m_refusedLogAt = now;
    }
    return false;
  }
  if (result != kcp::KcpSession::kOk) {
    ChannelLogger()->Warn("channelId:{} KCP message of {} bytes refused ({})", Id(), data.size(), result);
    return false;
  }
  // The clock is brought up to date before the flush, so that the message leaves now with a
  // current timestamp instead of at the worker's next tick.
  m_session->Update(NowMs());
  m_session->Flush();
  return true;
}

void KcpChannel::ReportLink(bool dead) {
  // Run reports on each pass; only a change is logged.
  if (dead == m_dead) return;
  m_dead = dead;
  if (dead) {
    ChannelLogger()->Warn("channelId:{} KCP link dead, no acknowledgement progress", Id());
  } else {
    ChannelLogger()->Info("channelId:{} KCP link alive again", Id());
  }
}

void KcpChannel::SetRemoteAddr(const std::string& ip, int port) {
  if (!m_socket) return;
  if (auto remote = RemoteEndpoint(ip, port)) m_peer.Set(*remote);
}

NetworkInfo KcpChannel::GetLocalNetworkInfo() {
  Endpoint local;
  if (!m_socket || !m_socket->LocalAddress(&local)) return {};
  return NetworkInfo{local.port, base::net::Ipv4TextNetworkOrder(local.addr)};
}

void KcpChannel::Run() {
  std::vector<uint8_t> buffer(kReadSize);
  while (!m_stop) {
    int waitMs = kMaxWaitMs;
    bool dead = false;
    {
      std::lock_guard lock(m_sessionMutex);
      const uint32_t now = NowMs();
      m_session->Update(now);
      // Check gives the time of the next timer. With now at 1000, 1004 waits 4 ms, 1100 is cut to
      // 10, and a timer already due waits 1, so the loop does not spin.
      waitMs = std::clamp(static_cast<int>(m_session->Check(now) - now), 1, kMaxWaitMs);
      dead = m_session->IsDeadLink();
    }
    ReportLink(dead);
    if (m_socket->WaitReadable(waitMs) <= 0) continue;
    std::vector<std::vector<int8_t>> messages;
    // Empties the socket before going back to the timers. The lock is taken per datagram, so
    // SendData can get in between. One datagram may complete several messages or none.
    for (;;) {
      Endpoint from;
      const ssize_t got = m_socket->Receive(buffer.data(), buffer.size(), &from);
      if (got <= 0) break;
      if (!m_peer.Accept(from)) continue;
      std::lock_guard lock(m_sessionMutex);
      // RTT samples and the timestamps of what leaves read the clock now,
      // not at the last tick.
      m_session->Update(NowMs());
      m_session->Input(buffer.data(), static_cast<size_t>(got));
      while (auto message = m_session->Receive()) {
        messages.emplace_back(message->begin(), message->end());
      }
    }
    {
      // Acknowledge at once rather than at the next tick.
      std::lock_guard lock(m_sessionMutex);
      m_session->Flush();
    }
    // Raised with the session unlocked: a handler may call SendData, which takes the same
    // non-recursive mutex.
    for (const auto& message : messages) RaiseRecvData(m_context, message);
  }
}

}  // namespace marl::cast_transfer::channel
