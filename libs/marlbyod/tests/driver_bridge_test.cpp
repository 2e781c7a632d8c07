// The audio driver bridge against a raw peer of its wire: controls,
// playback framing and gain, capture answers from the talk's audio, stops,
// hostile lengths and reconnection.
#include "marl/byod/driver/audio_driver_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/process_usage.h"
#include "bridge_heard.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_bridge_peer.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/byod/driver/driver_install.h"

namespace {

using beamora::testing::FakeBridgePeer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using namespace marl::byod;

using Heard = marl::byod::test::BridgeHeard;

class DriverBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path.c_str(), 0700);
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::audio::Audio), audio);
    peer = std::make_unique<FakeBridgePeer>((dir.path / "room-audio.sock").string());
    ASSERT_TRUE(peer->Listening());
    BridgeOptions options;
    options.socketPath = (dir.path / "room-audio.sock").string();
    options.checkInstalled = false;
    options.retryMs = 100;
    ASSERT_TRUE(AudioDriverInitWith(options));
    heard.Listen();
    ASSERT_TRUE(WaitUntil([&] { return peer->Connected() && AudioDriverConnected(); }));
    // On connecting the bridge announces its data switch.
    ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToEAudioDataSwitch).size() == 1; }));
  }
  void TearDown() override {
    AudioDriverQuit();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  // Lets the bridge handle everything written so far: a capture request's
  // answer marks the end of what came before it.
  void Settle() {
    const auto before = peer->ReceivedOf(kBToECaptureData).size();
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToECaptureNotification, 0)));
    ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToECaptureData).size() == before + 1; }));
  }

  beamora::testing::TempDir dir{"driver_bridge"};
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::unique_ptr<FakeBridgePeer> peer;
  Heard heard;
};

TEST_F(DriverBridge, ControlMessagesReachTheirCallbacksWholeSplitOrMerged) {
  std::vector<std::uint8_t> merged = FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 40);
  const auto mic = FakeBridgePeer::Control(kBToEMac2DevMIcVolume, 70);
  merged.insert(merged.end(), mic.begin(), mic.end());
  ASSERT_TRUE(peer->Write(merged));                                                    // two in one write
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteMic, 1), 7));         // one in three pieces
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Encode(kBToEStartCallNotification, {})));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteSPK, 1)));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(3, 5)));   // not a kind the driver sends: consumed
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(99, 5)));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Encode(kBToEEndCallNotification, {})));
  Settle();
  EXPECT_EQ(heard.Events(), (std::vector<std::string>{"spkvol 40", "micvol 70", "tel 3 1", "stream 0 1", "stream 1 1",
                                                      "spkmute 1", "spkvol 0", "stream 0 0", "stream 1 0"}));
  EXPECT_TRUE(AudioDriverGetSpkMute());
  EXPECT_EQ(AudioDriverGetSpkVolume(), 0) << "muted: the displayed volume is 0";
  EXPECT_EQ(AudioDriverGetMicVolume(), 70);
  EXPECT_TRUE(AudioDriverGetMute(3));
  EXPECT_FALSE(AudioDriverGetMute(1)) << "only the microphone's event type";
  EXPECT_EQ(AudioDriverGetPlaybackActive(), 0);
}

TEST_F(DriverBridge, PlaybackIsCutInto640ByteFramesAtTheSpeakersGain) {
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 50)));
  auto pcm = [](std::size_t bytes, std::int16_t value) {
    std::vector<std::uint8_t> payload(bytes);
    for (std::size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(payload.data() + i, &value, 2);
    return FakeBridgePeer::Encode(kBToEPlaybackNotification, payload);
  };
  ASSERT_TRUE(peer->Write(pcm(1000, -301)));
  ASSERT_TRUE(WaitUntil([&] { return heard.Frames() == 1; }));
  ASSERT_TRUE(peer->Write(pcm(280, -301)));
  ASSERT_TRUE(WaitUntil([&] { return heard.Frames() == 2; }));
  EXPECT_EQ(heard.frames[0][0], -150) << "halved, truncated toward zero";
  EXPECT_EQ(heard.frames[1][319], -150);
  AudioDriverSetByodState(true);
  ASSERT_TRUE(peer->Write(pcm(640, 32767)));
  ASSERT_TRUE(WaitUntil([&] { return heard.Frames() == 3; }));
  EXPECT_EQ(heard.frames[2][5], 32767) << "while BYOD runs, frames pass unchanged";
  AudioDriverSetByodState(false);
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteSPK, 1)));
  ASSERT_TRUE(peer->Write(pcm(640, 12000)));
  ASSERT_TRUE(WaitUntil([&] { return heard.Frames() == 4; }));
  EXPECT_EQ(heard.frames[3][0], 0) << "muted: silence";
}

