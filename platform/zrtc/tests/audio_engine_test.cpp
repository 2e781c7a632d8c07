#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/command.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/pcap.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "audio_engine_impl.h"
#include "engine_log.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/threading/fake_clock.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/audio_engine.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using beamora::testing::FitSine;
using beamora::testing::RmsDbfs;

constexpr uint32_t kSendSsrc = 0x1111;

std::vector<uint8_t> Key(size_t n, uint8_t seed = 7) {
  std::vector<uint8_t> k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(seed + i * 13);
  return k;
}

// Global held for one test.
struct GlobalScope {
  GlobalScope() { Global::Init(); }
  ~GlobalScope() { Global::Cleanup(); }
};

// Keeps what the engine sends; optionally hands RTP to another engine.
struct Wire : IExtTransport {
  struct Sent {
    marl::base::threading::Clock::TimePoint at;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> channels;
  std::vector<Sent> log;  // RTP and RTCP in order, with the clock's time
  IAudioEngine* peer = nullptr;
  uint32_t peerReceiver = 0;
  bool SendData(const uint8_t* data, int32_t length) override { return SendData(data, length, PacketOptions{}); }
  bool SendSignal(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(mutex);
    log.push_back({marl::base::threading::Clock::Now(), true, {data, data + length}});
    return true;
  }
  bool SendData(const uint8_t* data, int32_t length, const PacketOptions& options) override {
    {
      std::lock_guard lock(mutex);
      packets.emplace_back(data, data + length);
      channels.push_back(options.channel);
      log.push_back({marl::base::threading::Clock::Now(), false, {data, data + length}});
    }
    if (peer != nullptr) peer->InputRtp(peerReceiver, data, static_cast<size_t>(length));
    return true;
  }
};

AudioDataEx Sine(int rate, int channels, double frequency, double amplitude, int64_t& t) {
  AudioDataEx f;
  f.sampleRate = rate;
  f.channels = channels;
  f.samplesPerChannel = rate / 100;
  for (int i = 0; i < f.samplesPerChannel; ++i, ++t) {
    const double s = amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(t) / rate);
    for (int c = 0; c < channels; ++c) f.data[i * channels + c] = static_cast<int16_t>(std::lround(s));
  }
  return f;
}

IAudioEngine* MakeEngine(const AudioEngineConfig& config) {
  IAudioEngine* engine = nullptr;
  EXPECT_EQ(IAudioEngine::CreateInstance(&engine, config), 0);
  return engine;
}

AudioStreamConfig Stream(const Codec& codec, int32_t suite, size_t keyBytes) {
  AudioStreamConfig s;
  s.localSsrc = kSendSsrc;
  s.direction = 3;
  s.remoteCodecs = {codec, {101, 8000, "telephone-event", 0, {}}};
  if (suite != 0) {
    s.send.rtpSuite = s.receive.rtpSuite = suite;
    s.send.rtpKey = s.receive.rtpKey = Key(keyBytes);
  }
  return s;
}

// Engine `a` sends on one stream (its packets stay on `wire`), engine `b`
// has the receiver for it.
struct SendReceivePair {
  SendReceivePair(const AudioStreamConfig& stream, AudioEngineConfig receiving = {}) {
    AudioEngineConfig sending;
    sending.transport = &wire;
    a = MakeEngine(sending);
    b = MakeEngine(receiving);
    ok = a && b && a->SetStreamConfig(stream) == 0 && b->SetStreamConfig(stream) == 0 &&
         a->CreateSender({0, 1, kSendSsrc, 0}) == 0 && b->CreateReceiver({0, 2, kSendSsrc, 0}) == 0;
  }
  ~SendReceivePair() {
    wire.peer = nullptr;
    for (auto* e : {a, b}) {
      if (e) IAudioEngine::DestroyInstance(e);
    }
  }
  AudioReceiveStats ReceiveStats() {
    std::vector<AudioReceiveStats> st;
    b->GetReceiveStats(st, 1);
    return st.empty() ? AudioReceiveStats{} : st[0];
  }
  Wire wire;
  IAudioEngine* a = nullptr;
  IAudioEngine* b = nullptr;
  bool ok = false;
};

TEST(AudioGlobalTest, EnginesHoldACountOfTheirOwn) {
  EngineLog log;
  ASSERT_FALSE(Global::IsInitialized());
  IAudioEngine* engine = reinterpret_cast<IAudioEngine*>(1);
  EXPECT_NE(IAudioEngine::CreateInstance(&engine, {}), 0);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(log.Count("zrtc global not initialised"), 1u);

  Global::Init();
  engine = MakeEngine({});
  ASSERT_NE(engine, nullptr);
  Global::Cleanup();  // the manager's early Cleanup
  EXPECT_TRUE(Global::IsInitialized());
  EXPECT_EQ(engine->GetMaxDecoderNum(), 8);
  EXPECT_EQ(IAudioEngine::DestroyInstance(engine), 0);
  EXPECT_FALSE(Global::IsInitialized());
  Global::Cleanup();
  EXPECT_EQ(log.Count("cleanup without init"), 1u);
  EXPECT_EQ(Global::EnableDbgService(true, 1234), -1);
  EXPECT_EQ(Global::EnableDbgService(true, 1234), -1);
  EXPECT_EQ(log.Count("debug service not available"), 1u);
}

// The test factory hands out scripted engines under the same count rule;
// DestroyInstance ends their callbacks.
TEST(AudioGlobalTest, TheFakeStandsInThroughTheFactory) {
  GlobalScope global;
  Wire wire;
  beamora::testing::FakeAudioEngineFactory factory;
  AudioEngineConfig config;
  config.transport = &wire;
  IAudioEngine* engine = MakeEngine(config);
  ASSERT_NE(engine, nullptr);
  auto fake = factory.Last();
  ASSERT_EQ(fake.get(), engine);
  fake->SetResult("CreateSender", 5);
  EXPECT_EQ(engine->CreateSender({0, 7, 42, 0}), 5);
  EXPECT_EQ(engine->GetMaxDecoderNum(), 8);
  const uint8_t packet[3] = {1, 2, 3};
  EXPECT_TRUE(fake->FireSendData(packet, 42));
  EXPECT_EQ(wire.channels, std::vector<uint32_t>{42});
  EXPECT_EQ(fake->CallNames(), (std::vector<std::string>{"CreateSender", "GetMaxDecoderNum"}));
  EXPECT_EQ(IAudioEngine::DestroyInstance(engine), 0);
  EXPECT_TRUE(fake->Destroyed());
  EXPECT_FALSE(fake->FireSendData(packet, 42));
  factory.FailCreate(true);
  IAudioEngine* none = nullptr;
  EXPECT_NE(IAudioEngine::CreateInstance(&none, config), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(factory.CreateCalls(), 2u);
}

TEST(AudioEngineTest, KeysAreAcceptedInheritedOrRefused) {
  GlobalScope global;
  struct Case {
    int32_t rtpSuite;
    size_t rtpBytes;
    int32_t rtcpSuite;
    size_t rtcpBytes;
    bool accepted;
  };
  const Case cases[] = {
      {3, 30, 3, 30, true},  {4, 30, 0, 0, true},   {5, 46, 0, 0, true},   {6, 46, 6, 46, true},
      {3, 29, 0, 0, false},  {3, 31, 0, 0, false},  {5, 48, 0, 0, false},  {5, 30, 0, 0, false},
      {0, 0, 3, 30, false},  {0, 30, 0, 0, false},  {7, 30, 0, 0, false},  {2, 30, 0, 0, false},
      {0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rtpSuite << "/" << c.rtpBytes << " " << c.rtcpSuite << "/" << c.rtcpBytes);
    EngineLog log;
    IAudioEngine* engine = MakeEngine({});
    ASSERT_NE(engine, nullptr);
    AudioStreamConfig s = Stream({111, 48000, "opus", 0, {}}, 0, 0);
    s.send = {c.rtpSuite, Key(c.rtpBytes), c.rtcpSuite, Key(c.rtcpBytes, 99)};
    s.receive = s.send;
    EXPECT_EQ(engine->SetStreamConfig(s) == 0, c.accepted);
    EXPECT_EQ(engine->SetStreamConfig(s) == 0, c.accepted);
    EXPECT_EQ(log.Count("audio channel send is not encrypted"), c.accepted && c.rtpSuite == 0 ? 1u : 0u);
    for (const auto& line : log.Texts()) {
      const auto key = marl::base::algorithm::Base64Encode(std::string(s.send.rtpKey.begin(), s.send.rtpKey.end()));
      if (!key.empty()) {
        EXPECT_EQ(line.find(key.substr(0, 8)), std::string::npos) << line;
      }
    }
    IAudioEngine::DestroyInstance(engine);
  }
}

TEST(AudioEngineTest, CodecListsPickTheFirstUsableEntry) {
  GlobalScope global;
  EngineLog log;
  Wire wire;
  AudioEngineConfig config;
  config.transport = &wire;
  IAudioEngine* engine = MakeEngine(config);
  ASSERT_NE(engine, nullptr);
  AudioStreamConfig s;
  s.remoteCodecs = {{4, 8000, "G723", 0, {}}, {120, 8000, "xyz", 0, {}}};
  EXPECT_NE(engine->SetStreamConfig(s), 0);  // nothing usable
  s.localCodecs = {{8, 8000, "PCMA", 0, {}}};
  s.remoteCodecs.push_back({0, 8000, "g711u", 0, {}});
  EXPECT_EQ(engine->SetStreamConfig(s), 0);
  EXPECT_GE(log.Count("G723 not available"), 1u);
  ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
  int64_t t = 0;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone), 0);
  ASSERT_EQ(wire.packets.size(), 1u);
  auto rtp = rtp::ParseRtp(wire.packets[0].data(), wire.packets[0].size());
  ASSERT_TRUE(rtp);
  EXPECT_EQ(rtp->header.payloadType, 0);
  EXPECT_EQ(rtp->payloadSize, 160u);
  EXPECT_EQ(wire.channels[0], kSendSsrc);
  // Malformed frames are refused.
  AudioDataEx bad = Sine(48000, 1, 1000, 0.1, t);
  bad.samplesPerChannel = 441;
  EXPECT_NE(engine->PushFrame(bad, kSourceMicrophone), 0);
  bad.sampleRate = 22050;
  bad.samplesPerChannel = 220;
  EXPECT_NE(engine->PushFrame(bad, kSourceMicrophone), 0);
  IAudioEngine::DestroyInstance(engine);
}

