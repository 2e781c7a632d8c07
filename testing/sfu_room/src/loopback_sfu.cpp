/*
 * Runs a selective forwarding unit inside the test process, with one UDP socket and transport
 * channel per client. Channel callbacks enter through Port into OnMedia, OnSignal or OnEstimate;
 * the first two work under m_mutex, collect what must be sent as Outgoing entries, and hand them
 * to Deliver once the lock is released. Media passes through the SfuForwarder a receiver holds for
 * that sender, while joins, subscriptions and leaves change the client table and make UpdateWanted
 * tell senders which layers are in demand. Senders' SSRCs are user * 16 + layer, so a division and
 * a remainder recover both.
 */
#include "beamora/testing/loopback_sfu.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

#include "channel_socket.h"
#include "rtp/frame_marking.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "sfutransport/p2p_channel.h"

namespace beamora::testing {
namespace {

constexpr size_t kMaxLayers = 4;
constexpr uint32_t kSfuSsrc = 0x5f0;  // the unit's own RTCP sender

// The top two bits of RTCP's first byte hold version 2, binary 10. Signalling messages share this
// path and start with their type, so a type value from 0x80 to 0xBF would be taken for RTCP.
bool IsRtcp(const uint8_t* data, size_t size) { return size >= 2 && (data[0] & 0xC0) == 0x80; }

}  // namespace

// A packet waiting for the lock to be released. client indexes m_clients, and the index stays
// valid because clients are only appended; attr counts only when media is true.
struct LoopbackSfu::Outgoing {
  size_t client;
  std::vector<uint8_t> bytes;
  bool media;
  p2p::MediaAttribute attr;
};

class LoopbackSfu::Port final : public p2p::IP2PChannelSink {
 public:
  Port(LoopbackSfu& sfu, size_t index) : m_sfu(sfu), m_index(index) {}
  void OnRecvMedia(const unsigned char* data, unsigned int len) override { m_sfu.OnMedia(m_index, data, len); }
  void OnRecvSignal(const unsigned char* data, unsigned int len) override { m_sfu.OnSignal(m_index, data, len); }
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate& est) override { m_sfu.OnEstimate(m_index, est.bps); }
  void OnSendNetStatis(const p2p::NetStatistics&) override {}
  void OnRecvNetStatis(const p2p::NetStatistics&) override {}
  void OnChannelNotify() override {}

 private:
  LoopbackSfu& m_sfu;
  const size_t m_index;
};

// Keeps its slot and userId after leaving, with left set, so the indexes held by ports stay right
// and the counters can still be read.
struct LoopbackSfu::Client {
  std::unique_ptr<sfu_detail::ChannelSocket> socket;
  std::unique_ptr<Port> port;
  p2p::IP2PChannelContext* context = nullptr;  // one video channel per context
  p2p::IP2PChannel* channel = nullptr;
  uint32_t userId = 0;  // 0 until joined
  int maxWidth = 0;
  int maxHeight = 0;
  bool left = false;
  size_t forwarded = 0;
  size_t framesForwarded = 0;
  uint32_t estimate = 0;  // the channel's last send estimate, bit/s
  // One forwarder per subscribed source.
  std::map<uint32_t, std::unique_ptr<SfuForwarder>> forwarders;
};

struct LoopbackSfu::Source {
  uint32_t userId = 0;
  int maxWidth = 0;  // of its join description
  int maxHeight = 0;
  rtp::LayerTracker tracker;
  // -1 differs from every mask, so the first result is sent even when it is 0.
  int wantedMask = -1;  // last sent
  std::vector<SfuWanted> wanted;
  size_t plis = 0;

  std::vector<SfuForwarder::Layer> Known() const { return tracker.Known(); }
  // Every layer is known once one of them has the join's largest size.
  bool Complete() const {
    const auto known = Known();
    return std::any_of(known.begin(), known.end(),
                       [&](const auto& l) { return l.width >= maxWidth && l.height >= maxHeight; });
  }
};

LoopbackSfu::LoopbackSfu() = default;

