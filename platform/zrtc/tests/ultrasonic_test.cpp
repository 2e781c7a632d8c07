/*
 * Checks an ultrasonic symbol encoder and decoder against an independent tool, sox, and against
 * each other. A symbol is an index into a table of near-19 kHz tones or tone pairs. Sox writes WAV
 * files into a per-process directory, the samples are read back and cut into frames, and a sink
 * gathers the indices that the decoder reports, which must match the expected sequence exactly.
 * The encoder goes the other way, with sox measuring what it wrote. Both objects need an accepted
 * configuration before use, which the last test covers by calling them without one.
 */
#include "zrtc/ultrasonic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sox_stat.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The room's tone table: 13 single tones, 6 pairs.
const UsndDualFreq kTable[19] = {
    {19000, 0}, {19100, 0}, {19200, 0}, {19300, 0}, {19400, 0}, {19500, 0},     {19600, 0},
    {19700, 0}, {19800, 0}, {19900, 0}, {20000, 0}, {20100, 0}, {20200, 0},     {19000, 19900},
    {19000, 19800}, {19100, 19900}, {19000, 19700}, {19100, 19800}, {19200, 19900},
};

// At the defaults a symbol lasts 48000 / 15 = 3200 samples and a frame 10 ms, so symbol edges
// mostly fall inside frames. Value initialisation leaves the remaining fields zero, including
// frequencyNumber, so just the dual table is in use.
UsndConfig RoomConfig(int rate = 48000, int frame = 480) {
  UsndConfig c{};
  c.amplitude = 0.15f;
  c.dataRate = 15;
  c.frameSize = frame;
  c.sampleRate = rate;
  c.dualFreqNumber = 19;
  std::copy(std::begin(kTable), std::end(kTable), c.dualFreq);
  return c;
}

struct Collect : IUltrasonicDecodedSink {
  std::vector<int> values;
  // Copies the values out, so they outlive both the callback and the decoder. The expectation pins
  // the contract of one symbol per call.
  int32_t OnDecodedData(int32_t* v, int32_t n) override {
    EXPECT_EQ(n, 1);
    values.insert(values.end(), v, v + n);
    return 0;
  }
};

// Each call creates its own decoder, so no signal history carries over between cases. The sink is
// declared first and the decoder destroyed before returning, so the sink outlives its user.
std::vector<int> DecodeAll(const std::vector<int16_t>& pcm, const UsndConfig& config) {
  Collect sink;
  UltrasonicDecoder* d = UltrasonicDecoder::Create(&sink);
  EXPECT_EQ(d->SetConfig(&config), 0);
  // Feeds whole frames only. For 19 symbols, 60800 samples give 126 frames and the last 320
  // samples are dropped, so the final symbol must be recognised without its tail. Adding to the
  // offset, rather than subtracting from the size, also handles input shorter than one frame.
  for (size_t at = 0; at + static_cast<size_t>(config.frameSize) <= pcm.size(); at += static_cast<size_t>(config.frameSize)) {
    d->Decode(pcm.data() + at);
  }
  UltrasonicDecoder::Destroy(d);
  return sink.values;
}

class UltrasonicSoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
    // The process id keeps test processes running at the same time out of each other's files.
    m_dir = fs::temp_directory_path() / ("zrtc_usnd_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs sox with `args`; fails the test on error.
  void Sox(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = beamora::testing::RunCommand(argv, {}, 60s);
    // A failed assertion here returns from this helper only; the calling test carries on with its
    // next statement.
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // One symbol of the table as sox makes it (`length` samples of tone).
  std::string SymbolWav(int index, int length = 3200, const std::string& volume = "0.15") {
    // The name holds every parameter that shapes the sound, so a repeated symbol rewrites an
    // identical file, while symbol 5 at 3200 and at 6400 samples stay separate.
    const std::string name = Path("sym" + std::to_string(index) + "_" + std::to_string(length) + "_" + volume + ".wav");
    std::vector<std::string> args = {"-n", "-r", "48000", "-b", "16", "-c", "1", name, "synth",
                                     std::to_string(length) + "s", "sine", std::to_string(static_cast<int>(kTable[index].low))};
    // A pair needs a second synth effect; "mix" blends its tone with the first instead of
    // replacing it.
    if (kTable[index].high > 0) {
      for (const std::string& a : std::vector<std::string>{"synth", std::to_string(length) + "s", "sine", "mix"}) args.push_back(a);
      args.push_back(std::to_string(static_cast<int>(kTable[index].high)));
    }
    // Fades of 240 samples, 5 ms at 48 kHz, at both ends avoid clicks where symbols are joined.
    // The middle argument is the stop position, so the fade out finishes exactly at the symbol's
    // end.
    for (const std::string& a : std::vector<std::string>{"vol", volume, "fade", "h", "240s"}) args.push_back(a);
    args.push_back(std::to_string(length) + "s");
    args.push_back("240s");
    Sox(args);
    return name;
  }

  std::vector<int16_t> Read(const std::string& path, int* rate = nullptr) {
    int r = 0, ch = 0;
    auto pcm = beamora::testing::ReadWav(path, &r, &ch);
    EXPECT_EQ(ch, 1);
    if (rate) *rate = r;
    return pcm;
  }

  fs::path m_dir;
};

TEST_F(UltrasonicSoxTest, SoxMadeSymbolsDecodeToTheirIndices) {
  std::vector<int> all(19);
  for (int i = 0; i < 19; ++i) all[i] = i;
  std::vector<std::string> parts;
  for (int i : all) parts.push_back(SymbolWav(i));
  // A room frame: start, separators between nine characters, as played.
  const std::vector<int> frame = {10, 1, 11, 13, 11, 4, 11, 18, 11, 2, 11, 9, 11, 0, 11, 15, 11, 7, 12};
  std::vector<std::string> frameArgs;
  for (int i : frame) frameArgs.push_back(SymbolWav(i));
  struct Case {
    std::string name;
    std::vector<std::string> inputs;  // concatenated by sox
    std::vector<std::string> effects;  // applied to the whole
    std::vector<int> expected;
    int rate = 48000;
  };
  std::vector<Case> cases;
  cases.push_back({"each symbol", parts, {}, all});
  cases.push_back({"room frame", frameArgs, {}, frame});
  // Symbol 5 sounds for 3200 + 6400 = 9600 samples without a change of tone, so the decoder has to
  // count three symbols by duration.
  cases.push_back({"held two symbols", {SymbolWav(5), SymbolWav(5, 6400), SymbolWav(7)}, {}, {5, 5, 5, 7}});
  // 137 is not a multiple of the 480-sample frame, so the symbols start at an offset the decoder
  // has to find itself.
  cases.push_back({"137 samples late", parts, {"pad", "137s"}, all});
  // 16 dB down is a factor of about 0.16, taking the amplitude from 0.15 to roughly 0.024.
  cases.push_back({"16 dB lower", parts, {"vol", "-16dB"}, all});
  cases.push_back({"44.1 kHz", parts, {"rate", "-v", "44100"}, all, 44100});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("case.wav");
    std::vector<std::string> args = c.inputs;
    args.push_back(out);
    args.insert(args.end(), c.effects.begin(), c.effects.end());
    Sox(args);
    int rate = 0;
    const auto pcm = Read(out, &rate);
    ASSERT_EQ(rate, c.rate);
    // Dividing the rate by 100 keeps frames at 10 ms: 480 samples at 48000 and 441 at 44100, where
    // a symbol is 2940 samples.
    EXPECT_EQ(DecodeAll(pcm, RoomConfig(c.rate, c.rate / 100)), c.expected);
  }
  // Stereo downmixed by sox, pink noise louder than the tones mixed in.
  Sox([&] {
    auto a = parts;
    a.push_back(Path("seq.wav"));
    return a;
  }());
  // The noise lasts 19 seconds but the 19 tones only about 1.27, so the mix ends in a long stretch
  // of pure noise. The exact match below therefore also requires that no false symbols appear
  // there.
  Sox({"-n", "-r", "48000", "-b", "16", "-c", "1", Path("pink.wav"), "synth", "19s", "pinknoise", "vol", "0.3"});
  // Explicit volumes of 1 stop sox from scaling each input down by the number of inputs when
  // mixing.
  Sox({"-m", "-v", "1", Path("seq.wav"), "-v", "1", Path("pink.wav"), Path("noisy.wav")});
  EXPECT_EQ(DecodeAll(Read(Path("noisy.wav")), RoomConfig()), all);
  Sox({Path("seq.wav"), "-c", "2", Path("stereo.wav")});
  Sox({Path("stereo.wav"), Path("down.wav"), "remix", "1,2"});
  EXPECT_EQ(DecodeAll(Read(Path("down.wav")), RoomConfig()), all);
}

