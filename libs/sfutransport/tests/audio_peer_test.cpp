// Our audio channel's sender against the independent peer on 127.0.0.1: the
// peer loses every tenth media PDU, rebuilds what it can from the sender's
// Reed-Solomon parity (checked against zfec over the units it protects),
// asks for the rest by NACK and reports its loss; every unit reaches it once,
// and units it NACKs are resent once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "recording_sink.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;

constexpr int kUnits = 400;
constexpr size_t kLen = 160;
constexpr int kFirstLoss = 60;

TEST(AudioPeer, LossesAreRebuiltByFecOrResentOnNackAndEveryUnitArrivesOnce) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t local = beamora::testing::FreePortPair();
  ASSERT_NE(0, local);
  const uint16_t remote = static_cast<uint16_t>(local + 1);
  ASSERT_EQ(0, peer.Request({{"op", "aud_start"},
                             {"listen_port", remote},
                             {"send_port", local},
                             {"p2p", {{"kind", 1}, {"ssid", 0x2468}}},
                             {"drop_mod", {{"mod", 10}, {"rem", 5}, {"from", kFirstLoss}}}})
                   .value("rc", -1));

  p2p::P2PChannelContext context;
  sfutest::RecordingSink sink;
  p2p::ExternalSocket socket;
  ASSERT_EQ(0, socket.Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", remote)));
  p2p::IP2PChannel* ch = nullptr;
  ASSERT_EQ(0, context.CreateChannel(p2p::CHANNEL_AUDIO, ch, &sink));
  p2p::P2PChannConfigure cfg;
  cfg.extsock = &socket;
  cfg.feature = 0x111;
  cfg.pacing = 1;
  cfg.startupsteps = 1;
  cfg.startupprofile = 1;
  ASSERT_EQ(0, ch->Start(cfg));

  // A source paced like a codec (10 ms frames), not a wait.
  // Midway the peer NACKs three units it holds (never lost) sent about 250 ms
  // before: past the sender's proactive resends, within its NACK answers.
  std::vector<int> asked;
  size_t retx_before = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kUnits; ++i) {
    if (i == kUnits * 3 / 4) {
      const json mid = peer.Request({{"op", "aud_state"}});
      std::set<int> held;
      for (const auto& [sequ, h] : mid["how"].items()) {
        if (h == "media") held.insert(std::stoi(sequ));
      }
      ASSERT_GE(held.size(), 30u);
      for (auto it = std::next(held.rbegin(), 25); asked.size() < 3; ++it) asked.push_back(*it);
      retx_before = mid["retx"].size();
      ASSERT_EQ(0, peer.Request({{"op", "aud_feedback"}, {"fields", {{"flags", 0x10}, {"nack", asked}}}})
                       .value("rc", -1));
    }
    const std::string p = sfutest::Payload(i, kLen);
    ASSERT_EQ(0, ch->SendMedia(reinterpret_cast<const unsigned char*>(p.data()), static_cast<unsigned>(p.size()),
                               p2p::MediaAttribute{}));
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  const bool all = WaitUntil(
      [&] { return peer.Request({{"op", "aud_count"}}).value("units", 0) >= kUnits; }, std::chrono::seconds(10));
  const json state = peer.Request({{"op", "aud_state"}});
  ASSERT_TRUE(state.is_object());
  EXPECT_TRUE(all) << state["counts"].dump();

  std::map<std::string, int> seen;
  for (const auto& [sequ, hex] : state["units"].items()) ++seen[hex.get<std::string>()];
  for (int i = 0; i < kUnits; ++i) EXPECT_EQ(1, seen[sfutest::HexOf(sfutest::Payload(i, kLen))]) << "unit " << i;
  EXPECT_EQ(static_cast<size_t>(kUnits), seen.size()) << "nothing the sender did not send";

  const json counts = state["counts"];
  EXPECT_EQ(0, counts.value("undecodable", -1));
  EXPECT_EQ(0, counts.value("probe_other", -1));
  EXPECT_EQ(0, counts.value("dup_media", -1)) << "no media PDU twice";
  EXPECT_GE(state["dropped"].size(), 30u);

  // Parity starts once the peer reported loss, and every parity that could
  // be checked is zfec's over the cached copies of its group.
  EXPECT_GT(counts.value("fec", 0), 0);
  EXPECT_GT(state.value("fec_checked", 0), 10);
  EXPECT_EQ(0, state.value("fec_bad", -1));
  std::map<std::string, int> how;
  for (const auto& [sequ, h] : state["how"].items()) ++how[h.get<std::string>()];
  EXPECT_GT(how["fec"], 0) << "losses rebuilt from parity";
  EXPECT_GT(how["nack"], 0) << "losses resent on NACK";
  EXPECT_EQ(state["dropped"].size(), static_cast<size_t>(how["fec"] + how["nack"] + how["flex"]));

  // Retransmissions (asked for or proactive, as the reported loss calls for)
  // carry their first numbers, and every NACKed loss not rebuilt from parity
  // came back as one.
  const std::set<int> retx(state["retx"].begin(), state["retx"].end());
  const std::set<int> dropped(state["dropped"].begin(), state["dropped"].end());
  for (int s : retx) EXPECT_TRUE(state["units"].contains(std::to_string(s))) << "resent " << s;
  for (int s : state["nacked"]) {
    if (!dropped.count(s)) continue;
    const std::string h = state["how"].value(std::to_string(s), "");
    EXPECT_TRUE(h == "fec" || retx.count(s)) << "NACKed " << s << " (" << h << ")";
  }
  const std::vector<int> later(state["retx"].begin() + static_cast<std::ptrdiff_t>(retx_before), state["retx"].end());
  for (int s : asked) EXPECT_EQ(1, std::count(later.begin(), later.end(), s)) << "resent on NACK once: " << s;
  std::printf("peer: %zu lost, %d rebuilt from parity, %d resent, %zu NACKed, %d FEC PDUs, %d parity checked\n",
              dropped.size(), how["fec"], how["nack"], state["nacked"].size(), counts.value("fec", 0),
              state.value("fec_checked", 0));

  // The peer's flow-control PDUs: echoes, loss reports and NACK lists went out.
  std::set<int> flags;
  for (const auto& f : state["sent"]) flags.insert(f.value("flags", 0));
  EXPECT_EQ((std::set<int>{0x05, 0x10, 0x42}), flags);

  EXPECT_EQ(0, ch->Stop());
  EXPECT_EQ(0, context.DestroyChannel(ch));
}

}  // namespace