LoopbackSfu::~LoopbackSfu() {
  std::vector<Client*> clients;
  {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_clients) clients.push_back(c.get());
  }
  // Stop waits for the network thread, which may wait for the lock.
  for (auto* c : clients) {
    // The channel uses the client's socket and sink, so it has to be gone before m_clients frees
    // them.
    c->channel->Stop();
    c->context->DestroyChannel(c->channel);
    p2p::IP2PChannelContext::DestroyInstance(c->context);
  }
}

// Returns the unit's port for this client, or 0 on failure. The remote is set and the client is in
// m_clients before Start, because callbacks look it up by the index given to its Port.
uint16_t LoopbackSfu::Open(uint16_t clientPort, const std::string& clientIp, const std::string& localIp) {
  auto client = std::make_unique<Client>();
  client->socket = std::make_unique<sfu_detail::ChannelSocket>(sfu_detail::BindUdp(localIp));
  if (!client->socket->Valid() || !client->socket->SetRemote(clientIp, clientPort)) return 0;
  const uint16_t port = client->socket->LocalPort();
  std::lock_guard lock(m_mutex);
  client->port = std::make_unique<Port>(*this, m_clients.size());
  if (p2p::IP2PChannelContext::CreateInstance(client->context) != 0) return 0;
  if (client->context->CreateChannel(p2p::CHANNEL_VIDEO, client->channel, client->port.get()) != 0) {
    p2p::IP2PChannelContext::DestroyInstance(client->context);
    return 0;
  }
  Client& added = *m_clients.emplace_back(std::move(client));
  // The sink takes the lock before it reads the client, so starting under it is safe.
  if (added.channel->Start(sfu_detail::ChannelConfig(added.socket.get())) != 0) return 0;
  return port;
}

// Expects m_mutex to be held. Clients that left are passed over, so their id can join again on
// another channel.
LoopbackSfu::Client* LoopbackSfu::ClientOf(uint32_t userId) {
  for (auto& c : m_clients) {
    if (c->userId == userId && !c->left) return c.get();
  }
  return nullptr;
}

const LoopbackSfu::Client* LoopbackSfu::ClientOf(uint32_t userId) const {
  return const_cast<LoopbackSfu*>(this)->ClientOf(userId);
}

// Called without m_mutex, and takes it only to fetch the channel pointer, so no send runs under
// the lock that the channel's own callbacks need.
void LoopbackSfu::Deliver(std::vector<Outgoing>& out) {
  for (auto& o : out) {
    p2p::IP2PChannel* channel;
    {
      std::lock_guard lock(m_mutex);
      channel = m_clients[o.client]->channel;
    }
    const auto length = static_cast<unsigned>(o.bytes.size());
    if (o.media) {
      channel->SendMedia(o.bytes.data(), length, o.attr);
    } else {
      channel->SendSignal(o.bytes.data(), length);
    }
  }
}

// Queues a picture loss indication for the client that sends this layer and counts it. The user is
// the SSRC divided by 16: 82 is user 5, layer 2. For a user who has left or never joined nothing
// is queued.
void LoopbackSfu::Pli(uint32_t sourceSsrc, std::vector<Outgoing>& out) {
  const uint32_t user = sourceSsrc / 16;
  for (size_t i = 0; i < m_clients.size(); ++i) {
    if (m_clients[i]->userId != user || m_clients[i]->left) continue;
    Outgoing o{i, {}, false, {}};
    rtp::AppendPli(kSfuSsrc, sourceSsrc, o.bytes);
    out.push_back(std::move(o));
    for (auto& s : m_sources) s->plis += s->userId == user;
    return;
  }
}

