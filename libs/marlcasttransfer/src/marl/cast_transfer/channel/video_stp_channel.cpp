/*
 * Carries encoded video frames over a datagram transport and turns its callbacks into channel
 * signals. Start picks one of two transports by socket type: one wraps the ready-made UDP
 * transport, the other pairs a session with a ChannelSocket and a receiver thread. Outgoing frames
 * pass through SendBytes to the transport; incoming ones reach the signals through the closures
 * built by Callbacks, on threads other than the caller's. One mutex guards the transport pointer,
 * and Stop takes the pointer out under it but destroys the transport afterwards.
 */
#include "marl/cast_transfer/channel/video_stp_channel.h"

#include <atomic>
#include <thread>
#include <vector>

#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"
#include "marl/cast_transfer/stp/stp_session.h"
#include "marl/cast_transfer/stp/stp_udp_transport.h"

namespace marl::cast_transfer::channel {

namespace {

constexpr int kPollMs = 100;
// Room for the largest UDP payload, so a datagram is not cut short.
constexpr size_t kReadSize = 64 * 1024;

const char* EventName(StpEvent event) {
  switch (event) {
    case StpEvent::STP_EVENT_CONNECT:
      return "STP_EVENT_CONNECT";
    case StpEvent::STP_EVNT_CACHE_OVERFLOW:
      return "STP_EVNT_CACHE_OVERFLOW";
    case StpEvent::STP_EVNT_UPDATE_BPS:
      return "STP_EVNT_UPDATE_BPS";
  }
  return "STP_EVENT_UNKNOWN";
}

// The computer's own UDP sockets, with the transport's batched sender and
// parallel receivers.
class UdpTransport final : public VideoStpChannel::Transport {
 public:
  explicit UdpTransport(std::unique_ptr<stp::StpUdpTransport> transport) : m_transport(std::move(transport)) {}
  bool SendFrame(const stp::FrameInfo& info, const uint8_t* data, size_t size) override {
    return m_transport->SendFrame(info, data, size);
  }
  void RequestKeyFrame() override { m_transport->RequestKeyFrame(); }
  bool SetRemote(const std::string& ip, uint16_t port) override { return m_transport->SetRemote(ip, port); }
  uint16_t LocalPort() override { return m_transport->LocalPort(); }

 private:
  std::unique_ptr<stp::StpUdpTransport> m_transport;
};

// Any other stack: a session over a ChannelSocket with one receiver thread.
class SocketTransport final : public VideoStpChannel::Transport {
 public:
  ~SocketTransport() override {
    // The receiver uses both session and socket, so it is joined before either is released.
    m_stop = true;
    if (m_receiver.joinable()) m_receiver.join();
    m_session.reset();  // its worker ends before the socket goes
  }

  static std::unique_ptr<SocketTransport> Create(const ChannelInfo& info, const stp::StpConfig& config,
                                                 stp::StpCallbacks callbacks, std::string* error) {
    // The constructor is private, which std::make_unique cannot reach.
    auto transport = std::unique_ptr<SocketTransport>(new SocketTransport);
    transport->m_socket = OpenUdpSocket(info.socketType, info.localIp, info.localPort, error);
    if (!transport->m_socket) return nullptr;
    // A remote that does not parse is no error here: the peer stays unset until SetRemote or the
    // first authentic datagram supplies it.
    if (auto remote = RemoteEndpoint(info.remoteIp, info.remotePort)) transport->m_peer.Set(*remote);
    auto* self = transport.get();
    // The session gets a raw pointer to this transport. It stays valid because the object does not
    // move and its destructor ends the session first. Packets produced while no peer is known are
    // dropped.
    callbacks.output = [self](const uint8_t* data, size_t size) {
      if (auto peer = self->m_peer.Get()) self->m_socket->SendTo(data, size, *peer);
    };
    transport->m_session = stp::StpSession::Create(config, std::move(callbacks), error);
    if (!transport->m_session) return nullptr;
    // Started last, since Receive uses the socket and the session without checking them.
    transport->m_receiver = std::thread([self] { self->Receive(); });
    return transport;
  }

  bool SendFrame(const stp::FrameInfo& info, const uint8_t* data, size_t size) override {
    return m_session->SendFrame(info, data, size);
  }
  void RequestKeyFrame() override { m_session->RequestKeyFrame(); }
  bool SetRemote(const std::string& ip, uint16_t port) override {
    auto remote = RemoteEndpoint(ip, port);
    if (remote) m_peer.Set(*remote);
    return remote.has_value();
  }
  uint16_t LocalPort() override {
    Endpoint local;
    return m_socket->LocalAddress(&local) ? local.port : 0;
  }

 private:
  SocketTransport() = default;

  void Receive() {
    std::vector<uint8_t> buffer(kReadSize);
    while (!m_stop) {
      // Time-outs and errors both lead back to the stop check, so a stop is noticed within about
      // one poll period.
      if (m_socket->WaitReadable(kPollMs) <= 0) continue;
      Endpoint from;
      const ssize_t got = m_socket->Receive(buffer.data(), buffer.size(), &from);
      if (got <= 0) continue;
      // A source is learned only from an authentic datagram.
      auto peer = m_peer.Get();
      // Once a peer is known, datagrams from other addresses or ports are dropped before the
      // session spends any work on them.
      if (peer && !(*peer == from)) continue;
      // The closure runs when the session accepts the datagram as authentic; only then, and only
      // if no peer was known before the call, is the sender taken as the peer.
      m_session->Input(buffer.data(), static_cast<size_t>(got), [&] {
        if (!peer) m_peer.Accept(from);
      });
    }
  }

