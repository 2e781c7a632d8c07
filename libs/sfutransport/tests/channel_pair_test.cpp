// Two channels with the library's own transport contexts, each on its own
// loopback socket: media sent on one arrives once each at the other, in
// both directions, with rate estimates and statistics reported to the users.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "recording_sink.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::WaitUntil;

struct End {
  End(uint16_t local, uint16_t remote) {
    EXPECT_EQ(0, socket.Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", remote)));
    EXPECT_EQ(0, context.CreateChannel(p2p::CHANNEL_VIDEO, ch, &sink));
    p2p::P2PChannConfigure cfg;
    cfg.extsock = &socket;
    cfg.feature = 0x111;
    cfg.pacing = 1;
    cfg.startupsteps = 1;
    cfg.startupprofile = 1;
    cfg.target = 20480000;
    EXPECT_EQ(0, ch->Start(cfg));
  }
  ~End() {
    EXPECT_EQ(0, ch->Stop());
    EXPECT_EQ(0, context.DestroyChannel(ch));
  }
  // Units of `n` on their way; false when the channel refused one.
  bool Send(int first, int n, size_t len) {
    for (int i = first; i < first + n; ++i) {
      const std::string p = sfutest::Payload(i, len);
      if (ch->SendMedia(reinterpret_cast<const unsigned char*>(p.data()), static_cast<unsigned>(p.size()),
                        p2p::MediaAttribute{}) != 0)
        return false;
    }
    return true;
  }
  size_t Delivered() { return sink.Get(sink.media).size(); }

  p2p::ExternalSocket socket;
  p2p::P2PChannelContext context;
  sfutest::RecordingSink sink;
  p2p::IP2PChannel* ch = nullptr;
};

TEST(P2PChannelPair, MediaFlowsBothWaysOnceEach) {
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1));
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port);
  constexpr int kUnits = 400;
  for (int burst = 0; burst < kUnits / 20; ++burst) {
    ASSERT_TRUE(a->Send(burst * 20, 20, 1000));
    ASSERT_TRUE(b->Send(10000 + burst * 20, 20, 600));
    std::this_thread::yield();
  }
  EXPECT_TRUE(WaitUntil([&] { return a->Delivered() >= kUnits && b->Delivered() >= kUnits; }, std::chrono::seconds(20)))
      << "at b " << b->Delivered() << ", at a " << a->Delivered();
  EXPECT_TRUE(WaitUntil([&] { return !a->sink.Get(a->sink.estimates).empty(); }, std::chrono::seconds(5)))
      << "a rate estimate reaches the user";
  for (End* end : {a.get(), b.get()}) {
    std::map<std::string, int> seen;
    for (const auto& m : end->sink.Get(end->sink.media)) ++seen[std::string(m.begin(), m.end())];
    const int base = end == b.get() ? 0 : 10000;
    const size_t len = end == b.get() ? 1000 : 600;
    for (int i = 0; i < kUnits; ++i) EXPECT_EQ(1, seen[sfutest::Payload(base + i, len)]) << "unit " << base + i;
    EXPECT_EQ(static_cast<size_t>(kUnits), seen.size());
  }
  b.reset();
  a.reset();
}

}  // namespace
