// Pod sessions over the real engine: two sessions exchanging audio over
// loopback UDP, and ffmpeg decoding what a session sends. sox judges the
// tones.

#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/sfu_room.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/audio/dpx_session.h"
#include "marl/audio/global_session.h"
#include "marl/audio/p2p_session.h"
#include "marl/audio/rtsp_session_manager.h"
#include "marl/audio/sfu_session.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"
#include "marl/entry2/entry2.h"
#include "opus_codec.h"
#include "pod_pair.h"
#include "session_fixture.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio;
using namespace std::chrono_literals;

// Each test feeds sine tones or ready-made packets into sessions in 10 ms ticks, gathers the RTP
// they emit or the playout pulled from them, and writes it to a temporary directory where
// frequency and level are measured. A base fixture owns the engine manager and the codec factory
// that the sessions are built on. One derived fixture joins two sessions back to back over links,
// another drives a single session from a simulated room. Signal handlers write into vectors local
// to the test under a mutex, so the test reads them under the same lock. Sessions have to be
// stopped before the fixture stops the manager.
constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Only opus gets a bandWidth; other codecs keep the struct's default. The name is wrapped in
// std::string because comparing two const char pointers with == would compare addresses, not text.
marl::audio::AudioCodec Codec(const char* name, int payload, int rate, int channels, int packetTime) {
  marl::audio::AudioCodec codec;
  codec.name = name;
  codec.payload = payload;
  codec.sampleRate = rate;
  codec.channel = channels;
  codec.packetTime = packetTime;
  if (std::string(name) == "opus") codec.bandWidth = 64000;
  return codec;
}

// Brings up the entry object, the engine manager and the factory for each test, in that order, and
// takes them down in reverse. Both tool checks come before anything is created.
class marlaudio_acceptance_pod : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_FFMPEG();
    if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
    marl::entry2::Entry2::Create();
    marl::base::profile::ProfileSet("media.zrtc_enable", true);
    manager = std::make_shared<marl::business::talk::media::audio_engine::AudioEngineManagerImpl>();
    manager->OnStart();
    factory = std::make_shared<AudioCodecFactory>(manager);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp ended early. With no manager there is nothing to
    // stop, and Entry2 was not created either.
    if (!manager) return;
    factory.reset();
    manager->OnStop();
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }

  // A failed pace is recorded as a non-fatal failure, so the caller still goes on to stop its
  // sessions and measure what it has.
  void Pace(int count, const std::function<void()>& tick) { EXPECT_TRUE(PaceTicks(count, tick)); }

  // Members are constructed before SetUp and destroyed after TearDown, so the temporary profile
  // exists when SetUp calls ProfileSet and outlasts the manager.
  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngineManagerImpl> manager;
  std::shared_ptr<AudioCodecFactory> factory;
};

// One pair run. The defaults describe the ordinary case, in which both sides send and hear each
// other, so a row names only what differs.
struct PairRow {
  const char* name;
  std::string suite = "AES_CM_128_HMAC_SHA1_80";
  // Length of master key plus salt for the SRTP suite: 16 + 14 = 30 bytes with AES-128, 32 + 14 =
  // 46 with AES-256. It has to be changed together with the suite.
  size_t keyLength = 30;
  marl::audio::AudioCodec codec = OpusTalkCodec();
  // Gives B an unrelated key for A's stream while A keeps B's right key, so only the direction
  // from A to B should fall silent.
  bool wrongKeyAtB = false;
  marl::audio::MediaDirection directionA = marl::audio::MediaDirection::SendRecv;
  // aHeard is what A plays, which is B's tone; bHeard is what B plays, which is A's tone.
  bool aHeard = true;
  bool bHeard = true;
};

