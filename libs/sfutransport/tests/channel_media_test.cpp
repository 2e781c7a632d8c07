// A channel with the library's own transport contexts against the
// independent peer on 127.0.0.1: the peer's media PDUs reach our user once
// each, our NACK lists reach the peer and its retransmissions fill the gaps,
// and its signals still arrive through the receive transport; our media at
// the peer's room receiver arrives once each and is forwarded unit by unit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/recording_trpt.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "channel_end.h"
#include "novrel_sync.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;
using sfutest::HexOf;
using sfutest::Payload;

// Starts the peer's reliable channel toward a fresh pair of local ports (ours
// the first, the peer's the next), with `options` added to the request; the
// first port, or 0 when no pair is free or the peer refuses.
uint16_t StartPeerChannel(beamora::testing::SfuPeer& peer, const json& options = json::object()) {
  const uint16_t local = beamora::testing::FreePortPair();
  if (local == 0) return 0;
  json request = {{"op", "rel_start"},
                  {"listen_port", static_cast<uint16_t>(local + 1)},
                  {"send_port", local},
                  {"p2p", {{"kind", 2}, {"ssid", 0x4321}}}};
  request.update(options);
  return peer.Request(request).value("rc", -1) == 0 ? local : 0;
}

json MediaPdu(uint16_t sequ) {
  return {{"kind", "media"},
          {"fields", {{"type", 1}, {"cc", 2}, {"sequ", sequ}, {"ts", sequ}, {"payload", HexOf(Payload(sequ, 300))}}}};
}

TEST(P2PChannelMediaPeer, PeerMediaArrivesOnceAndGapsAreAskedFor) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t local = StartPeerChannel(peer);
  ASSERT_NE(0, local);
  const uint16_t remote = static_cast<uint16_t>(local + 1);

  sfutest::End ours(local, remote);
  sfutest::RecordingSink& sink = ours.sink;

  const std::set<uint16_t> lost = {50, 120};
  json items = json::array();
  for (uint16_t s = 0; s < 200; ++s) {
    if (!lost.count(s)) items.push_back(MediaPdu(s));
  }
  const json encoded = peer.Request({{"op", "encode_many"}, {"items", items}});
  ASSERT_EQ(0, encoded.value("rc", -1));
  ASSERT_EQ(0, peer.Request({{"op", "raw_send"}, {"hex", encoded["hex"]}}).value("rc", -1));
  ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));

  // Our feedback at the peer: a NACK list naming both gaps.
  std::set<int> asked;
  const bool nacked = WaitUntil(
      [&] {
        const json capture = peer.Request({{"op", "rel_capture"}})["datagrams"];
        json feedback = json::array();
        for (const auto& d : capture) {
          const std::string h = d["hex"];
          if (d["dir"] == "in" && h.size() > 8 && h.substr(6, 2) == "07") feedback.push_back(h.substr(6));
        }
        const json decoded = peer.Request({{"op", "decode_many"}, {"kind", "feedback"}, {"hex", feedback}});
        for (const auto& item : decoded.value("items", json::array())) {
          EXPECT_EQ(0, item.value("rc", -1)) << item.dump();
          for (const auto& s : item["fields"].value("nack", json::array())) asked.insert(s.get<int>());
        }
        return asked.count(50) && asked.count(120);
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(nacked) << "asked for " << ::testing::PrintToString(asked);

  json retx = json::array();
  uint16_t nack_sequ = 0;
  for (uint16_t s : lost) {
    const json cached = peer.Request({{"op", "encode"},
                                      {"kind", "cached"},
                                      {"fields", {{"dtype", 1}, {"csequ", s}, {"payload", HexOf(Payload(s, 300))}}}});
    retx.push_back(
        {{"kind", "media"},
         {"fields", {{"type", 4}, {"cc", 2}, {"sequ", nack_sequ++}, {"ts", 0}, {"payload", cached["hex"]}}}});
  }
  const json retx_hex = peer.Request({{"op", "encode_many"}, {"items", retx}});
  ASSERT_EQ(0, peer.Request({{"op", "raw_send"}, {"hex", retx_hex["hex"]}}).value("rc", -1));
  // The first batch again: network duplicates.
  ASSERT_EQ(0, peer.Request({{"op", "raw_send"}, {"hex", encoded["hex"]}}).value("rc", -1));

  EXPECT_TRUE(WaitUntil([&] { return sink.Get(sink.media).size() >= 200 && !sink.Get(sink.signals).empty(); },
                        std::chrono::seconds(10)));
  EXPECT_TRUE(
      beamora::testing::StaysFalse([&] { return sink.Get(sink.media).size() > 200; }, std::chrono::milliseconds(300)));
  std::map<std::string, int> seen;
  for (const auto& m : sink.Get(sink.media)) ++seen[std::string(m.begin(), m.end())];
  EXPECT_EQ(200u, seen.size());
  for (uint16_t s = 0; s < 200; ++s) EXPECT_EQ(1, seen[Payload(s, 300)]) << "unit " << s;
  EXPECT_EQ((std::vector<sfutest::Bytes>{{1, 0}}), sink.Get(sink.signals));

}

// The peer's message as it makes it: consecutive big-endian 32-bit numbers
// from `first`, cut to `length` bytes.
std::vector<unsigned char> CounterMessage(size_t length, uint32_t first) {
  std::vector<unsigned char> m(length);
  for (size_t i = 0; i < length; ++i) m[i] = static_cast<unsigned char>((first + i / 4) >> (8 * (3 - i % 4)));
  return m;
}

// Signals far longer than a unit from the peer: 2 MiB, and the longest a
// sender can cut (65534 fragments of 1280 bytes), each whole, once and in
// order, behind a short one.
TEST(P2PChannelMediaPeer, LongSignalsFromThePeerArriveWholeAndOnce) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t local = StartPeerChannel(peer, {{"capture", false}});
  ASSERT_NE(0, local);
  const uint16_t remote = static_cast<uint16_t>(local + 1);
  sfutest::End ours(local, remote);
  sfutest::RecordingSink& sink = ours.sink;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.keepSignalBytes = false;
  }
  struct Row {
    size_t length;
    uint32_t first;
  };
  const std::vector<Row> rows = {{2, 7}, {size_t{2} << 20, 0x01000000}, {nov::RelRecvSide::kMaxMessage, 0x02000000}};
  ASSERT_EQ(83883520u, nov::RelRecvSide::kMaxMessage);
  for (const Row& row : rows) {
    ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"counter", {{"len", row.length}, {"first", row.first}}}},
                              std::chrono::seconds(30))
                     .value("rc", -1));
  }
  EXPECT_TRUE(WaitUntil([&] { return sink.Count(sink.signalDigests) >= rows.size(); }, std::chrono::seconds(120)))
      << sink.Count(sink.signalDigests) << " of " << rows.size();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sink.Count(sink.signalDigests) > rows.size(); },
                                           std::chrono::milliseconds(300)));
  const auto got = sink.Get(sink.signalDigests);
  ASSERT_EQ(rows.size(), got.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<unsigned char> want = CounterMessage(rows[i].length, rows[i].first);
    EXPECT_EQ(rows[i].length, got[i].first) << "message " << i;
    EXPECT_EQ(sfutest::RecordingSink::Digest(want.data(), want.size()), got[i].second) << "message " << i;
  }
}

