// Our audio channel's sender against the independent peer on 127.0.0.1: the
// peer loses every tenth media PDU, rebuilds what it can from the sender's
// Reed-Solomon parity (checked against zfec over the units it protects),
// asks for the rest by NACK and reports its loss; every unit reaches it once,
// and units it NACKs are resent once each. With flexible FEC asked for, the
// sender's XOR parity is the peer's over the units its mask names and
// rebuilds what the peer lost.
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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CmClock.h"
#include "channel_end.h"
#include "net_support.h"
#include "nov_send_trpt_context.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;

constexpr int kUnits = 400;
constexpr size_t kLen = 160;
constexpr int kFirstLoss = 60;
constexpr int kUnitsFlex = 600;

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

  sfutest::End ours(local, remote, nullptr, beamora::testing::NetLoss::Side::kA, p2p::CHANNEL_AUDIO);
  p2p::IP2PChannel* ch = ours.ch;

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

}

// An audio send transport on the manual clock whose PDUs go, behind the
// channel header of kind 1, to the peer on 127.0.0.1.
struct FlexSender : nov::ITrptSendSink {
  explicit FlexSender(uint16_t peer_port) : fd(sfutest::LoopbackUdp(0)) {
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(peer_port);
    nov::ISendTrptContextApi::CreateInstance(ctx, {}, {0x111, 0});
    EXPECT_EQ(CM_OK, ctx->CreateAudioTrpt(send, nov::MEDTRPT_APP_AUDIO));
    nov::SendTrptConfig sc;
    sc.enable_nack = sc.enable_fec = true;
    sc.flexvalue = 1;
    sc.sink = this;
    sc.platform = &platform;
    send->Start({}, sc);
  }
  ~FlexSender() override {
    send->Stop();
    ctx->DestroyAudioTrpt(send);
    ::close(fd);
  }
  int SendTrptPacket(CCmMessageBlock& pdu) override {
    sfutest::Bytes d = {0x13, 0x24, 0x68};
    const sfutest::Bytes b = sfutest::Flatten(pdu);
    d.insert(d.end(), b.begin(), b.end());
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return 0;
  }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}

  int fd;
  sockaddr_in to{};
  sfutest::FakePlatform platform;
  CCmComAutoPtr<nov::ISendTrptContextApi> ctx;
  CCmComAutoPtr<nov::ITrptSendApi> send;
};

TEST(AudioPeer, FlexibleParityIsTheXorOfItsMaskedUnitsAndRebuildsLosses) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  // Every Reed-Solomon PDU and every retransmission is lost, so only the XOR
  // sets can rebuild.
  ASSERT_EQ(0, peer.Request({{"op", "aud_start"},
                             {"listen_port", port},
                             {"send_port", static_cast<uint16_t>(port + 1)},
                             {"p2p", {{"kind", 1}, {"ssid", 0x2468}}},
                             {"drop_mod", {{"mod", 9}, {"rem", 4}, {"from", 20}}},
                             {"drop_fec", true},
                             {"drop_retx", true},
                             {"feedback", false}})
                   .value("rc", -1));
  CmClock::SetManualForTesting(true);
  {
    FlexSender a(port);
    for (int i = 0; i < kUnitsFlex; ++i) {
      if (i % 5 == 0) a.send->RecvLossAck(60, 1);  // a lossy path: every FEC pass makes parity
      const std::string p = sfutest::Payload(i, 60 + (i * 37) % 90);
      CCmMessageBlock* mb = sfutest::ChainOf(sfutest::Bytes(p.begin(), p.end()));
      a.send->SendData(*mb, {}, CmClock::NowMs());
      mb->DestroyChained();
      // Paced for the peer's socket; the sender's time is the manual clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      CmClock::Advance(20);
      if (a.platform.timer && a.platform.timer->sink) a.platform.timer->sink->OnTimerTrigger(a.platform.timer);
    }
    const bool settled = beamora::testing::FallsSilent(
        [&] { return static_cast<long long>(peer.Request({{"op", "aud_count"}}).value("units", 0)); },
        std::chrono::milliseconds(300), std::chrono::seconds(10));
    EXPECT_TRUE(settled);
  }
  CmClock::SetManualForTesting(false);
  const json state = peer.Request({{"op", "aud_state"}});
  ASSERT_TRUE(state.is_object());
  const json counts = state["counts"];
  EXPECT_EQ(0, counts.value("undecodable", -1));
  EXPECT_EQ(kUnitsFlex, counts.value("media", 0) + static_cast<int>(state["dropped"].size())) << "every media PDU arrived";
  EXPECT_GT(counts.value("fec_dropped", 0), 0);
  EXPECT_GT(counts.value("flex", 0), 20);
  EXPECT_GT(state.value("flex_checked", 0), 20);
  EXPECT_EQ(0, state.value("flex_bad", -1)) << "parity and length value as the peer computes them";
  std::map<std::string, int> how;
  for (const auto& [sequ, h] : state["how"].items()) ++how[h.get<std::string>()];
  EXPECT_GT(how["flex"], 3) << "losses rebuilt from the XOR sets";
  // What the peer rebuilt is what was sent.
  std::set<std::string> sent;
  for (int i = 0; i < kUnitsFlex; ++i) sent.insert(sfutest::HexOf(sfutest::Payload(i, 60 + (i * 37) % 90)));
  for (const auto& [sequ, h] : state["how"].items()) {
    if (h == "flex") {
      EXPECT_TRUE(sent.count(state["units"][sequ].get<std::string>())) << "rebuilt " << sequ;
    }
  }
  std::printf("peer: %zu lost, %d rebuilt from XOR sets, %d XOR PDUs, %d checked\n", state["dropped"].size(),
              how["flex"], counts.value("flex", 0), state.value("flex_checked", 0));
}