void LoopbackSfu::OnMedia(size_t index, const uint8_t* data, size_t size) {
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(m_mutex);
    Client& from = *m_clients[index];
    auto packet = rtp::ParseRtp(data, size);
    if (from.userId == 0 || from.left || !packet) return;
    const uint32_t ssrc = packet->header.ssrc;
    auto marking = rtp::FindFrameMarking(*packet);
    // A sender may use only the SSRCs from userId * 16 to userId * 16 + 3, so user 5 has 80 to 83.
    // Packets without frame marking are dropped too, since the tracker and the forwarders both
    // work from it.
    if (ssrc / 16 != from.userId || ssrc % 16 >= kMaxLayers || !marking) return;  // only its own layers
    Source* source = nullptr;
    for (auto& s : m_sources) {
      if (s->userId == from.userId) source = s.get();
    }
    if (source == nullptr) {
      source = m_sources.emplace_back(std::make_unique<Source>()).get();
      source->userId = from.userId;
      source->maxWidth = from.maxWidth;
      source->maxHeight = from.maxHeight;
    }
    // A change in the known layers can move a receiver's target, so the forwarders are refreshed
    // first and UpdateWanted then reads the new targets.
    if (source->tracker.Observe(*packet, *marking, ssrc % 16)) {
      const auto now = source->Known();
      for (auto& c : m_clients) {
        if (auto it = c->forwarders.find(from.userId); it != c->forwarders.end()) it->second->SetSourceLayers(now);
      }
      UpdateWanted(from.userId, out);
    }
    for (size_t i = 0; i < m_clients.size(); ++i) {
      Client& to = *m_clients[i];
      auto it = to.forwarders.find(from.userId);
      if (i == index || to.left || it == to.forwarders.end()) continue;
      if (auto forwarded = it->second->Forward(data, size)) {
        ++to.forwarded;
        // The marker bit is on a picture's last packet, so this counts pictures and not packets.
        to.framesForwarded += packet->header.marker ? 1 : 0;
        p2p::MediaAttribute attr;
        attr.priority = marking->temporalId;
        attr.timestamp = packet->header.timestamp;
        attr.frameend = packet->header.marker ? 1 : 0;
        out.push_back({i, std::move(*forwarded), true, attr});
      }
    }
    // Forwarders called above may have queued key frame requests through their callback; these
    // have to become PLIs before the lock goes.
    TakeKeyFramesNeeded(out);
  }
  Deliver(out);
}

void LoopbackSfu::TakeKeyFramesNeeded(std::vector<Outgoing>& out) {
  for (uint32_t ssrc : m_keyFramesNeeded) Pli(ssrc, out);
  m_keyFramesNeeded.clear();
}

void LoopbackSfu::OnSignal(size_t index, const uint8_t* data, size_t size) {
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(m_mutex);
    if (m_clients[index]->left || data == nullptr) return;
    if (IsRtcp(data, size)) {
      OnRtcp(index, data, size, out);
    } else if (auto message = DecodeSfuMessage(data, size)) {
      OnMessage(index, *message, out);
    }
    TakeKeyFramesNeeded(out);
  }
  Deliver(out);
}

void LoopbackSfu::OnRtcp(size_t index, const uint8_t* data, size_t size, std::vector<Outgoing>& out) {
  Client& from = *m_clients[index];
  if (from.userId == 0) return;
  for (auto& [source, forwarder] : from.forwarders) {
    // Receivers see only the forwarded SSRC, source * 16 + kForwardedLayer, so the feedback is
    // parsed once per subscribed source for that SSRC and then aimed at the sender's real layer.
    auto feedback = rtp::ParseRtcp(data, size, source * 16 + kForwardedLayer);
    if (!feedback) return;
    if (!feedback->pli && !feedback->fir) continue;
    // While no layer has started yet, the target is the one that needs the key frame.
    const int layer = forwarder->CurrentLayer() >= 0 ? forwarder->CurrentLayer() : forwarder->TargetLayer();
    if (layer >= 0) Pli(source * 16 + static_cast<uint32_t>(layer), out);
  }
}