// Runs a PairRow through two sessions that use the talk ids talk and talk + 1, so successive rows
// must be at least two ids apart.
class marlaudio_acceptance_pod_pair : public marlaudio_acceptance_pod {
 protected:
  // A sends 1 kHz, B 440 Hz for 3 s at a 10 ms pace; each side's last 2 s of
  // playout is judged by sox.
  void Run(const PairRow& row, int talk) {
    SCOPED_TRACE(row.name);
    const int rate = row.codec.sampleRate;
    const int channels = row.codec.channel;
    std::string keyA;
    std::string keyB;
    std::string other;
    // The returned text goes into the stream info. The raw bytes in keyA, keyB and other are not
    // needed here, because both ends are sessions and no outside decoder has to be given the key.
    const std::string textA = RandomKey(&keyA, row.suite, row.keyLength);
    const std::string textB = RandomKey(&keyB, row.suite, row.keyLength);
    const std::string wrong = RandomKey(&other, row.suite, row.keyLength);
    auto a = std::make_shared<DpxSession>(talk, factory, 1);
    auto b = std::make_shared<DpxSession>(talk + 1, factory, 1);
    // The key arguments are mirrored: A's first is B's second and the other way round. Swapping
    // them on one side only would break both directions.
    a->UpdateAudioStreamInfo(PodInfo(textA, textB, row.directionA, row.codec));
    b->UpdateAudioStreamInfo(PodInfo(textB, row.wrongKeyAtB ? wrong : textA, marl::audio::MediaDirection::SendRecv,
                                     row.codec));
    a->StartSession();
    b->StartSession();
    a->UpdateDirection(row.directionA);
    std::vector<int16_t> heardA;
    std::vector<int16_t> heardB;
    {
      // One link per direction. The inner scope destroys both links before the sessions are
      // stopped.
      UdpLink ab(*a, b);
      UdpLink ba(*b, a);
      // The phases live outside the tick so that each block continues the wave where the last one
      // ended; restarting at zero in every block could add clicks that spread energy into other
      // bands.
      double phaseA = 0;
      double phaseB = 0;
      Pace(300, [&] {
        const auto toneA = Tone(1000, phaseA, rate, channels);
        const auto toneB = Tone(440, phaseB, rate, channels);
        // The length is in bytes, hence two per 16-bit sample.
        a->PutMicFrame(channels, rate, toneA.data(), static_cast<int>(toneA.size() * 2));
        b->PutMicFrame(channels, rate, toneB.data(), static_cast<int>(toneB.size() * 2));
        std::vector<marl::audio::AudioFrameData> framesA;
        std::vector<marl::audio::AudioFrameData> framesB;
        a->GetPlayoutData(channels, rate, framesA);
        b->GetPlayoutData(channels, rate, framesB);
        for (auto& f : framesA) heardA.insert(heardA.end(), f.data.begin(), f.data.end());
        for (auto& f : framesB) heardB.insert(heardB.end(), f.data.begin(), f.data.end());
      });
    }
    a->StopSession();
    b->StopSession();
    beamora::testing::TempDir dir("marlaudio_pod_pair");
    // The other side's band, its strongest bin: sox's zero-crossing estimate
    // reads a clean 1 kHz tone at 8 kHz as 974 Hz.
    auto judge = [&](std::vector<int16_t>& samples, const std::string& name, const char* band) {
      // The 2 here means seconds, not bytes per sample: 48 kHz stereo keeps 48000 * 2 * 2 = 192000
      // interleaved samples, 8 kHz mono keeps 16000. Dropping the first second leaves out the
      // start, before audio has made its way across. A shorter recording is kept whole.
      const size_t keep = static_cast<size_t>(rate * channels * 2);
      if (samples.size() > keep) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
      const std::string path = (dir.path / name).string();
      EXPECT_TRUE(beamora::testing::WriteRawSamples(path, samples));
      return beamora::testing::SoxRawStat(path, rate, channels, {"sinc", band}, true);
    };
    // Each side is filtered around the other side's tone, so a side that merely played back its
    // own microphone would not pass: A's own 1 kHz lies outside 380-500 Hz.
    const auto atA = judge(heardA, "a.raw", "380-500");
    const auto atB = judge(heardB, "b.raw", "900-1100");
    // Decibels to linear RMS: -30 dB is about 0.032 and -60 dB is 0.001. The gap between them
    // keeps a faint leak from counting as either heard or silent.
    const double floor = std::pow(10.0, -30.0 / 20);
    const double silence = std::pow(10.0, -60.0 / 20);
    if (row.aHeard) {
      EXPECT_NEAR(atA.peakFrequency, 440, 440 * 0.02) << "A hears B's tone";
      EXPECT_GT(atA.rms, floor);
    } else {
      // Silence is judged within the filtered band only, that is, as the absence of the other
      // side's tone.
      EXPECT_LT(atA.rms, silence);
    }
    if (row.bHeard) {
      EXPECT_NEAR(atB.peakFrequency, 1000, 1000 * 0.02) << "B hears A's tone";
      EXPECT_GT(atB.rms, floor);
    } else {
      EXPECT_LT(atB.rms, silence) << "B stays silent";
    }
  }
};

// Codec and direction stay at their defaults, so a failing row points at its suite. The AES-256
// rows have to override the key length as well.
TEST_F(marlaudio_acceptance_pod_pair, EverySrtpSuite) {
  const PairRow rows[] = {
      {.name = "AES_CM_128_HMAC_SHA1_32", .suite = "AES_CM_128_HMAC_SHA1_32"},
      {.name = "AES_CM_128_HMAC_SHA1_80", .suite = "AES_CM_128_HMAC_SHA1_80"},
      {.name = "AES_256_CM_HMAC_SHA1_32", .suite = "AES_256_CM_HMAC_SHA1_32", .keyLength = 46},
      {.name = "AES_256_CM_HMAC_SHA1_80", .suite = "AES_256_CM_HMAC_SHA1_80", .keyLength = 46},
  };
  int talk = 1;
  // talk is raised before the call, so the rows use the ids 3 and 4, 5 and 6, 7 and 8, then 9 and
  // 10.
  for (const auto& row : rows) Run(row, talk += 2);
}

// In both silent rows aHeard stays true: A must still hear B, which shows that losing one
// direction leaves the other one working.
TEST_F(marlaudio_acceptance_pod_pair, CodecsAndSilentSides) {
  const PairRow rows[] = {
      {.name = "opus mono", .codec = Codec("opus", 111, 48000, 1, 20)},
      {.name = "L16 32 kHz 10 ms", .codec = Codec("L16", 109, 32000, 1, 10)},
      {.name = "PCMU", .codec = Codec("PCMU", 0, 8000, 1, 20)},
      {.name = "wrong key at B", .wrongKeyAtB = true, .bHeard = false},
      {.name = "A receives only", .directionA = marl::audio::MediaDirection::RecvOnly, .bHeard = false},
  };
  int talk = 21;
  for (const auto& row : rows) Run(row, talk += 2);
}

