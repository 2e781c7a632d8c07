#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "audio_link.h"
#include "speech.h"
#include "beamora/testing/audio_measure.h"
#include "beamora/testing/time_figures.h"
#include "zrtc/global.h"

namespace zrtc {
namespace {

using namespace std::chrono_literals;
using beamora::testing::FitSine;
using beamora::testing::LinkImpairment;
using test::AudioLink;

struct GlobalScope {
  GlobalScope() { Global::Init(); }
  ~GlobalScope() { Global::Cleanup(); }
};

AudioStreamConfig LinkStream(const Codec& codec, int32_t suite) {
  AudioStreamConfig s;
  s.direction = 3;
  s.remoteCodecs = {codec, {101, 8000, "telephone-event", 0, {}}};
  if (suite != 0) {
    const size_t bytes = suite >= 5 ? 46 : 30;
    std::vector<uint8_t> key(bytes);
    for (size_t i = 0; i < bytes; ++i) key[i] = static_cast<uint8_t>(3 + i * 11);
    s.send.rtpSuite = s.receive.rtpSuite = suite;
    s.send.rtpKey = s.receive.rtpKey = key;
  }
  return s;
}

struct LossCase {
  const char* name;
  Codec codec;
  int32_t suite;
  double loss;
  int burst;
  double minGoodBlocks;               // share of 10 ms blocks with the tone within 6 dB
  std::optional<bool> fecRecoveries;  // whether there are, when it is certain
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// 20 ms +- 5 ms each way. The tone is 1 kHz at -20 dBFS peak; the first
// second is the start-up and is not judged.
void RunTone(const LossCase& c) {
  GlobalScope global;
  std::string why;
  LinkImpairment link{.loss = c.loss, .delay = 20ms, .jitter = 5ms, .burst = c.burst};
  auto pair = AudioLink::Create(LinkStream(c.codec, c.suite), link, 11, &why);
  ASSERT_TRUE(pair) << why;
  constexpr int kSteps = 500, kWarmup = 100;
  int64_t t = 0;
  int good = 0, judged = 0;
  std::vector<int> delays;
  std::vector<double> rtts;  // about one sample per report, once there are reports
  ASSERT_TRUE(pair->Run(
      kSteps,
      [&](int, AudioDataEx& f) {
        f = AudioDataEx{};
        for (int i = 0; i < 480; ++i, ++t) {
          f.data[i] = static_cast<int16_t>(std::lround(0.1 * 32767 * std::sin(2 * std::numbers::pi * 1000 * t / 48000.0)));
        }
      },
      [&](int step, const AudioDataEx& out) {
        if (step < kWarmup) return;
        const double a = FitSine(std::span<const int16_t>(out.data, 480), 48000, 1000).amplitude;
        ++judged;
        good += a > 0 && std::abs(20 * std::log10(a / (0.1 * 32767))) <= 6;
        // From 2 s: a start deeper than the target is played down after a
        // second over it.
        if (step % 10 == 0 && step >= 2 * kWarmup) delays.push_back(pair->ReceiveStats().jibDelayCurMs);
        if (const int rtt = pair->SendStats().rttMs; step % 50 == 0 && rtt > 0) rtts.push_back(rtt);
      }));
  const auto received = pair->ReceiveStats();
  const auto sent = pair->SendStats();
  const double goodShare = static_cast<double>(good) / judged;
  EXPECT_GE(goodShare, c.minGoodBlocks);
  EXPECT_EQ(received.codecName, c.codec.name);
  if (c.fecRecoveries) {
    EXPECT_EQ(received.fecRecovered > 0, *c.fecRecoveries);
  }
  // The loss the receiver counts is the forwarder's (RTCP crosses it too).
  const auto forwarded = pair->net->GetStats(beamora::testing::NetLoss::Side::kA);
  const double forwarderLoss = 100.0 * static_cast<double>(forwarded.dropped) / static_cast<double>(forwarded.packets);
  EXPECT_NEAR(received.lossRateTotal / 100.0, forwarderLoss, 2.0);
  // The sender knows the count of the last report that crossed back.
  EXPECT_LE(sent.cumulativeLost, received.lostPktsTotal);
  EXPECT_EQ(sent.cumulativeLost > 0, c.loss > 0);
  ASSERT_FALSE(rtts.empty());  // reports cross the lossy link too
  EXPECT_NEAR(test::Percentile(rtts, 0.5), 40, 10);
  ASSERT_FALSE(delays.empty());
  // The buffer's delay follows the arrivals' jitter, which a slowed, loaded
  // process adds to the link's.
  const int maxDelay = *std::max_element(delays.begin(), delays.end());
  ::testing::Test::RecordProperty("max_delay_ms", maxDelay);
  if (beamora::testing::kTimeFigures) {
    EXPECT_LE(maxDelay, 120);
  }
  ::testing::Test::RecordProperty("good_blocks", std::to_string(goodShare));
  ::testing::Test::RecordProperty("forwarder_loss", std::to_string(forwarderLoss));
}

class AudioLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(AudioLossTest, ToneCrossesTheLossyLink) { RunTone(GetParam()); }

const Codec kOpusFec{111, 48000, "opus", 0, {{"useinbandfec", "1"}}};
const Codec kOpus{111, 48000, "opus", 0, {}};

INSTANTIATE_TEST_SUITE_P(
    Rows, AudioLossTest,
    ::testing::Values(LossCase{"OpusMonoFec", kOpusFec, 3, 0, 1, 0.995, false},
                      LossCase{"OpusStereo64k", {111, 48000, "opus", 64000, {{"stereo", "1"}}}, 6, 0, 1, 0.995, false},
                      LossCase{"Pcmu", {0, 8000, "PCMU", 0, {}}, 0, 0, 1, 0.995, false},
                      LossCase{"L16At16000", {96, 16000, "L16", 0, {}}, 3, 0, 1, 0.995, false},
                      LossCase{"G722", {9, 8000, "G722", 0, {}}, 6, 0, 1, 0.995, false},
                      // A steady tone is coded by CELT, which carries no FEC,
                      // at this loss; speech below shows the recoveries.
                      LossCase{"OpusFecAt5Percent", kOpusFec, 3, 0.05, 1, 0.97, std::nullopt},
                      LossCase{"OpusWithoutFecAt5Percent", kOpus, 6, 0.05, 1, 0.95, false},
                      LossCase{"OpusFecAt20PercentInBursts", kOpusFec, 0, 0.20, 3, 0.7, std::nullopt},
                      LossCase{"PcmuAt20PercentInBursts", {0, 8000, "PCMU", 0, {}}, 3, 0.20, 3, 0.7, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Speech is coded by SILK with in-band FEC: at 5 % loss the receiver takes
// lost packets back from the FEC of the next ones, and the listener hears the
// speech's level.
TEST(AudioLossTest, SpeechIsRecoveredFromFec) {
  ZRTC_REQUIRE_SPEECH_TOOLS();
  GlobalScope global;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zrtc_fec_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string why;
  const auto speech = test::MakeSpeech(dir, "fec", test::kSentences, -26, &why);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(speech.empty()) << why;
  auto pair = AudioLink::Create(LinkStream(kOpusFec, 3), {.loss = 0.05, .delay = 20ms, .jitter = 5ms}, 3, &why);
  ASSERT_TRUE(pair) << why;
  const int steps = static_cast<int>(speech.size() / 480);
  std::vector<int16_t> played;
  ASSERT_TRUE(pair->Run(
      steps,
      [&](int step, AudioDataEx& f) {
        f = AudioDataEx{};
        std::copy_n(speech.begin() + step * 480, 480, f.data);
      },
      [&](int, const AudioDataEx& out) { played.insert(played.end(), out.data, out.data + 480); }));
  const auto received = pair->ReceiveStats();
  EXPECT_GT(received.fecRecovered, 0);
  EXPECT_GT(received.lostPktsTotal, 0);
  EXPECT_NEAR(beamora::testing::RmsDbfs(played), beamora::testing::RmsDbfs(speech), 3);
  ::testing::Test::RecordProperty("fec_recovered", std::to_string(received.fecRecovered));
}

// Mouth-to-ear with a click train: from A's push to B's playout over the
// 20 ms link, p95 at most 150 ms.
TEST(AudioLossTest, MouthToEarOfAClickTrain) {
  GlobalScope global;
  for (const Codec& codec : {kOpusFec, Codec{0, 8000, "PCMU", 0, {}}}) {
    SCOPED_TRACE(codec.name);
    std::string why;
    auto pair = AudioLink::Create(LinkStream(codec, 3), {.delay = 20ms, .jitter = 5ms}, 5, &why);
    ASSERT_TRUE(pair) << why;
    constexpr int kSteps = 500, kPeriod = 50;
    std::vector<int16_t> playout;
    ASSERT_TRUE(pair->Run(
        kSteps, [&](int step, AudioDataEx& f) { test::ClickBlock(step, kPeriod, f); },
        [&](int, const AudioDataEx& out) { playout.insert(playout.end(), out.data, out.data + 480); }));
    const auto delays = test::ClickDelaysMs(playout, kSteps, kPeriod, 100);  // past the start-up
    ASSERT_GE(delays.size(), 8u);
    EXPECT_LE(test::Percentile(delays, 0.95), 150.0);
    EXPECT_GE(test::Percentile(delays, 0.5), 20.0);  // the link's own delay is in it
    ::testing::Test::RecordProperty(std::string("p95_ms_") + codec.name, std::to_string(test::Percentile(delays, 0.95)));
  }
}

}  // namespace
}  // namespace zrtc
