// Acceptance: the computer's sound reaches the room with the screen. The UCP
// share session answers a room's audio-relay request over the real audio
// module, device wrapper, state module, engine and pod talk session; the
// sound is a 1000 Hz sine played into the default sink of a private
// PulseAudio daemon. What the session hands the cast-transfer module for the
// relay's channel is what the room receives: ffmpeg decodes it from an SDP
// with the request's key, sox judges the tone. The first row runs once more
// over the real cast-transfer module under a share of the room simulator.
#include <gtest/gtest.h>

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "admwrap/stable_id.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/audio_fakes.h"
#include "beamora/testing/module_fakes/fake_audio_relay.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/time_figures.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/audio/audio_impl.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/webrtcdevice/webrtc_device.h"
#include "opus_codec.h"
#include "rtp/rtp_packet.h"

namespace {

using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;
using namespace marl::business::talk::media;

template <typename F>
auto OnLogic(F task) {
  return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
}

// The datagrams the room judges, and the packets of the same stream the
// talk sent before them. A receiver learns SRTP's rollover counter only from
// a stream's start: the first sequence number is random, and when it wraps
// before the judged part a decoder given that part alone authenticates none
// of it. The room's decoder is given both, and its output cut.
struct RoomStream : std::vector<std::vector<uint8_t>> {
  std::vector<std::vector<uint8_t>> before;
  // RTP times of the first packet before and of the judged part's first.
  uint32_t beforeTimestamp = 0;
  uint32_t judgedTimestamp = 0;
  // The judged part's start in the stream's RTP time, in seconds.
  double BeforeTime(int rate) const {
    return before.empty() ? 0 : static_cast<uint32_t>(judgedTimestamp - beforeTimestamp) / static_cast<double>(rate);
  }
  // `whole`, what the room decoded of All(), cut to the judged part's 4 s.
  beamora::testing::CommandResult CutJudged(const std::string& whole, const std::string& out,
                                           double packetSeconds = 0.01) const {
    return beamora::testing::RunCommand(
        {"sox", whole, out, "trim", std::to_string(static_cast<double>(before.size()) * packetSeconds), "4"});
  }
  // The stream of `packets` judged from `from` on.
  static RoomStream From(const std::vector<std::vector<uint8_t>>& packets, std::size_t from) {
    RoomStream stream;
    if (packets.size() <= from) return stream;
    const auto judged = packets.begin() + static_cast<std::ptrdiff_t>(from);
    stream.assign(judged, packets.end());
    // Media, not a report.
    auto media = [](const std::vector<uint8_t>& p) {
      return rtp::LooksLikeRtcp(p.data(), p.size()) ? std::nullopt : rtp::ParseRtp(p.data(), p.size());
    };
    std::optional<rtp::ParsedRtp> first;
    for (auto it = judged; it != packets.end() && !first; ++it) first = media(*it);
    if (!first) return stream;
    stream.judgedTimestamp = first->header.timestamp;
    for (auto it = packets.begin(); it != judged; ++it) {
      const auto packet = media(*it);
      if (packet && packet->header.ssrc == first->header.ssrc && packet->header.payloadType == first->header.payloadType) {
        if (stream.before.empty()) stream.beforeTimestamp = packet->header.timestamp;
        stream.before.push_back(*it);
      }
    }
    return stream;
  }
  std::vector<std::vector<uint8_t>> All() const {
    std::vector<std::vector<uint8_t>> all = before;
    all.insert(all.end(), begin(), end());
    return all;
  }
};

// What the room must hear: the SDP media lines, the rate and channels
// ffmpeg decodes, the tone.
struct Heard {
  std::string media = beamora::testing::RtpAudioMedia(107, "L16", 32000, 1);
  std::string format = "32000,1";
  int frequency = 1000;
};

class marlaudio_acceptance_cast_sound : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (::testing::Test::IsSkipped()) return;
    BEAMORA_REQUIRE_FFMPEG();
    BEAMORA_REQUIRE_SOX();
    Load(TestPulseServer().LoadNullSink("Speaker", "device.description=Speaker"));
    ASSERT_TRUE(TestPulseServer().SetDefaultSink("Speaker"));
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Clear();
    webrtc->OnStart();
    manager->Add(typeid(marl::business::webrtcdevice::WebRtcDevice), webrtc);
    manager->Add(typeid(marl::audio_device::Device), device);
    engines->OnStart();
    manager->Add(typeid(audio_engine::AudioEngineManager), engines);
    // Made once the device is registered: it hands the device its frame callback.
    state = std::make_shared<audio_state::AudioStateImpl>();
    state->OnStart();
    manager->Add(typeid(audio_state::AudioState), state);
    OnLogic([&] {
      audio = std::make_shared<audio::AudioImpl>();
      audio->OnStart();
    });
    manager->Add(typeid(marl::audio::Audio), audio);
    castTransfer = MakeTransfer();
    ASSERT_TRUE(castTransfer);
    manager->Add(typeid(marl::cast_transfer::CastTransfer), castTransfer);
    manager->Add(typeid(marl::video::Video), video);
    relayModule = MakeRelay();
    ASSERT_TRUE(relayModule);
    manager->Add(typeid(marl::audio_relay::AudioRelay), relayModule);
    OnLogic([&] { relayModule->OnStart(); });
    manager->Add(typeid(marl::touch_control::TouchControl), touch);
    const long long client = RoomClient();
    ASSERT_GT(client, 0);
    session = std::make_shared<marl::cast::UcpSession>(client, marl::cast::ProtocolTypeUcp2, false);
    session->SetLocalDevInfo("LOGINMARKER", "0a1b2c3d4e5f");
    session->SetEnableCastVoice(true);
    OnLogic([&] { session->Init(); });
  }
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    session.reset();
    if (relayModule) OnLogic([&] { relayModule->OnStop(); });
    if (audio) OnLogic([&] { audio->OnStop(); });
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    audio.reset();
    if (state) state->OnStop();
    engines->OnStop();
    webrtc->OnStop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    PulseTest::TearDown();
  }

  virtual std::shared_ptr<marl::audio_relay::AudioRelay> MakeRelay() { return relay; }
  virtual std::shared_ptr<marl::cast_transfer::CastTransfer> MakeTransfer() { return transfer; }
  // The session's UCP client handle.
  virtual long long RoomClient() { return 7; }
  // The port the room's request names.
  virtual int RoomPort(int fallback) { return fallback; }
  // Waits until Datagrams counts every datagram sent so far.
  virtual void Settle() {}

  // The datagrams the session handed the transfer module for `channel`.
  virtual std::vector<std::vector<uint8_t>> Datagrams(int channel) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& [id, data] : transfer->Sent()) {
      if (id == channel) out.emplace_back(data.begin(), data.end());
    }
    return out;
  }

  // A room's request for the computer's sound on 127.0.0.1:`port` in the
  // format `output` names, under a fresh key; the key's 30 bytes.
  std::string RequestSound(const std::string& uuid, int port, marl::audio_relay::AudioRelayEndpoint output = {}) {
    std::string keyBytes(30, '\0');
    EXPECT_EQ(getrandom(keyBytes.data(), keyBytes.size(), 0), 30);
    marl::audio_relay::AudioRelayInfo request;
    request.uuid = uuid;
    request.input.channel = "dev=2";
    output.channel = "socket=\"127.0.0.1:" + std::to_string(port) + "\"";
    output.enc_key = "1 AES_CM_128_HMAC_SHA1_80 inline:" + marl::base::algorithm::Base64Encode(keyBytes);
    request.output = output;
    OnLogic([&] { session->DealAudioRelayRequestStart(request); });
    return keyBytes;
  }

  // The computer plays a 1000 Hz tone into the default sink once sharing has
  // begun (module-sine: module-sine-source posts 2 s blocks with gaps); the
  // datagrams of `channel` from the moment the room hears it on.
  RoomStream ToneStream(int channel, int frequency = 1000) {
    PlayTone(frequency);
    return StreamFrom(channel, Datagrams(channel).size());
  }
  void PlayTone(int frequency = 1000) {
    Load(TestPulseServer().LoadModule("module-sine", "sink=" + TestPulseServer().DefaultSink() +
                                                         " frequency=" + std::to_string(frequency)));
  }
  // The datagrams of `channel` after the `from`th, once the sound has had
  // 2.5 s to reach them (the daemon takes up to two seconds to route a new
  // stream): 4.5 s of 10 ms packets.
  // A device started for the talk may take seconds to deliver on a loaded
  // machine: the 7 s are counted once the first datagram is there.
  RoomStream StreamFrom(int channel, std::size_t from) {
    EXPECT_TRUE(WaitUntil([&] { return Datagrams(channel).size() > from; }, 20s)) << "no datagram";
    EXPECT_TRUE(WaitUntil([&] { return Datagrams(channel).size() >= from + 700; }, 20s)) << "7 s of 10 ms packets";
    const auto all = Datagrams(channel);
    if (all.size() < from + 250) return {};
    return RoomStream::From(all, from + 250);
  }

  // The room's view: ffmpeg decodes the L16 stream with the request's key;
  // sox judges the tone below its second harmonic (the harmonics the road
  // adds, about -30 dB, would lift the zero-crossing estimate by some 8%).
  // `more` judges the WAV file further.
  void ExpectTone(const RoomStream& stream, const std::string& keyBytes, const Heard& heard = {},
                  const std::function<void(const std::string&)>& more = {}) {
    beamora::testing::TempDir dir("marlaudio_cast_sound");
    const std::string whole = (dir.path / "whole.wav").string();
    const std::string out = (dir.path / "out.wav").string();
    const int rate = std::stoi(heard.format);
    const auto ffmpeg = beamora::testing::FfmpegReceiveRtp(
        stream.All(), std::vector<uint8_t>(keyBytes.begin(), keyBytes.end()), heard.media,
        {"-t", std::to_string(stream.BeforeTime(rate) + 4), "-c:a", "pcm_s16le", whole}, dir.path);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    const auto cut = stream.CutJudged(whole, out);
    ASSERT_EQ(cut.exitCode, 0) << cut.output;
    const auto probe = beamora::testing::RunCommand(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", out});
    EXPECT_EQ(probe.output, heard.format + "\n") << "sample rate and channels ffmpeg read";
    const auto stat = beamora::testing::SoxFileStat(out, true,
                                                    {"trim", "1", "sinc", "-" + std::to_string(heard.frequency * 9 / 5)});
    EXPECT_NEAR(stat.frequency, heard.frequency, 20);
    EXPECT_NEAR(stat.peakFrequency, heard.frequency, 20);
    EXPECT_GE(stat.rms, 0.03);
    if (more) more(out);
  }

  // The room holding another key decodes nothing: every packet fails its
  // authentication, and ffmpeg, given no frame, is stopped at the limit.
  void ExpectNothingWithAnotherKey(const RoomStream& stream, std::string keyBytes) {
    keyBytes[0] = static_cast<char>(keyBytes[0] ^ 0x5a);
    beamora::testing::TempDir dir("marlaudio_cast_sound_wrong_key");
    const auto out = dir.path / "out.wav";
    const auto ffmpeg = beamora::testing::FfmpegReceiveRtp(
        stream.All(), std::vector<uint8_t>(keyBytes.begin(), keyBytes.end()), beamora::testing::RtpAudioMedia(107, "L16", 32000, 1),
        {"-t", "4", "-c:a", "pcm_s16le", out.string()}, dir.path, 7s);
    EXPECT_TRUE(ffmpeg.timedOut) << "ffmpeg kept waiting for a frame it could read: " << ffmpeg.output;
    std::error_code error;
    const auto size = std::filesystem::file_size(out, error);
    EXPECT_TRUE(error || size <= 44) << "no decoded frame beyond the WAV header: " << size << " bytes";
  }

  void SoundShareRow();

  beamora::testing::TempProfile profile;
  std::shared_ptr<marl::business::webrtcdevice::WebRtcDevice> webrtc =
      std::make_shared<marl::business::webrtcdevice::WebRtcDevice>();
  std::shared_ptr<beamora::testing::FakeDevice> device = std::make_shared<beamora::testing::FakeDevice>();
  std::shared_ptr<audio_engine::AudioEngineManagerImpl> engines = std::make_shared<audio_engine::AudioEngineManagerImpl>();
  std::shared_ptr<audio_state::AudioStateImpl> state;
  std::shared_ptr<audio::AudioImpl> audio;
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::shared_ptr<beamora::testing::FakeAudioRelay> relay = std::make_shared<beamora::testing::FakeAudioRelay>();
  std::shared_ptr<beamora::testing::FakeTouchControl> touch = std::make_shared<beamora::testing::FakeTouchControl>();
  std::shared_ptr<marl::audio_relay::AudioRelay> relayModule;
  std::shared_ptr<marl::cast_transfer::CastTransfer> castTransfer;
  std::shared_ptr<marl::cast::UcpSession> session;
};