TEST_F(UltrasonicSoxTest, SoundsWithoutSymbolsDecodeToNothing) {
  const std::vector<std::vector<std::string>> synths = {
      {"synth", "10", "sine", "0", "vol", "0"},
      {"synth", "10", "pinknoise", "vol", "0.5"},
      {"synth", "10", "sine", "1000", "vol", "0.5"},
      {"synth", "10", "brownnoise", "vol", "0.8"},
  };
  for (const auto& s : synths) {
    SCOPED_TRACE(s[2]);
    std::vector<std::string> args = {"-n", "-r", "48000", "-b", "16", "-c", "1", Path("none.wav")};
    args.insert(args.end(), s.begin(), s.end());
    Sox(args);
    EXPECT_TRUE(DecodeAll(Read(Path("none.wav")), RoomConfig()).empty());
  }
}

// What our encoder writes, read by sox: each tone's frequency, the peak and
// the length; and our decoder reads it back.
TEST_F(UltrasonicSoxTest, EncoderOutputHasTheTonesSoxFinds) {
  UltrasonicEncoder* enc = UltrasonicEncoder::Create();
  const UsndConfig config = RoomConfig();
  ASSERT_EQ(enc->SetConfig(&config), 0);
  EXPECT_EQ(enc->GetAudioLength(1), 3200);
  for (int i : {0, 4, 10, 12}) {
    SCOPED_TRACE(i);
    std::vector<int16_t> pcm(static_cast<size_t>(enc->GetAudioLength(2)));
    // The same tone twice gives two adjoining symbols, hence 6400 samples and a decoded result of
    // {i, i}. The chosen indices all lie below 13, where a table entry is a single tone.
    const float f[2] = {kTable[i].low, kTable[i].low};
    ASSERT_EQ(enc->Encode(pcm.data(), f, 2), 0);
    const std::string raw = Path("enc.raw");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // sox opens the file. Each sample takes two bytes.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    Sox({"-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1", raw, Path("enc.wav")});
    auto length = beamora::testing::RunCommand({"/usr/bin/soxi", "-s", Path("enc.wav")}, {}, 20s);
    EXPECT_EQ(std::stoi(length.output), 6400);
    const auto stat = beamora::testing::SoxFileStat(Path("enc.wav"), true);
    // The 12 Hz tolerance is well below the 100 Hz between neighbouring tones, so a wrong table
    // entry cannot pass.
    EXPECT_NEAR(stat.peakFrequency, kTable[i].low, 12);
    EXPECT_NEAR(stat.maxAmplitude, 0.15, 0.01);
    EXPECT_EQ(DecodeAll(pcm, config), (std::vector<int>{i, i}));
  }
  // Pairs round trip through our decoder.
  std::vector<int16_t> pcm(static_cast<size_t>(enc->GetAudioLength(19)));
  // Takes the whole table, so single tones with a high of 0 go through the pair interface as well.
  ASSERT_EQ(enc->EncodeDualFrequency(pcm.data(), kTable, 19), 0);
  std::vector<int> all(19);
  for (int i = 0; i < 19; ++i) all[i] = i;
  EXPECT_EQ(DecodeAll(pcm, config), all);
  UltrasonicEncoder::Destroy(enc);
}