// The room's side: the peer receives our channel's media, repairs what it
// drops (7 %, seeded) with NACK lists, acknowledges the rate windows and
// forwards each unit once to a port of its own; its key-frame request
// reaches our user.
TEST(P2PChannelMediaPeer, OurMediaReachesTheRoomsReceiverOnceEachAndIsForwarded) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t local = beamora::testing::FreePortPair();
  ASSERT_NE(0, local);
  const uint16_t remote = static_cast<uint16_t>(local + 1);
  uint16_t forward = 0;
  const int room = beamora::testing::LoopbackUdpSocket(0, &forward);
  ASSERT_GE(room, 0);
  ASSERT_EQ(0, peer.Request({{"op", "rel_start"},
                             {"listen_port", remote},
                             {"send_port", local},
                             {"p2p", {{"kind", 2}, {"ssid", 0x4321}}},
                             {"media", {{"forward", {"127.0.0.1", forward}}, {"drop", 0.07}, {"seed", 5}}}})
                   .value("rc", -1));
  p2p::P2PChannelContext context;
  sfutest::RecordingSink sink;
  p2p::ExternalSocket socket;
  ASSERT_EQ(0, socket.Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", remote)));
  p2p::IP2PChannel* ch = nullptr;
  ASSERT_EQ(0, context.CreateChannel(p2p::CHANNEL_VIDEO, ch, &sink));
  p2p::P2PChannConfigure cfg = beamora::testing::MediaChannelConfig(&socket);
  ASSERT_EQ(0, ch->Start(cfg));

  constexpr int kUnits = 1500;
  std::map<int, int> copies;
  std::map<int, std::string> payloads;
  auto collect = [&] {
    char buf[2048];
    pollfd p{room, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = recv(room, buf, sizeof buf, 0);
      if (n < 4) break;
      const int unit = static_cast<unsigned char>(buf[0]) | (static_cast<unsigned char>(buf[1]) << 8);
      ++copies[unit];
      payloads[unit] = std::string(buf, static_cast<size_t>(n));
    }
  };
  for (int i = 0; i < kUnits; ++i) {
    const std::string p = Payload(i, 200 + i % 1000);
    ASSERT_EQ(0, ch->SendMedia(reinterpret_cast<const unsigned char*>(p.data()), static_cast<unsigned>(p.size()),
                               p2p::MediaAttribute{}));
    // A source of about 8 Mbit/s: the pacer, not the test, sets the pace on the wire.
    if (i % 20 == 19) {
      WaitUntil([&] { return collect(), static_cast<int>(copies.size()) + 200 >= i; }, std::chrono::seconds(2));
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return collect(), static_cast<int>(copies.size()) >= kUnits; },
                        std::chrono::seconds(15)))
      << copies.size() << " of " << kUnits;
  ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));
  EXPECT_TRUE(WaitUntil([&] { return !sink.Get(sink.signals).empty(); }, std::chrono::seconds(5)));
  collect();
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(1, copies[i]) << "unit " << i;
    EXPECT_EQ(Payload(i, 200 + i % 1000), payloads[i]) << "unit " << i;
  }
  const json stats = peer.Request({{"op", "media_stats"}})["stats"];
  EXPECT_GT(stats.value("dropped", 0), 0) << stats.dump();
  EXPECT_GT(stats.value("nacks", 0), 0) << stats.dump();
  EXPECT_GT(stats.value("acks", 0), 0) << stats.dump();
  EXPECT_EQ((std::vector<sfutest::Bytes>{{1, 0}}), sink.Get(sink.signals));
  EXPECT_FALSE(sink.Get(sink.estimates).empty()) << "the room's acknowledgements drive the rate";
  EXPECT_EQ(0, ch->Stop());
  EXPECT_EQ(0, context.DestroyChannel(ch));
  close(room);
}

}  // namespace