// Lines containing each of `texts` are logged in that order.
bool LoggedInOrder(const beamora::testing::LogCapture& log, std::initializer_list<std::string> texts) {
  if (!log.WaitFor(*(texts.end() - 1))) return false;
  const auto all = log.All();
  std::size_t at = 0;
  for (const auto& text : texts) {
    at = all.find(text, at);
    if (at == std::string::npos) return false;
    at += text.size();
  }
  return true;
}

// The first row: a request with the voice on shares the computer's sound.
void marlaudio_acceptance_cast_sound::SoundShareRow() {
  beamora::testing::LogCapture log(1 << 16);
  const std::string keyBytes = RequestSound("relay-1", RoomPort(6500));
  const std::string keyBase64 = marl::base::algorithm::Base64Encode(keyBytes);
  const int talkId = session->GetAudioTalkId();
  const int channel = session->GetAudioChannelId();
  ASSERT_GT(talkId, 0);
  ASSERT_GT(channel, 0);
  ASSERT_TRUE(audio->IsShareSoundSharing());
  // The talk is a duplex one (kind 4), described, started, then shared.
  const std::string id = "talkId[" + std::to_string(talkId) + "] ";
  EXPECT_TRUE(LoggedInOrder(log, {id + "create audio session begin, type = [4]", id + "UpdateAudioStreamInfo",
                                  id + "start audio session begin, type = [4]", id + "start soundshare"}))
      << log.All();
  // Our process records the default sink's monitor while it shares.
  EXPECT_TRUE(WaitUntil([&] { return !TestPulseServer().StreamsOf(getpid()).empty(); }));
  // 440 Hz: 4.4 periods in a 10 ms block, so a block that loses or repeats
  // samples breaks the tone (1000 Hz would start every block in phase). What
  // the monitor gives the computer is recorded beside, for the level.
  beamora::testing::TempDir monitorDir("marlaudio_cast_sound_monitor");
  const std::string monitored = (monitorDir.path / "monitor.raw").string();
  RoomStream stream;
  {
    beamora::testing::PulseClient monitor({"parec", "-d", TestPulseServer().DefaultSink() + ".monitor", "--raw",
                                           "--format=s16le", "--rate=32000", "--channels=1", "--latency-msec=10",
                                           monitored});
    ASSERT_TRUE(monitor.Started());
    stream = ToneStream(channel, 440);
  }
  // The voice switched off stops the share: no sound datagram for a second;
  // on again, the sound comes back.
  OnLogic([&] { session->SetEnableCastVoice(false); });
  EXPECT_FALSE(audio->IsShareSoundSharing());
  Settle();
  const auto off = Datagrams(channel).size();
  auto soundAfter = [&](std::size_t from) {
    const auto now = Datagrams(channel);
    for (auto i = from; i < now.size(); ++i) {
      if (now[i].size() > 100) return true;
    }
    return false;
  };
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return soundAfter(off + 5); }, 1s));
  OnLogic([&] { session->SetEnableCastVoice(true); });
  EXPECT_TRUE(audio->IsShareSoundSharing());
  Settle();
  const auto on = Datagrams(channel).size();
  EXPECT_TRUE(WaitUntil([&] { return soundAfter(on); }, 5s));
  // The relay's stop ends the share before the session.
  OnLogic([&] { session->DealAudioRelayRequestStop("relay-1"); });
  EXPECT_FALSE(audio->IsShareSoundSharing());
  Settle();
  const auto before = Datagrams(channel).size();
  const double played = beamora::testing::SoxRawStat(monitored, 32000, 1, {"trim", "1", "sinc", "300-600"}).rms;
  ExpectTone(stream, keyBytes, {.frequency = 440}, [played](const std::string& wav) {
    const auto tone = beamora::testing::SoxFileStat(wav, false, {"sinc", "300-600", "trim", "1", "2.5"});
    EXPECT_NEAR(tone.frequency, 440, 440 * 0.005);
    EXPECT_NEAR(20 * std::log10(tone.rms), 20 * std::log10(played), 3) << "the level the monitor gave";
    // What is left once the tone is rejected: a break is heard in every band.
    // The engine's 10 ms microphone ticks carry the shared sound from a
    // queue of a few blocks, a tick waiting at most five blocks for a late
    // one: a capture further behind (a sanitizer build beside the suite and
    // a build) sends ticks without the sound, with no frame dropped and no
    // jump in the stream. Judged at full speed.
    const auto rest = beamora::testing::SoxFileStat(wav, false, {"sinc", "-t", "50", "600-300", "trim", "1", "2.5"});
    if (beamora::testing::kTimeFigures) {
      EXPECT_LT(rest.maxAmplitude, tone.maxAmplitude / 100) << "a break of the tone";
    }
  });
  ExpectNothingWithAnotherKey(stream, keyBytes);
  // Nothing after the stop, and no key text in the log.
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  Settle();
  EXPECT_EQ(Datagrams(channel).size(), before);
  EXPECT_EQ(log.All().find(keyBase64), std::string::npos);
  if (HasFailure()) {
    // Where the road lost frames, if it did.
    for (const auto& line : log.Lines()) {
      if (line.find("dropped") != std::string::npos || line.find("full") != std::string::npos) {
        std::cerr << line << "\n";
      }
    }
    // Where the stream the room judged jumps: sequence, timestamp or size.
    std::optional<rtp::ParsedRtp> last;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      auto packet = rtp::ParseRtp(stream[i].data(), stream[i].size());
      if (!packet) continue;
      if (last && (static_cast<uint16_t>(packet->header.sequence - last->header.sequence) != 1 ||
                   packet->header.timestamp - last->header.timestamp != 320 || stream[i].size() != stream[i - 1].size())) {
        std::cerr << "packet " << i << " of " << stream.size() << ": sequence " << last->header.sequence << " -> "
                  << packet->header.sequence << ", timestamp +" << packet->header.timestamp - last->header.timestamp
                  << ", " << stream[i].size() << " bytes\n";
      }
      last = packet;
    }
  }
}