TEST(UltrasonicTest, ConfigurationsOutsideTheBoundsAreRefused) {
  UltrasonicEncoder* enc = UltrasonicEncoder::Create();
  Collect sink;
  UltrasonicDecoder* dec = UltrasonicDecoder::Create(&sink);
  // Unconfigured: nothing to do, nothing written.
  std::vector<int16_t> out(4, 7);
  const float f[1] = {19000};
  EXPECT_EQ(enc->GetAudioLength(3), 0);
  EXPECT_EQ(enc->Encode(out.data(), f, 1), -1);
  // The sevens are markers: any sample written by the refused Encode would show up here.
  EXPECT_EQ(out, std::vector<int16_t>(4, 7));
  EXPECT_EQ(dec->Decode(out.data()), -1);
  UsndConfig read{};
  EXPECT_EQ(enc->GetConfig(&read), -1);

  const UsndConfig good = RoomConfig();
  std::vector<std::pair<const char*, UsndConfig>> bad;
  // Every case starts from a fresh copy of the good configuration, so changes do not add up from
  // one case to the next.
  auto with = [&](const char* name, auto change) {
    UsndConfig c = good;
    change(c);
    bad.emplace_back(name, c);
  };
  with("21 frequencies", [](UsndConfig& c) { c.frequencyNumber = 21; });
  with("51 pairs", [](UsndConfig& c) { c.dualFreqNumber = 51; });
  with("negative count", [](UsndConfig& c) { c.dualFreqNumber = -1; });
  with("rate 7999", [](UsndConfig& c) { c.sampleRate = 7999; });
  with("rate 96001", [](UsndConfig& c) { c.sampleRate = 96001; });
  with("frame 0", [](UsndConfig& c) { c.frameSize = 0; });
  // 100 ms at 48000 is 4800 samples, so 4801 is the first size refused; the edge case below shows
  // 4800 is accepted.
  with("frame over 100 ms", [](UsndConfig& c) { c.frameSize = 4801; });
  with("data rate 0", [](UsndConfig& c) { c.dataRate = 0; });
  with("amplitude 0", [](UsndConfig& c) { c.amplitude = 0; });
  with("amplitude 1.01", [](UsndConfig& c) { c.amplitude = 1.01f; });
  // NaN compares false with everything, so a check written as "too small or too large" would let
  // it through.
  with("amplitude NaN", [](UsndConfig& c) { c.amplitude = std::nanf(""); });
  with("tone at Nyquist", [](UsndConfig& c) { c.dualFreq[3].low = 24000; });
  // Nyquist is 16000 Hz here, below every tone in the table. The frame size changes too, so it
  // remains an ordinary 10 ms.
  with("tone over Nyquist at 32 kHz", [](UsndConfig& c) { c.sampleRate = 32000; c.frameSize = 320; });
  // A valid configuration has to be in place first, so that the checks after the loop can tell
  // whether a refusal disturbed it.
  ASSERT_EQ(enc->SetConfig(&good), 0);
  ASSERT_EQ(dec->SetConfig(&good), 0);
  for (const auto& [name, c] : bad) {
    EXPECT_EQ(enc->SetConfig(&c), -1) << name;
    EXPECT_EQ(dec->SetConfig(&c), -1) << name;
  }
  EXPECT_EQ(enc->SetConfig(nullptr), -1);
  ASSERT_EQ(enc->GetConfig(&read), 0);
  EXPECT_EQ(std::memcmp(&read, &good, sizeof good), 0);  // the old one kept
  ASSERT_EQ(dec->GetConfig(&read), 0);
  EXPECT_EQ(read.dualFreqNumber, 19);
  // Three symbols of 3200 samples show the encoder still computes with the kept settings; the
  // refused 32 kHz configuration would give 6400.
  EXPECT_EQ(enc->GetAudioLength(3), 9600);
  UsndConfig edge = good;
  edge.amplitude = 1.0f;
  edge.frameSize = 4800;
  EXPECT_EQ(enc->SetConfig(&edge), 0);
  UltrasonicEncoder::Destroy(enc);
  UltrasonicDecoder::Destroy(dec);
}

}  // namespace
}  // namespace zrtc
