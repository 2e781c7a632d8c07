/*
 * Routes layered video between users: each incoming RTP packet names its user and layer in the
 * SSRC, and a forwarder per receiver and user decides whether it goes on and in what form.
 * UpdateSubscription builds these forwarders, InputMedia feeds them, and InputSignal carries
 * feedback back to the local sender. One mutex guards the tables; calls to receivers, the sender
 * and the transport are gathered under it and made after it is released. Forwarders' key-frame
 * wishes collect in a list that is drained before the lock goes. Two static helpers rewrite the
 * user part of SSRCs in raw packets without touching this state.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "log.h"
#include "rtp/frame_marking.h"
#include "rtp/layer_forwarder.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_switch.h"

namespace zrtc {
namespace {

constexpr uint8_t kSr = 200, kRr = 201, kRtpfb = 205, kPsfb = 206;
constexpr uint8_t kFirFmt = 4;
constexpr uint32_t kVideoClock = 90000;
constexpr size_t kMaxSources = 64;  // users tracked; ids come from the network, unbounded they grow the map without end

uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Swaps the user and keeps the layer in the low four bits. In the layout InputMedia reads, SSRC
// 163 is user 10, layer 3; for user 20 it becomes 323.
uint32_t WithUser(uint32_t ssrc, int32_t userId) { return SvcLayerSsrc(userId, static_cast<int32_t>(ssrc & 15u)); }

// Offsets of the SSRCs to rewrite in one compound packet: the sender SSRCs
// and the others; empty when any packet is malformed.
std::optional<std::pair<std::vector<size_t>, std::vector<size_t>>> CompoundSsrcs(const uint8_t* data, size_t size) {
  std::vector<size_t> senders, media;
  size_t at = 0;
  while (at < size) {
    // Eight bytes hold the common header and the sender SSRC, so the reads below and the offset at
    // + 4 stay inside the buffer.
    if (size - at < 8 || (data[at] >> 6) != 2) return std::nullopt;
    // The length field counts 32-bit words less one: a receiver report with one block carries 7,
    // which gives 32 bytes. The result is at least 4, so the walk always moves on.
    const size_t length = (size_t{data[at + 2]} << 8 | data[at + 3]) * 4 + 4;
    if (length > size - at) return std::nullopt;
    const uint8_t count = data[at] & 0x1f;
    const uint8_t type = data[at + 1];
    senders.push_back(at + 4);
    if (type == kSr || type == kRr) {
      // Report blocks follow the sender SSRC, in a sender report after 20 more bytes of sender
      // information. Each takes 24 bytes and starts with the SSRC it reports on: one block in a
      // receiver report ends at 8 + 24 = 32.
      const size_t blocks = at + (type == kSr ? 28 : 8);
      if (blocks + size_t{count} * 24 > at + length) return std::nullopt;
      for (size_t i = 0; i < count; ++i) media.push_back(blocks + i * 24);
    } else if (type == kRtpfb || type == kPsfb) {
      // Feedback needs 12 bytes: header, sender SSRC and media SSRC. Packet types not handled here
      // contribute their sender SSRC only.
      if (length < 12) return std::nullopt;
      if (type == kPsfb && count == kFirFmt) {
        // The common media SSRC of a FIR is zero; its entries name the sources.
        for (size_t entry = at + 12; entry + 8 <= at + length; entry += 8) media.push_back(entry);
      } else {
        media.push_back(at + 8);
      }
    }
    at += length;
  }
  if (senders.empty()) return std::nullopt;
  return std::make_pair(std::move(senders), std::move(media));
}

// Figures of one stream from the packets that went through.
struct Meter {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  int width = 0;
  int height = 0;
  std::optional<uint32_t> firstTimestamp;
  uint32_t lastTimestamp = 0;
  uint64_t pictures = 0;

  void Add(const rtp::ParsedRtp& packet, const rtp::FrameMarking& marking, size_t size,
           const std::vector<rtp::LayerForwarder::Layer>& layers, int layer) {
    ++packets;
    bytes += size;
    // A layer outside the known list, including a negative one, keeps the last size; the packet
    // still counts.
    if (layer >= 0 && static_cast<size_t>(layer) < layers.size()) {
      width = layers[static_cast<size_t>(layer)].width;
      height = layers[static_cast<size_t>(layer)].height;
    }
    // Only the packet that starts a picture moves the time span and the picture count, so a
    // picture cut into many packets counts once.
    if (marking.start) {
      if (!firstTimestamp) firstTimestamp = packet.header.timestamp;
      lastTimestamp = packet.header.timestamp;
      ++pictures;
    }
  }
  // Returns -1 and leaves `stats` alone until a packet was counted. With fewer than two pictures
  // the size is filled but the rates are not computed, as there is no span to divide by.
  int32_t Fill(ChannelStats& stats) const {
    if (packets == 0) return -1;
    stats = {};
    stats.width = width;
    stats.height = height;
    const uint32_t span = firstTimestamp ? lastTimestamp - *firstTimestamp : 0;
    if (span > 0 && pictures > 1) {
      // n pictures span n - 1 intervals, and half the span is added to round: 31 pictures over
      // 90000 ticks give 2745000 / 90000 = 30. With 125000 bytes in that second, kbps is 1000.
      stats.frameRate = static_cast<int32_t>(((pictures - 1) * kVideoClock + span / 2) / span);
      stats.kbps = static_cast<int32_t>(bytes * 8 * kVideoClock / span / 1000);
    }
    return 0;
  }
};

class VideoSwitcher final : public IVideoSwitcher {
 public:
  explicit VideoSwitcher(const SwitchConfig& config) : m_config(config) {}

  void SetSender(int32_t userId, std::shared_ptr<ISwitchSender> sender) override {
    std::lock_guard lock(m_mutex);
    m_senderUser = userId;
    m_sender = std::move(sender);
  }

  // Receivers are checked before anything changes, so -1 leaves the tables as they were. Removals
  // come first: a receiver and user named in both lists ends up subscribed.
  int32_t UpdateSubscription(const std::vector<SwitchGroup>& subscribe,
                             const std::vector<SwitchGroup>& unsubscribe) override {
    for (const auto& g : subscribe) {
      if (!g.receiver) return -1;
    }
    for (const auto& g : unsubscribe) {
      if (!g.receiver) return -1;
    }
    Actions actions;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& group : unsubscribe) {
        auto it = m_members.find(group.receiver.get());
        if (it == m_members.end()) continue;
        // A group without entries drops the receiver with all its subscriptions. Otherwise only
        // the named users go, and the receiver follows when none is left.
        if (group.entries.empty()) {
          m_members.erase(it);
          continue;
        }
        for (const auto& e : group.entries) it->second.subscriptions.erase(e.userId);
        if (it->second.subscriptions.empty()) m_members.erase(it);
      }
      for (const auto& group : subscribe) {
        auto& member = m_members[group.receiver.get()];
        member.receiver = group.receiver;
        // Several entries for one user in a group collapse into the one with the largest area: of
        // 320x180 (57600) and 640x360 (230400) the second wins in either order. Entries without a
        // user or a positive size are skipped.
        std::map<int32_t, SwitchEntry> largest;
        for (const auto& e : group.entries) {
          if (e.userId == 0 || e.width <= 0 || e.height <= 0) continue;
          auto& best = largest[e.userId];
          if (e.width * e.height > best.width * best.height) best = e;
        }
        for (const auto& [user, entry] : largest) {
          auto& sub = member.subscriptions[user];
          sub.entry = entry;
          // An existing forwarder is kept and only given the new wish, so a size change does not
          // start its output stream anew.
          if (!sub.forwarder) {
            // Creates the user's entry before its media arrives. InputMedia applies the table
            // limit only to users without an entry, so a subscribed user gets through even when
            // the table is full.
            auto& source = m_sources[user];
            const uint32_t outSsrc = SvcLayerSsrc(user, static_cast<int32_t>(kSwitchedLayer));
            sub.forwarder = std::make_unique<rtp::LayerForwarder>(
                outSsrc, std::max(source.tracker.TemporalLayers(), 2),
                [this](uint32_t ssrc) { m_keyFramesNeeded.push_back(ssrc); });
            sub.forwarder->SetSourceLayers(source.tracker.Known());
          }
          sub.forwarder->Subscribe(entry.width, entry.height, entry.fps > 0 ? entry.fps : 30);
        }
      }
      // The order is kept when the actions run: the forwarding unit gets the new subscriptions
      // before key-frame requests that may depend on them.
      TakeUnitSubscriptions(actions);
      TakeKeyFrameRequests(actions);
    }
    actions.Run();
    return 0;
  }

  // Returns the number of receivers served, 0 when a valid packet found none, and -1 for input
  // that cannot be routed. A packet without frame marking is refused, since layers and picture
  // starts are read from it.
  int32_t InputMedia(const uint8_t* data, int32_t length, int32_t) override {
    if (data == nullptr || length <= 0) return -1;
    auto packet = rtp::ParseRtp(data, static_cast<size_t>(length));
    std::optional<rtp::FrameMarking> marking;
    if (packet) marking = rtp::FindFrameMarking(*packet);
    if (!packet || !marking || (packet->header.ssrc & 15u) >= rtp::LayerTracker::kMaxLayers) {
      std::lock_guard lock(m_mutex);
      ++m_unrouted;
      return -1;
    }
    const uint32_t ssrc = packet->header.ssrc;
    // The SSRC is user * 16 + layer: 1603 is user 100, layer 3.
    const int32_t user = static_cast<int32_t>(ssrc / 16);
    const int layer = static_cast<int>(ssrc & 15u);
    struct Delivery {
      std::shared_ptr<ISwitchReceiver> receiver;
      std::vector<uint8_t> bytes;
    };
    std::vector<Delivery> deliveries;
    Actions actions;
    {
      std::lock_guard lock(m_mutex);
      if (!m_sources.count(user) && m_sources.size() >= kMaxSources) {
        ++m_unrouted;  // a flood of unknown sources cannot grow the table
        return 0;
      }
      auto& source = m_sources[user];
      // When the tracker reports a change, the user's forwarders get the new layers before this
      // packet reaches them, so they decide on the current list.
      if (source.tracker.Observe(*packet, *marking, static_cast<uint32_t>(layer))) {
        const auto known = source.tracker.Known();
        for (auto& [key, member] : m_members) {
          if (auto it = member.subscriptions.find(user); it != member.subscriptions.end()) {
            it->second.forwarder->SetSourceLayers(known);
          }
        }
      }
      const auto known = source.tracker.Known();
      if (user == m_senderUser) {
        // Grows to the highest layer seen; a layer skipped so far has an empty meter, which the
        // statistics pass over.
        if (static_cast<size_t>(layer) >= source.sent.size()) source.sent.resize(static_cast<size_t>(layer) + 1);
        source.sent[static_cast<size_t>(layer)].Add(*packet, *marking, static_cast<size_t>(length), known, layer);
      }
      for (auto& [key, member] : m_members) {
        auto it = member.subscriptions.find(user);
        if (it == member.subscriptions.end()) continue;
        // No value means this receiver does not get the packet. Otherwise the result is its own
        // copy, measured at the size sent on and not at the size received.
        if (auto out = it->second.forwarder->Forward(data, static_cast<size_t>(length))) {
          source.switched.Add(*packet, *marking, out->size(), known, it->second.forwarder->CurrentLayer());
          // The copied shared_ptr keeps the receiver alive until the delivery below, even if
          // another thread unsubscribes it once the lock is released.
          deliveries.push_back({member.receiver, std::move(*out)});
        }
      }
      if (deliveries.empty()) ++m_unrouted;
      TakeKeyFrameRequests(actions);
    }
    // The info describes the packet as it came in and is the same for all deliveries.
    SwitchMediaInfo info;
    info.priority = marking->temporalId;
    info.timestamp = packet->header.timestamp;
    info.keyFlag = marking->independent;
    for (const auto& d : deliveries) {
      d.receiver->OnSwitchMediaData(d.bytes.data(), static_cast<int>(d.bytes.size()), info);
    }
    actions.Run();
    return static_cast<int32_t>(deliveries.size());
  }

  // Passes RTCP on to the local sender. The bytes are copied because requests may be appended, and
  // the sender is called without the lock through a local shared_ptr, so a concurrent SetSender
  // cannot destroy it during the call.
  int32_t InputSignal(const uint8_t* data, int32_t length) override {
    if (data == nullptr || length <= 0) return -1;
    std::shared_ptr<ISwitchSender> sender;
    int32_t user;
    {
      std::lock_guard lock(m_mutex);
      sender = m_sender;
      user = m_senderUser;
    }
    if (!sender) return -1;
    std::vector<uint8_t> bytes(data, data + length);
    const uint32_t switched = SvcLayerSsrc(user, static_cast<int32_t>(kSwitchedLayer));
    // Receivers know only the switched SSRC, which is not one of the layer SSRCs the sender
    // encodes. A PLI or FIR on it is therefore turned into a PLI for each possible layer, added
    // behind the original packet.
    if (auto feedback = rtp::ParseRtcp(data, static_cast<size_t>(length), switched);
        feedback && (feedback->pli || feedback->fir)) {
      for (uint32_t layer = 0; layer < rtp::LayerTracker::kMaxLayers; ++layer) {
        rtp::AppendPli(feedback->senderSsrc, SvcLayerSsrc(user, static_cast<int32_t>(layer)), bytes);
      }
    }
    sender->OnSwitchCmdData(bytes.data(), static_cast<int>(bytes.size()));
    return 0;
  }

  int32_t SetSelfSubscribe(const std::vector<SelfSubscribeRecord>& records) override {
    std::shared_ptr<ISwitchSender> sender;
    {
      std::lock_guard lock(m_mutex);
      sender = m_sender;
    }
    if (!sender) return -1;
    std::vector<SwitchSubscribeRequest> requests;
    requests.reserve(records.size());
    for (const auto& r : records) {
      SwitchSubscribeRequest q;
      // The request is a plain array read by position, so this order is part of the interface.
      q.values[0] = r.width;
      q.values[1] = r.height;
      q.values[2] = r.fps;
      q.values[3] = r.spatialId;
      q.values[4] = r.maxTemporalId;
      q.values[5] = r.subscriberId;
      q.values[6] = r.active ? 1 : 0;
      requests.push_back(q);
    }
    sender->OnSwitchSelfSubscribe(requests);
    return 0;
  }

  int32_t UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) override {
    std::lock_guard lock(m_mutex);
    m_bandwidth = bitrate;
    m_netProblem = netProblem;
    return 0;
  }

  int32_t GetSendStats(ChannelStats& stats) override {
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(m_senderUser);
    if (it == m_sources.end()) return -1;
    // Walks from the highest layer down and takes the first with packets: if layers 0 and 2 were
    // sent, the figures are those of layer 2.
    for (auto l = it->second.sent.rbegin(); l != it->second.sent.rend(); ++l) {
      if (l->Fill(stats) == 0) return 0;
    }
    return -1;
  }

  int32_t GetSendLayerStats(std::vector<ChannelStats>& layers) override {
    std::lock_guard lock(m_mutex);
    layers.clear();
    auto it = m_sources.find(m_senderUser);
    if (it == m_sources.end()) return -1;
    for (const auto& meter : it->second.sent) {
      ChannelStats s;
      // Layers without packets are left out, so a position in the result is not the spatial id:
      // layers 0 and 2 fill positions 0 and 1.
      if (meter.Fill(s) == 0) layers.push_back(s);
    }
    return layers.empty() ? -1 : 0;
  }

  // Measures what the forwarders passed on for this user, not what arrived. A user whose packets
  // were never forwarded answers -1.
  int32_t GetRecvStats(int32_t userId, ChannelStats& stats) override {
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(userId);
    return it == m_sources.end() ? -1 : it->second.switched.Fill(stats);
  }

  uint64_t UnroutedPackets() const override {
    std::lock_guard lock(m_mutex);
    return m_unrouted;
  }

 private:
  // What is done once the lock is released: callbacks may come back.
  struct Actions {
    std::vector<std::function<void()>> calls;
    void Run() {
      for (auto& c : calls) c();
    }
  };

  struct Subscription {
    SwitchEntry entry;
    std::unique_ptr<rtp::LayerForwarder> forwarder;
  };
  struct Member {
    std::shared_ptr<ISwitchReceiver> receiver;
    std::map<int32_t, Subscription> subscriptions;  // by source user
  };
  struct Source {
    rtp::LayerTracker tracker;
    std::vector<Meter> sent;  // per spatial id, the local sender only
    Meter switched;
  };

  // Tells the forwarding unit what changed in the largest wish per user.
  void TakeUnitSubscriptions(Actions& actions) {
    std::map<int32_t, SubscribeConfig> wanted;
    for (const auto& [key, member] : m_members) {
      for (const auto& [user, sub] : member.subscriptions) {
        if (user == m_senderUser) continue;
        auto& w = wanted[user];
        w.id = user;
        // The maximum is taken per field: wishes of 640x360 and 360x640 ask for 640x640, which
        // covers both. A missing frame rate counts as 30, so it outweighs a wish for 15.
        w.width = std::max(w.width, sub.entry.width);
        w.height = std::max(w.height, sub.entry.height);
        w.fps = std::max(w.fps, sub.entry.fps > 0 ? sub.entry.fps : 30);
      }
    }
    std::vector<SubscribeConfig> changed;
    std::vector<int32_t> removed;
    for (const auto& [user, config] : wanted) {
      auto it = m_unitWanted.find(user);
      if (it == m_unitWanted.end() || !(it->second == config)) changed.push_back(config);
    }
    for (const auto& [user, config] : m_unitWanted) {
      if (!wanted.count(user)) removed.push_back(user);
    }
    // Stored before the early return, so the next comparison starts from the present wishes.
    m_unitWanted = std::move(wanted);
    if ((changed.empty() && removed.empty()) || m_config.transport == nullptr) return;
    SfuTransport* transport = m_config.transport;
    // The lists are captured by copy because the call runs after this method has returned. The
    // transport is a bare pointer and must outlive the switcher's calls.
    actions.calls.push_back([transport, changed, removed] { transport->SendSubscribeDesc(changed, removed); });
  }

  // Key-frame requests of the forwarders: to the local sender for its own
  // layers, to the forwarding unit for the others.
  void TakeKeyFrameRequests(Actions& actions) {
    for (uint32_t ssrc : m_keyFramesNeeded) {
      std::vector<uint8_t> pli;
      rtp::AppendPli(SvcLayerSsrc(m_senderUser, 0), ssrc, pli);
      if (static_cast<int32_t>(ssrc / 16) == m_senderUser && m_sender) {
        auto sender = m_sender;
        actions.calls.push_back([sender, pli] { sender->OnSwitchCmdData(pli.data(), static_cast<int>(pli.size())); });
      } else if (m_config.transport != nullptr) {
        SfuTransport* transport = m_config.transport;
        actions.calls.push_back([transport, pli] { transport->SfuWrite(pli.data(), static_cast<int32_t>(pli.size())); });
      }
    }
    m_keyFramesNeeded.clear();
  }

  const SwitchConfig m_config;
  // Guards the fields below. It is not recursive, so it must be free before receivers, the sender
  // or the transport are called, as they may call back in.
  mutable std::mutex m_mutex;
  int32_t m_senderUser = 0;
  std::shared_ptr<ISwitchSender> m_sender;
  // Keyed by address; the shared_ptr in Member keeps the receiver alive, so the address cannot be
  // reused while its entry exists.
  std::map<ISwitchReceiver*, Member> m_members;
  std::map<int32_t, Source> m_sources;
  std::map<int32_t, SubscribeConfig> m_unitWanted;
  std::vector<uint32_t> m_keyFramesNeeded;
  uint64_t m_unrouted = 0;
  uint32_t m_bandwidth = 0;
  uint32_t m_netProblem = 0;
};

}  // namespace

std::shared_ptr<IVideoSwitcher> IVideoSwitcher::Create(const SwitchConfig& config) {
  LogInfo(std::string("video switcher created, multi-stream ") + (config.multiStream ? "on" : "off"));
  return std::make_shared<VideoSwitcher>(config);
}

// Rewrites a compound RTCP packet in place. The offsets are gathered first, so a malformed packet
// is refused before a byte has changed. Senders all become layer 0 of `ownUserId`; the other SSRCs
// keep their layer: 1603 with `userId` 7 becomes 7 * 16 + 3 = 115.
int32_t IVideoSwitcher::RePackCmdData(uint8_t* data, int32_t length, int32_t ownUserId, int32_t userId) {
  if (data == nullptr || length <= 0) return -1;
  auto offsets = CompoundSsrcs(data, static_cast<size_t>(length));
  if (!offsets) return -1;
  for (size_t at : offsets->first) WriteU32(data + at, SvcLayerSsrc(ownUserId, 0));
  for (size_t at : offsets->second) WriteU32(data + at, WithUser(ReadU32(data + at), userId));
  return 0;
}

int32_t IVideoSwitcher::SetMediaDataSsrc(uint8_t* data, int32_t length, int32_t userId) {
  // 12 bytes are the fixed RTP header, which holds the SSRC at offset 8.
  if (data == nullptr || length < 12 || (data[0] >> 6) != 2) return -1;
  const uint8_t type = data[1] & 0x7f;
  // Without the top bit, RTCP type 200 reads as 72 and so falls in this range. RTCP has its sender
  // SSRC at offset 4, so writing at 8 would damage other fields.
  if (type >= 64 && type < 96) return -1;  // RTCP packet types 192-223
  WriteU32(data + 8, WithUser(ReadU32(data + 8), userId));
  return 0;
}

}  // namespace zrtc