// Checks the sending half against an independent decoder, so a mistake shared by a session's
// sender and receiver cannot cancel itself out as it could between two sessions.
TEST_F(marlaudio_acceptance_pod, FfmpegDecodesWhatAPodSessionSends) {
  int talk = 4;
  for (const char* suite : {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"}) {
    SCOPED_TRACE(suite);
    std::string key;
    const std::string text = RandomKey(&key, suite);
    auto session = std::make_shared<DpxSession>(talk++, factory, 1);
    // The same key text serves both directions. Only the sent stream matters here, and ffmpeg gets
    // the raw bytes of that key below.
    session->UpdateAudioStreamInfo(PodInfo(text, text));
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    auto c = session->onDataToSend.Connect(
        [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo&) {
          // Other stream types are dropped, so the packet count and ffmpeg's input consist of RTP
          // alone.
          if (type != marl::audio::NetStreamType::Rtp) return;
          std::lock_guard<std::mutex> lock(mutex);
          packets.push_back(bytes);
        });
    session->StartSession();
    double phase = 0;
    // 350 ticks are 3.5 s, or about 175 packets of 20 ms. The check asks for 150, exactly the 3 s
    // that ffmpeg is told to decode, which leaves half a second for start-up.
    Pace(350, [&] {
      const auto tone = Tone(1000, phase);
      session->PutMicFrame(kChannels, kRate, tone.data(), static_cast<int>(tone.size() * 2));
    });
    session->StopSession();
    std::vector<std::vector<uint8_t>> sent;
    {
      std::lock_guard<std::mutex> lock(mutex);
      sent = packets;
    }
    ASSERT_GE(sent.size(), 150u) << "3 s of 20 ms packets";
    beamora::testing::TempDir dir("marlaudio_pod_ffmpeg");
    const std::string out = (dir.path / "out.wav").string();
    // ffmpeg receives the raw key bytes, not the text form used in the stream info. The suite has
    // to be the one the session was given, or the packets would not authenticate.
    const auto result = beamora::testing::FfmpegReceiveOpus(sent, std::vector<uint8_t>(key.begin(), key.end()), 111,
                                                            3, dir.path, out, std::chrono::seconds(90), suite);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto probe = beamora::testing::RunCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", out});
    // The codec name comes first in the csv line, so searching for the substring checks rate and
    // channels whatever sample format the WAV has.
    EXPECT_NE(probe.output.find("48000,2"), std::string::npos) << probe.output;
    const auto stat = beamora::testing::SoxFileStat(out);
    EXPECT_NEAR(stat.frequency, 1000, 20);
    EXPECT_GT(stat.rms, std::pow(10.0, -30.0 / 20));
  }
}

// The stream info sets no key, and the packets go to ffmpeg as they left the session. L16 is
// uncompressed, so the tone is measured without a lossy codec in between.
TEST_F(marlaudio_acceptance_pod, FfmpegDecodesThePeerToPeerTalkInTheClear) {
  marl::audio::AudioStreamInfo info;
  marl::audio::AudioCodec l16;
  l16.name = "L16";
  l16.payload = 109;
  l16.sampleRate = 32000;
  l16.channel = 1;
  l16.packetTime = 10;
  info.localCodec = info.remoteCodec = l16;
  info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
  info.trailingFlag = false;
  auto session = std::make_shared<P2PSession>(6, factory, 1);
  session->UpdateAudioStreamInfo(info);
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  auto c = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo&) {
        if (type != marl::audio::NetStreamType::Rtp) return;
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(bytes);
      });
  session->StartSession();
  double phase = 0;
  Pace(350, [&] {
    // 320 samples are 10 ms of mono at 32 kHz. With 1000 / 32000 of a turn per sample, a cycle
    // takes 32 samples and a block holds exactly ten.
    std::vector<int16_t> block(320);
    for (auto& sample : block) {
      // A peak of 8000 out of 32768 gives an RMS of about 0.17, or -15 dBFS, well above the -30 dB
      // the decoded file must exceed.
      sample = static_cast<int16_t>(8000 * std::sin(phase));
      phase += 2 * M_PI * 1000 / 32000;
    }
    session->PutMicFrame(1, 32000, block.data(), static_cast<int>(block.size() * 2));
  });
  session->StopSession();
  std::vector<std::vector<uint8_t>> sent;
  {
    std::lock_guard<std::mutex> lock(mutex);
    sent = packets;
  }
  // 3.5 s at one packet per 10 ms is about 350 packets; 300 cover the 3 s that ffmpeg records.
  ASSERT_GE(sent.size(), 300u) << "3 s of 10 ms packets";
  beamora::testing::TempDir dir("marlaudio_p2p_ffmpeg");
  const std::string out = (dir.path / "out.wav").string();
  const auto result = beamora::testing::FfmpegReceiveRtp(sent, {}, beamora::testing::RtpAudioMedia(109, "L16", 32000, 1),
                                                         {"-t", "3", out}, dir.path);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const auto probe = beamora::testing::RunCommand(
      {"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", out});
  EXPECT_NE(probe.output.find("32000,1"), std::string::npos) << probe.output;
  const auto stat = beamora::testing::SoxFileStat(out);
  EXPECT_NEAR(stat.frequency, 1000, 20);
  EXPECT_GT(stat.rms, std::pow(10.0, -30.0 / 20));
}