TEST_F(marlaudio_acceptance_cast_sound, TheSharedToneReachesTheRoomAsL16) { SoundShareRow(); }

// The same road over the library's real cast-transfer module, the UCP client
// of the room simulator on 127.0.0.1: the room starts a share, then asks for
// the sound at a port of the test.
class marlaudio_acceptance_cast_sound_room : public marlaudio_acceptance_cast_sound {
 protected:
  void TearDown() override {
    marlaudio_acceptance_cast_sound::TearDown();
    if (clientId > 0) OnLogic([&] { realTransfer->StopUcpClient(clientId); });
    simulator.Stop();
    if (realTransfer) realTransfer->OnStop();
  }
  std::shared_ptr<marl::cast_transfer::CastTransfer> MakeTransfer() override {
    realTransfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    if (realTransfer) realTransfer->OnStart();
    return realTransfer;
  }
  long long RoomClient() override {
    simulator.PlayShare({});
    std::string detail;
    if (!simulator.Start(&detail)) {
      ADD_FAILURE() << "the room simulator did not start: " << detail;
      return 0;
    }
    opened = realTransfer->GetUcpEventSignals().onOpen.Connect([this](int id, long long) { openedId = id; },
                                                               Fiber::GetCallbackExecutor(), "test.onOpen");
    marl::cast_transfer::NetInfo endpoint;
    endpoint.enableSsl = false;
    endpoint.ip = "127.0.0.1";
    endpoint.port = simulator.Port();
    clientId = OnLogic([&] { return realTransfer->StartUcpClient(endpoint); });
    const auto handle = simulator.WaitForClient(5s);
    if (clientId <= 0 || !handle || !WaitUntil([&] { return openedId.load() == clientId; })) {
      ADD_FAILURE() << "no UCP connection to the room";
      return 0;
    }
    roomHandle = *handle;
    return clientId;
  }
  int RoomPort(int) override { return room.Port(); }
  std::vector<std::vector<uint8_t>> Datagrams(int) const override { return room.Datagrams(); }
  void Settle() override { EXPECT_TRUE(room.Settle()) << "datagrams left unread"; }

