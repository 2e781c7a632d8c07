// The boundary records a user fills: the channel's defaults before Start.
#include <gtest/gtest.h>

#include "sfutransport/p2p_channel.h"

namespace {

TEST(P2PBoundary, ConfigureDefaults) {
  const p2p::P2PChannConfigure cfg;
  EXPECT_EQ(3u, cfg.trptflags);
  EXPECT_EQ(8192000u, cfg.target);
  EXPECT_EQ(0, cfg.pacing);
  EXPECT_EQ(1200u, cfg.maxdatalen);
  EXPECT_EQ(0u, cfg.feature);
  EXPECT_EQ(0, cfg.startupsteps);
  EXPECT_EQ(0u, cfg.startupprofile);
  EXPECT_EQ(16u, cfg.timeoutsec);
  EXPECT_EQ(nullptr, cfg.extsock);
  const p2p::SocketBufferArr arr;
  EXPECT_EQ(64, p2p::SocketBufferArr::kCapacity);
  EXPECT_EQ(0, arr.count);
}

}  // namespace