// Two engines back to back: what one sends the other plays, per codec and
// protection. The tone keeps its frequency (sine fit) and its level.
TEST(AudioEngineTest, TwoEnginesCarryTheToneForEveryCodecAndSuite) {
  GlobalScope global;
  struct CodecCase {
    Codec codec;
    double minSnr;
  };
  const CodecCase codecs[] = {
      {{111, 48000, "opus", 0, {{"useinbandfec", "1"}}}, 20},
      {{111, 48000, "ARES", 64000, {{"stereo", "1"}}}, 20},
      {{0, 8000, "PCMU", 0, {}}, 30},
      {{8, 8000, "PCMA", 0, {}}, 30},
      {{96, 16000, "L16", 0, {}}, 60},
      {{96, 48000, "L16", 0, {{"stereo", "1"}}}, 60},
      {{9, 8000, "G722", 0, {}}, 25},
  };
  const std::pair<int32_t, size_t> suites[] = {{3, 30}, {6, 46}, {0, 0}};
  for (const auto& cc : codecs) {
    for (auto [suite, keyBytes] : suites) {
      SCOPED_TRACE(::testing::Message() << cc.codec.name << " suite " << suite);
      Wire toB;
      AudioEngineConfig ca;
      ca.transport = &toB;
      IAudioEngine* a = MakeEngine(ca);
      IAudioEngine* b = MakeEngine({});
      ASSERT_TRUE(a && b);
      ASSERT_EQ(a->SetStreamConfig(Stream(cc.codec, suite, keyBytes)), 0);
      ASSERT_EQ(b->SetStreamConfig(Stream(cc.codec, suite, keyBytes)), 0);
      ASSERT_EQ(a->CreateSender({0, 1, kSendSsrc, 0}), 0);
      ASSERT_EQ(b->CreateReceiver({0, 77, kSendSsrc, 0}), 0);
      toB.peer = b;
      toB.peerReceiver = kSendSsrc;
      int64_t t = 0;
      std::vector<int16_t> played;
      for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone), 0);
        AudioDataEx out;
        ASSERT_EQ(b->PullPlayout(out), 0);
        if (i >= 50) played.insert(played.end(), out.data, out.data + 480);
      }
      const auto fit = FitSine(played, 48000, 1000);
      EXPECT_GE(fit.snrDb, cc.minSnr);
      EXPECT_NEAR(20 * std::log10(fit.amplitude / (0.1 * 32767)), 0, 1.5);
      std::vector<AudioReceiveStats> stats;
      b->GetReceiveStats(stats, 1);
      ASSERT_EQ(stats.size(), 1u);
      EXPECT_EQ(stats[0].codecName, cc.codec.name);
      EXPECT_GT(stats[0].packets, 0);
      std::vector<AudioSendStats> sent;
      a->GetSendStats(sent);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].packets, stats[0].packets);
      toB.peer = nullptr;
      IAudioEngine::DestroyInstance(a);
      IAudioEngine::DestroyInstance(b);
    }
  }
}

TEST(AudioEngineTest, MixerAppliesReceiverAndSpeakerVolume) {
  GlobalScope global;
  Wire w1, w2;
  AudioEngineConfig c1, c2;
  c1.transport = &w1;
  c2.transport = &w2;
  IAudioEngine* s1 = MakeEngine(c1);
  IAudioEngine* s2 = MakeEngine(c2);
  IAudioEngine* r = MakeEngine({});
  const Codec l16{96, 48000, "L16", 0, {}};
  ASSERT_EQ(s1->SetStreamConfig(Stream(l16, 0, 0)), 0);
  ASSERT_EQ(s2->SetStreamConfig(Stream(l16, 0, 0)), 0);
  ASSERT_EQ(r->SetStreamConfig(Stream(l16, 0, 0)), 0);
  ASSERT_EQ(s1->CreateSender({0, 1, 0x10, 0}), 0);
  ASSERT_EQ(s2->CreateSender({0, 2, 0x20, 0}), 0);
  ASSERT_EQ(r->CreateReceiver({0, 501, 0x10, 0}), 0);
  ASSERT_EQ(r->CreateReceiver({0, 502, 0x20, 0}), 0);
  w1.peer = r;
  w1.peerReceiver = 0x10;
  w2.peer = r;
  w2.peerReceiver = 0x20;
  int64_t t1 = 0, t2 = 0;
  std::vector<int16_t> sent1, sent2;  // what the senders pushed in the first run
  auto run = [&](int frames) {
    std::vector<int16_t> played;
    const bool first = sent1.empty();
    for (int i = 0; i < frames; ++i) {
      const AudioDataEx f1 = Sine(48000, 1, 500, 0.1, t1), f2 = Sine(48000, 1, 1500, 0.1, t2);
      s1->PushFrame(f1, kSourceMicrophone);
      s2->PushFrame(f2, kSourceMicrophone);
      if (first) {
        sent1.insert(sent1.end(), f1.data, f1.data + 480);
        sent2.insert(sent2.end(), f2.data, f2.data + 480);
      }
      AudioDataEx out;
      r->PullPlayout(out);
      played.insert(played.end(), out.data, out.data + 480);
    }
    // The last half, past the jitter buffer's start and any volume change.
    return std::vector<int16_t>(played.end() - static_cast<std::ptrdiff_t>(played.size() / 2), played.end());
  };
  auto both = run(100);
  const double a500 = FitSine(both, 48000, 500).amplitude, a1500 = FitSine(both, 48000, 1500).amplitude;
  EXPECT_NEAR(20 * std::log10(a500 / 3276.7), 0, 1.0);
  EXPECT_NEAR(20 * std::log10(a1500 / 3276.7), 0, 1.0);
  std::vector<SpeakerLevel> levels;
  r->GetSpeakerLevels(levels);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].id, 501);
  EXPECT_EQ(levels[1].id, 502);
  EXPECT_NEAR(levels[0].level, 3276.7 / std::sqrt(2.0), 100);
  if (access("/usr/bin/sox", X_OK) == 0) {  // the levels are what sox reads in what was sent
    const fs::path dir = fs::temp_directory_path() / ("zrtc_levels_" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (size_t k = 0; k < 2; ++k) {
      const auto& pcm = k == 0 ? sent1 : sent2;
      const std::string raw = (dir / "sent.raw").string();
      ASSERT_TRUE(beamora::testing::WriteRawSamples(raw, pcm));
      const double rms = beamora::testing::SoxRawStat(raw, 48000, 1).rms * 32768;
      ASSERT_GT(rms, 0);
      EXPECT_NEAR(levels[k].level, rms, rms * 0.05) << levels[k].id;
    }
    fs::remove_all(dir);
  }
  ASSERT_EQ(r->SetReceiverVolume(0x10, 50), 0);
  auto half = run(50);
  EXPECT_NEAR(20 * std::log10(FitSine(half, 48000, 500).amplitude / a500), -6.0, 0.5);
  EXPECT_NEAR(20 * std::log10(FitSine(half, 48000, 1500).amplitude / a1500), 0, 0.5);
  ASSERT_EQ(r->SetSpeakerVolume(0), 0);
  auto silent = run(40);
  EXPECT_EQ(RmsDbfs(silent), -200.0);
  w1.peer = w2.peer = nullptr;
  for (auto* e : {s1, s2, r}) IAudioEngine::DestroyInstance(e);
}