  std::unique_ptr<ChannelSocket> m_socket;
  UdpPeer m_peer;
  std::unique_ptr<stp::StpSession> m_session;
  std::atomic<bool> m_stop{false};
  std::thread m_receiver;
};

}  // namespace

VideoStpChannel::VideoStpChannel(ChannelContext context, const ChannelInfo& info)
    : Channel(std::move(context)), m_info(info) {}

VideoStpChannel::~VideoStpChannel() { Stop(); }

stp::StpCallbacks VideoStpChannel::Callbacks() {
  stp::StpCallbacks callbacks;
  // The closures capture the id and the signals pointer, not the channel, so they do not touch its
  // members from transport threads. The signals object must outlive the transport.
  const int id = Id();
  TransportSignals* signals = m_context.signals;
  callbacks.onFrame = [id, signals](stp::ReceivedFrame&& frame) {
    StpFrame out;
    out.data = std::move(frame.data);
    out.width = frame.width;
    out.height = frame.height;
    out.vid = frame.vid;
    out.count = frame.count;
    // Encode types count from 0 and the signal's codec from 1, so type 0 is reported as codec 1.
    // SendBytes does the reverse.
    out.codec = static_cast<int32_t>(frame.encodeType) + 1;
    out.spliceData = std::move(frame.spliceData);
    out.timestamp = static_cast<int32_t>(frame.timestamp);
    signals->onVideoStpFrame(id, std::move(out));
  };
  callbacks.onEvent = [id, signals](StpEvent event, const StpEventInfo& info) {
    ChannelLogger()->Info("channelId:{} {} bps:{} prob:{}", id, EventName(event), info.bps, info.prob);
    signals->onVideoStpEvent(id, event, info);
  };
  return callbacks;
}

bool VideoStpChannel::Start(std::string* error) {
  stp::StpConfig config;
  config.key = m_info.key;
  // Running without protection is allowed only for an empty key, so a malformed key cannot fall
  // back to it.
  config.allowUnprotected = m_info.key.empty();
  // Zero or a negative rate keeps the configuration's own start value.
  if (m_info.bps > 0) config.startBps = m_info.bps;
  m_hasRemote = RemoteEndpoint(m_info.remoteIp, m_info.remotePort).has_value();
  if (m_info.socketType == SocketType::Bsd) {
    stp::UdpEndpoint endpoint;
    if (!m_info.localIp.empty()) endpoint.localIp = m_info.localIp;
    // Checked before the cast below, which would wrap: 70000 would become port 4464 and -1 would
    // become 65535.
    if (m_info.localPort < 0 || m_info.localPort > 65535) {
      if (error) *error = "bad local port";
      return false;
    }
    endpoint.localPort = static_cast<uint16_t>(m_info.localPort);
    if (m_hasRemote) {
      endpoint.remoteIp = m_info.remoteIp;
      endpoint.remotePort = static_cast<uint16_t>(m_info.remotePort);
    }
    // Created outside the mutex. Callbacks may fire before m_transport is set, which does no harm
    // because they do not use it.
    auto transport = stp::StpUdpTransport::Create(endpoint, config, Callbacks(), error);
    if (!transport) return false;
    std::lock_guard lock(m_mutex);
    m_transport = std::make_unique<UdpTransport>(std::move(transport));
    return true;
  }
  auto transport = SocketTransport::Create(m_info, config, Callbacks(), error);
  std::lock_guard lock(m_mutex);
  m_transport = std::move(transport);
  return m_transport != nullptr;
}

void VideoStpChannel::Stop() {
  // Declared outside the locked block, so the transport is destroyed after the mutex is released.
  // Its destructor joins threads, and one of those may be in a handler that calls back into the
  // channel and needs the mutex.
  std::unique_ptr<Transport> transport;
  {
    std::lock_guard lock(m_mutex);
    transport = std::move(m_transport);
  }
}

bool VideoStpChannel::SendData(const std::vector<int8_t>& data) {
  return SendBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool VideoStpChannel::SendBytes(const uint8_t* data, size_t size) {
  std::lock_guard lock(m_mutex);
  // m_hasRemote reflects a configured or set remote only; a peer the transport learns by itself
  // does not change it.
  if (!m_transport || !m_hasRemote) return false;
  stp::FrameInfo info;
  info.width = m_info.width;
  info.height = m_info.height;
  // Codecs 1 to 4 become encode types 0 to 3, for example 2 becomes 1. Other values leave the
  // default of FrameInfo.
  if (m_info.codecType >= 1 && m_info.codecType <= 4) info.encodeType = static_cast<uint8_t>(m_info.codecType - 1);
  return m_transport->SendFrame(info, data, size);
}

void VideoStpChannel::SetRemoteAddr(const std::string& ip, int port) {
  std::lock_guard lock(m_mutex);
  if (!m_transport || port <= 0 || port > 65535) return;
  // The flag is only ever raised here: an address that is refused leaves the earlier remote in
  // use.
  if (m_transport->SetRemote(ip, static_cast<uint16_t>(port))) m_hasRemote = true;
}

void VideoStpChannel::RequestKeyFrame() {
  std::lock_guard lock(m_mutex);
  if (m_transport) m_transport->RequestKeyFrame();
}

NetworkInfo VideoStpChannel::GetLocalNetworkInfo() {
  std::lock_guard lock(m_mutex);
  if (!m_transport) return {};
  // The port is asked of the transport because port 0 lets the system choose one; the address is
  // the configured one, or the wildcard when none was given.
  return NetworkInfo{m_transport->LocalPort(), m_info.localIp.empty() ? std::string("0.0.0.0") : m_info.localIp};
}

}  // namespace marl::cast_transfer::channel