// Key '1' is the DTMF pair 697 Hz and 1209 Hz. Each tone is looked for in its own band, and a band
// well above both must stay under the same floor, so broadband noise would not pass as a key tone.
TEST_F(marlaudio_acceptance_pod, GlobalSessionPlaysKeyTonesAndOpensNoTuningPort) {
  auto global = std::make_shared<GlobalSession>(manager);
  global->Init();
  ASSERT_EQ(global->GetEngineType(), 1);
  global->PlayTone('1');
  std::vector<int16_t> samples;
  // The playout is pulled back to back without pacing, since no network audio takes part. The
  // single-frame check must be fatal because frames[0] is read right after it.
  for (int i = 0; i < 15; ++i) {
    std::vector<marl::audio::AudioFrameData> frames;
    global->GetPlayoutData(1, 48000, frames);
    ASSERT_EQ(frames.size(), 1u);
    samples.insert(samples.end(), frames[0].data.begin(), frames[0].data.end());
  }
  beamora::testing::TempDir dir("marlaudio_global_tone");
  const std::string path = (dir.path / "tone.raw").string();
  ASSERT_TRUE(beamora::testing::WriteRawSamples(path, samples));
  const double floor = std::pow(10.0, -30.0 / 20);
  EXPECT_GT(beamora::testing::SoxRawStat(path, 48000, 1, {"sinc", "650-750"}).rms, floor) << "697 Hz";
  EXPECT_GT(beamora::testing::SoxRawStat(path, 48000, 1, {"sinc", "1160-1260"}).rms, floor) << "1209 Hz";
  EXPECT_LT(beamora::testing::SoxRawStat(path, 48000, 1, {"sinc", "2000-3000"}).rms, floor);
  // The port is free when picked, so a successful connect after the switch would mean that
  // something had started to listen there. Zero means no port was found.
  const uint16_t port = beamora::testing::FreeTcpPort();
  ASSERT_NE(port, 0);
  global->EnableVtuner(true, port);
  const int connection = beamora::testing::LoopbackTcpConnect(port);
  EXPECT_LT(connection, 0) << "the vtuner switch opens no port";
  // Only reached with an open connection when the check above has failed; closing it keeps the
  // descriptor from leaking into later tests.
  if (connection >= 0) close(connection);
}

// The receiving half on its own. ffmpeg produces the whole capture before the session exists, so
// its speed has no influence on when the packets arrive.
TEST_F(marlaudio_acceptance_pod, PodSessionPlaysWhatFfmpegSends) {
  std::string key;
  const std::string text = RandomKey(&key);
  const auto capture =
      beamora::testing::FfmpegSendOpusTone(std::vector<uint8_t>(key.begin(), key.end()), 440, 3.0, 111);
  ASSERT_EQ(capture.ffmpeg.exitCode, 0) << capture.ffmpeg.output;
  ASSERT_GE(capture.packets.size(), 100u);
  auto session = std::make_shared<DpxSession>(5, factory, 1);
  session->UpdateAudioStreamInfo(PodInfo(text, text));
  session->StartSession();
  std::vector<int16_t> heard;
  size_t next = 0;
  int tick = 0;
  // One 20 ms packet every other 10 ms tick, the playout pulled every tick.
  Pace(static_cast<int>(capture.packets.size() * 2), [&] {
    // The increment stands left of the && so that every tick is counted, packet or not. Packets go
    // in on ticks 0, 2, 4 and so on; 150 packets would take 300 ticks, or 3 s.
    if (tick++ % 2 == 0 && next < capture.packets.size()) {
      session->RecvAudioNetData(5, capture.packets[next++], marl::audio::NetStreamType::Rtp, {});
    }
    std::vector<marl::audio::AudioFrameData> frames;
    session->GetPlayoutData(kChannels, kRate, frames);
    for (auto& f : frames) heard.insert(heard.end(), f.data.begin(), f.data.end());
  });
  session->StopSession();
  // The last two seconds of interleaved stereo, 48000 * 2 * 2 = 192000 samples, which leaves out
  // the start of playout.
  const size_t keep = kRate * kChannels * 2;
  if (heard.size() > keep) heard.erase(heard.begin(), heard.end() - static_cast<std::ptrdiff_t>(keep));
  beamora::testing::TempDir dir("marlaudio_pod_from_ffmpeg");
  const std::string path = (dir.path / "heard.raw").string();
  ASSERT_TRUE(beamora::testing::WriteRawSamples(path, heard));
  const auto stat = beamora::testing::SoxRawStat(path, kRate, kChannels, {"sinc", "380-500"}, true);
  EXPECT_NEAR(stat.peakFrequency, 440, 440 * 0.02);
  // ffmpeg's sine is at 1/8 of full scale (about -21 dBFS RMS).
  EXPECT_GT(stat.rms, std::pow(10.0, -40.0 / 20));
}

