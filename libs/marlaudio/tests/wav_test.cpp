/*
 * Exercises WAV writing, reading and playback against the sox command line tool, which acts as the
 * independent judge of what a file contains. Files travel both ways: the writer's output is
 * decoded by sox, and sox's output is decoded by the reader. Hand-built headers with one or a few
 * fields bent show which files the reader refuses and which failed check it logs. The last tests
 * go up a level, pulling frames from a file source and then rendered blocks from the audio state's
 * playout callback. The tests share a scratch folder that is created before and deleted after each
 * of them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "beamora/testing/command.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/business/talk/media/audio_state/src/wav_file_source.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"
#include "sox_files.h"

namespace {

using beamora::testing::RunCommand;
using marl::WavFormat;
using marl::WavReader;
using marl::WavWriter;

// Gives each test an empty scratch folder and sox-backed views of a file. TearDown also runs after
// a skipped SetUp; m_dir is then still an empty path, so there is nothing to remove.
class WavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so without sox no folder is created and the test body does
    // not run.
    if (access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is missing (scripts/setup installs sox)";
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process reuse the same name, which is why TearDown has to delete it.
    m_dir = std::filesystem::temp_directory_path() / ("marlaudio_wav_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  std::string Soxi(const std::string& option, const std::string& file) { return marl::audio::test::Soxi(option, file); }
  // Every call decodes through the same sox.raw scratch file, so a test must not use that name for
  // its own data.
  std::vector<int16_t> SoxSamples(const std::string& file) { return marl::audio::test::SoxSamples(file, Path("sox.raw")); }

  std::filesystem::path m_dir;
};

TEST_F(WavTest, WrittenFilesAreWhatSoxReads) {
  std::vector<int16_t> samples(16000);
  // A ramp with both signs, from -10000 to at most 9999. The subtraction is done in size_t and
  // wraps below zero; the cast keeps the low 16 bits, so i = 0 gives -10000 and i = 1 gives -9963.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  {
    // The inner scope destroys the writer before the file is measured and handed to sox.
    WavWriter writer(Path("mono.wav"), 16000, 1, WavWriter::SampleFormat::kInt16);
    writer.WriteAudio(samples.data(), samples.size());
    writer.Finalize();
    EXPECT_EQ(writer.SampleCount(), 16000u);
  }
  // 44 header bytes plus 16000 samples of two bytes each: 44 + 32000 = 32044.
  EXPECT_EQ(std::filesystem::file_size(Path("mono.wav")), 32044u);
  EXPECT_EQ(Soxi("-r", Path("mono.wav")), "16000");
  EXPECT_EQ(Soxi("-c", Path("mono.wav")), "1");
  EXPECT_EQ(Soxi("-s", Path("mono.wav")), "16000");
  EXPECT_EQ(SoxSamples(Path("mono.wav")), samples);
  // Exactly owner read and write, 0600: a bit for group or others fails the comparison just as a
  // missing owner bit does.
  EXPECT_EQ(std::filesystem::status(Path("mono.wav")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    // The header can only be completed once the sample count is known, so the writer reserves its
    // space first and Finalize fills it in. Leaving the scope must not do that implicitly.
    WavWriter unfinished(Path("unfinished.wav"), 16000, 1, WavWriter::SampleFormat::kInt16);
    unfinished.WriteAudio(samples.data(), 100);
  }
  std::ifstream in(Path("unfinished.wav"), std::ios::binary);
  std::vector<char> head(44);
  in.read(head.data(), 44);
  EXPECT_EQ(head, std::vector<char>(44, 0)) << "without Finalize the placeholder stays";

  {
    WavWriter writer(Path("float.wav"), 48000, 2, WavWriter::SampleFormat::kFloat);
    // The count is in single values, not in stereo frames: 16000 values make 8000 frames, and the
    // file holds 4 * 16000 data bytes after 58 header bytes, 64058 in all.
    writer.WriteAudio(samples.data(), samples.size());
    writer.Finalize();
  }
  EXPECT_EQ(std::filesystem::file_size(Path("float.wav")), 58u + 4 * 16000);
  EXPECT_EQ(Soxi("-e", Path("float.wav")), "Floating Point PCM");
  EXPECT_EQ(Soxi("-c", Path("float.wav")), "2");
  EXPECT_EQ(SoxSamples(Path("float.wav")), samples) << "16-bit values survive the float scale";
}

TEST_F(WavTest, SoxMadeFilesAreReadSampleExact) {
  for (const std::string encoding : {"signed-integer", "floating-point"}) {
    SCOPED_TRACE(encoding);
    const std::string file = Path("sox_" + encoding + ".wav");
    // -R makes sox's random numbers repeatable, so dither does not change from run to run, and -n
    // stands in for an input file because synth generates the tone.
    ASSERT_EQ(RunCommand({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-e", encoding, "-b",
                          encoding == "signed-integer" ? "16" : "32", file, "synth", "0.5", "sine", "440", "vol",
                          "0.5"})
                  .exitCode,
              0);
    const auto expected = SoxSamples(file);
    WavReader reader(file);
    EXPECT_EQ(reader.SampleRate(), 44100);
    EXPECT_EQ(reader.ChannelCount(), 2u);
    // An assertion rather than an expectation, since the comparisons below index both vectors up
    // to this size.
    ASSERT_EQ(reader.SampleCount(), expected.size());
    // Ten slots more than the file holds, so the read runs into the end of the data and must
    // report the shorter count. The unused slots are cut off before comparing.
    std::vector<int16_t> read(expected.size() + 10);
    EXPECT_EQ(reader.ReadAudio(read.size(), read.data()), expected.size());
    read.resize(expected.size());
    if (encoding == "signed-integer") {
      EXPECT_EQ(read, expected);
    } else {
      // sox and we may round a value lying on half a step apart.
      size_t apart = 0;
      // Each comparison adds 0 or 1, so this counts samples more than one step away from sox's
      // value. The subtraction happens in int and cannot overflow.
      for (size_t i = 0; i < read.size(); ++i) apart += std::abs(read[i] - expected[i]) > 1;
      EXPECT_EQ(apart, 0u);
    }
    // The reader is at the end of its data here, so these four values can only come from a real
    // rewind. The float overload delivers values on the 16-bit scale, not within -1 to 1, hence
    // the direct comparison with an integer sample.
    reader.Restart();
    std::vector<float> floats(4);
    EXPECT_EQ(reader.ReadAudio(4, floats.data()), 4u);
    EXPECT_NEAR(floats[2], expected[2], 1.0);
  }
}

// A header built field by field, then edited per row.
struct Header {
  std::string riff = "RIFF", wave = "WAVE", fmtId = "fmt ";
  uint32_t fmtSize = 16;
  uint16_t format = 1, channels = 1;
  uint32_t rate = 16000;
  // Added to the correct computed values, so a row can make a field disagree with the rest of the
  // header by a chosen amount.
  int byteRateDelta = 0, blockAlignDelta = 0;
  uint16_t bits = 16;
  std::vector<uint8_t> fmtTail;  // extension bytes after the 16
  std::vector<uint8_t> before;   // a chunk before "data"
  std::string dataId = "data";
  // The size the data chunk claims. dataWritten is the number of bytes that really follow, and
  // setting it lower makes a truncated file.
  uint32_t dataBytes = 200;
  int riffDelta = 0;
  uint32_t riffOverride = 0;
  size_t dataWritten = 200;

  // Serialises the fields in file order. The sizes are taken from the fields, not from the bytes
  // present, so a row that raises fmtSize above 16 must supply the extra bytes in fmtTail itself:
  // 18 needs 2, 40 needs 24.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    // Copies integers in the host's byte order; WAV fields are little-endian, so this builder
    // relies on a little-endian machine.
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    put(riff.data(), 4);
    // What follows the RIFF size field: "WAVE", the fmt chunk, any extra chunk and the data chunk.
    // The plain header gives 4 + 8 + 16 + 0 + 8 + 200 = 236.
    const uint32_t bodySize = static_cast<uint32_t>(4 + 8 + fmtSize + before.size() + 8 + dataBytes);
    // Widened to 64 bits with a sign so that a negative delta subtracts: -1 turns 236 into 235.
    u32(riffOverride != 0 ? riffOverride : static_cast<uint32_t>(int64_t(bodySize) + riffDelta));
    put(wave.data(), 4);
    put(fmtId.data(), 4);
    u32(fmtSize);
    u16(format);
    u16(channels);
    u32(rate);
    const uint32_t bytesPerSample = bits / 8;
    u32(static_cast<uint32_t>(int64_t(rate) * channels * bytesPerSample + byteRateDelta));
    u16(static_cast<uint16_t>(int(channels * bytesPerSample) + blockAlignDelta));
    u16(bits);
    out.insert(out.end(), fmtTail.begin(), fmtTail.end());
    out.insert(out.end(), before.begin(), before.end());
    put(dataId.data(), 4);
    u32(dataBytes);
    // Equal bytes make every 16-bit sample 0x1111, which a reader starting at the wrong offset
    // would not find first if it picked up header bytes.
    out.resize(out.size() + dataWritten, 0x11);
    return out;
  }
};

// A refused header names the failed check: the header reading, or "false"
// for an audio format other than PCM and IEEE float.
constexpr const char* kHeaderCheck =
    "ReadWavHeader(&readable, &num_channels_, &sample_rate_, &format_, &bytes_per_sample, &num_samples_in_file_, "
    "&data_start_pos_) check failed,in file";
constexpr const char* kFormatCheck = " false check failed,in file";

TEST_F(WavTest, MalformedHeadersAreRefusedAndOddChunksSkipped) {
  struct Row {
    const char* name;
    std::function<void(Header&)> edit;
    bool reads;
    const char* check = kHeaderCheck;
  };
  // Each row changes the plain header just enough to hit one rule. The odd chunk claims 3 bytes
  // but carries a fourth as padding, which the reader must skip to find "data". The 17-channel row
  // shrinks the data to 34 bytes, one whole frame of 17 two-byte samples, because the default 200
  // is not a multiple of 34.
  const std::vector<Row> rows = {
      {"plain", [](Header&) {}, true},
      {"wrong RIFF", [](Header& h) { h.riff = "RIFX"; }, false},
      {"wrong WAVE", [](Header& h) { h.wave = "WAVX"; }, false},
      {"no fmt", [](Header& h) { h.fmtId = "junk"; }, false},
      {"fmt 14", [](Header& h) { h.fmtSize = 14; }, false},
      {"fmt 20", [](Header& h) { h.fmtSize = 20; h.fmtTail = {0, 0, 0, 0}; }, false},
      {"fmt 40", [](Header& h) { h.fmtSize = 40; h.fmtTail = std::vector<uint8_t>(24, 0); }, false},
      {"fmt 18, extension 0", [](Header& h) { h.fmtSize = 18; h.fmtTail = {0, 0}; }, true},
      {"fmt 18, extension 2", [](Header& h) { h.fmtSize = 18; h.fmtTail = {2, 0}; }, false},
      {"no data", [](Header& h) { h.dataId = "datx"; }, false},
      {"format 2", [](Header& h) { h.format = 2; }, false, kFormatCheck},
      {"format 6", [](Header& h) { h.format = 6; h.bits = 8; }, false, kFormatCheck},
      {"format 7", [](Header& h) { h.format = 7; h.bits = 8; }, false, kFormatCheck},
      {"bits 0", [](Header& h) { h.bits = 0; }, false},
      {"bits 8", [](Header& h) { h.bits = 8; }, false},
      {"bits 24", [](Header& h) { h.bits = 24; }, false},
      {"0 channels", [](Header& h) { h.channels = 0; }, false},
      {"rate 0", [](Header& h) { h.rate = 0; }, false},
      {"byte rate off by one", [](Header& h) { h.byteRateDelta = 1; }, false},
      {"block align off by one", [](Header& h) { h.blockAlignDelta = 1; }, false},
      {"RIFF size too small", [](Header& h) { h.riffDelta = -1; }, false},
      {"chunk size 0xFFFFFFFF", [](Header& h) { h.before = {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF}; }, false},
      {"odd chunk with pad", [](Header& h) { h.before = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0}; }, true},
      {"data past the end", [](Header& h) { h.dataWritten = 50; }, true},
      {"1 MHz mono", [](Header& h) { h.rate = 1000000; }, true},
      {"48 kHz x 17", [](Header& h) { h.rate = 48000; h.channels = 17; h.dataBytes = 34; h.dataWritten = 34; }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh header per row, so that edits do not add up.
    Header header;
    row.edit(header);
    const auto bytes = header.Bytes();
    const std::string file = Path("case.wav");
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // reader opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
    if (!row.reads) {
      beamora::testing::LogCapture log;
      EXPECT_THROW(WavReader reader(file), marl::base::exception::MarlException);
      EXPECT_EQ(log.Count({"[marl.base.marl_check]", row.check}), 1) << testing::PrintToString(log.Lines());
      continue;
    }
    WavReader reader(file);
    std::vector<int16_t> samples(1000);
    const size_t read = reader.ReadAudio(samples.size(), samples.data());
    // The reader stops at the claimed size or the end of the file, whichever comes first: 100
    // samples for the plain row, min(200, 50) / 2 = 25 for the truncated one.
    EXPECT_EQ(read, std::min<size_t>(header.dataBytes, header.dataWritten) / 2);
    if (read > 0) {
      EXPECT_EQ(samples[0], 0x1111);
    }
  }
}

// Open and parameter failures log the failed check; the writer's own checks
// only log, the reader's and the header's throw.
TEST_F(WavTest, FailedChecksNameTheirExpressions) {
  struct Row {
    const char* name;
    std::function<void()> run;
    bool throws;
    const char* check;
  };
  // The parent folder does not exist, so the path can be neither opened for reading nor created
  // for writing.
  const std::string missing = Path("no/such/folder.wav");
  const std::vector<Row> rows = {
      {"reader of a missing file", [&] { WavReader reader(missing); }, true, "file_.is_open() check failed,in file"},
      {"writer of a missing folder",
       [&] { WavWriter writer(missing, 16000, 1, WavWriter::SampleFormat::kInt16); },
       false,
       "file_.Write(blank_header, WavHeaderSize(format_)) check failed is null ptr,in file"},
      {"writer of 0 channels",
       [&] { WavWriter writer(Path("zero.wav"), 16000, 0, WavWriter::SampleFormat::kInt16); },
       false,
       "CheckWavParameters(num_channels_, sample_rate_, format_, num_samples_written_) check failed is null ptr,in "
       "file"},
      {"header of 0 channels",
       [&] {
         // The constructor logs its own failed check here too, but with the member names that end
         // in an underscore. The expected text has the names without it, so only the failure from
         // Finalize is counted.
         WavWriter writer(Path("zero.wav"), 16000, 0, WavWriter::SampleFormat::kInt16);
         writer.Finalize();
       },
       true,
       "CheckWavParameters(num_channels, sample_rate, format, bytes_per_sample, num_samples) check failed,in file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One capture per row, so the count of exactly one is not disturbed by earlier rows.
    beamora::testing::LogCapture log;
    if (row.throws) {
      EXPECT_THROW(row.run(), marl::base::exception::MarlException);
    } else {
      EXPECT_NO_THROW(row.run());
    }
    EXPECT_EQ(log.Count({"[marl.base.marl_check]", row.check}), 1) << testing::PrintToString(log.Lines());
  }
}

// Returns the path so that a call can be passed straight to whatever opens the file. The check is
// an EXPECT because gtest's fatal assertions need a function returning void; a sox failure marks
// the test failed but lets it continue.
std::string SoxTone(const std::string& path, const std::string& rate, const std::string& channels, double seconds) {
  EXPECT_EQ(RunCommand({"sox", "-R", "-n", "-r", rate, "-c", channels, "-b", "16", path, "synth",
                        std::to_string(seconds), "sine", "440", "vol", "0.5"})
                .exitCode,
            0);
  return path;
}

TEST_F(WavTest, FileSourceFramesLoopAndMute) {
  using marl::business::talk::media::audio_state::WavFileSource;
  // 0.105 s: ten whole frames and a short end.
  const std::string file = SoxTone(Path("tone.wav"), "44100", "2", 0.105);
  WavFileSource source(file);
  std::vector<int16_t> first;
  for (int i = 0; i < 10; ++i) {
    auto frame = source.GetFrame();
    ASSERT_TRUE(frame);
    // Ten milliseconds a frame: 44100 / 100 = 441 per channel, 882 over both.
    EXPECT_EQ(frame->samples_per_channel_, 441u);
    EXPECT_EQ(frame->samples(), 882u);
    EXPECT_FALSE(frame->muted());
    if (i == 0) first.assign(frame->data(), frame->data() + 882);
  }
  // The eleventh call meets the remaining half frame and still returns a frame, only a muted one.
  // The end is reported as null by the call after it.
  auto last = source.GetFrame();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->muted()) << "the short end is silent";
  EXPECT_EQ(source.GetFrame(), nullptr);
  source.Start();
  source.loop = true;
  source.muted = true;
  // Muting does not stop the position from advancing. Eleven calls use up ten whole frames and the
  // short end, so the next call has to wrap to the start.
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(source.GetFrame()->muted());
  source.muted = false;
  auto again = source.GetFrame();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->muted());
  EXPECT_EQ(std::vector<int16_t>(again->data(), again->data() + 882), first) << "looped to the first sample";

  // 48 kHz × 17 does not fit a frame; × 16 plays.
  Header wide;
  wide.rate = 48000;
  wide.channels = 17;
  const auto bytes = wide.Bytes();
  std::ofstream(Path("wide.wav"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  EXPECT_THROW(WavFileSource refused(Path("wide.wav")), marl::base::exception::MarlException);
  // Differs from the refused file in the channel count alone, as Bytes recomputes byte rate and
  // block align from it. A ten millisecond frame needs 480 * 17 = 8160 values there and 480 * 16 =
  // 7680 here.
  Header sixteen = wide;
  sixteen.channels = 16;
  const auto fits = sixteen.Bytes();
  std::ofstream(Path("sixteen.wav"), std::ios::binary).write(reinterpret_cast<const char*>(fits.data()),
                                                            static_cast<std::streamsize>(fits.size()));
  EXPECT_NO_THROW(WavFileSource played(Path("sixteen.wav")));
}

TEST_F(WavTest, TheStateModulePlaysAFileIntoThePlayout) {
  using namespace marl::business::talk::media::audio_state;
  auto state = std::make_shared<AudioStateImpl>();
  // Caught by hand rather than with EXPECT_THROW because the error code is checked as well.
  try {
    state->StartPlayFile(Path("missing.wav"), false);
    ADD_FAILURE() << "no failure";
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 900400);
  }
  state->StartPlayFile(SoxTone(Path("play.wav"), "48000", "1", 0.5), false);
  auto callback = state->GetAudioCallBack();
  std::vector<int16_t> out(960, 0);
  // Points into out, so out must keep its storage while the request is reused. The 960 values are
  // 480 frames of two interleaved channels.
  admwrap::AdmFrame request{out.data(), 480, 2, 48000};
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  int loud = 0;
  // Ten requests of 480 frames at 48000 Hz take 0.1 s of the 0.5 s tone, so the file is still
  // playing when it is muted below and the silence cannot come from its end.
  for (int i = 0; i < 10; ++i) {
    callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
    for (int16_t v : out) loud += std::abs(v) > 1000;
  }
  EXPECT_GT(loud, 1000) << "the file is in the playout";
  state->MutePlayFile(true);
  // Two blocks are pulled and only the second is examined, so the first one after the switch may
  // still carry some tone.
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  callback->OnPlayoutRequest(request, &written, &elapsed, &ntp);
  EXPECT_LT(std::abs(out[500]), 200) << "muted";
  state->StopPlayFile();
  // Stopping again with nothing playing must be harmless; an exception here would fail the test.
  state->StopPlayFile();
}

}  // namespace
