#pragma once
// Local media switching: a switcher inside the engine forwards the SVC layer
// streams of the conference's members (from the forwarding unit, or the
// local sender's own) to local receivers, as a forwarding unit would: per
// receiver and source the largest layer within the subscribed size and the
// temporal layers within the subscribed rate, one continuous RTP stream of
// SSRC source·16 + kSwitchedLayer, layer changes at the new layer's IDR.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrtc/sfu.h"
#include "zrtc/video_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

// The low bits of a switched stream's SSRC (the forwarding unit's too).
inline constexpr uint32_t kSwitchedLayer = 15;

// What a switcher tells about one switched media packet.
struct SwitchMediaInfo {
  uint32_t priority = 0;  // the temporal id
  uint32_t timestamp = 0;
  bool keyFlag = false;
  bool cursorImageFlag = false;
};

// One requested subscription of a self-subscription: width, height, frame
// rate and spatial id, then the highest temporal id, the subscriber and
// whether it is active (1); the last value is unused.
struct SwitchSubscribeRequest {
  int32_t values[8] = {};
};

// Receives the switched media of one remote user, packet by packet, on the
// switcher's threads. The bytes are valid for the call only.
class ISwitchReceiver {
 public:
  virtual ~ISwitchReceiver() = default;
  virtual int OnSwitchMediaData(const uint8_t* data, int length, const SwitchMediaInfo& info) = 0;
};

// Receives self-subscription requests and command data (RTCP about its
// streams) for one user id, on the switcher's threads. The bytes are valid
// for the call only.
class ISwitchSender {
 public:
  virtual ~ISwitchSender() = default;
  virtual int OnSwitchSelfSubscribe(const std::vector<SwitchSubscribeRequest>& entries) = 0;
  virtual int OnSwitchCmdData(const uint8_t* data, int length) = 0;
};

struct SwitchConfig {
  bool multiStream = false;
  SfuTransport* transport = nullptr;  // the forwarding unit's side; may be null
};

// One layer a receiver wants of a user.
struct SwitchEntry {
  int32_t userId = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  std::string subjectId;
  bool telepresence = false;

  bool operator==(const SwitchEntry&) const = default;
};

// A receiver's entries: to subscribe, or (by user id) to drop.
struct SwitchGroup {
  std::shared_ptr<ISwitchReceiver> receiver;
  std::vector<SwitchEntry> entries;
};

class IVideoSwitcher {
 public:
  // Null without a valid configuration never happens today; callers check.
  ZRTC_EXPORT static std::shared_ptr<IVideoSwitcher> Create(const SwitchConfig& config);

  // Rewrites in place the RTCP compound packet a local receiver sent about
  // what it was switched: the sender SSRC becomes ownUserId's (spatial id
  // 0), the user part of every media and report-block SSRC becomes `userId`
  // (its low four bits kept). 0; -1 when any packet of the compound is
  // malformed, and then nothing is changed.
  ZRTC_EXPORT static int32_t RePackCmdData(uint8_t* data, int32_t length, int32_t ownUserId, int32_t userId);
  // Sets the user part of an RTP packet's SSRC to `userId`, its spatial id
  // (low four bits) kept. 0; -1 for anything but an RTP packet.
  ZRTC_EXPORT static int32_t SetMediaDataSsrc(uint8_t* data, int32_t length, int32_t userId);

  virtual ~IVideoSwitcher() = default;

  // The local sender of `userId`'s media: it gets the self-subscription and
  // the command data for its streams. Replaces the one before; null: none.
  virtual void SetSender(int32_t userId, std::shared_ptr<ISwitchSender> sender) = 0;
  // Subscribe groups add or replace a receiver's entries of their users;
  // unsubscribe groups drop the users their entries name (a group without
  // entries drops the receiver). The forwarding unit is asked for the
  // largest size and rate any receiver wants of each user (not the local
  // sender's). 0; -1 for a group without receiver.
  virtual int32_t UpdateSubscription(const std::vector<SwitchGroup>& subscribe,
                                     const std::vector<SwitchGroup>& unsubscribe) = 0;
  // One media packet of `fromUserId` (the forwarding unit's, or the local
  // sender's): the number of receivers it was switched to; -1 for a packet
  // that is not a layer packet (RTP with frame marking, spatial id below 4).
  // The layers of at most 64 users are tracked; packets of further users
  // are not switched.
  virtual int32_t InputMedia(const uint8_t* data, int32_t length, int32_t fromUserId) = 0;
  // A control packet for the local sender. A key-frame request for its
  // switched stream asks every layer for an IDR. 0; -1 without a sender.
  virtual int32_t InputSignal(const uint8_t* data, int32_t length) = 0;
  // What the forwarding unit wants of the local sender; handed on to it.
  virtual int32_t SetSelfSubscribe(const std::vector<SelfSubscribeRecord>& records) = 0;
  virtual int32_t UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) = 0;
  // Figures of what went through: the local sender's layers (largest one
  // for GetSendStats) and one user's switched stream. -1 before any packet.
  virtual int32_t GetSendStats(ChannelStats& stats) = 0;
  virtual int32_t GetSendLayerStats(std::vector<ChannelStats>& layers) = 0;
  virtual int32_t GetRecvStats(int32_t userId, ChannelStats& stats) = 0;
  // Packets nobody was subscribed to, and unreadable ones.
  virtual uint64_t UnroutedPackets() const = 0;
};

}  // namespace zrtc