void LoopbackSfu::OnMessage(size_t index, const SfuMessage& m, std::vector<Outgoing>& out) {
  Client& from = *m_clients[index];
  auto send = [&](const SfuMessage& message, size_t to) {
    if (auto bytes = EncodeSfuMessage(message)) out.push_back({to, std::move(*bytes), false, {}});
  };
  switch (m.type) {
    case SfuMessageType::kJoin: {
      SfuMessage answer;
      answer.type = SfuMessageType::kJoinAnswer;
      answer.userId = m.userId;
      // A join is taken once per channel, with a nonzero id that matches its description and is
      // not held by a client still present. Otherwise the answer is -1 and the client stays as it
      // was.
      const bool fresh = from.userId == 0 && m.userId != 0 && m.join.userId == m.userId && !ClientOf(m.userId);
      answer.result = fresh ? 0 : -1;
      if (fresh) {
        from.userId = m.userId;
        from.maxWidth = m.join.maxWidth;
        from.maxHeight = m.join.maxHeight;
        answer.ccid = static_cast<uint16_t>(index + 1);
      }
      send(answer, index);
      return;
    }
    case SfuMessageType::kSubscribe: {
      if (from.userId == 0 || m.userId != from.userId) return;
      std::vector<uint32_t> touched;
      size_t refused = 0;
      for (const auto& s : m.subscriptions) {
        if (s.userId == from.userId || s.userId == 0) continue;
        // A refusal is answered on its own, with the low 16 bits of the refused user's id as ccid,
        // so the client can tell which subscription it concerns.
        if (auto it = m_refused.find(s.userId); it != m_refused.end()) {
          SfuMessage no;
          no.type = SfuMessageType::kSubscribeAnswer;
          no.userId = from.userId;
          no.result = it->second;
          no.ccid = static_cast<uint16_t>(s.userId);
          send(no, index);
          ++refused;
          continue;
        }
        // A repeated subscription keeps its forwarder, and with it the outgoing sequence numbers,
        // and only changes the wanted size and rate.
        auto& forwarder = from.forwarders[s.userId];
        if (!forwarder) {
          int temporal = 1;
          std::vector<SfuForwarder::Layer> layers;
          for (auto& source : m_sources) {
            if (source->userId != s.userId) continue;
            temporal = source->tracker.TemporalLayers();
            layers = source->Known();
          }
          const uint32_t source = s.userId;
          // The callback runs inside the forwarder's methods with m_mutex held, so it only queues
          // the SSRC; TakeKeyFramesNeeded empties the queue before the lock is released.
          forwarder = std::make_unique<SfuForwarder>(source * 16 + kForwardedLayer, std::max(temporal, 2),
                                                     [this](uint32_t ssrc) { m_keyFramesNeeded.push_back(ssrc); });
          forwarder->SetSourceLayers(std::move(layers));
        }
        forwarder->Subscribe(s.width, s.height, s.fps);
        touched.push_back(s.userId);
      }
      for (uint32_t id : m.removed) {
        if (from.forwarders.erase(id) > 0) touched.push_back(id);
      }
      // One answer covers the removals and the subscriptions that were not refused. One refused
      // out of one, with nothing removed, gets no second answer; one refused out of two does.
      if (refused == 0 || refused < m.subscriptions.size() || !m.removed.empty()) {
        SfuMessage answer;
        answer.type = SfuMessageType::kSubscribeAnswer;
        answer.userId = from.userId;
        answer.ccid = m.subscriptions.empty() ? 0 : m.subscriptions.front().ccid;
        send(answer, index);
      }
      for (uint32_t id : touched) UpdateWanted(id, out);
      return;
    }
    case SfuMessageType::kLeave: {
      if (from.userId == 0 || m.userId != from.userId) return;
      from.left = true;
      m_left.push_back(from.userId);
      // The ids are copied out because UpdateWanted has to run after the forwarders are gone, when
      // the demand on the senders no longer includes this client.
      std::vector<uint32_t> subscribed;
      for (auto& [id, forwarder] : from.forwarders) subscribed.push_back(id);
      from.forwarders.clear();
      for (uint32_t id : subscribed) UpdateWanted(id, out);
      SfuMessage leave;
      leave.type = SfuMessageType::kLeave;
      leave.userId = from.userId;
      for (size_t i = 0; i < m_clients.size(); ++i) {
        if (i != index && m_clients[i]->userId != 0 && !m_clients[i]->left) send(leave, i);
      }
      return;
    }
    default:
      return;  // the unit's own messages are not taken from clients
  }
}

