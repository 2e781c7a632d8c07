/*
 * Gives a test client its end of the link to the forwarding unit: a UDP socket, one video channel
 * and typed signalling on top. Connect runs Bind, the unit's Open and Start in that order, because
 * each side needs the other's port before its channel can start. Outgoing messages are encoded and
 * leave by SendRtcp, sharing the signal path with real RTCP, while incoming traffic reaches the
 * Handlers through Sink. m_mutex guards the channel and the socket.
 */
#include "beamora/testing/sfu_client_link.h"

#include "beamora/testing/loopback_sfu.h"
#include "channel_socket.h"
#include "rtp/rtp_packet.h"

namespace beamora::testing {

// Owns the handlers and the socket. h is const, so callbacks read it without a lock, and a handler
// left empty just drops its event.
class SfuClientLink::Sink final : public p2p::IP2PChannelSink {
 public:
  explicit Sink(Handlers handlers) : h(std::move(handlers)) {}

  void OnRecvMedia(const unsigned char* data, unsigned int len) override {
    if (h.rtp) h.rtp(data, len);
  }
  void OnRecvSignal(const unsigned char* data, unsigned int len) override {
    if (data == nullptr || len < 2) return;
    if ((data[0] & 0xC0) == 0x80) {  // RTCP
      if (h.rtcp) h.rtcp(data, len);
      return;
    }
    auto m = DecodeSfuMessage(data, len);
    if (!m) return;
    switch (m->type) {
      case SfuMessageType::kJoinAnswer:
        if (h.joined) h.joined(m->result, m->ccid);
        break;
      case SfuMessageType::kSubscribeAnswer:
        if (h.subscribed) h.subscribed(m->result, m->ccid);
        break;
      case SfuMessageType::kSelfSubscribe:
        if (h.selfSubscribe) h.selfSubscribe(m->spatialMask, m->wanted);
        break;
      case SfuMessageType::kLeave:
        if (h.left) h.left(m->userId);
        break;
      default:
        break;  // a client's own messages never come back
    }
  }
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate& est) override {
    if (h.bitrate) h.bitrate(est.bps);
  }
  void OnSendNetStatis(const p2p::NetStatistics& st) override {
    if (h.sendStatistics) h.sendStatistics(st);
  }
  void OnRecvNetStatis(const p2p::NetStatistics& st) override {
    if (h.recvStatistics) h.recvStatistics(st);
  }
  void OnChannelNotify() override {}

  const Handlers h;
  std::unique_ptr<sfu_detail::ChannelSocket> socket;
};

SfuClientLink::SfuClientLink(uint32_t userId, Handlers handlers)
    : m_userId(userId), m_sink(std::make_unique<Sink>(std::move(handlers))) {}

SfuClientLink::~SfuClientLink() { Close(); }

bool SfuClientLink::Connect(LoopbackSfu& sfu, const std::string& localIp, const std::string& sfuIp) {
  const uint16_t local = Bind(localIp);
  if (local == 0) return false;
  // Open returns 0 when it fails, and Start turns port 0 into false.
  return Start(sfuIp, sfu.Open(local, localIp, sfuIp));
}

uint16_t SfuClientLink::Bind(const std::string& localIp) {
  std::lock_guard lock(m_mutex);
  // After a failed bind the invalid socket stays in place, so another Bind gives 0 until Close
  // clears it.
  if (m_channel != nullptr || m_sink->socket) return 0;
  m_sink->socket = std::make_unique<sfu_detail::ChannelSocket>(sfu_detail::BindUdp(localIp));
  if (!m_sink->socket->Valid()) return 0;
  return m_sink->socket->LocalPort();
}

// Needs a successful Bind first. The remote is set before the channel starts, so its first packets
// have somewhere to go.
bool SfuClientLink::Start(const std::string& sfuIp, uint16_t port) {
  std::lock_guard lock(m_mutex);
  if (m_channel != nullptr || !m_sink->socket || !m_sink->socket->Valid()) return false;
  if (port == 0 || !m_sink->socket->SetRemote(sfuIp, port)) return false;
  if (p2p::IP2PChannelContext::CreateInstance(m_context) != 0) return false;
  if (m_context->CreateChannel(p2p::CHANNEL_VIDEO, m_channel, m_sink.get()) != 0) {
    p2p::IP2PChannelContext::DestroyInstance(m_context);
    return false;
  }
  return m_channel->Start(sfu_detail::ChannelConfig(m_sink->socket.get())) == 0;
}

void SfuClientLink::Close() {
  std::lock_guard lock(m_mutex);
  if (m_channel != nullptr) {
    // The channel uses the socket and the sink, so it is stopped and destroyed first, then the
    // context, and the socket goes last.
    m_channel->Stop();
    m_context->DestroyChannel(m_channel);
  }
  if (m_context != nullptr) p2p::IP2PChannelContext::DestroyInstance(m_context);
  m_sink->socket.reset();
}

bool SfuClientLink::SendMessage(const SfuMessage& message) {
  auto bytes = EncodeSfuMessage(message);
  return bytes && SendRtcp(bytes->data(), bytes->size());
}

// True means only that the request was sent; the unit's verdict comes later through the joined
// handler.
bool SfuClientLink::Join(const zrtc::JoinDesc& join) {
  SfuMessage m;
  m.type = SfuMessageType::kJoin;
  m.userId = m_userId;
  m.join = join;
  return SendMessage(m);
}

bool SfuClientLink::Subscribe(const std::vector<zrtc::SubDesc>& added, const std::vector<uint32_t>& removed) {
  SfuMessage m;
  m.type = SfuMessageType::kSubscribe;
  m.userId = m_userId;
  m.subscriptions = added;
  m.removed = removed;
  return SendMessage(m);
}

bool SfuClientLink::Leave() {
  SfuMessage m;
  m.type = SfuMessageType::kLeave;
  m.userId = m_userId;
  return SendMessage(m);
}

// Timestamp and marker for the channel come out of the packet itself, so data that does not parse
// as RTP is refused. The temporal layer becomes the priority, just as the unit sets it when
// forwarding.
bool SfuClientLink::SendRtp(const uint8_t* data, size_t size, int temporalId) {
  auto packet = rtp::ParseRtp(data, size);
  if (!packet || temporalId < 0) return false;
  p2p::MediaAttribute attr;
  attr.priority = static_cast<uint32_t>(temporalId);
  attr.timestamp = packet->header.timestamp;
  attr.frameend = packet->header.marker ? 1 : 0;
  std::lock_guard lock(m_mutex);
  return m_channel != nullptr && m_channel->SendMedia(data, static_cast<unsigned>(size), attr) == 0;
}

bool SfuClientLink::SendRtcp(const uint8_t* data, size_t size) {
  std::lock_guard lock(m_mutex);
  return m_channel != nullptr && data != nullptr && size > 0 &&
         m_channel->SendSignal(data, static_cast<unsigned>(size)) == 0;
}

}  // namespace beamora::testing