// Hostile and stray packets are dropped, each counted by its kind, while the
// tone plays on. A mutation turns the packet just delivered into the hostile
// one.
TEST(AudioEngineTest, HostilePacketsAreDroppedAndCountedWhileTheTonePlaysOn) {
  GlobalScope global;
  struct Hostile {
    const char* name;
    int32_t suite;
    const char* kind;
    std::function<void(std::vector<uint8_t>&)> mutate;
  };
  auto csrcCount = [](std::vector<uint8_t>& p) { p[0] |= 0x0F; };
  const Hostile cases[] = {
      {"truncated", 3, "malformed", [](auto& p) { p.resize(11); }},
      {"version 1 under SRTP", 3, "srtp", [](auto& p) { p[0] = static_cast<uint8_t>((p[0] & 0x3F) | 0x40); }},
      {"bad tag", 3, "srtp", [](auto& p) { p.back() ^= 1; }},
      {"replay", 3, "srtp", [](auto&) {}},
      {"CSRC count under SRTP", 3, "srtp", csrcCount},
      {"version 1", 0, "malformed", [](auto& p) { p[0] = static_cast<uint8_t>((p[0] & 0x3F) | 0x40); }},
      {"CSRC overrun", 0, "malformed", [&](auto& p) { p.resize(40), csrcCount(p); }},
      {"extension overrun", 0, "malformed", [](auto& p) { p[14] = 0xFF; }},  // the block's length in words
      {"padding past the payload", 0, "malformed", [](auto& p) { p[0] |= 0x20, p.back() = 0xFF; }},
      {"unknown payload type", 0, "unknown payload type", [](auto& p) { p[1] = static_cast<uint8_t>((p[1] & 0x80) | 77); }},
      {"duplicate", 0, "late or duplicate", [](auto&) {}},
  };
  for (const auto& hc : cases) {
    SCOPED_TRACE(hc.name);
    SendReceivePair pair(Stream({0, 8000, "PCMU", 0, {}}, hc.suite, 30));
    ASSERT_TRUE(pair.ok);
    auto& [wire, a, b, ok] = pair;
    int64_t t = 0, bad = 0;
    std::vector<int16_t> played;
    for (int i = 0; i < 150; ++i) {
      a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
      if (!wire.packets.empty() && i % 2 == 1) {
        std::vector<uint8_t> p = wire.packets.back();
        EXPECT_EQ(b->InputRtp(kSendSsrc, p.data(), p.size()), 0);
        hc.mutate(p);
        EXPECT_NE(b->InputRtp(kSendSsrc, p.data(), p.size()), 0) << i;
        ++bad;
      }
      AudioDataEx out;
      b->PullPlayout(out);
      if (i >= 50) played.insert(played.end(), out.data, out.data + 480);
    }
    EXPECT_GE(FitSine(played, 48000, 1000).snrDb, 30);
    EXPECT_EQ(static_cast<AudioEngineImpl*>(b)->Dropped(hc.kind), bad);
  }
}

// Reports whose lengths overrun the packet, and stray packets, are counted.
TEST(AudioEngineTest, MalformedReportsAndStrayPacketsAreCounted) {
  GlobalScope global;
  IAudioEngine* b = MakeEngine({});
  ASSERT_EQ(b->SetStreamConfig(Stream({0, 8000, "PCMU", 0, {}}, 0, 0)), 0);
  ASSERT_EQ(b->CreateReceiver({0, 2, kSendSsrc, 0}), 0);
  std::vector<uint8_t> report;
  rtp::AppendReceiverReport(0x42, std::span<const rtp::ReportBlock>(), report);
  ASSERT_EQ(b->InputRtcp(report.data(), report.size()), 0);
  report[3] = 9;  // length in words past the end
  EXPECT_NE(b->InputRtcp(report.data(), report.size()), 0);
  std::vector<uint8_t> rtp(20, 0);
  rtp[0] = 0x80;
  EXPECT_NE(b->InputRtp(0x999, rtp.data(), rtp.size()), 0);
  auto* impl = static_cast<AudioEngineImpl*>(b);
  EXPECT_EQ(impl->Dropped("malformed rtcp"), 1);
  EXPECT_EQ(impl->Dropped("unknown receiver"), 1);
  IAudioEngine::DestroyInstance(b);
}

struct Reentrant : IExtTransport {
  IAudioEngine* engine = nullptr;
  int result = 0;
  bool SendData(const uint8_t*, int32_t) override { return true; }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
  bool SendData(const uint8_t*, int32_t, const PacketOptions&) override {
    result = IAudioEngine::DestroyInstance(engine);
    return true;
  }
};

TEST(AudioEngineTest, DestroyFromItsOwnCallbackIsRefused) {
  GlobalScope global;
  EngineLog log;
  Reentrant transport;
  AudioEngineConfig config;
  config.transport = &transport;
  IAudioEngine* engine = MakeEngine(config);
  transport.engine = engine;
  ASSERT_EQ(engine->SetStreamConfig(Stream({0, 8000, "PCMU", 0, {}}, 0, 0)), 0);
  ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
  int64_t t = 0;
  engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
  engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
  EXPECT_NE(transport.result, 0);
  EXPECT_EQ(log.Count("from its own callback"), 1u);
  EXPECT_EQ(IAudioEngine::DestroyInstance(engine), 0);
}

// ffmpeg reads what the engine sends: per codec, in clear text and with the
// AES-128 suites, 5 s of a 1 kHz tone at -20 dBFS peak.
TEST(AudioEngineFfmpegTest, FfmpegDecodesTheStream) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/sox", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or sox is missing (scripts/setup installs both)");
  }
  GlobalScope global;
  struct Case {
    Codec codec;
    std::string rtpmap;
    std::string ffmpegName;
    double minSnr;
  };
  const Case cases[] = {
      {{111, 48000, "opus", 0, {}}, "opus/48000/2", "opus", 25},
      {{0, 8000, "PCMU", 0, {}}, "PCMU/8000", "pcm_mulaw", 30},
      {{8, 8000, "PCMA", 0, {}}, "PCMA/8000", "pcm_alaw", 30},
      {{96, 32000, "L16", 0, {}}, "L16/32000/1", "pcm_s16be", 60},
      {{9, 8000, "G722", 0, {}}, "G722/8000", "adpcm_g722", 25},
  };
  const std::pair<int32_t, const char*> suites[] = {
      {3, "AES_CM_128_HMAC_SHA1_80"}, {4, "AES_CM_128_HMAC_SHA1_32"}, {0, nullptr}};
  for (const auto& c : cases) {
    for (auto [suite, suiteName] : suites) {
      SCOPED_TRACE(::testing::Message() << c.codec.name << " suite " << suite);
      Wire wire;
      AudioEngineConfig config;
      config.transport = &wire;
      IAudioEngine* engine = MakeEngine(config);
      ASSERT_EQ(engine->SetStreamConfig(Stream(c.codec, suite, 30)), 0);
      ASSERT_EQ(engine->SetBypass(true), 0);
      ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
      int64_t t = 0;
      for (int i = 0; i < 500; ++i) ASSERT_EQ(engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone), 0);
      IAudioEngine::DestroyInstance(engine);

      beamora::testing::TempDir dir("zrtc_audio");
      const uint16_t port = beamora::testing::FreePortPair();
      ASSERT_NE(port, 0);
      const std::string pt = std::to_string(c.codec.payloadType);
      const fs::path sdp = dir.path / "a.sdp";
      beamora::testing::WriteRtpSdp(sdp, "audio " + pt + "\r\na=rtpmap:" + pt + " " + c.rtpmap + "\r\n", port,
                                    suite ? Key(30) : std::vector<uint8_t>{}, suite ? suiteName : "");
      const fs::path wav = dir.path / "out.wav";
      beamora::testing::CommandResult ffmpeg;
      std::thread receiver([&] {
        ffmpeg = beamora::testing::RunCommand({"/usr/bin/ffmpeg", "-nostdin", "-v", "info", "-protocol_whitelist",
                                               "file,udp,rtp", "-i", sdp.string(), "-t", "4.85", "-c:a",
                                               "pcm_s16le", "-y", wav.string()},
                                              {}, 60s);
      });
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return beamora::testing::UdpPortBound(port); }, 10s));
      EXPECT_TRUE(beamora::testing::SendPaced(port, wire.packets, 32768));
      receiver.join();
      ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
      EXPECT_NE(ffmpeg.output.find("Audio: " + c.ffmpegName), std::string::npos) << ffmpeg.output;
      int rate = 0, channels = 0;
      const auto pcm = beamora::testing::ReadWav(wav.string(), &rate, &channels);
      ASSERT_GT(rate, 0);
      EXPECT_GE(static_cast<double>(pcm.size()) / channels / rate, 4.8);
      const size_t skip = static_cast<size_t>(rate / 5 * channels);
      ASSERT_GT(pcm.size(), skip);
      const std::span<const int16_t> steady(pcm.data() + skip, pcm.size() - skip);
      const auto fit = FitSine(steady, rate, 1000, static_cast<size_t>(channels));
      EXPECT_GE(fit.snrDb, c.minSnr);
      EXPECT_NEAR(RmsDbfs(steady, static_cast<size_t>(channels)), 20 * std::log10(0.1 / std::sqrt(2.0)), 1.5);
      EXPECT_NEAR(beamora::testing::SoxFileStat(wav.string(), true).peakFrequency, 1000, 12);
    }
  }
}