// Works out the union of the layers that receivers aim at and tells the sender when it changes.
// Receivers on layers 0 and 2 give the mask 1 | 4 = 5; until the sender's largest layer is known,
// a single subscription already gives 15. Needs m_mutex held.
void LoopbackSfu::UpdateWanted(uint32_t sourceUser, std::vector<Outgoing>& out) {
  Source* source = nullptr;
  for (auto& s : m_sources) {
    if (s->userId == sourceUser) source = s.get();
  }
  if (source == nullptr) return;  // told once it sends
  const bool sized = source->Complete();
  int mask = 0;
  std::vector<SfuWanted> wanted;
  for (auto& c : m_clients) {
    auto it = c->forwarders.find(sourceUser);
    if (c->left || it == c->forwarders.end()) continue;
    // Until every layer is known every layer is wanted.
    if (!sized) {
      mask = (1 << kMaxLayers) - 1;
      continue;
    }
    // A receiver with no target, such as one subscribed at size 0, adds nothing to the demand.
    if (it->second->TargetLayer() < 0) continue;
    const int layer = it->second->TargetLayer();
    mask |= 1 << layer;
    wanted.push_back({c->userId, static_cast<uint8_t>(layer), static_cast<uint8_t>(it->second->MaxTemporalId())});
  }
  if (mask == source->wantedMask && wanted == source->wanted) return;
  source->wantedMask = mask;
  source->wanted = wanted;
  const Client* to = ClientOf(sourceUser);
  if (to == nullptr) return;
  SfuMessage message;
  message.type = SfuMessageType::kSelfSubscribe;
  message.userId = sourceUser;
  message.spatialMask = static_cast<uint8_t>(mask);
  message.wanted = std::move(wanted);
  for (size_t i = 0; i < m_clients.size(); ++i) {
    if (m_clients[i].get() == to) {
      if (auto bytes = EncodeSfuMessage(message)) out.push_back({i, std::move(*bytes), false, {}});
    }
  }
}

// Clients that have left are included, since their userId stays set.
std::vector<uint32_t> LoopbackSfu::Joined() const {
  std::lock_guard lock(m_mutex);
  std::vector<uint32_t> out;
  for (const auto& c : m_clients) {
    if (c->userId != 0) out.push_back(c->userId);
  }
  return out;
}

std::vector<uint32_t> LoopbackSfu::Left() const {
  std::lock_guard lock(m_mutex);
  return m_left;
}

std::vector<SfuForwarder::Layer> LoopbackSfu::SourceLayers(uint32_t userId) const {
  std::lock_guard lock(m_mutex);
  for (const auto& s : m_sources) {
    if (s->userId == userId) return s->Known();
  }
  return {};
}

int LoopbackSfu::WantedMask(uint32_t userId) const {
  std::lock_guard lock(m_mutex);
  for (const auto& s : m_sources) {
    if (s->userId == userId) return s->wantedMask;
  }
  return -1;
}

void LoopbackSfu::OnEstimate(size_t index, uint32_t bps) {
  std::lock_guard lock(m_mutex);
  m_clients[index]->estimate = bps;
}

void LoopbackSfu::RefuseSubscriptionsOf(uint32_t userId, int32_t result) {
  std::lock_guard lock(m_mutex);
  m_refused[userId] = result;
}

uint32_t LoopbackSfu::EstimateTo(uint32_t userId) const {
  std::lock_guard lock(m_mutex);
  const Client* c = ClientOf(userId);
  return c != nullptr ? c->estimate : 0;
}

size_t LoopbackSfu::ForwardedTo(uint32_t receiver) const {
  return CountOf(receiver, &Client::forwarded);
}

size_t LoopbackSfu::FramesForwardedTo(uint32_t receiver) const {
  return CountOf(receiver, &Client::framesForwarded);
}

// Adds over all clients with this id, since a user who left and joined again on a new channel has
// two entries.
size_t LoopbackSfu::CountOf(uint32_t receiver, size_t Client::*count) const {
  std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (const auto& c : m_clients) n += c->userId == receiver ? (*c).*count : 0;
  return n;
}

size_t LoopbackSfu::PlisTo(uint32_t source) const {
  std::lock_guard lock(m_mutex);
  for (const auto& s : m_sources) {
    if (s->userId == source) return s->plis;
  }
  return 0;
}

}  // namespace beamora::testing