TEST_F(DriverBridge, CaptureRequestsAreAnsweredFromTheTalksAudioWithACarryOver) {
  std::atomic<int> next{0};
  audio->SetScript([&](const auto& call) -> std::any {
    if (call.name != "GetSpkDataByTalkId") return {};
    marl::audio::AudioFrameData data;
    data.channels = 1;
    data.sampleRate = 32000;
    for (int i = 0; i < 320; ++i) data.data.push_back(static_cast<std::int16_t>(next++));
    return data;
  });
  AudioDriverSetCurrentTalkId(7);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToECaptureNotification, 500)));
  }
  ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToECaptureData).size() == 2; }));
  const auto answers = peer->ReceivedOf(kBToECaptureData);
  std::vector<float> samples;
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.payload.size(), 2000u);
    for (std::size_t i = 0; i < 500; ++i) {
      float f;
      std::memcpy(&f, answer.payload.data() + 4 * i, 4);
      samples.push_back(f);
    }
  }
  // 1000 samples in order: the second answer starts with the 140 carried over.
  for (int i = 0; i < 1000; ++i) ASSERT_FLOAT_EQ(samples[static_cast<std::size_t>(i)], i / 32768.0f) << i;
  EXPECT_EQ(next.load(), 4 * 320) << "two pulls per answer";
  using PullArgs = std::tuple<int, int, int>;
  const auto calls = audio->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::any_cast<PullArgs>(calls.front().arguments), PullArgs(7, 1, 32000));
  Settle();  // a request for 0 frames is a bare header
  EXPECT_TRUE(peer->ReceivedOf(kBToECaptureData).back().payload.empty());
}

TEST_F(DriverBridge, StopsClearTheirFlagsAndVolumeStepsKeepMuteInStep) {
  LogCapture log;
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 30)));
  Settle();
  AudioDriverSpkVolumeDown(30);  // to 0: muted
  AudioDriverSpkVolumeUp(20);    // unmuted, then 20
  ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToEDev2MacSPKVolume).size() == 2; }));
  std::vector<std::pair<std::uint32_t, std::int32_t>> sent;
  for (const auto& m : peer->Received()) {
    if (m.kind == kBToEDev2MacMuteSPK || m.kind == kBToEDev2MacSPKVolume) sent.emplace_back(m.kind, m.Value());
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                      {kBToEDev2MacMuteSPK, 1}, {kBToEDev2MacSPKVolume, 0}, {kBToEDev2MacMuteSPK, 0}, {kBToEDev2MacSPKVolume, 20}}));

  EXPECT_TRUE(AudioDriverStopAudio());
  EXPECT_TRUE(AudioDriverStopShareAudio());
  ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToEAudioDataSwitch).size() == 3; }));
  EXPECT_EQ(peer->ReceivedOf(kBToEAudioDataSwitch).back().Value(), 0) << "both stopped: the switch carries 0";
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToECaptureNotification, 320)));
  EXPECT_TRUE(log.WaitFor("ignore Capreq"));
  EXPECT_TRUE(peer->ReceivedOf(kBToECaptureData).size() == 1) << "only the settle answer, before the stops";
  EXPECT_TRUE(AudioDriverStartAudio());
  ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToEAudioDataSwitch).size() == 4; }));
  EXPECT_EQ(peer->ReceivedOf(kBToEAudioDataSwitch).back().Value(), 1);
}

// The driver's volumes are any 32-bit values and are held as received; steps
// from any held volume by any step are summed without overflow and bounded
// as the step's direction bounds them (up at most 100, down at least 0).
TEST_F(DriverBridge, ReceivedVolumesAreHeldAsReceivedAndStepsNeverOverflow) {
  struct Row {
    std::int32_t received;
    int held;
    int step;
    int up, down;  // the volume sent after a step up, then after a step down from there
  };
  const Row rows[] = {
      {INT_MAX - 15, INT_MAX - 15, 16, 100, 84}, {INT_MIN, INT_MIN, 16, INT_MIN + 16, 0},
      {-1, -1, 5, 4, 0},                         {101, 101, 1, 100, 99},
      {55, 55, INT_MAX, 100, 0},                 {40, 40, INT_MIN, INT_MIN + 40, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.received);
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteSPK, 0)));  // a step down to 0 mutes
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevSPKVolume, row.received)));
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMIcVolume, row.received)));
    Settle();
    EXPECT_EQ(AudioDriverGetSpkVolume(), row.held);
    EXPECT_EQ(AudioDriverGetMicVolume(), row.held);
    const auto before = peer->ReceivedOf(kBToEDev2MacSPKVolume).size();
    AudioDriverSpkVolumeUp(row.step);
    AudioDriverSpkVolumeDown(row.step);
    ASSERT_TRUE(WaitUntil([&] { return peer->ReceivedOf(kBToEDev2MacSPKVolume).size() == before + 2; }));
    const auto sent = peer->ReceivedOf(kBToEDev2MacSPKVolume);
    EXPECT_EQ(sent[before].Value(), row.up);
    EXPECT_EQ(sent[before + 1].Value(), row.down);
  }
  const auto events = heard.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "micvol " + std::to_string(INT_MIN)), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "micvol -1"), 1) << "the callback hears the value received";
}

