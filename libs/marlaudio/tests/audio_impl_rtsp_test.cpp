// The module's RTSP mixing operations over the real RTSP session manager and
// scripted engines: the mix table, the local recorder of talk 0, frames and
// packets handed to the mix, and the mixed stream's data signal.

#include <stdexcept>

#include "audio_impl_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"

namespace audio_impl_test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using Table = std::map<int, std::vector<int>>;

TEST_F(AudioImplTest, RtspOperationsKeepTheMixTableAndRecordTalkZeroOnce) {
  LogCapture log;
  const int recording = OnLogic([&] { return audio->RecordCount(); });

  // Talk 0 in the table counts "rtsp_local" once, however often it is named.
  OnLogic([&] { audio->UpdateSubRtpStreamList(0, {0}, {}); });
  EXPECT_EQ(audio->RtspMixTalks(), (Table{{0, {0}}}));
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording + 1);
  OnLogic([&] { audio->UpdateSubRtpStreamList(0, {0}, {}); });
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording + 1);
  EXPECT_TRUE(log.WaitFor({"[0] sub rtsp [0] already exist"}));

  // Another talk never starts or stops the local recorder.
  OnLogic([&] { audio->UpdateSubRtpStreamList(5, {3, 4}, {}); });
  EXPECT_TRUE(log.Contains("[rtsp event] talk[5] update sub rtsp stream list, sub[3,4], unSub[]"));
  EXPECT_EQ(audio->RtspMixTalks(), (Table{{0, {0}}, {5, {3, 4}}}));
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording + 1);
  OnLogic([&] { audio->UpdateSubRtpStreamList(5, {}, {3, 4}); });
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording + 1);

  // Talk 0 leaving the table stops it once.
  OnLogic([&] { audio->UpdateSubRtpStreamList(0, {}, {0}); });
  EXPECT_EQ(audio->RtspMixTalks(), Table{});
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording);
  OnLogic([&] { audio->UpdateSubRtpStreamList(0, {}, {0}); });
  EXPECT_EQ(OnLogic([&] { return audio->RecordCount(); }), recording);

  // A start is seen by the read that follows it at once; re-enabling the
  // microphone stops the mix before it starts again.
  OnLogic([&] { audio->StartAllRtpStreamMix(7, true); });
  EXPECT_EQ(audio->RtspMixTalks(), (Table{{7, {-1}}}));
  EXPECT_TRUE(log.Contains("[rtsp event] talk[7] start all rtsp stream mix, with mic = [true]"));
  log.Clear();
  OnLogic([&] { audio->EnableRtpStreamMixMic(7, false); });
  EXPECT_EQ(audio->RtspMixTalks(), (Table{{7, {-1}}}));
  const auto lines = log.Lines();
  std::vector<std::string> order;
  for (const auto& line : lines) {
    for (const char* text : {"[7] stop all rtsp stream mix", "[7] start all rtsp stream mix [false]"}) {
      if (line.find(text) != std::string::npos) order.push_back(text);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"[7] stop all rtsp stream mix", "[7] start all rtsp stream mix [false]"}));
  EXPECT_TRUE(log.Contains("[rtsp event] talk[7] enable rtsp stream mix mic = [false]"));
  OnLogic([&] { audio->StopAllRtpStreamMix(7); });
  EXPECT_EQ(audio->RtspMixTalks(), Table{});

  // Codec, keep-alive and mute reach the manager; an unknown talk answers the
  // default codec.
  marl::audio::AudioCodec opus;
  opus.name = "opus";
  opus.payload = 111;
  opus.sampleRate = 48000;
  opus.channel = 2;
  OnLogic([&] {
    audio->SetRtspAudioCodecInfo(7, opus);
    audio->SetRtspRtpKeepAlive(true);
    audio->SetRtspLocalMicMute(7, true);
  });
  const auto stored = OnLogic([&] { return audio->GetRtspAudioCodecInfo(7); });
  EXPECT_EQ(stored.name, "opus");
  EXPECT_EQ(stored.payload, 111);
  EXPECT_EQ(stored.channel, 2);
  const auto unknown = OnLogic([&] { return audio->GetRtspAudioCodecInfo(8); });
  EXPECT_EQ(unknown.name, "");
  EXPECT_EQ(unknown.channel, 1);
  for (const char* text : {"[rtsp event] talk[7] set rtsp audio codec info", "[rtsp event] set rtsp keep alive [true]",
                           "[rtsp event] talk[7] set rtsp local mic mute = [true]"}) {
    EXPECT_TRUE(log.Contains(text)) << text;
  }
}

TEST_F(AudioImplTest, MicrophoneFramesReachTheMixAndItsPacketsTheDataSignal) {
  StartTalk(5);
  std::vector<int16_t> samples(160, 1000);
  // No mix: the microphone goes to the talk only, no RTSP engine exists.
  for (int i = 0; i < 3; ++i) state->onMicFrame(1, 16000, samples.data(), 320);
  EXPECT_EQ(engines->GetEngine(marl::business::talk::media::audio::RtspSessionManager::kFirstEngineKey), nullptr);

  OnLogic([&] { audio->UpdateSubRtpStreamList(5, {0}, {}); });
  auto rtsp = engines->Scripted(marl::business::talk::media::audio::RtspSessionManager::kFirstEngineKey);
  ASSERT_NE(rtsp, nullptr) << "the local stream's engine";
  auto talk = engines->Scripted(5);
  ASSERT_NE(talk, nullptr) << "the talk's engine";
  const int talkFrames = talk->micFrames;
  for (int i = 0; i < 3; ++i) state->onMicFrame(1, 16000, samples.data(), 320);
  EXPECT_TRUE(WaitUntil([&] { return rtsp->micFrames.load() == 3; }));
  EXPECT_EQ(talk->micFrames - talkFrames, 3) << "the talk still gets every frame";

  // The mix's packets come out as the data signal; an observer's exception is
  // logged and stays there.
  LogCapture log;
  std::mutex mutex;
  std::vector<std::pair<int, int>> streams;  // talk, user
  bool throwing = false;
  auto connection = audio->GetDataSignals().onRtspAudioStream.Connect(
      [&](const marl::audio::RtspAudioInfo& info, marl::audio::NetStreamType) {
        std::lock_guard lock(mutex);
        streams.emplace_back(info.talkId, info.userId);
        if (throwing) throw std::runtime_error("observer failed");
      });
  const std::vector<uint8_t> packet(40, 0x80);
  ASSERT_EQ(rtsp->Senders().size(), 1u);
  const int sender = rtsp->Senders()[0];
  rtsp->onDataToSend(sender, packet.data(), static_cast<int>(packet.size()),
                     marl::business::talk::media::audio_engine::kRtp);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return streams == std::vector<std::pair<int, int>>{{5, 0}};
  }));
  {
    std::lock_guard lock(mutex);
    throwing = true;
  }
  rtsp->onDataToSend(sender, packet.data(), static_cast<int>(packet.size()),
                     marl::business::talk::media::audio_engine::kRtp);
  EXPECT_TRUE(log.WaitFor("rtsp send data error [observer failed]"));

  // Out of the mix again: the frames stop there.
  OnLogic([&] { audio->UpdateSubRtpStreamList(5, {}, {0}); });
  for (int i = 0; i < 3; ++i) state->onMicFrame(1, 16000, samples.data(), 320);
  EXPECT_EQ(rtsp->micFrames.load(), 3);
}

}  // namespace
}  // namespace audio_impl_test
