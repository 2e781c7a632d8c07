// One end of a channel pair: a channel of the library's own contexts on its
// own socket, on 127.0.0.1 or on a side of a lossy link in namespaces.
#pragma once

#include <string>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/recording_trpt.h"
#include "recording_sink.h"
#include "trpt_rigs.h"

namespace sfutest {

struct End {
  // On 127.0.0.1, or on a side of `net` (its socket made in that side's namespace).
  End(uint16_t local, uint16_t remote, const beamora::testing::NetLoss* net = nullptr,
      beamora::testing::NetLoss::Side side = beamora::testing::NetLoss::Side::kA,
      p2p::CHANNEL_TYPE type = p2p::CHANNEL_VIDEO) {
    using beamora::testing::NetLoss;
    const std::string self = net ? NetLoss::Address(side) : "127.0.0.1";
    const std::string peer =
        net ? NetLoss::Address(side == NetLoss::Side::kA ? NetLoss::Side::kB : NetLoss::Side::kA) : "127.0.0.1";
    int opened = -1;
    auto open = [&] { opened = socket.Open(CCmInetAddr(self.c_str(), local), CCmInetAddr(peer.c_str(), remote)); };
    if (net) {
      EXPECT_TRUE(net->RunIn(side, open));
    } else {
      open();
    }
    EXPECT_EQ(0, opened);
    EXPECT_EQ(0, context.CreateChannel(type, ch, &sink));
    EXPECT_EQ(0, ch->Start(beamora::testing::MediaChannelConfig(&socket)));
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

}  // namespace sfutest