TEST_F(DriverBridge, HostileLengthsCloseTheConnectionAndTheBridgeComesBack) {
  LogCapture log;
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> rows{
      {"length 8", FakeBridgePeer::Encode(kBToEMac2DevSPKVolume, {1, 0, 0, 0}, 0, 8)},
      {"length 2^31", FakeBridgePeer::Encode(kBToEMac2DevSPKVolume, {1, 0, 0, 0}, 0, 1ll << 31)},
      {"10^9 capture frames", FakeBridgePeer::Control(kBToECaptureNotification, 1'000'000'000)},
  };
  int connections = peer->Connections();
  for (const auto& [what, bytes] : rows) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(peer->Write(bytes));
    ASSERT_TRUE(WaitUntil([&] { return peer->Connections() == connections + 1 && peer->Connected(); }))
        << "closed and connected again";
    ++connections;
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMIcVolume, connections)));
    EXPECT_TRUE(WaitUntil([&] { return AudioDriverGetMicVolume() == connections; })) << "the new connection works";
  }
  // A peer that meets every connection with a length of 8: the bridge
  // waits for its retry between attempts instead of spinning on the error.
  const double cpu = beamora::testing::CpuSeconds();
  const auto since = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(peer->Write(FakeBridgePeer::Encode(kBToEMac2DevSPKVolume, {1, 0, 0, 0}, 0, 8)));
    ASSERT_TRUE(WaitUntil([&] { return peer->Connections() == connections + 1 && peer->Connected(); }));
    ++connections;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  EXPECT_LT(beamora::testing::CpuSeconds() - cpu, 0.5 * wall) << "CPU seconds over " << wall << " s";
  EXPECT_EQ(log.Count("room audio protocol error"), 8);
  // The peer going away: the bridge connects again.
  peer->Drop();
  EXPECT_TRUE(WaitUntil([&] { return peer->Connections() == connections + 1; }));
}

// Bytes handed in directly take the reader's path: pieces are joined, a
// hostile length is refused and leaves nothing behind for the next bytes.
TEST_F(DriverBridge, BytesHandedInDirectlyTakeTheReadersPath) {
  const auto volume = FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 33);
  ASSERT_TRUE(AudioDriverReceive(volume.data(), 5));
  EXPECT_FALSE(heard.Has("spkvol 33"));
  ASSERT_TRUE(AudioDriverReceive(volume.data() + 5, volume.size() - 5));
  EXPECT_TRUE(heard.Has("spkvol 33"));
  const auto tooShort = FakeBridgePeer::Encode(kBToEMac2DevMIcVolume, {1, 0, 0, 0}, 0, 8);
  ASSERT_TRUE(AudioDriverReceive(tooShort.data(), 7)) << "not yet a header";
  EXPECT_FALSE(AudioDriverReceive(tooShort.data() + 7, tooShort.size() - 7));
  const auto mic = FakeBridgePeer::Control(kBToEMac2DevMIcVolume, 61);
  ASSERT_TRUE(AudioDriverReceive(mic.data(), mic.size()));
  EXPECT_TRUE(heard.Has("micvol 61"));
}

// A bridge without the installation check that retries after `retryMs`,
// doubling up to `maxRetryMs`; an empty socket path is the default one.
BridgeOptions Retrying(const std::string& socket, int retryMs, int maxRetryMs) {
  BridgeOptions options;
  options.socketPath = socket;
  options.checkInstalled = false;
  options.retryMs = retryMs;
  options.maxRetryMs = maxRetryMs;
  return options;
}