// An SFU talk over the real engine fed by the room simulator: decoders made
// for the speaking users only, the mixed playout written as WAV and judged by
// sox band by band, the main audio ducked while an interpretation channel is
// heard and restored by the watchdog, a new ssrc and a full decoder table.
class marlaudio_acceptance_sfu : public marlaudio_acceptance_pod {
 protected:
  // Stopped before the engine goes, also when a check ended the test early.
  void TearDown() override {
    if (session) session->StopSession();
    session.reset();
    marlaudio_acceptance_pod::TearDown();
  }
  // `ticks` of 10 ms: the room sends every second tick, the playout (mono
  // 48 kHz) is pulled every tick and the last `keepMs` are written as WAV.
  std::string Run(const std::string& name, int ticks, int keepMs = 0) {
    std::vector<int16_t> heard;
    int tick = 0;
    Pace(ticks, [&] {
      // The room's packets are 20 ms apart while playout runs in 10 ms steps, hence one room tick
      // for every two paced ticks.
      if (tick++ % 2 == 0) {
        for (const auto& packet : room.Tick()) {
          // The talk id is fixed to kTalk, so this helper suits only sessions created with that
          // id.
          session->RecvAudioNetData(kTalk, packet.rtp, marl::audio::NetStreamType::Rtp, packet.info);
        }
      }
      std::vector<marl::audio::AudioFrameData> frames;
      session->GetPlayoutData(1, kRate, frames);
      for (auto& f : frames) heard.insert(heard.end(), f.data.begin(), f.data.end());
    });
    // 48 samples per millisecond, so 1000 ms keeps 48000. With the default of 0 everything is
    // erased and the WAV is empty, which is enough for runs made only to move the session's state
    // along.
    const size_t keep = static_cast<size_t>(kRate / 1000 * keepMs);
    if (heard.size() > keep) heard.erase(heard.begin(), heard.end() - static_cast<std::ptrdiff_t>(keep));
    const std::string path = (dir.path / (name + ".wav")).string();
    marl::WavWriter writer(path, kRate, 1, marl::WavWriter::SampleFormat::kInt16);
    writer.WriteAudio(heard.data(), heard.size());
    writer.Finalize();
    return path;
  }
  // RMS of one band of a WAV file, dBFS.
  static double BandDb(const std::string& path, const char* band) {
    const auto stat = beamora::testing::SoxFileStat(path, false, {"sinc", band});
    // The clamp turns complete silence into -180 dB instead of minus infinity, so differences
    // between two bands stay finite.
    return 20 * std::log10(std::max(stat.rms, 1e-9));
  }
  // Looks the decoder up in a local copy of the table and returns null when the pair has none. The
  // result shares ownership, so holding it keeps a decoder alive after the session has dropped it.
  std::shared_ptr<AudioRx> DecoderOf(int user, int channel) {
    auto decoders = session->Decoders();
    auto found = decoders.find({user, channel});
    return found == decoders.end() ? nullptr : found->second;
  }

  static constexpr int kTalk = 8;
  beamora::testing::TempDir dir{"marlaudio_sfu"};
  beamora::testing::SfuRoom room;
  std::shared_ptr<SfuSession> session;
};

// One long scenario whose stages depend on each other: later levels are compared with the
// recordings of earlier stages, and the eviction at the end relies on the decoder held in the
// middle. Stages cannot be reordered or run alone.
TEST_F(marlaudio_acceptance_sfu, DecodersMixDuckingAndStreamChanges) {
  beamora::testing::LogCapture log;
  session = std::make_shared<SfuSession>(kTalk, factory, 1, marl::audio::MediaDirection::SendRecv);
  session->SetMeetingIdInfos("meeting", 42, kTalk);
  session->StartSession();
  std::mutex mutex;
  std::vector<int> volumes;
  auto c = session->onDecoderVolumeChange.Connect([&](int volume) {
    std::lock_guard<std::mutex> lock(mutex);
    volumes.push_back(volume);
  });
  // Returns -1 until the first volume change is signalled.
  auto lastVolume = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return volumes.empty() ? -1 : volumes.back();
  };
  // Every user has a tone of its own, so one mixed recording can be taken apart by band. User 7
  // sends with voice off and should leave no decoder behind.
  room.Start({.userId = 5, .channelId = 0, .ssrc = 500, .tone = 1000, .levelDbov = 10});
  room.Start({.userId = 7, .channelId = 0, .ssrc = 700, .tone = 1500, .voice = false});
  room.Start({.userId = 11, .channelId = 2, .ssrc = 1100, .tone = 3000, .levelDbov = 10});
  // 2 s are run and the last second is measured, so decoder creation and buffering stay out of the
  // level.
  const auto alone = Run("alone", 200, 1000);
  EXPECT_TRUE(DecoderOf(5, 0));
  EXPECT_TRUE(DecoderOf(11, 2));
  EXPECT_FALSE(session->IsRxUser(7)) << "voice clear: no decoder";
  EXPECT_NEAR(beamora::testing::SoxFileStat(alone, true, {"sinc", "900-1100"}).peakFrequency, 1000, 20);
  EXPECT_GT(BandDb(alone, "900-1100"), -30) << "user 5 heard";
  EXPECT_GT(BandDb(alone, "2900-3100"), -30) << "user 11 heard";

  room.Start({.userId = 9, .channelId = 12, .ssrc = 900, .tone = 2000, .levelDbov = 10});
  const auto ducked = Run("ducked", 200, 1000);
  EXPECT_TRUE(DecoderOf(9, 12));
  EXPECT_EQ(lastVolume(), 20) << "an interpretation channel is heard";
  EXPECT_GT(BandDb(ducked, "1900-2100"), -30) << "user 9 heard";
  // The bound is relative to the recording made without the interpreter. A volume of 20 out of 100
  // applied as a linear gain would be about -14 dB, which clears the 10 dB asked for.
  EXPECT_LE(BandDb(ducked, "900-1100"), BandDb(alone, "900-1100") - 10) << "user 5 ducked";
  EXPECT_GT(BandDb(ducked, "2900-3100"), BandDb(alone, "2900-3100") - 3) << "the share channel keeps its volume";

  // User 9 falls silent: its first voice-clear packet holds its decoder and
  // feeds the watchdog a last time; then it stops sending.
  room.Start({.userId = 9, .channelId = 12, .ssrc = 900, .tone = 2000, .levelDbov = 10, .voice = false});
  // Taken before the last voice-clear packets are sent, so the measured time starts no later than
  // the last feed. The 4500 ms bound leaves half a second of tolerance below the 5 s period.
  const auto silent = std::chrono::steady_clock::now();
  Run("quiet", 20);
  EXPECT_TRUE(WaitUntil([&] {
    auto decoder = DecoderOf(9, 12);
    return decoder && decoder->IsHold();
  }));
  room.Stop(9);
  // The room is not ticked during this wait, so no packet arrives to feed the watchdog again.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("audioRx watch dog on bark") == 1; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - silent, 4500ms) << "the watchdog barks 5 s after the last feed";
  EXPECT_TRUE(WaitUntil([&] { return lastVolume() == 100; }));
  const auto restored = Run("restored", 150, 1000);
  EXPECT_GT(BandDb(restored, "900-1100"), BandDb(ducked, "900-1100") + 10) << "user 5 restored";
  EXPECT_EQ(log.Count("audioRx watch dog on bark"), 1);

  // Holding the old decoder also keeps its memory in use, so the new one cannot be allocated at
  // the same address and the pointer comparison below is meaningful.
  auto before = DecoderOf(5, 0);
  room.ChangeSsrc(5, 555);
  const auto moved = Run("moved", 150, 800);
  auto after = DecoderOf(5, 0);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before) << "a new ssrc recreates the decoder";
  EXPECT_EQ(after->GetSsrcId(), 555);
  EXPECT_EQ(session->GetUserIdBySsrc(555), 5);
  EXPECT_GT(BandDb(moved, "900-1100"), BandDb(restored, "900-1100") - 3) << "user 5 heard on the new stream";

  // A full table: the held decoder (user 9's) goes first.
  ASSERT_EQ(session->Decoders().size(), 3u);
  // The limit equals the three decoders present (users 5, 9 and 11), so the next new user can only
  // get in by pushing one out.
  session->SetMaxDecoderNumForTest(3);
  room.Start({.userId = 13, .channelId = 0, .ssrc = 1300, .tone = 500, .levelDbov = 10});
  Run("evicted", 20);
  EXPECT_TRUE(WaitUntil([&] { return DecoderOf(13, 0) != nullptr; }));
  EXPECT_FALSE(DecoderOf(9, 12)) << "the held decoder is evicted";
  EXPECT_TRUE(DecoderOf(5, 0));
  EXPECT_TRUE(DecoderOf(11, 2));
  // The handler captures local variables by reference, while the session is a fixture member that
  // outlives them. Disconnecting first keeps a late signal from writing to destroyed objects.
  c.Disconnect();
  session->StopSession();
  session.reset();
}