  beamora::testing::RoomSimulator simulator;
  std::shared_ptr<marl::cast_transfer::CastTransfer> realTransfer;
  marl::base::threading::ScopedSignalConnection opened;
  std::atomic<int> openedId{0};
  int clientId = 0;
  msglink::Handle roomHandle = 0;
  beamora::testing::UdpCollector room;
  beamora::testing::UdpCollector videoPort;
};

TEST_F(marlaudio_acceptance_cast_sound_room, TheRoomsShareCarriesTheSharedTone) {
  ASSERT_TRUE(simulator.WaitForMessage(beamora::testing::kShareCapabilityNotify, 5s));
  ASSERT_TRUE(OnLogic([&] { return session->StartCast(); }));
  ASSERT_TRUE(simulator.WaitForMessage(beamora::testing::kShareIncoming, 5s));
  beamora::testing::ShareStartTemplate start;
  start.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.port = videoPort.Port();
  ASSERT_TRUE(simulator.Notify(roomHandle, beamora::testing::kShareStart, beamora::testing::StartBody(start)));
  ASSERT_TRUE(simulator.WaitForMessage(beamora::testing::kShareUpdate, 5s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return session->GetCastState(); }) == marl::cast::CastStateStart; }));
  SoundShareRow();
}

TEST_F(marlaudio_acceptance_cast_sound, StopCastEndsTheShareBeforeItsSessionAndLeavesNoStream) {
  beamora::testing::LogCapture log(1 << 16);
  RequestSound("relay-3", 6503);
  const int talkId = session->GetAudioTalkId();
  const int channel = session->GetAudioChannelId();
  ASSERT_GT(talkId, 0);
  ASSERT_TRUE(audio->IsShareSoundSharing());
  ASSERT_TRUE(WaitUntil([&] { return Datagrams(channel).size() >= 50; }));
  // Our process records the default sink's monitor while it shares.
  ASSERT_TRUE(WaitUntil([&] { return !TestPulseServer().StreamsOf(getpid()).empty(); }));
  OnLogic([&] { session->StopCast(false); });
  const auto sent = transfer->Sent().size();
  const std::string id = "talkId[" + std::to_string(talkId) + "] ";
  EXPECT_TRUE(LoggedInOrder(log, {id + "stop soundshare", id + "stop audio session begin"})) << log.All();
  EXPECT_FALSE(audio->IsShareSoundSharing());
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return transfer->Sent().size() > sent; }, 500ms))
      << "a datagram after the stop";
  EXPECT_TRUE(WaitUntil([&] { return TestPulseServer().StreamsOf(getpid()).empty(); }))
      << TestPulseServer().List("source-outputs") << TestPulseServer().List("sink-inputs");
}