// Upward zero crossings of `pcm`, in samples, interpolated.
std::vector<double> UpwardCrossings(const std::vector<int16_t>& pcm) {
  std::vector<double> at;
  for (size_t i = 1; i < pcm.size(); ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) at.push_back(static_cast<double>(i - 1) + pcm[i - 1] / double(pcm[i - 1] - pcm[i]));
  }
  return at;
}

// The computer's sound on a talk without a sender of its own goes out mixed
// into the microphone's frames, whatever the microphone's format. Shared at
// 48 kHz in stereo with the microphone silent: a 440 Hz tone reaches ffmpeg
// at the sent frequency and level and without a break at any block edge
// (sox: the tone's frequency, and what is left once the tone is rejected),
// also when one device's frames stall behind the other's (a loaded machine);
// a 200 to 2000 Hz sweep keeps its pace and every period follows the last.
TEST(AudioEngineFfmpegTest, SharedSoundMixedIntoTheMicrophoneKeepsItsSamples) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/sox", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or sox is missing (scripts/setup installs both)");
  }
  GlobalScope global;
  constexpr int kBlocks = 300;
  // How the two devices' frames arrive: they alternate, except that every
  // 20 blocks one device's frames stall for `shareLate` or `micLate` blocks
  // and then come together. The microphone's frames wait for late shared
  // ones; a stall that outlasts both the shared frames waiting and what the
  // microphone's may wait breaks the sound once, and the same stall again
  // must not. Judged from `from` s.
  struct Arrival {
    int shareLate;
    int micLate;
    double from;
  };
  const Arrival arrivals[] = {{2, 0, 0.03}, {4, 0, 0.03}, {7, 0, 0.03}, {9, 0, 0.3}, {0, 7, 0.03}};
  // What ffmpeg decodes of 3 s of shared sound, `share(i)` the i-th block.
  auto sendAndDecode = [](int micRate, int micChannels, const Arrival& arrival,
                          const std::function<AudioDataEx(int)>& share, const fs::path& wav) {
    Wire wire;
    AudioEngineConfig config;
    config.transport = &wire;
    IAudioEngine* engine = MakeEngine(config);
    ASSERT_EQ(engine->SetStreamConfig(Stream({96, 32000, "L16", 0, {}}, 0, 0)), 0);
    ASSERT_EQ(engine->SetBypass(true), 0);
    ASSERT_EQ(engine->SetShareAudio(true), 0);
    ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
    int64_t micTime = 0;
    int next = 0;
    int heldMic = 0;
    for (int i = 0; i < kBlocks; ++i) {
      const bool shareStalls = i % 20 >= 10 && i % 20 < 10 + arrival.shareLate;
      for (; next <= i && !shareStalls; ++next) ASSERT_EQ(engine->PushFrame(share(next), kSourceShare), 0);
      if (i % 20 >= 10 && i % 20 < 10 + arrival.micLate) {
        ++heldMic;
        continue;
      }
      for (; heldMic >= 0; --heldMic) {
        ASSERT_EQ(engine->PushFrame(Sine(micRate, micChannels, 1000, 0, micTime), kSourceMicrophone), 0);
      }
      heldMic = 0;
    }
    IAudioEngine::DestroyInstance(engine);
    EXPECT_EQ(wire.packets.size(), size_t{kBlocks / 2}) << "every block, in packets of 20 ms";
    const uint16_t port = beamora::testing::FreePortPair();
    ASSERT_NE(port, 0);
    const fs::path sdp = wav.parent_path() / (wav.stem().string() + ".sdp");
    beamora::testing::WriteRtpSdp(sdp, "audio 96\r\na=rtpmap:96 L16/32000/1\r\n", port);
    beamora::testing::CommandResult ffmpeg;
    std::thread receiver([&] {
      ffmpeg = beamora::testing::RunCommand({"/usr/bin/ffmpeg", "-nostdin", "-v", "info", "-protocol_whitelist",
                                             "file,udp,rtp", "-i", sdp.string(), "-t", "2.9", "-c:a", "pcm_s16le",
                                             "-y", wav.string()},
                                            {}, 60s);
    });
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return beamora::testing::UdpPortBound(port); }, 10s));
    EXPECT_TRUE(beamora::testing::SendPaced(port, wire.packets, 32768));
    receiver.join();
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  };
  struct Mic {
    int rate;
    int channels;
  };
  std::vector<std::pair<Arrival, Mic>> rows;
  for (const Arrival& arrival : arrivals) {
    for (const Mic mic : {Mic{16000, 1}, Mic{32000, 1}, Mic{44100, 2}, Mic{48000, 1}}) rows.emplace_back(arrival, mic);
  }
  for (const auto& [arrival, mic] : rows) {
    SCOPED_TRACE(::testing::Message() << "microphone " << mic.rate << " Hz, " << mic.channels << " channels; stalls of "
                                      << arrival.shareLate << " shared, " << arrival.micLate << " microphone blocks");
    beamora::testing::TempDir dir("zrtc_share_mix");
    const fs::path tone = dir.path / "tone.wav";
    int64_t toneTime = 0;
    sendAndDecode(mic.rate, mic.channels, arrival, [&](int) { return Sine(48000, 2, 440, 0.3, toneTime); }, tone);
    // The tone alone, past the filters' first and last moments.
    const std::string from = std::to_string(std::max(0.3, arrival.from + 0.2));
    const auto heard = beamora::testing::SoxFileStat(tone.string(), false, {"sinc", "300-600", "trim", from, "2"});
    EXPECT_NEAR(heard.frequency, 440, 440 * 0.005);
    EXPECT_NEAR(20 * std::log10(heard.rms), 20 * std::log10(0.3 / std::sqrt(2.0)), 3);
    // Everything but the tone: a break at a block edge is heard in every band.
    const auto rest =
        beamora::testing::SoxFileStat(tone.string(), false, {"sinc", "-t", "50", "600-300", "trim", from, "2"});
    EXPECT_LT(rest.maxAmplitude, 0.3 / 100) << "a break of the tone";

    // f(t) = 200 + 600 t Hz.
    const fs::path sweep = dir.path / "sweep.wav";
    sendAndDecode(mic.rate, mic.channels, arrival, [](int block) {
      AudioDataEx f;
      f.sampleRate = 48000;
      f.channels = 2;
      f.samplesPerChannel = 480;
      for (int i = 0; i < 480; ++i) {
        const double t = (block * 480 + i) / 48000.0;
        const auto v = static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * std::numbers::pi * (200 * t + 300 * t * t))));
        f.data[2 * i] = f.data[2 * i + 1] = v;
      }
      return f;
    }, sweep);
    int rate = 0, channels = 0;
    const auto pcm = beamora::testing::ReadWav(sweep.string(), &rate, &channels);
    ASSERT_EQ(rate, 32000);
    ASSERT_EQ(channels, 1);
    const auto crossings = UpwardCrossings(pcm);
    ASSERT_GT(crossings.size(), 100u);
    // Past the first three blocks (the shared sound starts with the third), or
    // the first stall, and before the last.
    const double first = arrival.from * rate;
    const double last = static_cast<double>(pcm.size()) - 0.01 * rate;
    std::vector<double> broken;
    double at500 = -1, at1500 = -1;
    for (size_t i = 2; i < crossings.size(); ++i) {
      if (crossings[i - 2] < first || crossings[i] > last) continue;
      const double period = crossings[i] - crossings[i - 1];
      const double before = crossings[i - 1] - crossings[i - 2];
      if (std::abs(period - before) > 0.05 * before) broken.push_back(crossings[i] / rate);
      const double frequency = rate / period;
      if (at500 < 0 && frequency >= 500) at500 = crossings[i] / rate;
      if (at1500 < 0 && frequency >= 1500) at1500 = crossings[i] / rate;
    }
    EXPECT_TRUE(broken.empty()) << broken.size() << " periods that do not follow the one before, the first at "
                                << (broken.empty() ? 0 : broken.front()) << " s";
    ASSERT_GT(at500, 0);
    ASSERT_GT(at1500, 0);
    EXPECT_NEAR(at1500 - at500, 1000.0 / 600, 1000.0 / 600 * 0.005) << "the sweep's pace";
  }
}