// Filters, subscriptions, receive channels and jitter reports of an SFU talk
// over the real engine fed by the room simulator.
TEST_F(marlaudio_acceptance_sfu, FiltersSubscriptionsChannelsAndJitterReports) {
  session = std::make_shared<SfuSession>(kTalk, factory, 1, marl::audio::MediaDirection::SendRecv);
  session->SetMeetingIdInfos("meeting", 42, kTalk);
  session->StartSession();
  std::mutex mutex;
  std::vector<int> volumes;
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> reports;
  // Distinct pairs of channel and signal level seen on sent packets; the set reduces hundreds of
  // packets to the few combinations that matter.
  std::set<std::pair<int, int>> sentChannelLevels;
  std::map<int, std::vector<std::vector<uint8_t>>> sentByChannel;
  auto volumeConnection = session->onDecoderVolumeChange.Connect([&](int volume) {
    std::lock_guard<std::mutex> lock(mutex);
    volumes.push_back(volume);
  });
  auto jitterConnection = session->onUpdateJitterBufferInfo.Connect([&](int userId, const marl::audio::JitterBufferInfo&) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(userId, std::chrono::steady_clock::now());
  });
  auto sendConnection = session->onDataToSend.Connect(
      [&](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo& info) {
        if (type != marl::audio::NetStreamType::Rtp) return;
        std::lock_guard<std::mutex> lock(mutex);
        sentChannelLevels.emplace(info.channelId, info.signalLevel);
        sentByChannel[info.channelId].push_back(bytes);
      });

  // A filtered user never reaches a decoder.
  session->AddFilterUser(7);
  room.Start({.userId = 5, .channelId = 0, .ssrc = 500, .tone = 1000, .levelDbov = 10});
  // User 7 speaks at the same level as user 5, so the filter is what must account for the
  // difference between them.
  room.Start({.userId = 7, .channelId = 0, .ssrc = 700, .tone = 1500, .levelDbov = 10});
  const auto filtered = Run("filtered", 150, 800);
  EXPECT_TRUE(DecoderOf(5, 0));
  EXPECT_FALSE(DecoderOf(7, 0)) << "filtered";
  EXPECT_FALSE(session->IsRxUser(7));
  EXPECT_GT(BandDb(filtered, "900-1100"), -30) << "user 5 heard";
  EXPECT_LT(BandDb(filtered, "1400-1600"), BandDb(filtered, "900-1100") - 30) << "user 7 not heard";

  // The incentive user's jitter buffer is reported once a second with the local user id.
  session->SetIncentiveId(5);
  const auto incentiveSet = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size() >= 3;
      },
      20s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [userId, at] : reports) EXPECT_EQ(userId, 42) << "the local user id";
    // Three reports span two periods, so the nominal value is 2000 ms and the lower bound allows
    // for 500 ms of jitter.
    const auto span = reports[2].second - reports[0].second;
    const auto first = reports[0].second - incentiveSet;
    std::printf("measured three reports: %lld ms, the first: %lld ms after the set\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()));
    // Real time under a real talk: never sooner than the period; above, the
    // bounds only catch a hang (the period is held on the fake clock in SfuTest).
    EXPECT_GE(span, 1500ms) << "about one report a second";
    EXPECT_LE(span, 8000ms);
    EXPECT_LE(first, 5000ms);
  }

  // A subscription request adds the share stream (type 2) for channel 2: it
  // sends the shared sound, the main stream the microphone; the packets of
  // both carry their channel and the signal level. ffmpeg decodes channel 2.
  marl::audio::SfuChannelStatistic statistic;
  statistic.sendRtt = 100;
  // The result for this statistic is 3, and that is the signal level the packets sent below are
  // expected to carry, so this has to happen before the tones are sent.
  ASSERT_EQ(session->GetAudioStatisticResult(statistic).statisticsValue, 3);
  session->UpdateSubscribeRequest(2, false);
  ASSERT_TRUE(WaitUntil([&] { return session->Senders().count(2) == 1; }));
  // The wait above ensures that key 2 exists; on a missing key, operator[] would hand back a null
  // pointer.
  const auto shareStream = session->Senders()[2];
  EXPECT_EQ(shareStream->GetChannelId(), 2);
  double micPhase = 0;
  double sharePhase = 0;
  Pace(350, [&] {
    // Microphone and shared sound get different tones, so sound leaking from one stream into the
    // other shows up in the wrong band.
    const auto mic = Tone(1000, micPhase, kRate, 1);
    const auto shared = Tone(2500, sharePhase, kRate, 1);
    session->PutMicFrame(1, kRate, mic.data(), static_cast<int>(mic.size() * 2));
    session->PutShareFrame(1, kRate, shared.data(), static_cast<int>(shared.size() * 2));
  });
  std::vector<std::vector<uint8_t>> channelTwo;
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sentChannelLevels.count({0, 3}), 1u) << "the main stream's packets carry the level";
    EXPECT_EQ(sentChannelLevels.count({2, 3}), 1u) << "the share stream's packets carry the level";
    for (const auto& [channel, level] : sentChannelLevels) EXPECT_TRUE(channel == 0 || channel == 2) << channel;
    channelTwo = sentByChannel[2];
  }
  ASSERT_GE(channelTwo.size(), 150u) << "3 s of 20 ms packets on channel 2";
  for (const auto& packet : channelTwo) {
    // The fixed RTP header is 12 bytes with the ssrc in bytes 8 to 11, so the size must be checked
    // before the read.
    ASSERT_GE(packet.size(), 12u);
    ASSERT_EQ(marl::base::algorithm::ReadBigEndian32(packet.data() + 8),
              static_cast<uint32_t>(shareStream->GetSsrcId()))
        << "the share stream's ssrc";
  }
  const std::string shareOut = (dir.path / "channel2.wav").string();
  const auto decoded = beamora::testing::FfmpegReceiveOpus(channelTwo, {}, beamora::testing::SfuRoom::kPayloadType, 3,
                                                           dir.path, shareOut);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  EXPECT_NEAR(beamora::testing::SoxFileStat(shareOut).frequency, 2500, 50);
  EXPECT_GT(BandDb(shareOut, "2400-2600"), -30) << "the shared sound on channel 2";
  EXPECT_LT(BandDb(shareOut, "900-1100"), BandDb(shareOut, "2400-2600") - 30) << "no microphone on channel 2";

  // Three receive channels keep the main audio at 100 while an interpretation channel is heard.
  session->SetAudioRecvChannel({0, 12, 13}, {});
  room.Start({.userId = 9, .channelId = 12, .ssrc = 900, .tone = 2000, .levelDbov = 10});
  const auto three = Run("three", 150, 800);
  EXPECT_TRUE(DecoderOf(9, 12));
  EXPECT_GT(BandDb(three, "1900-2100"), -30) << "user 9 heard";
  EXPECT_EQ(session->GetMainVolume(), 100);
  // The earlier recording of user 5 serves as the reference, since that user's stream has not been
  // changed since.
  EXPECT_GT(BandDb(three, "900-1100"), BandDb(filtered, "900-1100") - 3) << "user 5 not ducked";
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The list has been filled since the start of the test, so a brief dip to the ducked volume
    // would be caught even if it was restored before the recording ended.
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), 20), 0) << "never ducked";
  }
  volumeConnection.Disconnect();
  jitterConnection.Disconnect();
  sendConnection.Disconnect();
  session->StopSession();
  session.reset();
}

