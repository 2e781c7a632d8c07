// Acceptance: the computer's sound and the microphone, through the device
// wrapper, the state module and the talk's engine, leave as Opus over SRTP
// that ffmpeg decodes; sox finds both tones in what ffmpeg wrote.
#include <gtest/gtest.h>

#include <sys/random.h>

#include <mutex>
#include <vector>

#include "admwrap/stable_id.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/module/module_manager.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/entry2/entry2.h"
#include "marl/webrtcdevice/webrtc_device.h"
#include "opus_codec.h"

namespace {

using beamora::testing::PulseClient;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace marl::business::talk::media;

// The listed id of the server's device `name`; "" when not listed.
std::string DeviceId(const std::vector<marl::audio_device::DeviceInfo>& devices, const std::string& name) {
  // Listed ids are the decimal text of a stable id computed from the server's device name, so the
  // same computation is repeated here and the list searched for it.
  const std::string id = std::to_string(admwrap::StableDeviceId(name));
  for (const auto& device : devices) {
    if (device.deviceId == id) return id;
  }
  return {};
}

// Needs a PulseAudio server, ffmpeg and sox, and sets up the module registry's surroundings that
// the device wrapper and the state module live in.
class marlaudio_acceptance_share_sound : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    // The base set-up can mark the test as skipped, but that doesn't end this function, so it has
    // to return by itself.
    if (::testing::Test::IsSkipped()) return;
    BEAMORA_REQUIRE_FFMPEG();
    BEAMORA_REQUIRE_SOX();
    marl::entry2::Entry2::Create();
  }
  void TearDown() override {
    // Modules go before Entry2, the reverse of how they came, and the sound server's part is torn
    // down last.
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Destroy();
    PulseTest::TearDown();
  }
  beamora::testing::TempProfile profile;
};

