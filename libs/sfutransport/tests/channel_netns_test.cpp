// The channel's signal flow end to end: our channel in namespace A with its
// own socket, the independent peer in namespace B, a lossy, delaying and
// reordering link between them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "CmThread.h"
#include "P2PChannelContext.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/recording_trpt.h"
#include "wire_codec.h"

namespace {

using beamora::testing::NetLoss;
using sfutest::Bytes;

// Collects the channel's signals in arrival order. The mutex is needed because the test thread
// polls Signals() while the channel may still be appending.
class SignalSink : public p2p::IP2PChannelSink {
 public:
  void OnRecvMedia(const unsigned char*, unsigned int) override {}
  void OnRecvSignal(const unsigned char* d, unsigned int n) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Bytes(d, d + n) copies the data, and the hex form can be compared directly with the peer's
    // `rel_received` list, which also holds hex strings.
    signals.push_back(sfutest::ToHex(Bytes(d, d + n)));
  }
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate&) override {}
  void OnSendNetStatis(const p2p::NetStatistics&) override {}
  void OnRecvNetStatis(const p2p::NetStatistics&) override {}
  void OnChannelNotify() override {}
  // Returns a copy made under the lock, so a caller can compare or iterate it while more signals
  // arrive.
  std::vector<std::string> Signals() {
    std::lock_guard<std::mutex> lock(mutex);
    return signals;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> signals;
};

// Four bytes: `first` tells the direction (1 ours, 2 the peer's), then a zero, then n in
// big-endian order. Message(1, 300) is 01 00 01 2c. The number stays unique up to 65535.
std::string Message(uint8_t first, unsigned n) {
  return sfutest::ToHex(Bytes{first, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

TEST(P2PChannelNetns, SignalsCrossALossyLinkOnceEachAndInOrder) {
  // The library's threads start here, outside the namespaces: the first call
  // into the thread manager adopts its caller and spawns the network thread.
  ASSERT_NE(nullptr, CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK));
  std::string why;
  auto net = NetLoss::Create(11, &why);
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
  beamora::testing::LinkImpairment link;
  link.loss = 0.2;
  link.delay = std::chrono::milliseconds(40);
  link.jitter = std::chrono::milliseconds(10);
  link.reorder = true;
  net->SetBoth(link);
  constexpr uint16_t kOurPort = 40110;
  constexpr uint16_t kPeerPort = 40112;
  const std::string ourAddr = NetLoss::Address(NetLoss::Side::kA);
  const std::string peerAddr = NetLoss::Address(NetLoss::Side::kB);

  // A socket belongs to the namespace it is created in, so the whole peer process is started
  // inside B.
  beamora::testing::SfuPeer peer({"ip", "netns", "exec", net->Namespace(NetLoss::Side::kB)});
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  ASSERT_EQ(0, peer.Request({{"op", "rel_start"},
                             {"listen_addr", peerAddr},
                             {"listen_port", kPeerPort},
                             {"send_addr", ourAddr},
                             {"send_port", kOurPort},
                             {"p2p", {{"kind", 2}, {"ssid", 0x4321}}}})
                   .value("rc", -1));

  // Shared with the factory, so the test can look at what the transport was handed after the
  // channel has run.
  auto rec = std::make_shared<beamora::testing::TrptRecord>();
  p2p::P2PChannelContext context(beamora::testing::RecordingFactory(rec));
  SignalSink sink;
  p2p::IP2PChannel* ch = nullptr;
  ASSERT_EQ(0, context.CreateChannel(p2p::CHANNEL_VIDEO, ch, &sink));
  p2p::P2PChannConfigure cfg;
  cfg.localaddr = ourAddr.c_str();
  cfg.localport = kOurPort;
  cfg.remoteaddr = peerAddr.c_str();
  cfg.remoteport = kPeerPort;
  // RunIn's own result only tells whether the call ran; Start's result comes back through
  // `started`, and -1 keeps an unset value from passing. Start has to run in A for the channel's
  // socket to belong there.
  int started = -1;
  ASSERT_TRUE(net->RunIn(NetLoss::Side::kA, [&] { started = ch->Start(cfg); }));
  ASSERT_EQ(0, started);

  constexpr unsigned kCount = 500;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  // Both directions are sent interleaved, and the expected lists grow in sending order.
  for (unsigned n = 0; n < kCount; ++n) {
    ours.push_back(Message(1, n));
    const Bytes b = sfutest::FromHex(ours.back());
    ASSERT_EQ(0, ch->SendSignal(b.data(), static_cast<unsigned>(b.size())));
    theirs.push_back(Message(2, n));
    ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", theirs.back()}}).value("rc", -1));
  }
  std::vector<std::string> atPeer;
  const bool done = beamora::testing::WaitUntil(
      [&] {
        atPeer = peer.Request({{"op", "rel_received"}})["messages"].get<std::vector<std::string>>();
        // With >= instead of ==, a surplus message also ends the wait and then shows in the
        // comparisons below.
        return atPeer.size() >= kCount && sink.Signals().size() >= kCount;
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(done);
  // Comparing whole vectors checks count, content and order at once.
  EXPECT_EQ(ours, atPeer) << "ours at the peer";
  EXPECT_EQ(theirs, sink.Signals()) << "the peer's at our sink";

  // A datagram from another address in A's namespace never reaches the channel.
  int stranger = -1;
  // The socket keeps A's namespace after RunIn returns, so the sendto below can run on the test
  // thread.
  ASSERT_TRUE(net->RunIn(NetLoss::Side::kA, [&] { stranger = ::socket(AF_INET, SOCK_DGRAM, 0); }));
  ASSERT_GE(stranger, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kOurPort);
  inet_pton(AF_INET, ourAddr.c_str(), &to.sin_addr);
  // The bytes open with the kind and ssid the peer was configured with, so the header resembles
  // the peer's and the sender's address is what differs.
  const Bytes forged = sfutest::FromHex("23 4321 eeee");
  ASSERT_EQ(static_cast<ssize_t>(forged.size()),
            ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ::close(stranger);
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        std::lock_guard<std::mutex> lock(rec->mutex);
        // The record must be empty of everything, so this also requires that none of the earlier
        // signals were recorded as received.
        return !rec->received.empty();
      },
      std::chrono::milliseconds(300)));

  // The sink is declared after the context and is therefore destructed first; destroying the
  // channel here ends it while its sink still exists.
  EXPECT_EQ(0, ch->Stop());
  EXPECT_EQ(0, context.DestroyChannel(ch));

  // Every datagram the peer saw carries our header: type 3, kind 2, one ssid.
  const auto capture = peer.Request({{"op", "rel_capture"}})["datagrams"];
  std::set<std::string> headers;
  size_t seen = 0;
  for (const auto& d : capture) {
    if (d["dir"] != "in") continue;
    ++seen;
    // Six hex digits are three bytes: the type and kind byte, then the two-byte ssid. A set of
    // size one proves that all datagrams share them.
    headers.insert(d["hex"].get<std::string>().substr(0, 6));
  }
  EXPECT_GT(seen, 0u);
  ASSERT_EQ(1u, headers.size());
  EXPECT_EQ("23", headers.begin()->substr(0, 2));
  // The ssid must not be zero.
  EXPECT_NE("230000", *headers.begin());
  EXPECT_GT(net->GetStats(NetLoss::Side::kA).dropped, 0u) << "the link dropped nothing";
}

}  // namespace