// When the shared sound stops, the microphone's frames that waited for it go
// out without it when a sixth would wait, in order and none lost, and the
// rest go out as they come; the blocks mixed before carry the shared tone.
TEST(AudioEngineTest, MicrophoneFramesWaitForLateSharedSoundOnlySoLong) {
  GlobalScope global;
  Wire wire;
  AudioEngineConfig config;
  config.transport = &wire;
  IAudioEngine* engine = MakeEngine(config);
  auto* impl = static_cast<AudioEngineImpl*>(engine);
  ASSERT_EQ(engine->SetStreamConfig(Stream({96, 32000, "L16", 0, {}}, 0, 0)), 0);
  ASSERT_EQ(engine->SetBypass(true), 0);
  ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
  // The blocks sent so far, each block's loudest sample.
  auto sentBlocks = [&] {
    std::vector<int> peaks;
    std::lock_guard lock(wire.mutex);
    for (const auto& packet : wire.packets) {
      auto rtp = rtp::ParseRtp(packet.data(), packet.size());
      if (!rtp) continue;
      for (size_t at = 0; at + 640 <= rtp->payloadSize; at += 640) {
        int peak = 0;
        for (size_t i = at; i < at + 640; i += 2) {
          const auto v = static_cast<int16_t>((rtp->payload[i] << 8) | rtp->payload[i + 1]);
          peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        peaks.push_back(peak);
      }
    }
    return peaks;
  };
  int64_t toneTime = 0, micTime = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(engine->PushFrame(Sine(48000, 1, 440, 0.3, toneTime), kSourceShare), 0);
    ASSERT_EQ(engine->PushFrame(Sine(32000, 1, 1000, 0, micTime), kSourceMicrophone), 0);
  }
  EXPECT_EQ(sentBlocks().size(), 10u);
  // No more shared frames.
  size_t mostWaiting = 0;
  for (int i = 10; i < 20; ++i) {
    ASSERT_EQ(engine->PushFrame(Sine(32000, 1, 1000, 0, micTime), kSourceMicrophone), 0);
    // A packet holds two blocks: one may wait for its pair.
    mostWaiting = std::max(mostWaiting, static_cast<size_t>(i + 1) - sentBlocks().size());
  }
  EXPECT_LE(mostWaiting, 7u);
  EXPECT_GE(mostWaiting, 5u) << "the microphone's frames waited for the shared ones";
  const std::vector<int> peaks = sentBlocks();
  ASSERT_EQ(peaks.size(), 20u) << "every microphone block went out";
  EXPECT_EQ(impl->Dropped("share underrun"), 6);
  for (int i = 0; i < 20; ++i) {
    // Mixed in from the third shared frame to the last (the resampler's
    // delay carries the tone a few samples into the next block).
    if (i >= 3 && i < 12) {
      EXPECT_GT(peaks[static_cast<size_t>(i)], 0.25 * 32767) << "block " << i;
    } else if (i < 2 || i > 12) {
      EXPECT_EQ(peaks[static_cast<size_t>(i)], 0) << "block " << i;
    }
  }
  IAudioEngine::DestroyInstance(engine);
}

// L16 in stereo at every rate the engine takes, the left channel 1000 Hz
// and the right 1500 Hz: the packet time asked for is lowered in 10 ms steps
// until the payload fits the cap, so 48 kHz stereo goes as 10 ms packets of
// 1920 bytes. ffmpeg decodes each stream with both channels kept apart.
TEST(AudioEngineFfmpegTest, StereoL16FitsItsPacketsWithinTheCap) {
  BEAMORA_REQUIRE_FFMPEG();
  BEAMORA_REQUIRE_SOX();
  GlobalScope global;
  struct Row {
    int rate;
    int channels;
    int askedMs;
    int sentMs;
  };
  const Row rows[] = {{48000, 2, 20, 10}, {44100, 2, 20, 10}, {32000, 2, 20, 10}, {16000, 2, 60, 30},
                      {8000, 2, 60, 60},  {48000, 1, 60, 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate << " Hz, " << row.channels << " channels, " << row.askedMs << " ms");
    const Codec codec{96, row.rate, "L16", 0,
                      {{kPTime, std::to_string(row.askedMs)}, {"stereo", row.channels == 2 ? "1" : "0"}}};
    Wire wire;
    AudioEngineConfig config;
    config.transport = &wire;
    IAudioEngine* engine = MakeEngine(config);
    ASSERT_EQ(engine->SetStreamConfig(Stream(codec, 3, 30)), 0);
    ASSERT_EQ(engine->SetBypass(true), 0);
    ASSERT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
    int64_t left = 0, right = 0;
    for (int i = 0; i < 500; ++i) {
      AudioDataEx frame = Sine(48000, 2, 1000, 0.1, left);
      const AudioDataEx other = Sine(48000, 1, 1500, 0.1, right);
      if (row.channels == 2) {
        for (int k = 0; k < 480; ++k) frame.data[2 * k + 1] = other.data[k];
      }
      ASSERT_EQ(engine->PushFrame(frame, kSourceMicrophone), 0);
    }
    IAudioEngine::DestroyInstance(engine);
    ASSERT_EQ(wire.packets.size(), static_cast<size_t>(5000 / row.sentMs));
    // One packet's payload (SRTP's 10-byte tag after it) and clock step.
    const size_t samples = static_cast<size_t>(row.rate / 1000.0 * row.sentMs);
    for (size_t i = 1; i < 3; ++i) {
      const auto a = rtp::ParseRtp(wire.packets[i - 1].data(), wire.packets[i - 1].size());
      const auto b = rtp::ParseRtp(wire.packets[i].data(), wire.packets[i].size());
      ASSERT_TRUE(a && b);
      EXPECT_EQ(b->payloadSize, samples * static_cast<size_t>(row.channels) * 2 + 10);
      EXPECT_EQ(b->header.timestamp - a->header.timestamp, samples);
    }

    beamora::testing::TempDir dir("zrtc_l16");
    const std::string wav = (dir.path / "out.wav").string();
    const std::string rtpmap = "L16/" + std::to_string(row.rate) + "/" + std::to_string(row.channels);
    const auto key = Key(30);
    const auto ffmpeg = beamora::testing::FfmpegReceiveRtp(wire.packets, key, "audio 96\r\na=rtpmap:96 " + rtpmap + "\r\n",
                                                           {"-t", "4.5", "-c:a", "pcm_s16le", "-y", wav}, dir.path);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    int rate = 0, channels = 0;
    const auto pcm = beamora::testing::ReadWav(wav, &rate, &channels);
    EXPECT_EQ(rate, row.rate);
    ASSERT_EQ(channels, row.channels);
    ASSERT_GE(pcm.size(), static_cast<size_t>(4 * rate * channels));
    const size_t skip = static_cast<size_t>(rate / 5 * channels);
    const std::span<const int16_t> steady(pcm.data() + skip, pcm.size() - skip);
    const auto size = static_cast<size_t>(channels);
    EXPECT_GE(FitSine(steady, rate, 1000, size, 0).snrDb, 40);
    if (channels == 2) {
      EXPECT_GE(FitSine(steady, rate, 1500, size, 1).snrDb, 40);
    }
    EXPECT_NEAR(beamora::testing::SoxFileStat(wav, true).peakFrequency, 1000, 12);
  }
}

}  // namespace
}  // namespace zrtc

namespace zrtc {
namespace {

struct Events : IEventSink {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, int32_t>> seen;
  void OnEvent(uint32_t id, int size, const void* data) override {
    int32_t v = 0;
    if (size == 4) std::memcpy(&v, data, 4);
    std::lock_guard lock(mutex);
    seen.emplace_back(id, v);
  }
};

// Time rules on the fake clock: keep-alive while held, broken and resumed.
TEST(AudioEngineClockTest, KeepaliveWhileHeldAndBrokenThenResumed) {
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  Wire wire;
  Events events;
  AudioEngineConfig ca;
  ca.transport = &wire;
  IAudioEngine* a = MakeEngine(ca);
  AudioEngineConfig cb;
  cb.eventSink = &events;
  IAudioEngine* b = MakeEngine(cb);
  const Codec pcmu{0, 8000, "PCMU", 0, {}};
  AudioStreamConfig sa = Stream(pcmu, 0, 0);
  sa.params = {{kKeepalivePayloadType, "127"}, {kKeepaliveInterval, "1"}};
  AudioStreamConfig sb = Stream(pcmu, 0, 0);
  sb.params = {{kBrokenTimeout, "3"}};
  ASSERT_EQ(a->SetStreamConfig(sa), 0);
  ASSERT_EQ(b->SetStreamConfig(sb), 0);
  ASSERT_EQ(a->CreateSender({0, 1, kSendSsrc, 0}), 0);
  ASSERT_EQ(b->CreateReceiver({0, 2, kSendSsrc, 0}), 0);
  wire.peer = b;
  wire.peerReceiver = kSendSsrc;
  int64_t t = 0;
  auto tick = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
      AudioDataEx out;
      b->PullPlayout(out);
      clock.Advance(10ms);
    }
  };
  tick(100);
  const size_t media = wire.packets.size();
  EXPECT_EQ(media, 50u);
  ASSERT_EQ(a->HoldSender(kSendSsrc, true), 0);
  tick(99);
  EXPECT_EQ(wire.packets.size(), media);  // nothing within the first second
  tick(401);                               // 5 s held in all
  ASSERT_EQ(wire.packets.size(), media + 5);
  for (size_t i = media; i < wire.packets.size(); ++i) {
    auto p = rtp::ParseRtp(wire.packets[i].data(), wire.packets[i].size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.payloadType, 127);
    EXPECT_EQ(p->payloadSize, 0u);
    EXPECT_EQ(p->header.ssrc, kSendSsrc);
    auto prev = rtp::ParseRtp(wire.packets[i - 1].data(), wire.packets[i - 1].size());
    EXPECT_EQ(static_cast<uint16_t>(prev->header.sequence + 1), p->header.sequence);
  }
  // Keep-alive packets count as traffic: no broken event while they come.
  EXPECT_TRUE(events.seen.empty());
  wire.peer = nullptr;
  tick(299);
  EXPECT_TRUE(events.seen.empty());
  tick(2);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0], std::make_pair(kEventAudioBroken, static_cast<int32_t>(kSendSsrc)));
  tick(300);
  EXPECT_EQ(events.seen.size(), 1u);  // once
  wire.peer = b;
  ASSERT_EQ(a->HoldSender(kSendSsrc, false), 0);
  tick(4);
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[1], std::make_pair(kEventAudioResumed, static_cast<int32_t>(kSendSsrc)));
  wire.peer = nullptr;
  IAudioEngine::DestroyInstance(a);
  IAudioEngine::DestroyInstance(b);
}