// An SFU talk's remote user re-published as an RTSP stream: its own engine
// keys, the room's packets decoded by a receive engine and re-encoded as
// L16/16000, judged by ffmpeg and sox.
TEST_F(marlaudio_acceptance_sfu, RtspStreamOfARemoteUserInItsOwnKeySpace) {
  constexpr int kRtspTalk = 3;
  // Thread counts are compared with this starting value, so network threads that already exist do
  // not matter.
  const int baseThreads = NetThreads();
  session = std::make_shared<SfuSession>(kRtspTalk, factory, 1, marl::audio::MediaDirection::SendRecv);
  session->SetMeetingIdInfos("meeting", 42, kRtspTalk);
  session->StartSession();
  // Kept so that later checks can tell whether this talk id still maps to the very same engine and
  // not to a replacement.
  auto talkEngine = manager->GetEngine(kRtspTalk);
  ASSERT_TRUE(talkEngine);
  ASSERT_TRUE(NetThreadsReach(baseThreads + 2));
  const int threadsWithTalk = NetThreads();
  auto rtsp = std::make_shared<RtspSessionManager>(factory);
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> userPackets;
  auto c = rtsp->onRtspSendData.Connect(
      [&](const marl::audio::RtspAudioInfo& info, marl::audio::NetStreamType type, marl::audio::RtspStreamType stream) {
        if (type != marl::audio::NetStreamType::Rtp || stream != marl::audio::RtspStreamRemoteUser || info.userId != 5) {
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The bytes are copied out of the raw pointer so that the packet does not depend on the
        // buffer after the handler returns.
        userPackets.emplace_back(info.bytes, info.bytes + info.length);
      });
  rtsp->SetRtspAudioCodecInfo(kRtspTalk, Codec("L16", 108, 16000, 1, 20));
  rtsp->UpdateSubList(kRtspTalk, {5, 0}, {});
  auto keys = rtsp->EngineKeys();
  // Two engines exist before any packet has arrived; the third appears only once user 5 is
  // received.
  ASSERT_EQ(keys.size(), 2u);
  for (int key : keys) EXPECT_LE(key, RtspSessionManager::kFirstEngineKey);

  // User 5 sends with the talk's id as its ssrc.
  room.Start({.userId = 5, .channelId = 0, .ssrc = kRtspTalk, .tone = 1000, .levelDbov = 10});
  int tick = 0;
  // The fixture's Run does not fit here: it uses kTalk as the talk id, and each packet must also
  // go to the RTSP side, followed by a re-encoding step on every tick.
  Pace(350, [&] {
    if (tick++ % 2 == 0) {
      for (const auto& packet : room.Tick()) {
        session->RecvAudioNetData(kRtspTalk, packet.rtp, marl::audio::NetStreamType::Rtp, packet.info);
        rtsp->PushRtpData(kRtspTalk, packet.rtp, marl::audio::NetStreamType::Rtp, packet.info, marl::audio::Sfu);
      }
    }
    rtsp->ReEncodingData();
  });
  EXPECT_EQ(rtsp->EngineKeys().size(), 3u) << "user 5's first packet made a receive engine";
  for (int key : rtsp->EngineKeys()) EXPECT_LE(key, RtspSessionManager::kFirstEngineKey);
  // User 5's ssrc and the talk id are both 3. If the receive engine were keyed by ssrc, it would
  // collide with the talk's engine, and this comparison would show it.
  EXPECT_EQ(manager->GetEngine(kRtspTalk), talkEngine) << "the room's ssrc names no engine";
  rtsp->StartAllRtpStreamMix(kRtspTalk, true);
  rtsp->StartAllRtpStreamMix(kRtspTalk, false);
  EXPECT_EQ(rtsp->GetRtspSubList()[kRtspTalk], (std::vector<int>{5, 0, -1})) << "one mix: the first is kept";
  std::vector<std::vector<uint8_t>> sent;
  {
    std::lock_guard<std::mutex> lock(mutex);
    sent = userPackets;
  }
  ASSERT_GE(sent.size(), 150u) << "3 s of 20 ms packets of user 5's stream";
  const std::string out = (dir.path / "rtsp_user5.wav").string();
  // Payload, rate and channels have to match the codec set through SetRtspAudioCodecInfo above, or
  // ffmpeg would misread the stream.
  const auto result = beamora::testing::FfmpegReceiveRtp(sent, {}, beamora::testing::RtpAudioMedia(108, "L16", 16000, 1),
                                                         {"-t", "3", out}, dir.path);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const auto probe = beamora::testing::RunCommand(
      {"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", out});
  EXPECT_NE(probe.output.find("16000,1"), std::string::npos) << probe.output;
  EXPECT_NEAR(beamora::testing::SoxFileStat(out, true, {"sinc", "900-1100"}).peakFrequency, 1000, 20);
  EXPECT_GT(BandDb(out, "900-1100"), -30) << "user 5's tone reaches its stream";

  // The manager is stopped but not released, so the codec settings can still be queried below.
  rtsp->Stop();
  EXPECT_TRUE(rtsp->EngineKeys().empty());
  for (int key : keys) EXPECT_EQ(manager->GetEngine(key), nullptr);
  EXPECT_EQ(manager->GetEngine(kRtspTalk), talkEngine) << "only the talk's engine is left";
  EXPECT_TRUE(NetThreadsReach(threadsWithTalk));
  EXPECT_EQ(rtsp->GetRtspAudioCodecInfo(kRtspTalk).payload, 108) << "settings kept";
  // rtsp is declared before the mutex and the packet list and so is destroyed after them; the
  // handler that refers to them must be gone by then.
  c.Disconnect();
  session->StopSession();
  session.reset();
  // The count can return to its starting value only after the session is stopped, since the talk's
  // own two network threads are part of it.
  EXPECT_TRUE(NetThreadsReach(baseThreads));
}

}  // namespace