TEST_F(marlaudio_acceptance_share_sound, BothTonesReachFfmpeg) {
  // Listening starts before the key exists, so the search for the key at the end covers each step
  // that handles it.
  beamora::testing::LogCapture log(1 << 16);
  Load(TestPulseServer().LoadNullSink("Speaker", "device.description=Speaker"));
  // paplay is given no device and follows the default sink, and this is also the sink that must be
  // the default again once sharing stops.
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("Speaker"));
  // The microphone: a sine played into a null sink, read through a source
  // over its monitor. module-sine-source posts 2 s blocks, and the engine
  // mixes shared sound into microphone frames, so its 2 s gaps would drop
  // the shared sound of those gaps.
  Load(TestPulseServer().LoadNullSink("MicFeed", "device.description=MicFeed"));
  // 440 Hz for the microphone and 997 Hz for the shared file lie far enough apart for sox to
  // separate them with band filters.
  Load(TestPulseServer().LoadModule("module-sine", "sink=MicFeed frequency=440"));
  Load(TestPulseServer().LoadRemapSource("Mic", "MicFeed.monitor"));
  beamora::testing::TempDir dir("marlaudio_share_sound");
  const std::string tone = (dir.path / "tone997.wav").string();
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 997, 3.0));

  auto device = std::make_shared<marl::business::webrtcdevice::WebRtcDevice>();
  marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::business::webrtcdevice::WebRtcDevice)),
                                                        device);
  device->OnStart();
  const std::string mic = DeviceId(device->EnumAudioRecordDevices(), "Mic");
  const std::string speaker = DeviceId(device->EnumAudioPlayOutDevices(), "Speaker");
  ASSERT_FALSE(mic.empty());
  ASSERT_FALSE(speaker.empty());
  ASSERT_TRUE(device->SetRecordDevice(mic, false));
  ASSERT_TRUE(device->SetPlayOutDevice(speaker, false));

  auto manager = std::make_shared<audio_engine::AudioEngineManagerImpl>();
  manager->OnStart();
  auto engine = manager->CreateEngine(7);
  // AES_CM_128_HMAC_SHA1_80 takes a 16-byte master key and a 14-byte salt, 30 bytes together. As a
  // multiple of three they become 40 Base64 characters without padding.
  std::string keyBytes(30, '\0');
  ASSERT_EQ(getrandom(keyBytes.data(), keyBytes.size(), 0), 30);
  const std::string keyText = "AES_CM_128_HMAC_SHA1_80 inline:" + marl::base::algorithm::Base64Encode(keyBytes);
  audio_engine::AudioEngineParam param;
  param.talkId = 7;
  // The sender created below has to use this same SSRC.
  param.localSsrc = 0x1234;
  param.engineMode = 4;
  param.streamInfo.localCodec = param.streamInfo.remoteCodec = OpusTalkCodec();
  // Both directions, and RTP as well as RTCP, share one key, so the bytes kept in keyBytes are
  // enough for ffmpeg to decrypt the stream later.
  for (auto* channel : {&param.streamInfo.stream.channelSend, &param.streamInfo.stream.channelReceive}) {
    channel->rtpKey = channel->rtcpKey = keyText;
  }
  engine->SetEngineParam(param);
  ASSERT_TRUE(engine->EngineInit());
  audio_engine::AudioSenderConfig sender;
  sender.ssrc = 0x1234;
  sender.userId = 1;
  sender.mediaKind = 1;
  engine->CreateSender(1, sender);
  audio_engine::AudioReceiverConfig receiver;
  receiver.ssrc = 0x5678;
  receiver.userId = 2;
  receiver.mediaKind = 1;
  ASSERT_TRUE(engine->CreateReceiver(1, receiver));
  engine->EnableShareAudio(true);
  // Noise suppression tends to take a steady tone for noise, and gain control would shift its
  // level. With this processing off, the levels measured at the end reflect the mixing alone.
  engine->EnableAns(0, 0);
  engine->EnableAgc(false);
  engine->EnableAec(marl::audio::EchoCancellation::Off);

  auto state = std::make_shared<audio_state::AudioStateImpl>();
  state->OnStart();
  // Keeps the connections together so that they can all be dropped at once, before the results are
  // read.
  std::vector<marl::base::threading::SignalConnection> wires;
  wires.push_back(state->onShareFrame.Connect([engine](int channels, int rate, const int16_t* data, int bytes) {
    engine->PutShareFrame(channels, rate, data, bytes);
  }));
  wires.push_back(state->onMicFrame.Connect([engine](int channels, int rate, const int16_t* data, int bytes) {
    engine->PutMicFrame(channels, rate, data, bytes);
  }));
  wires.push_back(state->onPlayoutFrameRequest.Connect(
      [engine](int channels, int rate, std::vector<marl::audio::AudioFrameData>& frames) {
        // Room for 10 ms: at 48000 Hz in stereo that is 480 * 2 = 960 samples. GetPlayoutData
        // wants the length in bytes, hence the doubling to 1920.
        marl::audio::AudioFrameData frame{channels, rate, std::vector<int16_t>(size_t(rate / 100 * channels))};
        engine->GetPlayoutData(channels, rate, frame.data.data(), static_cast<int>(frame.data.size() * 2));
        frames.push_back(std::move(frame));
      }));
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  wires.push_back(engine->onDataToSend.Connect([&](int, const uint8_t* data, int length, audio_engine::DataType type) {
    // RTCP comes through the same signal and would distort both the packet count and the stream
    // given to ffmpeg.
    if (type != audio_engine::kRtp) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Copied, because the pointer is only an argument of the callback while the packets are needed
    // after the call has ended.
    packets.emplace_back(data, data + length);
  }));
  auto sent = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
  };

  state->UpdateRecordingStatus(true);
  state->UpdatePlayoutStatus(true);
  ASSERT_TRUE(device->StartRecord());
  ASSERT_TRUE(device->StartPlayOut());
  // Sharing puts a device of its own in place as the default sink, which is how the sound of
  // paplay gets captured without naming a device.
  state->StartSoundShare();
  EXPECT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  const std::string heard = (dir.path / "speaker.raw").string();
  {
    // Records what the real output plays. It starts before the player so that the tone isn't
    // missed, and the block ends it before sox reads the file.
    PulseClient speakerMonitor({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000",
                                "--channels=2", "--latency-msec=10", heard});
    ASSERT_TRUE(speakerMonitor.Started());
    PulseClient play({"paplay", tone});
    ASSERT_TRUE(play.Started());
    EXPECT_EQ(play.Wait(15s), 0);
  }
  // 3 s / 20 ms = 150 packets. The player can exit before the last of them has been encoded, hence
  // the extra wait.
  ASSERT_TRUE(WaitUntil([&] { return sent() >= 150; }, 10s)) << "3 s of 20 ms packets";
  state->StopSoundShare();
  EXPECT_EQ(TestPulseServer().DefaultSink(), "Speaker");
  EXPECT_EQ(TestPulseServer().List("sinks").find("CorvaneAudioDevice"), std::string::npos);
  device->StopRecord();
  device->StopPlayOut();
  // Disconnecting first stops further packets from being added to the list that is about to be
  // copied.
  wires.clear();
  std::vector<std::vector<uint8_t>> stream;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stream = packets;
  }

  const std::string out = (dir.path / "out.wav").string();
  const auto ffmpeg = beamora::testing::FfmpegReceiveOpus(
      stream, std::vector<uint8_t>(keyBytes.begin(), keyBytes.end()), 111, 4.0, dir.path, out);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  // 10^(-30/20) is about 0.032 of full scale. Each band filter must leave more than this, so a
  // band holding only faint noise fails.
  const double floor = std::pow(10.0, -30.0 / 20);  // -30 dBFS
  EXPECT_GT(beamora::testing::SoxFileStat(out, false, {"sinc", "950-1050"}).rms, floor) << "the shared 997 Hz tone";
  // Skips the first half second and measures the following two. Gaps in the shared sound would
  // pull down the average over this stretch.
  EXPECT_GT(beamora::testing::SoxFileStat(out, false, {"trim", "0.5", "2", "sinc", "950-1050"}).rms, floor)
      << "the shared tone throughout, not in bursts";
  EXPECT_GT(beamora::testing::SoxFileStat(out, false, {"sinc", "400-480"}).rms, floor) << "the microphone's 440 Hz";
  EXPECT_GT(beamora::testing::SoxRawStat(heard, 48000, 2, {"sinc", "950-1050"}).rms, floor)
      << "the shared sound still plays on the real output";
  // The key was passed to the engine as Base64 text, so this is the form in which it could have
  // turned up in the log.
  EXPECT_EQ(log.All().find(marl::base::algorithm::Base64Encode(keyBytes)), std::string::npos) << "no key in the log";

  // The state module goes first because it feeds the engine, then the engine with id 7 and its
  // manager, and the device wrapper last.
  state->OnStop();
  state.reset();
  manager->ReleaseEngine(7);
  manager->OnStop();
  device->OnStop();
}

}  // namespace
