/*
 * Carries media over the p2p transport library while this class supplies the UDP socket beneath
 * it. Outgoing data goes from SendData to the library, which hands back datagrams through Send or
 * SendVector; it fetches incoming ones through Recv and returns media, signals and estimates
 * through the On... callbacks. m_mutex guards the library's context and channel against Stop,
 * which takes both pointers away before tearing them down. The socket must exist before the
 * library channel starts and outlast it.
 */
#include "marl/cast_transfer/channel/p2p_channel.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::channel {

namespace {

// The text is taken by its length, not by a terminating zero. It is passed as an argument and not
// as the format, so braces in it are not interpreted. Other levels are dropped.
void LogBridge(p2p::P2PLOG_LEVEL level, const char* text, int length) {
  if (!text || length < 0) return;
  const std::string line(text, static_cast<size_t>(length));
  auto logger = ChannelLogger();
  switch (level) {
    case p2p::P2PLOG_DEBUG: logger->Debug("{}", line); break;
    case p2p::P2PLOG_INFO: logger->Info("{}", line); break;
    case p2p::P2PLOG_WARN: logger->Warn("{}", line); break;
    case p2p::P2PLOG_ERROR: logger->Error("{}", line); break;
    default: break;
  }
}

void InstallLogBridgeOnce() {
  // The callback is global to the library, so one installation serves all channels.
  static std::once_flag once;
  std::call_once(once, [] { p2p::P2PGlobalFun::SetLogCallback(&LogBridge); });
}

}  // namespace

P2pChannel::P2pChannel(ChannelContext context, const ChannelInfo& info)
    : Channel(std::move(context)), m_info(info) {
  InstallLogBridgeOnce();
}

P2pChannel::~P2pChannel() { Stop(); }

// Socket and peer are set up first, because the library may call Recv and Send as soon as its
// channel starts.
bool P2pChannel::Start(std::string* error) {
  m_socket = OpenUdpSocket(m_info.socketType, m_info.localIp, m_info.localPort, error);
  if (!m_socket) return false;
  m_peer.Configure(m_info.remoteIp, m_info.remotePort);
  p2p::IP2PChannel* channel = nullptr;
  {
    std::lock_guard lock(m_mutex);
    p2p::IP2PChannelContext::CreateInstance(m_p2pContext);
    m_p2pContext->CreateChannel(p2p::CHANNEL_VIDEO, channel, this);
    m_p2pChannel = channel;
  }
  p2p::P2PChannConfigure cfg;
  cfg.trptflags = 3;
  // A missing or very low configured rate is raised to the minimum target.
  cfg.target = static_cast<uint32_t>(std::max(m_info.bps, kMinTargetBps));
  cfg.pacing = 1;
  cfg.maxdatalen = 1200;
  cfg.feature = 273;
  cfg.startupsteps = 1;
  cfg.startupprofile = 1;
  cfg.timeoutsec = 16;
  // Makes the library use this object's Recv, Send and SendVector instead of a socket of its own.
  cfg.extsock = this;
  channel->Start(cfg);
  ChannelLogger()->Info("channelId:{} start, pacing {}, feature {}, target: {}", Id(), cfg.pacing, cfg.feature,
                        cfg.target);
  return true;
}

void P2pChannel::Stop() {
  p2p::IP2PChannelContext* context = nullptr;
  p2p::IP2PChannel* channel = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // Emptying both pointers under the lock makes a repeated Stop return early and a later
    // SendBytes answer false. The teardown then runs unlocked on the local copies.
    context = std::exchange(m_p2pContext, nullptr);
    channel = m_p2pChannel.exchange(nullptr);
  }
  if (!context) return;
  ChannelLogger()->Info("channelId:{} Release ", Id());
  if (channel) {
    // The order matters: the channel stops before it is destroyed, its context goes after it, and
    // the socket goes last because the library reads and writes through it until then.
    channel->Stop();
    context->DestroyChannel(channel);
  }
  p2p::IP2PChannelContext::DestroyInstance(context);
  m_socket.reset();
}