// A second request replaces the first: its share ends before its session,
// and the new talk carries the rate and payload the room asked for.
TEST_F(marlaudio_acceptance_cast_sound, ANewRequestReplacesTheShareInTheRequestedFormat) {
  beamora::testing::LogCapture log(1 << 16);
  RequestSound("relay-4", 6504);
  const int oldTalk = session->GetAudioTalkId();
  ASSERT_GT(oldTalk, 0);
  ASSERT_TRUE(WaitUntil([&] { return Datagrams(session->GetAudioChannelId()).size() >= 50; }));
  marl::audio_relay::AudioRelayEndpoint format;
  format.ar = 48000;
  format.ac = 2;
  format.ptime = 20;
  format.ptype = 111;
  const std::string keyBytes = RequestSound("relay-5", 6505, format);
  const std::string id = "talkId[" + std::to_string(oldTalk) + "] ";
  EXPECT_TRUE(LoggedInOrder(log, {id + "stop soundshare", id + "stop audio session begin"})) << log.All();
  const int channel = session->GetAudioChannelId();
  ASSERT_GT(channel, 0);
  EXPECT_NE(session->GetAudioTalkId(), oldTalk);
  ASSERT_TRUE(audio->IsShareSoundSharing());
  // 48 kHz stereo goes as 10 ms packets: 20 ms would pass the engine's L16 cap.
  ExpectTone(ToneStream(channel), keyBytes, {beamora::testing::RtpAudioMedia(111, "L16", 48000, 2), "48000,2"});
}

