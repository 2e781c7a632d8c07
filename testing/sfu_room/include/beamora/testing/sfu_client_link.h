#pragma once
// The conference client's side of a LoopbackSfu: one channel of the media
// transport over a UDP socket of its own. It sends the client's join,
// subscription and leave messages and its RTCP on the reliable signal path,
// its RTP as media (priority = temporal id, the RTP timestamp, the frame end
// on a picture's last packet, so the transport drops the top temporal layer
// first), and hands on what the unit and the channel tell it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "beamora/testing/sfu_messages.h"
#include "sfutransport/p2p_channel.h"
#include "zrtc/sfu.h"

namespace beamora::testing {

class LoopbackSfu;

class SfuClientLink {
 public:
  // Called on the transport's network thread; none may stop the link.
  struct Handlers {
    std::function<void(int32_t result, uint16_t ccid)> joined;
    std::function<void(int32_t result, uint16_t ccid)> subscribed;
    std::function<void(uint8_t spatialMask, const std::vector<SfuWanted>& wanted)> selfSubscribe;
    std::function<void(uint32_t userId)> left;  // another user left
    std::function<void(const uint8_t* data, size_t size)> rtp;
    std::function<void(const uint8_t* data, size_t size)> rtcp;
    std::function<void(uint32_t bps)> bitrate;  // the channel's send estimate
    std::function<void(const p2p::NetStatistics&)> sendStatistics;
    std::function<void(const p2p::NetStatistics&)> recvStatistics;
  };

  SfuClientLink(uint32_t userId, Handlers handlers);
  ~SfuClientLink();
  SfuClientLink(const SfuClientLink&) = delete;
  SfuClientLink& operator=(const SfuClientLink&) = delete;

  // Opens the link's socket on `localIp` and a channel of `sfu` for it.
  bool Connect(LoopbackSfu& sfu, const std::string& localIp = "127.0.0.1", const std::string& sfuIp = "127.0.0.1");
  // The same in two steps, for a unit in another network namespace: Bind
  // opens the link's socket (its port, 0 on failure); Start opens the
  // channel to the unit's port for it (LoopbackSfu::Open with Bind's port).
  uint16_t Bind(const std::string& localIp);
  bool Start(const std::string& sfuIp, uint16_t sfuPort);
  // Stops the channel; no handler runs after it. Never from a handler.
  void Close();

  bool Join(const zrtc::JoinDesc& join);
  bool Subscribe(const std::vector<zrtc::SubDesc>& added, const std::vector<uint32_t>& removed = {});
  bool Leave();
  // One RTP packet of the user's layers with its layer and picture end.
  bool SendRtp(const uint8_t* data, size_t size, int temporalId);
  bool SendRtcp(const uint8_t* data, size_t size);

  uint32_t UserId() const { return m_userId; }

 private:
  class Sink;
  bool SendMessage(const SfuMessage& message);

  const uint32_t m_userId;
  std::unique_ptr<Sink> m_sink;
  std::mutex m_mutex;  // guards the channel against Close
  p2p::IP2PChannelContext* m_context = nullptr;
  p2p::IP2PChannel* m_channel = nullptr;
};

}  // namespace beamora::testing
