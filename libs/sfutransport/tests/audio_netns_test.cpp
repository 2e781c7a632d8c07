// Audio over two kind-1 channels in network namespaces: a room's 1000 Hz
// user (20 ms Opus packets) into A, through a lossy, delaying or narrow
// link, out of B; per row the on-time share, the residual loss after FEC
// and NACK, every packet at most once, and ffmpeg decoding what B handed on
// into a tone sox finds at 1000 Hz.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CmThread.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/sfu_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "channel_end.h"

namespace {

using beamora::testing::NetLoss;
using Clock = std::chrono::steady_clock;

// One link condition and what must survive it. Loss is a fraction while max_residual is in
// percent, and a jitter other than 0 also turns on reordering.
struct Row {
  const char* name;
  double loss;
  int burst;
  int delay_ms;
  int jitter_ms;
  int64_t rate;       // bit/s of A's side, 0 for none
  double max_residual;  // percent
  bool judge_tone;
};

// The RTP sequence number, high byte first: 0x12 and 0x34 give 0x1234. The packet must hold at
// least four bytes.
uint16_t RtpSequ(const sfutest::Bytes& rtp) { return static_cast<uint16_t>(rtp[2] << 8 | rtp[3]); }

// Each row builds its own network, channel pair and room, sends in real time, waits for the
// receiver to go quiet and then matches what came out with what went in by sequence number.
TEST(AudioChannelNetns, RoomAudioCrossesImpairedLinksOnTimeOnceAndStaysATone) {
  BEAMORA_REQUIRE_FFMPEG();
  BEAMORA_REQUIRE_SOX();
  ASSERT_NE(nullptr, CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK));
  constexpr int kPackets = 250;  // 5 s
  // Fixed start value, raised per row, so the six rows use 11 to 16.
  uint64_t seed = 11;
  // With 250 packets a bound of 1 % allows two missing, 3 % seven and 4 % ten; a bound of 0 allows
  // none.
  for (const Row& row : {Row{"no loss", 0, 1, 10, 0, 0, 0.0, true}, Row{"5 %", 0.05, 1, 10, 0, 0, 1.0, true},
                         Row{"20 %", 0.20, 1, 10, 0, 0, 4.0, true}, Row{"bursts of 3 at 10 %", 0.10, 3, 10, 0, 0, 3.0, false},
                         Row{"40 +- 10 ms, reordered", 0, 1, 40, 10, 0, 0.0, false},
                         Row{"tbf 256 kbit/s", 0, 1, 10, 0, 256000, 1.0, false}}) {
    SCOPED_TRACE(row.name);
    std::string why;
    auto net = NetLoss::Create(seed++, &why);
    if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
    beamora::testing::LinkImpairment link;
    link.delay = std::chrono::milliseconds(row.delay_ms);
    // Set while link holds only the delay. The loss, jitter and reordering added afterwards go to
    // A's side alone, so B's side, which carries the requests for lost packets, is merely delayed.
    net->SetBoth(link);
    link.loss = row.loss;
    link.burst = row.burst;
    link.jitter = std::chrono::milliseconds(row.jitter_ms);
    link.reorder = row.jitter_ms != 0;
    net->Set(NetLoss::Side::kA, link);
    if (row.rate) {
      ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, row.rate, std::chrono::milliseconds(200), &why)) << why;
    }
    constexpr uint16_t port = 40250;
    // The two ends take the same pair of ports in opposite order.
    auto a = std::make_unique<sfutest::End>(port, static_cast<uint16_t>(port + 1), net.get(), NetLoss::Side::kA,
                                            p2p::CHANNEL_AUDIO);
    auto b = std::make_unique<sfutest::End>(static_cast<uint16_t>(port + 1), port, net.get(), NetLoss::Side::kB,
                                            p2p::CHANNEL_AUDIO);

    beamora::testing::SfuRoom room;
    beamora::testing::SfuRoom::User user;
    user.userId = 1;
    user.ssrc = 0x1000;
    user.tone = 1000;
    room.Start(user);
    std::map<uint16_t, Clock::time_point> sent_at;
    auto next = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
      const auto packets = room.Tick();
      ASSERT_EQ(1u, packets.size());
      const auto& rtp = packets[0].rtp;
      // Stamped before the send, so the measured time includes the call itself and no delivery can
      // appear earlier than its packet.
      sent_at[RtpSequ(rtp)] = Clock::now();
      ASSERT_EQ(0, a->ch->SendMedia(rtp.data(), static_cast<unsigned>(rtp.size()), p2p::MediaAttribute{}));
      // Counting from a fixed schedule instead of the current time keeps the work in the loop from
      // stretching the 20 ms pace.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);  // the codec's frame clock
    }
    // Late repairs still count towards the residual loss, so the results are read only after
    // deliveries have stopped.
    EXPECT_TRUE(beamora::testing::FallsSilent([&] { return static_cast<long long>(b->Delivered()); },
                                              std::chrono::milliseconds(1500), std::chrono::seconds(15)));
    const auto media = b->sink.Get(b->sink.media);
    // Entry i is the arrival time of media[i]; both lists are fetched after the silence so that
    // they match.
    const auto at = b->sink.Get(b->sink.mediaAt);
    std::map<uint16_t, int> seen;
    std::map<uint16_t, sfutest::Bytes> by_sequ;
    int on_time = 0;
    for (size_t i = 0; i < media.size(); ++i) {
      const uint16_t s = RtpSequ(media[i]);
      ASSERT_TRUE(sent_at.count(s)) << "a packet A never sent";
      // Only the first copy is timed, and it has 120 ms from the send. Further copies just raise
      // the count, which the check after the loop rejects.
      if (++seen[s] == 1 && at[i] - sent_at[s] <= std::chrono::milliseconds(120)) ++on_time;
      by_sequ[s] = media[i];
    }
    for (const auto& [s, n] : seen) EXPECT_EQ(1, n) << "packet " << s << " handed on more than once";
    // Counts distinct packets, so a duplicate cannot hide a loss: 248 of 250 give 0.8 %.
    const double residual = 100.0 * (kPackets - static_cast<int>(seen.size())) / kPackets;
    // Measured against all packets sent, so a lost one counts as late; the bound of 80 % needs 200
    // on time.
    const double timely = 100.0 * on_time / kPackets;
    std::printf("[ audio netns ] %-24s on time %.1f %%, residual loss %.2f %% (bound %.1f %%), dropped by the link %llu\n",
                row.name, timely, residual, row.max_residual,
                static_cast<unsigned long long>(net->GetStats(NetLoss::Side::kA).dropped));
    EXPECT_LE(residual, row.max_residual);
    EXPECT_GE(timely, 80.0);

    if (row.judge_tone) {
      std::vector<std::vector<uint8_t>> packets;
      // The map hands the packets over in order of their numbers, whatever order they arrived in.
      for (const auto& [s, p] : by_sequ) packets.push_back(p);
      beamora::testing::TempDir dir("audio_netns");
      const std::string wav = (dir.path / "b.wav").string();
      const auto res = beamora::testing::FfmpegReceiveOpus(packets, {}, beamora::testing::SfuRoom::kPayloadType, 4.5,
                                                            dir.path, wav);
      ASSERT_EQ(0, res.exitCode) << res.output;
      // The filter keeps 900 to 1100 Hz. The frequency check alone could be met by a faint
      // remainder, so the RMS check also demands real energy in that band.
      const auto stat = beamora::testing::SoxFileStat(wav, false, {"sinc", "900-1100"});
      std::printf("[ audio netns ] %-24s sox: %.1f Hz, RMS %.3f\n", row.name, stat.frequency, stat.rms);
      EXPECT_NEAR(1000.0, stat.frequency, 20.0);
      EXPECT_GE(stat.rms, 0.03);
    }
    // Both ends hold a plain pointer to the network and must go before it; this also frees the
    // ports that the next row uses again.
    b.reset();
    a.reset();
  }
}

}  // namespace