// With the voice off the talk carries the microphone: its 440 Hz sine, none
// of the 1000 Hz tone the computer plays.
TEST_F(marlaudio_acceptance_cast_sound, TheMicrophoneReachesTheRoomWithTheVoiceOff) {
  // A 440 Hz sine over a null sink's monitor: it runs in real time, where
  // module-sine-source posts 2 s blocks.
  Load(TestPulseServer().LoadNullSink("MicFeed", "device.description=MicFeed"));
  Load(TestPulseServer().LoadModule("module-sine", "sink=MicFeed frequency=440"));
  Load(TestPulseServer().LoadRemapSource("Microphone", "MicFeed.monitor"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("Microphone"));
  // The device module's choice: the default source.
  ASSERT_TRUE(webrtc->SetRecordDevice(std::to_string(admwrap::StableDeviceId("Microphone")), false));
  OnLogic([&] { session->SetEnableCastVoice(false); });
  const std::string keyBytes = RequestSound("relay-6", 6506);
  const int talkId = session->GetAudioTalkId();
  const int channel = session->GetAudioChannelId();
  ASSERT_GT(talkId, 0);
  ASSERT_FALSE(audio->IsShareSoundSharing());
  PlayTone();
  const auto from = Datagrams(channel).size();
  // The gain control off: it brings a steady tone down to about -37 dBFS.
  OnLogic([&] {
    audio->EnableAgc(false);
    audio->StartAudioRecord(talkId, "acceptance");
  });
  const auto stream = StreamFrom(channel, from);
  OnLogic([&] { audio->StopAudioRecord(talkId, "acceptance"); });
  ExpectTone(stream, keyBytes, {.frequency = 440}, [](const std::string& wav) {
    EXPECT_LT(beamora::testing::SoxFileStat(wav, false, {"trim", "1", "sinc", "900-1100"}).rms, 0.01)
        << "the computer's tone in the microphone's talk";
  });
}

// The library's real relay module instead of the recording one: the room's
// request arrives on a UCP client channel of the computer, named to the
// relay as its peer.
class marlaudio_acceptance_cast_sound_relay : public marlaudio_acceptance_cast_sound {
 protected:
  static constexpr int kRoomChannel = 17;
  std::shared_ptr<marl::audio_relay::AudioRelay> MakeRelay() override {
    return beamora::testing::ModuleFromLibrary<marl::audio_relay::AudioRelay>(MARLCASTTRANSFER_LIBRARY);
  }
};

TEST_F(marlaudio_acceptance_cast_sound_relay, TheRoomsRequestOpensTheSoundAndIsAnswered) {
  beamora::testing::LogCapture log(1 << 16);
  std::string keyBytes(30, '\0');
  ASSERT_EQ(getrandom(keyBytes.data(), keyBytes.size(), 0), 30);
  const std::string keyBase64 = marl::base::algorithm::Base64Encode(keyBytes);
  OnLogic([&] { relayModule->SetUcpClientHandle(kRoomChannel); });
  const std::string request = nlohmann::json{
      {"uuid", "relay-2"},
      {"input", {{"channel", "dev=2"}}},
      {"output",
       {{"channel", "socket=\"127.0.0.1:6502\""}, {"enc_key", "1 AES_CM_128_HMAC_SHA1_80 inline:" + keyBase64}}},
  }.dump();
  transfer->ucpSignals.onRecvDataFromServer(kRoomChannel,
                                            marl::cast_transfer::UcpMessageInfo{request, "/audiorelay/v1/start", "4"});
  auto answers = [&] { return transfer->UcpSendsTo("/audiorelay/v1/start"); };
  ASSERT_TRUE(WaitUntil([&] { return !answers().empty(); }));
  ASSERT_EQ(answers().size(), 1u);
  // The reply over the room channel, with the request's id and code 200.
  EXPECT_EQ(answers()[0].side, "client");
  EXPECT_EQ(answers()[0].handle, kRoomChannel);
  EXPECT_EQ(answers()[0].code, 200);
  EXPECT_EQ(answers()[0].reqid, "4");
  EXPECT_EQ(answers()[0].data, R"({ "code": 0,"uuid": "relay-2"})");
  // The session handles the request on the logic executor; the share's
  // device changes are done once it reports the share found.
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("sound share found:true"); }));
  ASSERT_TRUE(audio->IsShareSoundSharing());
  const int channel = session->GetAudioChannelId();
  ASSERT_GT(session->GetAudioTalkId(), 0);
  ASSERT_GT(channel, 0);
  const auto channels = transfer->Channels();
  ASSERT_FALSE(channels.empty());
  EXPECT_EQ(channels.back().remoteIp, "127.0.0.1");
  EXPECT_EQ(channels.back().remotePort, 6502);

  const auto stream = ToneStream(channel);
  transfer->ucpSignals.onRecvDataFromServer(
      kRoomChannel, marl::cast_transfer::UcpMessageInfo{R"({"uuid":"relay-2"})", "/audiorelay/v1/stop", "5"});
  EXPECT_TRUE(WaitUntil([&] { return !transfer->UcpSendsTo("/audiorelay/v1/stop").empty(); }));
  EXPECT_EQ(transfer->UcpSendsTo("/audiorelay/v1/stop").front().reqid, "5");
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_FALSE(audio->IsShareSoundSharing());
  ExpectTone(stream, keyBytes);
  EXPECT_TRUE(log.Contains("recv url:/audiorelay/v1/start uuid:relay-2 onRequestStart"));
  EXPECT_EQ(log.All().find(keyBase64), std::string::npos);
}

