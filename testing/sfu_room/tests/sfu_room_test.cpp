/*
 * Drives a simulated room of sending users and checks the RTP packets it hands out. Each Tick
 * yields one packet per sending user, with the raw bytes beside an info record, and Read parses
 * those bytes so that both can be compared. The second test passes one user's packets through
 * ffmpeg and measures the decoded tone with sox.
 */
#include "beamora/testing/sfu_room.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/sox_stat.h"
#include "rtp/rtp_packet.h"

namespace {

using beamora::testing::SfuRoom;

struct Seen {
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint8_t level = 0;
};

Seen Read(const SfuRoom::Packet& packet) {
  Seen seen;
  auto parsed = rtp::ParseRtp(packet.rtp.data(), packet.rtp.size());
  EXPECT_TRUE(parsed);
  // ASSERT_TRUE needs a void function, so a failed parse is recorded as a failure and zeros go
  // back to the caller.
  if (!parsed) return seen;
  EXPECT_EQ(parsed->header.payloadType, SfuRoom::kPayloadType);
  EXPECT_GT(parsed->payloadSize, 0u);
  seen.ssrc = parsed->header.ssrc;
  seen.sequence = parsed->header.sequence;
  parsed->ForEachExtension([&](const rtp::ExtensionElement& e) {
    // The level stays 0 when no one-byte element has this id.
    if (e.id == SfuRoom::kLevelExtensionId && e.size == 1) seen.level = e.data[0];
  });
  return seen;
}

TEST(SfuRoomTest, UsersStartStopAndChangeStreamAndChannel) {
  SfuRoom room;
  room.Start({.userId = 5, .channelId = 0, .ssrc = 500, .tone = 1000, .levelDbov = 12, .voice = true, .syncMark = 1});
  room.Start({.userId = 7, .channelId = 12, .ssrc = 700, .voice = false});
  auto first = room.Tick(33);
  // Stops the test on a wrong count, since the lines below index both packets.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].info.userId, 5);
  EXPECT_EQ(first[0].info.ssrc, 500);
  EXPECT_EQ(first[0].info.syncMark, 1);
  EXPECT_EQ(first[0].info.timeStamp, 33);
  // The top bit is the voice flag and the rest the level: 128 + 12 = 140.
  EXPECT_EQ(Read(first[0]).level, 0x80 | 12) << "voice flag and level";
  EXPECT_EQ(first[1].info.channelId, 12);
  EXPECT_EQ(Read(first[1]).level, 10) << "default level, voice clear";
  const auto next = room.Tick();
  // The sum is an int, so without the cast 65535 + 1 would be 65536 and not the wrapped 0.
  EXPECT_EQ(Read(next[0]).sequence, static_cast<uint16_t>(Read(first[0]).sequence + 1));
  room.ChangeSsrc(5, 501);
  room.ChangeChannel(7, 2);
  room.Stop(9);  // unknown: nothing
  const auto changed = room.Tick();
  EXPECT_EQ(Read(changed[0]).ssrc, 501u);
  EXPECT_EQ(changed[0].info.ssrc, 501);
  EXPECT_EQ(changed[1].info.channelId, 2);
  room.Stop(7);
  EXPECT_FALSE(room.IsSending(7));
  EXPECT_EQ(room.Tick().size(), 1u);
}

// ffmpeg decodes one user's stream; sox finds its tone at its level.
TEST(SfuRoomFfmpegTest, FfmpegDecodesAUsersTone) {
  BEAMORA_REQUIRE_FFMPEG();
  BEAMORA_REQUIRE_SOX();
  SfuRoom room;
  room.Start({.userId = 5, .ssrc = 500, .tone = 1000, .levelDbov = 20});
  // A second tone that must not appear in the result, as only user 5's packets are kept.
  room.Start({.userId = 9, .ssrc = 900, .tone = 2000});
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 150; ++i) {
    for (auto& packet : room.Tick()) {
      if (packet.info.userId == 5) packets.push_back(std::move(packet.rtp));
    }
  }
  beamora::testing::TempDir dir("sfu_room");
  const std::string out = (dir.path / "out.wav").string();
  const auto result = beamora::testing::FfmpegReceiveOpus(packets, {}, SfuRoom::kPayloadType, 3, dir.path, out);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const auto stat = beamora::testing::SoxFileStat(out, true);
  EXPECT_NEAR(stat.peakFrequency, 1000, 20);
  // An RMS of 0.1 gives 20 * log10(0.1) = -20 dB; the tolerance admits about 0.071 to 0.141.
  EXPECT_NEAR(20 * std::log10(stat.rms), -20, 3) << "the announced level";
}

}  // namespace
