#include "rtp/receive_statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtp/rtcp.h"

namespace rtp {
namespace {

TEST(ReceiveStatisticsTest, SequenceWrapLossAndReorder) {
  ReceiveStatistics s;
  // 65530..65535, 0..9 with 3 and 7 lost, 5 late and duplicated.
  std::vector<uint16_t> order;
  for (uint32_t q = 65530; q < 65536; ++q) order.push_back(static_cast<uint16_t>(q));
  for (uint16_t q : {0, 1, 2, 4, 6, 5, 5, 8, 9}) order.push_back(q);
  for (uint16_t q : order) s.Update(q, 0, 0);
  EXPECT_EQ(s.ExtendedHighest(), 0x10000u + 9);
  EXPECT_EQ(s.Expected(), 16);
  EXPECT_EQ(s.Received(), 15);  // the duplicate counts as received (A.3)
  EXPECT_EQ(s.CumulativeLost(), 1);
  const ReportBlock first = s.MakeReport(7);
  EXPECT_EQ(first.ssrc, 7u);
  EXPECT_EQ(first.highestSequence, 0x10000u + 9);
  EXPECT_EQ(first.fractionLost, 16);  // 1 of 16, /256
  // The next interval: 10 expected, 5 received.
  for (uint16_t q : {10, 12, 14, 16, 18, 19}) s.Update(q, 0, 0);
  const ReportBlock second = s.MakeReport(7);
  EXPECT_EQ(second.fractionLost, (4 << 8) / 10);
  EXPECT_EQ(second.cumulativeLost, 5);
}

TEST(ReceiveStatisticsTest, AJumpIsBelievedOnlyWhenTheNextPacketFollows) {
  ReceiveStatistics s;
  for (uint16_t q = 100; q < 110; ++q) s.Update(q, 0, 0);
  s.Update(20000, 0, 0);  // stray
  EXPECT_EQ(s.ExtendedHighest(), 109u);
  s.Update(110, 0, 0);
  s.Update(30000, 0, 0);
  s.Update(30001, 0, 0);  // a new start from this packet on
  EXPECT_EQ(s.ExtendedHighest(), 30001u);
  EXPECT_EQ(s.Expected(), 1);
  EXPECT_EQ(s.CumulativeLost(), 0);
}

// Transit that swings by half the timestamp range: the jitter grows towards
// 2^31 without its scaled sum wrapping.
TEST(ReceiveStatisticsTest, JitterOfWildTimestampsDoesNotWrap) {
  ReceiveStatistics s;
  for (uint16_t q = 0; q < 300; ++q) s.Update(q, (q % 2) ? 0x80000000u : 0u, q);
  EXPECT_GT(s.Jitter(), 0x40000000u);
  EXPECT_LE(s.Jitter(), 0x80000000u);
}

// Started before its first packets (a receiver that knows where the
// source began): those that never come are lost, late ones count, across a
// sequence wrap.
TEST(ReceiveStatisticsTest, StartCountsPacketsBeforeTheFirstToArrive) {
  ReceiveStatistics s;
  s.Start(65534);
  for (uint16_t q : {1, 2, 65535, 3}) s.Update(q, 0, 0);  // 65534 and 0 never come
  EXPECT_EQ(s.ExtendedHighest(), 0x10000u + 3);
  EXPECT_EQ(s.Expected(), 6);
  EXPECT_EQ(s.Received(), 4);
  EXPECT_EQ(s.MakeReport(1).cumulativeLost, 2);
}

// A.8 over wrapping timestamps: transit alternating by 160 units settles
// towards 160 (J += (|D| - J) / 16).
TEST(ReceiveStatisticsTest, JitterFollowsTransitChangesAcrossTimestampWrap) {
  ReceiveStatistics s;
  uint32_t ts = 0xFFFFF000u;
  uint32_t arrival = 12345;
  for (int i = 0; i < 400; ++i) {
    s.Update(static_cast<uint16_t>(i), ts, arrival + (i % 2 ? 160 : 0));
    ts += 960;
    arrival += 960;
  }
  EXPECT_NEAR(static_cast<double>(s.Jitter()), 160.0, 8.0);
  ReceiveStatistics steady;
  ts = 0xFFFFFF00u;
  for (int i = 0; i < 50; ++i, ts += 960) steady.Update(static_cast<uint16_t>(i), ts, ts + 777);
  EXPECT_EQ(steady.Jitter(), 0u);
}

// SDES and BYE byte for byte as RFC 3550 6.5 and 6.6 lay them out, in a
// compound packet after an RR with two blocks.
TEST(RtcpCompoundTest, ReceiverReportSdesAndByeLayout) {
  std::vector<uint8_t> out;
  const ReportBlock blocks[2] = {{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}};
  AppendReceiverReport(0xAABBCCDD, blocks, out);
  ASSERT_EQ(out.size(), 8u + 48u);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 201);
  EXPECT_EQ(out[3], 13);  // 14 words - 1
  const size_t sdesAt = out.size();
  AppendSdesCname(0xAABBCCDD, "abcde", out);
  const std::vector<uint8_t> sdes = {0x81, 202, 0, 3, 0xAA, 0xBB, 0xCC, 0xDD, 1, 5, 'a', 'b', 'c', 'd', 'e', 0};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(sdesAt), out.end()), sdes);
  const size_t byeAt = out.size();
  AppendBye(0xAABBCCDD, out);
  const std::vector<uint8_t> bye = {0x81, 203, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(byeAt), out.end()), bye);
  // A chunk whose items end on a word boundary gets a whole word of end.
  std::vector<uint8_t> even;
  AppendSdesCname(1, "ab", even);
  EXPECT_EQ(even.size(), 16u);
  EXPECT_EQ(even[3], 3);
  EXPECT_EQ(std::vector<uint8_t>(even.end() - 4, even.end()), std::vector<uint8_t>(4, 0));
  auto parsed = ParseRtcp(out.data(), out.size(), 0);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->reports.size(), 2u);
  EXPECT_EQ(parsed->byes, std::vector<uint32_t>{0xAABBCCDD});
  // A BYE whose count overruns its length is malformed.
  std::vector<uint8_t> bad = bye;
  bad[0] = 0x83;
  EXPECT_FALSE(ParseRtcp(bad.data(), bad.size(), 0));
}

}  // namespace
}  // namespace rtp