// A pair on the fake clock (PCMU unless told), 10 ms a step: a frame is
// sent, what the wire holds is delivered unless held back or lost, and the
// receiver is pulled.
struct JitterBufferRun {
  explicit JitterBufferRun(const Codec& codec = {0, 8000, "PCMU", 0, {}}) : pair(Stream(codec, 0, 0)) {}
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  SendReceivePair pair;
  int64_t t = 0;
  size_t delivered = 0;
  // Of every lossSpan media packets the last three are lost; 0: none.
  size_t lossSpan = 0;
  size_t media = 0;

  void Step(bool deliver) {
    pair.a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
    for (; deliver && delivered < pair.wire.packets.size(); ++delivered) {
      const auto& packet = pair.wire.packets[delivered];
      if (!rtp::LooksLikeRtcp(packet.data(), packet.size()) && lossSpan > 0 && media++ % lossSpan >= lossSpan - 3) {
        continue;
      }
      pair.b->InputRtp(kSendSsrc, packet.data(), packet.size());
    }
    AudioDataEx out;
    pair.b->PullPlayout(out);
    clock.Advance(10ms);
  }
};

// The jitter buffer on the fake clock: a 400 ms stall freezes playout once;
// the burst that ends it is played down to the target only after a second
// over it (accelerate), the quietest blocks going first.
TEST(AudioEngineClockTest, StallFreezesThenBurstIsAccelerated) {
  JitterBufferRun run;
  ASSERT_TRUE(run.pair.ok);
  bool stalled = false;
  auto tick = [&](int frames) {
    for (int i = 0; i < frames; ++i) run.Step(!stalled);
  };
  tick(200);
  AudioReceiveStats steady = run.pair.ReceiveStats();
  EXPECT_EQ(steady.freezeCount, 0);
  EXPECT_EQ(steady.accelerateCount, 0);
  EXPECT_LE(steady.jibDelayMaxMs, 80);
  stalled = true;
  tick(40);
  stalled = false;
  tick(90);  // the burst, then 0.9 s
  AudioReceiveStats burst = run.pair.ReceiveStats();
  EXPECT_EQ(burst.freezeCount, 1);
  EXPECT_GE(burst.freezeTimeMs, 200);
  EXPECT_LE(burst.freezeTimeMs, 400);
  EXPECT_GT(burst.frozenRate, 0);
  EXPECT_GE(burst.jibDelayMaxMs, 300);
  EXPECT_EQ(burst.accelerateCount, 0);
  tick(300);
  AudioReceiveStats after = run.pair.ReceiveStats();
  EXPECT_GT(after.accelerateCount, 0);
  EXPECT_GT(after.accelerateRate, 0);
  EXPECT_LE(after.jibDelayCurMs, 200);
  EXPECT_EQ(after.freezeCount, 1);
}

// A start whose first packets come at once (a held-up first delivery) plays
// from deeper than the target; it is played down to within a packet (and the
// 10 ms block a pull takes) of a start in step on a clean path, not left two
// packets late for the whole call; also when bursts of three lost packets
// every 300 ms make the buffer's depth dip for a moment (before, each dip
// began the second over the bound afresh, and a buffer filled deeper stayed
// so).
TEST(AudioEngineClockTest, AStartInABurstIsPlayedDownToTheTarget) {
  struct Row {
    const char* name;
    Codec codec;
    int32_t cacheMs;
    size_t lossSpan;
  };
  const Row rows[] = {{"PCMU, no loss", {0, 8000, "PCMU", 0, {}}, 0, 0},
                      {"Opus, 60 ms cache, three of every 15 packets lost", {111, 48000, "opus", 0, {}}, 60, 15}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int lastSecondMax[2] = {0, 0};  // clean and in step; the row's loss, first packets at once
    for (const bool burst : {false, true}) {
      JitterBufferRun run(row.codec);
      ASSERT_TRUE(run.pair.ok);
      ASSERT_EQ(run.pair.b->SetMediaCacheMs(0, row.cacheMs), 0);
      if (burst) run.lossSpan = row.lossSpan;
      for (int tick = 0; tick < 500; ++tick) {
        run.Step(!burst || tick >= 15);
        if (tick >= 400) lastSecondMax[burst] = std::max(lastSecondMax[burst], run.pair.ReceiveStats().jibDelayCurMs);
      }
      if (burst) {
        EXPECT_GT(run.pair.ReceiveStats().accelerateCount, 0);
      }
    }
    EXPECT_LE(lastSecondMax[1], lastSecondMax[0] + 20 + 10) << "clean and in step " << lastSecondMax[0] << " ms";
  }
}

TEST(AudioEngineClockTest, TelephoneEventReplacesMedia) {
  GlobalScope global;
  Wire wire;
  AudioEngineConfig ca;
  ca.transport = &wire;
  IAudioEngine* a = MakeEngine(ca);
  ASSERT_EQ(a->SetStreamConfig(Stream({111, 48000, "opus", 0, {}}, 0, 0)), 0);
  ASSERT_EQ(a->CreateSender({0, 1, kSendSsrc, 0}), 0);
  int64_t t = 0;
  for (int i = 0; i < 10; ++i) a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
  const size_t before = wire.packets.size();
  ASSERT_EQ(a->SendTelephoneEvent(kSendSsrc, 5, 200), 0);
  for (int i = 0; i < 20; ++i) a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
  for (int i = 0; i < 4; ++i) a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
  std::vector<rtp::ParsedRtp> events;
  std::vector<std::vector<uint8_t>> keep(wire.packets.begin() + static_cast<std::ptrdiff_t>(before), wire.packets.end());
  for (const auto& p : keep) events.push_back(*rtp::ParseRtp(p.data(), p.size()));
  ASSERT_EQ(events.size(), 3u + 3u + 2u);  // 50, 100, 150 ms, three ends, then media again
  const uint32_t ts = events[0].header.timestamp;
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].header.payloadType, 101);
    EXPECT_EQ(events[i].header.marker, i == 0);
    EXPECT_EQ(events[i].header.timestamp, ts);
    ASSERT_EQ(events[i].payloadSize, 4u);
    EXPECT_EQ(events[i].payload[0], 5);
    EXPECT_EQ((events[i].payload[1] & 0x80) != 0, i >= 3);
    const int duration = events[i].payload[2] << 8 | events[i].payload[3];
    EXPECT_EQ(duration, i < 3 ? static_cast<int>(i + 1) * 2400 : 9600);
  }
  EXPECT_EQ(events[6].header.payloadType, 111);
  EXPECT_TRUE(events[6].header.marker);
  EXPECT_EQ(events[6].header.timestamp, ts + 9600);
  IAudioEngine::DestroyInstance(a);
}

}  // namespace
}  // namespace zrtc

