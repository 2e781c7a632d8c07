#pragma once
// A forwarding unit on 127.0.0.1 for conference tests: one channel of the
// media transport per client, each over a UDP socket of its own. Clients
// join, subscribe and leave with the SFU messages on the channel's reliable
// signal path, which also carries their RTCP; RTP goes as media. Per source
// the unit keeps the layers it receives (the picture size of each layer's
// sequence parameter set, its frame rate from the RTP timestamps), tells
// each sender the union of what is wanted (self-subscription), and forwards
// to each receiver one continuous stream per source (SfuForwarder) of SSRC
// source·16 + 15. A receiver's PLI on that SSRC becomes a PLI to the source
// on the layer forwarded. Until a layer of the source's largest joined size
// is known, every layer is wanted. Media is plain RTP; a client sends only its own
// user's SSRCs, and only once joined. Senders' reports end here.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/sfu_forwarder.h"
#include "beamora/testing/sfu_messages.h"

namespace beamora::testing {

class LoopbackSfu {
 public:
  static constexpr uint32_t kForwardedLayer = 15;  // the low bits of a forwarded stream's SSRC

  LoopbackSfu();
  // Stops every channel; no callback runs after it.
  ~LoopbackSfu();
  LoopbackSfu(const LoopbackSfu&) = delete;
  LoopbackSfu& operator=(const LoopbackSfu&) = delete;

  // A channel for the client whose socket is `clientIp`:`clientPort`, on a
  // socket of the unit bound to `localIp`; the unit's port, 0 on failure.
  uint16_t Open(uint16_t clientPort, const std::string& clientIp = "127.0.0.1",
                const std::string& localIp = "127.0.0.1");

  // What the unit saw, for tests.
  std::vector<uint32_t> Joined() const;
  std::vector<uint32_t> Left() const;
  std::vector<SfuForwarder::Layer> SourceLayers(uint32_t userId) const;
  // The last self-subscription's spatial mask sent to `userId` (-1: none).
  int WantedMask(uint32_t userId) const;
  // RTP packets forwarded to `receiver`, and PLIs sent to `source`.
  size_t ForwardedTo(uint32_t receiver) const;
  // Frames forwarded to `receiver`: its packets that carry the marker bit.
  size_t FramesForwardedTo(uint32_t receiver) const;
  size_t PlisTo(uint32_t source) const;
  // The last send estimate of the unit's channel to `userId` (0: none yet).
  uint32_t EstimateTo(uint32_t userId) const;

  // From now on every subscription of `userId`'s stream is refused: it gets
  // an answer of its own with `result` and the user id (its low 16 bits) as
  // ccid, and what is forwarded of that user stays as it was.
  void RefuseSubscriptionsOf(uint32_t userId, int32_t result);

 private:
  struct Client;
  struct Source;
  struct Outgoing;
  class Port;

  void OnMedia(size_t client, const uint8_t* data, size_t size);
  void OnSignal(size_t client, const uint8_t* data, size_t size);
  void OnEstimate(size_t client, uint32_t bps);
  void OnMessage(size_t client, const SfuMessage& message, std::vector<Outgoing>& out);
  void OnRtcp(size_t client, const uint8_t* data, size_t size, std::vector<Outgoing>& out);
  void UpdateWanted(uint32_t source, std::vector<Outgoing>& out);
  Client* ClientOf(uint32_t userId);
  const Client* ClientOf(uint32_t userId) const;
  void Pli(uint32_t sourceSsrc, std::vector<Outgoing>& out);
  void Deliver(std::vector<Outgoing>& out);
  void TakeKeyFramesNeeded(std::vector<Outgoing>& out);
  // One of a receiver's counts, summed over its channels.
  size_t CountOf(uint32_t receiver, size_t Client::*count) const;

  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Client>> m_clients;  // never shrinks while channels run
  std::vector<std::unique_ptr<Source>> m_sources;
  std::vector<uint32_t> m_left;
  std::vector<uint32_t> m_keyFramesNeeded;  // layer SSRCs the forwarders asked an IDR of
  std::map<uint32_t, int32_t> m_refused;     // user id -> the answer's result
};

}  // namespace beamora::testing