bool P2pChannel::SendData(const std::vector<int8_t>& data) {
  return SendBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool P2pChannel::SendBytes(const uint8_t* data, size_t size) {
  // Held across SendMedia, so that Stop cannot take the channel away and destroy it in the middle
  // of the call.
  std::lock_guard lock(m_mutex);
  p2p::IP2PChannel* channel = m_p2pChannel.load();
  // The library takes an unsigned length; a larger size would be cut by the cast.
  if (!channel || size > UINT32_MAX) return false;
  const p2p::MediaAttribute attr{};
  return channel->SendMedia(data, static_cast<unsigned>(size), attr) == 0;
}

void P2pChannel::SetRemoteAddr(const std::string& ip, int port) {
  if (auto remote = RemoteEndpoint(ip, port)) {
    m_peer.Set(*remote);
  } else {
    ChannelLogger()->Warn("channelId:{} SetRemoteAddr ignored, bad address {}:{}", Id(), ip, port);
  }
}

void P2pChannel::RequestKeyFrame() {
  // The same pair that OnRecvSignal recognises when the other end asks.
  static constexpr unsigned char kKeyFrame[2] = {1, 0};
  std::lock_guard lock(m_mutex);
  if (p2p::IP2PChannel* channel = m_p2pChannel.load()) channel->SendSignal(kKeyFrame, 2);
}

NetworkInfo P2pChannel::GetLocalNetworkInfo() {
  Endpoint local;
  if (!m_socket || !m_socket->LocalAddress(&local)) return {};
  return NetworkInfo{local.port, base::net::Ipv4TextNetworkOrder(local.addr)};
}

void P2pChannel::OnRecvMedia(const unsigned char* data, unsigned int len) {
  const auto* bytes = reinterpret_cast<const int8_t*>(data);
  // The bytes are copied into a vector of their own, so the handlers do not work on the library's
  // buffer.
  RaiseRecvData(m_context, std::vector<int8_t>(bytes, bytes + len));
}

// Handles the peer's key frame request, the bytes 1 and 0. Each request raises the connect event,
// but the library's cache is cleared at most once per kClearCacheSpan, so a burst of requests does
// not keep discarding queued data. Other signals are only logged.
void P2pChannel::OnRecvSignal(const unsigned char* data, unsigned int len) {
  if (!data || len < 2) return;
  if (data[0] != 1 || data[1] != 0) {
    ChannelLogger()->Info("channelId:{} OnRecvSignal, data[0]={} data[1]={}", Id(), data[0], data[1]);
    return;
  }
  m_context.signals->onVideoStpEvent(Id(), StpEvent::STP_EVENT_CONNECT, StpEventInfo{0, 0});
  const auto now = marl::base::threading::Clock::Now();
  // The first request clears regardless of the time, since m_lastClear holds no real time yet.
  if (!m_clearedOnce || now - m_lastClear > kClearCacheSpan) {
    m_clearedOnce = true;
    m_lastClear = now;
    // Reads the atomic pointer without m_mutex, which SendBytes and RequestKeyFrame hold while
    // they are inside the library. After Stop has begun it is null and the clear is skipped.
    if (p2p::IP2PChannel* channel = m_p2pChannel.load()) channel->ClearCache();
  }
}

void P2pChannel::OnEstimatedBitRate(const p2p::P2PChannelEstimate& est) {
  ChannelLogger()->Info("channelId:{} OnEstimatedBitRate,  bps={} prob={}", Id(), est.bps, est.indication);
  // Passes the estimate on as an event: the bit rate first, the library's indication second.
  m_context.signals->onVideoStpEvent(Id(), StpEvent::STP_EVNT_UPDATE_BPS,
                                     StpEventInfo{static_cast<int32_t>(est.bps), static_cast<int32_t>(est.indication)});
}

void P2pChannel::OnSendNetStatis(const p2p::NetStatistics& st) {
  ChannelLogger()->Info("channelId:{} OnSendNetStatis, plr={}, loss_pkts={}, jit={}, rtt={}, bitrate={}, bwe={}", Id(),
                        st.plr, st.loss_pkts, st.jit, st.rtt, st.bitrate, st.bwe);
}

void P2pChannel::OnRecvNetStatis(const p2p::NetStatistics& st) {
  ChannelLogger()->Info("channelId:{} OnRecvNetStatis, plr={}, loss_pkts={}, jit={}, rtt={}, bitrate={}, bwe={}", Id(),
                        st.plr, st.loss_pkts, st.jit, st.rtt, st.bitrate, st.bwe);
}

// The library's read: a positive count is a datagram, 0 means nothing for it this time, -1 an
// error. The socket's own kWouldBlock is -2, so it has to be mapped before the test for negative
// values.
int P2pChannel::Recv(char* buf, int len, int timeout) {
  if (!m_socket || len < 0) return -1;
  const int ready = m_socket->WaitReadable(timeout);
  if (ready <= 0) return ready;
  Endpoint from;
  const ssize_t n = m_socket->Receive(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(len), &from);
  if (n == ChannelSocket::kWouldBlock) return 0;
  if (n < 0) return -1;
  // Only the room's datagrams reach the transport.
  if (!m_peer.Accept(from)) return 0;
  return static_cast<int>(n);
}

int P2pChannel::Send(const char* buf, int len) {
  if (!m_socket || len < 0) return -1;
  auto peer = m_peer.Get();
  // Until a peer is known, from the configuration, SetRemoteAddr or an accepted datagram, there is
  // nowhere to send.
  if (!peer) return -1;
  return static_cast<int>(m_socket->SendTo(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len), *peer));
}

// Joins the pieces because SendTo takes one buffer per datagram: pieces of 12 and 1200 bytes leave
// as one datagram of 1212. Sending them one by one would make two datagrams.
int P2pChannel::SendVector(const p2p::SocketBufferArr& arr) {
  if (!m_socket) return -1;
  std::vector<char> datagram;
  // Only spares regrowth for usual sizes; it is not a limit.
  datagram.reserve(1500);
  // Keeps the index inside the fixed arrays whatever count says; empty or null pieces are skipped
  // below.
  const int count = std::clamp(arr.count, 0, p2p::SocketBufferArr::kCapacity);
  for (int i = 0; i < count; ++i) {
    if (arr.lengths[i] > 0 && arr.buffers[i]) datagram.insert(datagram.end(), arr.buffers[i], arr.buffers[i] + arr.lengths[i]);
  }
  return Send(datagram.data(), static_cast<int>(datagram.size()));
}

}  // namespace marl::cast_transfer::channel