namespace zrtc {
namespace {

// A link between two engines with a one-way delay on the engines' clock,
// dropping every `dropEvery`th RTP packet from a to b.
struct DelayedLink {
  struct Item {
    std::chrono::steady_clock::time_point due;
    IAudioEngine* to;
    uint32_t receiver;  // 0: RTCP
    std::vector<uint8_t> bytes;
  };
  struct End : IExtTransport {
    DelayedLink* link = nullptr;
    IAudioEngine** peer = nullptr;
    uint32_t peerReceiver = 0;
    int dropEvery = 0;
    int rtp = 0;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> signals;
    bool SendData(const uint8_t* d, int32_t n) override { return SendData(d, n, {}); }
    bool SendSignal(const uint8_t* d, int32_t n) override { return SendSignal(d, n, {}); }
    bool SendData(const uint8_t* d, int32_t n, const PacketOptions&) override {
      if (dropEvery > 0 && ++rtp % dropEvery == 0) return true;
      link->queue.push_back({marl::base::threading::Clock::Now() + link->delay, *peer, peerReceiver, {d, d + n}});
      return true;
    }
    bool SendSignal(const uint8_t* d, int32_t n, const PacketOptions&) override {
      signals.emplace_back(marl::base::threading::Clock::Now(), std::vector<uint8_t>(d, d + n));
      link->queue.push_back({marl::base::threading::Clock::Now() + link->delay, *peer, 0, {d, d + n}});
      return true;
    }
  };
  std::chrono::milliseconds delay{20};
  std::vector<Item> queue;
  void Deliver() {
    const auto now = marl::base::threading::Clock::Now();
    std::vector<Item> due;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& i : due) {
      if (i.receiver != 0) {
        i.to->InputRtp(i.receiver, i.bytes.data(), i.bytes.size());
      } else {
        i.to->InputRtcp(i.bytes.data(), i.bytes.size());
      }
    }
  }
};

// Reports over a 20 ms link: the sender learns the round trip and the loss
// from the receiver's reports, the receiver counts the loss itself; reports
// come every 1 s +- 50 %, with the CNAME; DeleteSender says BYE.
TEST(AudioEngineClockTest, ReportsCarryRoundTripAndLoss) {
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  DelayedLink link;
  IAudioEngine* a = nullptr;
  IAudioEngine* b = nullptr;
  DelayedLink::End endA, endB;
  endA.link = endB.link = &link;
  endA.peer = &b;
  endA.peerReceiver = kSendSsrc;
  endA.dropEvery = 10;
  endB.peer = &a;
  AudioEngineConfig ca, cb;
  ca.transport = &endA;
  cb.transport = &endB;
  a = MakeEngine(ca);
  b = MakeEngine(cb);
  const Codec opus{111, 48000, "opus", 0, {}};
  ASSERT_EQ(a->SetStreamConfig(Stream(opus, 3, 30)), 0);
  AudioStreamConfig sb = Stream(opus, 3, 30);
  sb.localSsrc = 0x2222;
  ASSERT_EQ(b->SetStreamConfig(sb), 0);
  ASSERT_EQ(a->CreateSender({0, 1, kSendSsrc, 0}), 0);
  ASSERT_EQ(b->CreateReceiver({0, 2, kSendSsrc, 0}), 0);
  int64_t t = 0;
  for (int i = 0; i < 1000; ++i) {
    a->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
    AudioDataEx out;
    b->PullPlayout(out);
    link.Deliver();
    clock.Advance(10ms);
  }
  std::vector<AudioSendStats> sent;
  a->GetSendStats(sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NEAR(sent[0].rttMs, 40, 10);
  // One report interval (0.5-1.5 s, at least 50 packets) holds one drop more
  // or less than a tenth, depending on where it starts and on the packets in
  // flight: 4 to 6 of 50, in 1/256 steps.
  EXPECT_NEAR(sent[0].lossFraction, 0.10, 0.03);
  EXPECT_NEAR(sent[0].cumulativeLost, 45, 8);  // as of the last report
  std::vector<AudioReceiveStats> received;
  b->GetReceiveStats(received, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NEAR(received[0].lossRateTotal, 1000, 200);
  EXPECT_NEAR(received[0].lostPktsTotal, 50, 2);
  // Intervals of each side's reports.
  for (auto* end : {&endA, &endB}) {
    ASSERT_GE(end->signals.size(), 6u);
    for (size_t i = 1; i < end->signals.size(); ++i) {
      const auto gap = end->signals[i].first - end->signals[i - 1].first;
      EXPECT_GE(gap, 500ms);
      EXPECT_LE(gap, 1510ms);
    }
  }
  // a sends SR + SDES (protected: its first bytes are clear), b RR + SDES.
  EXPECT_EQ(endA.signals.back().second[1], 200);
  EXPECT_EQ(endB.signals.back().second[1], 201);
  const size_t before = endA.signals.size();
  ASSERT_EQ(a->DeleteSender(kSendSsrc), 0);
  ASSERT_EQ(endA.signals.size(), before + 1);
  IAudioEngine::DestroyInstance(a);
  IAudioEngine::DestroyInstance(b);
}

}  // namespace
}  // namespace zrtc

#include <poll.h>

namespace zrtc {
namespace {

struct Signals : IExtTransport {
  std::vector<std::vector<uint8_t>> rtcp;
  bool SendData(const uint8_t*, int32_t) override { return true; }
  bool SendSignal(const uint8_t* d, int32_t n) override {
    rtcp.emplace_back(d, d + n);
    return true;
  }
};

int BindLoopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// ffmpeg sends, we decode: its Opus over SRTP and its PCM payloads; what we
// play is the tone at its level, and ffmpeg's SR is answered in our report.
TEST(AudioEngineFfmpegTest, WeDecodeWhatFfmpegSends) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs ffmpeg)");
  }
  GlobalScope global;
  struct Case {
    Codec codec;
    std::vector<std::string> encode;  // ffmpeg's codec arguments
    bool srtp;
    int pktSize;  // bytes for 20 ms packets, 0 for the codec's own
    double minSnr;
  };
  const Case cases[] = {
      {{111, 48000, "opus", 0, {}}, {"-c:a", "libopus", "-b:a", "32k", "-ac", "1", "-payload_type", "111"}, true, 0, 25},
      {{0, 8000, "PCMU", 0, {}}, {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"}, false, 172, 30},
      {{109, 32000, "L16", 0, {}}, {"-c:a", "pcm_s16be", "-ar", "32000", "-ac", "1", "-payload_type", "109"}, false, 1292, 55},
      {{9, 8000, "G722", 0, {}}, {"-c:a", "adpcm_g722", "-ar", "16000", "-ac", "1"}, false, 172, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec.name);
    const uint16_t port = beamora::testing::FreePortPair();
    ASSERT_NE(port, 0);
    const int rtpSocket = BindLoopback(port);
    const int rtcpSocket = BindLoopback(static_cast<uint16_t>(port + 1));
    ASSERT_GE(rtpSocket, 0);
    ASSERT_GE(rtcpSocket, 0);
    Signals signals;
    AudioEngineConfig config;
    config.transport = &signals;
    IAudioEngine* engine = MakeEngine(config);
    AudioStreamConfig s = Stream(c.codec, c.srtp ? 3 : 0, 30);
    s.localSsrc = 0x3333;
    ASSERT_EQ(engine->SetStreamConfig(s), 0);
    const uint32_t receiverSsrc = 0x7777;
    ASSERT_EQ(engine->CreateReceiver({0, 9, receiverSsrc, 0}), 0);

    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                     "sine=frequency=1000:sample_rate=48000:duration=3"};
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    std::string url = "rtp://127.0.0.1:" + std::to_string(port);
    argv.push_back("-f");
    argv.push_back("rtp");
    if (c.srtp) {
      const auto key = Key(30);
      for (const std::string a : {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params"}) argv.push_back(a);
      argv.push_back(marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end())));
      url = "srtp://127.0.0.1:" + std::to_string(port);
    }
    if (c.pktSize > 0) url += "?pkt_size=" + std::to_string(c.pktSize);
    argv.push_back(url);
    beamora::testing::CommandResult ffmpeg;
    std::atomic<bool> done{false};
    std::thread sender([&] {
      ffmpeg = beamora::testing::RunCommand(argv, {}, 30s);
      done = true;
    });
    // Packet-driven playout: each packet's worth of time is pulled as it comes.
    std::vector<int16_t> played;
    uint8_t buffer[2048];
    int64_t pulledMs = 0, packetMs = 0;
    std::optional<uint32_t> firstTimestamp;
    while (true) {
      pollfd fds[2] = {{rtpSocket, POLLIN, 0}, {rtcpSocket, POLLIN, 0}};
      const int ready = poll(fds, 2, done ? 300 : 2000);
      if (ready <= 0) {
        if (done) break;
        continue;
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = recv(rtcpSocket, buffer, sizeof buffer, 0);
        if (n > 0) engine->InputRtcp(buffer, static_cast<size_t>(n));
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t n = recv(rtpSocket, buffer, sizeof buffer, 0);
        if (n >= 12 && engine->InputRtp(receiverSsrc, buffer, static_cast<size_t>(n)) == 0) {
          // Played time so far by the timestamps (ffmpeg's PCM packets vary).
          const uint32_t ts = static_cast<uint32_t>(buffer[4] << 24 | buffer[5] << 16 | buffer[6] << 8 | buffer[7]);
          if (!firstTimestamp) firstTimestamp = ts;
          packetMs = static_cast<int64_t>(ts - *firstTimestamp) * 1000 / c.codec.clockRate;
        }
        while (pulledMs + 10 <= packetMs) {
          AudioDataEx out;
          ASSERT_EQ(engine->PullPlayout(out), 0);
          played.insert(played.end(), out.data, out.data + 480);
          pulledMs += 10;
        }
      }
    }
    sender.join();
    close(rtpSocket);
    close(rtcpSocket);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    ASSERT_GT(played.size(), 48000u);
    const std::span<const int16_t> steady(played.data() + 24000, played.size() - 24000 - 4800);
    const auto fit = FitSine(steady, 48000, 1000);
    EXPECT_GE(fit.snrDb, c.minSnr);
    // lavfi's sine has amplitude 1/8.
    EXPECT_NEAR(20 * std::log10(fit.amplitude / (32767.0 / 8)), 0, 1.5);
    std::vector<AudioReceiveStats> stats;
    engine->GetReceiveStats(stats, 1);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].codecName, c.codec.name);
    EXPECT_GE(stats[0].packets, 140);  // 3 s of 20 ms packets at least
    EXPECT_EQ(stats[0].lostPktsTotal, 0);
    // ffmpeg's SR is echoed in a report block of ours.
    bool answered = false;
    for (const auto& r : signals.rtcp) {
      std::vector<uint8_t> clear = r;
      if (c.srtp) continue;  // protected: the clear case checks the content
      auto fb = rtp::ParseRtcp(clear.data(), clear.size(), 0);
      if (fb && !fb->reports.empty() && fb->reports[0].lastSr != 0) answered = true;
    }
    if (!c.srtp) {
      EXPECT_TRUE(answered);
    }
    EXPECT_FALSE(signals.rtcp.empty());
    IAudioEngine::DestroyInstance(engine);
  }
}

}  // namespace
}  // namespace zrtc