// Nothing listening: each failed connect waits twice as long as the one
// before, up to the limit, and only the first of the run is logged; once
// connected, a lost connection is retried after the first wait again.
TEST(DriverBridgeRetry, FailedConnectsBackOffAndAreLoggedOnce) {
  using namespace std::chrono_literals;
  beamora::testing::TempDir dir{"driver_bridge_retry"};
  ::chmod(dir.path.c_str(), 0700);
  const std::string socket = (dir.path / "room-audio.sock").string();
  LogCapture log;
  marl::base::threading::FakeClock clock;
  ASSERT_TRUE(AudioDriverInitWith(Retrying(socket, 1000, 8000)));
  std::unique_ptr<FakeBridgePeer> peer;
  // One second of the clock, once the bridge waits (or is connected).
  auto second = [&] {
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1 || AudioDriverConnected(); }));
    clock.Advance(1s);
  };
  // Attempts at 0, 1, 3, 7, 15, 23, 31, 39 s. The room-audio service
  // appears at 32 s: a bridge retrying every second would connect at 33.
  for (int t = 0; t < 32; ++t) ASSERT_NO_FATAL_FAILURE(second());
  peer = std::make_unique<FakeBridgePeer>(socket);
  ASSERT_TRUE(peer->Listening());
  for (int t = 32; t < 38; ++t) {
    ASSERT_NO_FATAL_FAILURE(second());
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1 || AudioDriverConnected(); }));
    EXPECT_EQ(peer->Connections(), 0) << "connected at " << t + 1 << " s";
  }
  ASSERT_NO_FATAL_FAILURE(second());
  EXPECT_TRUE(WaitUntil([&] { return peer->Connected() && AudioDriverConnected(); })) << "the attempt at 39 s";
  EXPECT_EQ(log.Count("Failed to create socket"), 1);
  EXPECT_EQ(log.Count("room audio service connected"), 1);

  peer->Drop();
  ASSERT_TRUE(WaitUntil([&] { return !AudioDriverConnected() && clock.PendingWaits() == 1; }));
  clock.Advance(1s);
  EXPECT_TRUE(WaitUntil([&] { return peer->Connections() == 2 && AudioDriverConnected(); })) << "retried after 1 s";
  AudioDriverQuit();
}

// BYOD brings the room-audio service up while the bridge waits to retry:
// the installation's finding that the service answers ends the wait, and the
// bridge connects without the clock moving on. Rows: the first wait of a
// back-off, and a wait as long as its limit.
TEST(DriverBridgeRetry, TheServiceBroughtUpByTheInstallationIsReachedAtOnce) {
  using namespace std::chrono_literals;
  for (const int waitMs : {2000, 10000}) {
    SCOPED_TRACE(waitMs);
    beamora::testing::TempDir dir{"driver_bridge_wake"};
    ::chmod(dir.path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    const std::string socket = RoomAudioSocketPath();
    ASSERT_FALSE(socket.empty());
    LogCapture log;
    marl::base::threading::FakeClock clock;
    ASSERT_TRUE(AudioDriverInitWith(Retrying({}, waitMs, 10000)));
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; })) << "the first attempt failed";
    FakeBridgePeer peer(socket);
    ASSERT_TRUE(peer.Listening());
    // The installation finds the service up, as when it has just started it.
    SetRoomAudioProgram((dir.path / "never-started").string());
    EXPECT_TRUE(install_plugin(true, false, false));
    SetRoomAudioProgram("");
    EXPECT_TRUE(WaitUntil([&] { return peer.Connected() && AudioDriverConnected(); }, 5s))
        << "connected only once the back-off ends";
    EXPECT_EQ(log.Count("room audio service connected"), 1);
    AudioDriverQuit();
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(DriverBridgeAbsent, EveryEntryAnswersItsDefaultWithoutABridge) {
  AudioDriverQuit();
  EXPECT_FALSE(AudioDriverGetSpkMute());
  EXPECT_EQ(AudioDriverGetSpkVolume(), 50);
  EXPECT_EQ(AudioDriverGetMicVolume(), 50);
  EXPECT_FALSE(AudioDriverGetMute(3));
  EXPECT_EQ(AudioDriverGetPlaybackActive(), 1);
  EXPECT_EQ(AudioDriverGetCaptureActive(), 1);
  EXPECT_FALSE(AudioDriverStartAudio());
  EXPECT_FALSE(AudioDriverStopShareAudio());
  EXPECT_FALSE(AudioDriverDebugCapture(true));
  AudioDriverSendMicMute(true);
  AudioDriverSpkVolumeUp(10);
  AudioDriverSetPlaybackCallback([](const char*, int, void*) {});
  EXPECT_FALSE(AudioDriverConnected());
  const auto volume = FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 33);
  EXPECT_FALSE(AudioDriverReceive(volume.data(), volume.size()));
}

}  // namespace