// The engine's own codec on a talk made on the module directly, as the BYOD
// session makes its talks: Opus, 48000 Hz stereo, 20 ms.
TEST_F(marlaudio_acceptance_cast_sound, TheSharedToneReachesAnOpusTalkMadeOnTheModule) {
  std::string keyBytes(30, '\0');
  ASSERT_EQ(getrandom(keyBytes.data(), keyBytes.size(), 0), 30);
  const std::string keyText = "AES_CM_128_HMAC_SHA1_80 inline:" + marl::base::algorithm::Base64Encode(keyBytes);
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  auto forwarder = audio->GetDataSignals().onSendAudioNetData.Connect(
      [&](int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
          const marl::audio::AudioRtpExtendInfo& extend) {
        if (talkId != 90 || type != marl::audio::NetStreamType::Rtp || extend.channelId != 1) return;
        std::lock_guard lock(mutex);
        packets.push_back(data);
      });
  auto sent = [&] {
    std::lock_guard lock(mutex);
    return packets.size();
  };
  OnLogic([&] {
    audio->CreateSession(90, marl::audio::Dpx, marl::audio::MediaDirection::SendRecv);
    marl::audio::AudioStreamInfo info;
    info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
    info.localCodec = info.remoteCodec = OpusTalkCodec();
    for (auto* side : {&info.stream.channelSend, &info.stream.channelReceive}) side->rtpKey = side->rtcpKey = keyText;
    audio->UpdateSessionAudioStreamInfo(90, info);
    audio->StartSession(90);
    audio->SetShareAudioDevice("");
    audio->StartSoundShare(90);
  });
  ASSERT_TRUE(audio->IsShareSoundSharing());
  const auto silent = sent();
  Load(TestPulseServer().LoadModule("module-sine", "sink=" + TestPulseServer().DefaultSink() + " frequency=1000"));
  ASSERT_TRUE(WaitUntil([&] { return sent() >= silent + 350; }, 20s)) << "7 s of 20 ms packets";
  OnLogic([&] {
    audio->StopSoundShare(90);
    audio->StopSession(90);
  });
  RoomStream stream;
  {
    std::lock_guard lock(mutex);
    stream = RoomStream::From(packets, silent + 125);
  }
  const auto stopped = sent();
  beamora::testing::TempDir dir("marlaudio_cast_sound_opus");
  const std::string whole = (dir.path / "whole.wav").string();
  const std::string out = (dir.path / "out.wav").string();
  const auto ffmpeg = beamora::testing::FfmpegReceiveOpus(
      stream.All(), std::vector<uint8_t>(keyBytes.begin(), keyBytes.end()), 111, stream.BeforeTime(48000) + 4.0, dir.path,
      whole);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  const auto cut = stream.CutJudged(whole, out, 0.02);
  ASSERT_EQ(cut.exitCode, 0) << cut.output;
  const auto stat = beamora::testing::SoxFileStat(out, true, {"trim", "1", "remix", "1", "sinc", "-1800"});
  EXPECT_NEAR(stat.frequency, 1000, 20);
  EXPECT_NEAR(stat.peakFrequency, 1000, 20);
  EXPECT_GE(stat.rms, 0.03);
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(sent(), stopped) << "no packet after the stop";
}

}  // namespace