namespace zrtc {
namespace {

// tshark reads the headers the engine writes (clear streams, fake clock: the
// capture's times are the engine's).
class AudioEngineTsharkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/tshark", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("tshark is missing (scripts/setup installs tshark)");
    m_dir = fs::temp_directory_path() / ("zrtc_tshark_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // The fields of each packet `wire` carried, RTP to port 5004 and RTCP to
  // 5005, as tshark reads them; the first field is the packet's time in s.
  std::vector<std::vector<std::string>> Read(const Wire& wire, const std::vector<std::string>& fields) {
    std::vector<beamora::testing::PcapDatagram> datagrams;
    for (const auto& sent : wire.log) {
      const auto t = std::chrono::duration_cast<std::chrono::microseconds>(sent.at - wire.log.front().at);
      datagrams.push_back({t, 40000, static_cast<uint16_t>(sent.rtcp ? 5005 : 5004), sent.bytes});
    }
    const std::string pcap = (m_dir / "capture.pcap").string();
    EXPECT_TRUE(beamora::testing::WritePcap(pcap, datagrams));
    std::vector<std::string> argv = {"/usr/bin/tshark", "-n", "-r", pcap, "-d", "udp.port==5004,rtp", "-d",
                                     "udp.port==5005,rtcp", "-T", "fields", "-E", "separator=/t", "-E",
                                     "occurrence=a", "-E", "aggregator=,", "-e", "frame.time_relative"};
    for (const auto& f : fields) argv.insert(argv.end(), {"-e", f});
    const auto r = beamora::testing::RunCommand(argv, {}, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
      if (line.empty() || line.back() == '\t') row.emplace_back();
      if (row.size() != fields.size() + 1 || row[0].empty() || !std::isdigit(static_cast<unsigned char>(row[0][0]))) {
        continue;  // tshark's own notes
      }
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(rows.size(), wire.log.size()) << r.output;
    return rows;
  }
  // An engine with one sender (kSendSsrc) of `stream` on `wire`.
  static IAudioEngine* Sending(Wire& wire, const AudioStreamConfig& stream) {
    AudioEngineConfig config;
    config.transport = &wire;
    IAudioEngine* engine = MakeEngine(config);
    EXPECT_EQ(engine->SetStreamConfig(stream), 0);
    EXPECT_EQ(engine->CreateSender({0, 1, kSendSsrc, 0}), 0);
    return engine;
  }
  static bool True(const std::string& flag) { return flag == "1" || flag == "True"; }
  static long Number(const std::string& cell) { return cell.empty() ? -1 : std::stol(cell, nullptr, 0); }

  fs::path m_dir;
};

// Media packets: sequence +1, timestamp +960 per 20 ms of Opus and +320 per
// 10 ms of L16 at 32000, the marker on the first, the level element (id 1,
// V set, level 23 +- 1 for a sine of peak 0.1); SR then RR with SDES CNAME.
TEST_F(AudioEngineTsharkTest, MediaHeadersAndReports) {
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  struct Row {
    Codec codec;
    uint32_t step;
    size_t packets;  // in 3 s
  };
  for (const Row& row :
       {Row{{111, 48000, "opus", 0, {}}, 960, 150}, Row{{96, 32000, "L16", 0, {{kPTime, "10"}}}, 320, 300}}) {
    SCOPED_TRACE(row.codec.name);
    Wire wire;
    IAudioEngine* engine = Sending(wire, Stream(row.codec, 0, 0));
    ASSERT_EQ(engine->SetBypass(true), 0);
    int64_t t = 0;
    for (int i = 0; i < 300; ++i) {
      engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
      clock.Advance(10ms);
    }
    ASSERT_EQ(engine->DeleteSender(kSendSsrc), 0);
    for (int i = 0; i < 200; ++i) {  // no sender: reports from the local ssrc
      engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
      clock.Advance(10ms);
    }
    IAudioEngine::DestroyInstance(engine);
    const auto rows = Read(wire, {"rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.ext.rfc5285.id",
                                  "rtp.ext.rfc5285.data", "rtcp.pt", "rtcp.sdes.type", "rtcp.sdes.text"});
    long seq = -1, ts = -1;
    size_t media = 0;
    std::vector<std::string> reports;  // rtcp.pt of each compound packet
    for (const auto& r : rows) {
      if (r[1].empty()) {
        reports.push_back(r[6]);
        EXPECT_NE(r[7].find('1'), std::string::npos) << "SDES CNAME item in packets " << r[6];
        EXPECT_FALSE(r[8].empty());
        continue;
      }
      ++media;
      const long s2 = Number(r[1]), t2 = Number(r[2]);
      EXPECT_EQ(True(r[3]), seq < 0) << media;
      if (seq >= 0) {
        EXPECT_EQ(s2, (seq + 1) & 0xFFFF);
        EXPECT_EQ(static_cast<uint32_t>(t2 - ts), row.step);
      }
      seq = s2;
      ts = t2;
      ASSERT_EQ(r[4], "1");
      const long element = std::stol(r[5], nullptr, 16);
      EXPECT_TRUE(element & 0x80) << "V";
      EXPECT_NEAR(element & 0x7F, 23, 1);
    }
    EXPECT_EQ(media, row.packets);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().substr(0, 3), "200") << "SR while sending";
    EXPECT_EQ(reports.back().substr(0, 3), "201") << "RR without a sender";
  }
}

// '5' for 200 ms as RFC 4733: one timestamp, the marker on the first,
// growing durations, three end packets; then media again.
TEST_F(AudioEngineTsharkTest, TelephoneEventPackets) {
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  Wire wire;
  IAudioEngine* engine = Sending(wire, Stream({0, 8000, "PCMU", 0, {}}, 0, 0));
  int64_t t = 0;
  for (int i = 0; i < 60; ++i) {
    if (i == 10) {
      ASSERT_EQ(engine->SendTelephoneEvent(kSendSsrc, 5, 200), 0);
    }
    engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
    clock.Advance(10ms);
  }
  IAudioEngine::DestroyInstance(engine);
  const auto rows = Read(wire, {"rtp.p_type", "rtp.timestamp", "rtp.marker", "rtpevent.event_id",
                                "rtpevent.end_of_event", "rtpevent.duration"});
  std::vector<long> durations;
  long timestamp = -1;
  int ends = 0, markers = 0;
  for (const auto& r : rows) {
    if (r[1] != "101") continue;
    EXPECT_EQ(r[4], "5");
    if (timestamp < 0) {
      timestamp = Number(r[2]);
      EXPECT_TRUE(True(r[3])) << "marker on the first";
    }
    markers += True(r[3]);
    EXPECT_EQ(Number(r[2]), timestamp) << "one timestamp";
    durations.push_back(Number(r[6]));
    ends += True(r[5]);
  }
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(ends, 3);
  ASSERT_GE(durations.size(), 4u);
  EXPECT_TRUE(std::is_sorted(durations.begin(), durations.end()));
  EXPECT_LT(durations.front(), durations.back());
  EXPECT_EQ(durations.back(), 1600) << "200 ms at 8000 Hz";
}

// A held sender sends an empty payload-127 packet once a second.
TEST_F(AudioEngineTsharkTest, KeepaliveOnceASecondWhileHeld) {
  marl::base::threading::FakeClock clock;
  GlobalScope global;
  Wire wire;
  AudioStreamConfig stream = Stream({0, 8000, "PCMU", 0, {}}, 0, 0);
  stream.params = {{kKeepalivePayloadType, "127"}, {kKeepaliveInterval, "1"}};
  IAudioEngine* engine = Sending(wire, stream);
  ASSERT_EQ(engine->HoldSender(kSendSsrc, true), 0);
  int64_t t = 0;
  for (int i = 0; i < 450; ++i) {
    engine->PushFrame(Sine(48000, 1, 1000, 0.1, t), kSourceMicrophone);
    clock.Advance(10ms);
  }
  IAudioEngine::DestroyInstance(engine);
  const auto rows = Read(wire, {"rtp.p_type", "rtp.ssrc", "udp.length"});
  std::vector<double> times;
  for (const auto& r : rows) {
    if (r[1].empty()) continue;
    EXPECT_EQ(r[1], "127");
    EXPECT_EQ(Number(r[2]), static_cast<long>(kSendSsrc));
    EXPECT_EQ(r[3], "20") << "header only";
    times.push_back(std::stod(r[0]));
  }
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0, 0.011);
}

}  // namespace
}  // namespace zrtc