// The peer's XOR sets over its own cached units, fed to our audio receive
// transport with one unit of the set lost: the unit reaches our user once,
// its length rebuilt by the XOR of all lengths, whichever arrives last; a
// set missing two units rebuilds nothing.
TEST(AudioPeer, PeerXorSetsRebuildOurReceiversLoss) {
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  struct Row {
    int set;
    std::set<int> lost;
    bool parity_first;
  };
  for (const Row& row : {Row{2, {1}, false}, Row{3, {0}, true}, Row{5, {3}, false}, Row{5, {2}, true},
                         Row{5, {1, 3}, false}}) {
    SCOPED_TRACE(::testing::Message() << "set " << row.set << " parity first " << row.parity_first);
    sfutest::RecvRig rig(nov::MEDTRPT_APP_AUDIO);
    json units = json::object();
    json media = json::array();
    uint32_t mask = 0;
    for (int i = 0; i < row.set; ++i) {
      const uint16_t seq = static_cast<uint16_t>(500 + 2 * i);
      const std::string payload = sfutest::HexOf(sfutest::Payload(seq, 30 + 11 * i));
      const json cached =
          peer.Request({{"op", "encode"}, {"kind", "cached"}, {"fields", {{"dtype", 1}, {"csequ", seq}, {"payload", payload}}}});
      units[std::to_string(seq)] = cached["hex"];
      mask |= 1u << (2 * i);
      if (!row.lost.count(i))
        media.push_back({{"kind", "media"}, {"fields", {{"type", 1}, {"sequ", seq}, {"ts", seq}, {"payload", payload}}}});
    }
    const json par = peer.Request({{"op", "flex_parity"}, {"base", 500}, {"masks", {mask}}, {"units", units}});
    ASSERT_EQ(0, par.value("rc", -1));
    const json flex = {{"kind", "aud"},
                       {"fields",
                        {{"sequ", 9}, {"ts", 1}, {"aud", 3}, {"flex1", 500}, {"flex2", par["lenrec"]},
                         {"masks", {mask}}, {"payload", par["parity"]}}}};
    json items = json::array();
    if (row.parity_first) items.push_back(flex);
    for (const auto& m : media) items.push_back(m);
    if (!row.parity_first) items.push_back(flex);
    const json encoded = peer.Request({{"op", "encode_many"}, {"items", items}});
    ASSERT_EQ(0, encoded.value("rc", -1));
    for (const auto& h : encoded["hex"]) rig.Feed(sfutest::FromHex(h.get<std::string>()));

    std::map<std::string, int> seen;
    for (const auto& m : rig.sink.media) ++seen[m];
    EXPECT_EQ(rig.sink.media.size(), seen.size()) << "nothing twice";
    for (int i = 0; i < row.set; ++i) {
      const uint16_t seq = static_cast<uint16_t>(500 + 2 * i);
      const int want = row.lost.size() == 1 || !row.lost.count(i) ? 1 : 0;
      EXPECT_EQ(want, seen[sfutest::Payload(seq, 30 + 11 * i)]) << "unit " << seq;
    }
    EXPECT_EQ(rig.sink.media.size(), static_cast<size_t>(row.set - (row.lost.size() == 1 ? 0 : 2)))
        << "nothing foreign";
  }
}

}  // namespace
