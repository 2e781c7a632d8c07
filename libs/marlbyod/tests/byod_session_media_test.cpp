// The session base's media path against recording modules (cast transfer,
// video, audio, driver): the channels each create opens, the video and audio
// sessions with their keys and failures, which outgoing audio packets leave,
// where received bytes and stream-transport frames go, and decoded pictures
// to the virtual camera.

#include <any>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/video_fake.h"
#include "marl/audio/audio.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/byod/session/byod_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "session_modules.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using beamora::testing::FakeAudio;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeDriver;
using video::test::FakeVideo;

// The base's media operations opened to the test, with the members the
// kinds set.
class MediaSession : public ByodSession {
 public:
  using ByodSession::ByodSession;
  using ByodSession::CreateAudioMicChannel;
  using ByodSession::CreateAudioSession;
  using ByodSession::CreateAudioSpkChannel;
  using ByodSession::CreateVideoChannel;
  using ByodSession::CreateVideoSession;
  using ByodSession::OnRecvStpFrame;
  using ByodSession::OnSendAudioNetData;
  using ByodSession::OnCameraInfoChanged;
  using ByodSession::OnVideoFrame;
  using ByodSession::PutWaitingFrame;
  using ByodSession::ReadMutePic;
  using ByodSession::ReleaseAudioMicChannel;
  using ByodSession::ReleaseAudioSession;
  using ByodSession::ReleaseVideoChannel;
  using ByodSession::ReleaseVideoSession;
  // The fields are written directly, so a test can choose a port, key, transport and camera
  // without any exchange with a room.
  void Set(int videoPort, const std::string& key, const std::string& transport, CameraInfo camera) {
    m_videoPort = videoPort;
    m_videoKey = key;
    m_transport = transport;
    m_camInfo = camera;
  }
  // The receive port becomes the local port of the microphone channel. The send port is the
  // room's: the speaker channel is aimed at it, and on RPC links the microphone channel is too.
  void SetAudio(int recvPort, int sendPort, const std::string& key) {
    m_audioRecvPort = recvPort;
    m_audioSendPort = sendPort;
    m_audioKey = key;
  }
  // Only the field changes; none of the steps of a real start or stop take place.
  void SetState(ByodState state) { m_byodState = state; }
  void SetCameraMute(bool mute) { m_status.cameraMute = mute; }
  // The kind's video steps the camera handling calls.
  void ControlByodVideo(const ByodStatusInfo& status) override {
    steps.push_back(std::string("ControlByodVideo ") + (status.cameraMute ? "mute" : "unmute"));
  }
  void OpenByodCamera() override { steps.push_back("OpenByodCamera"); }
  void OpenByodVideo() override { steps.push_back("OpenByodVideo"); }
  // The three overrides above write their names here and do nothing else, so a test sees which
  // step was chosen without its effects. There is no lock, since the tests read it on the thread
  // that made the calls.
  std::vector<std::string> steps;
  // For the media channels 0 means that none is open, while the BYOD channel uses -1 for that.
  int VideoChannel() const { return m_videoChannelId; }
  int SpkChannel() const { return m_audioChannelId; }
  int MicChannel() const { return m_audioMicChannelId; }
};

// This takes the first call of that name, and the tuple must match the recorded types exactly. If
// there is no such call the test is marked as failed but goes on with default values.
template <typename Tuple>
Tuple Args(const std::vector<FakeVideo::Call>& calls, const std::string& name) {
  for (const auto& call : calls) {
    if (call.name == name) return std::any_cast<Tuple>(call.arguments);
  }
  ADD_FAILURE() << "no call " << name;
  return {};
}

// The template works for the call lists of all the fakes, as it needs nothing but a name member.
// Each match adds a true, which counts as 1.
template <typename Calls>
int Count(const Calls& calls, const std::string& name) {
  int count = 0;
  for (const auto& call : calls) count += call.name == name;
  return count;
}

class ByodSessionMedia : public ::testing::Test, protected SessionModules {
 protected:
  // The session is not initialised here. The tests set its fields and call the media operations
  // themselves, on their own thread.
  std::shared_ptr<MediaSession> Make(ByodChannelType type) {
    return std::make_shared<MediaSession>(5, "10.0.0.5", type);
  }

  beamora::testing::TempProfile profile;
};

TEST_F(ByodSessionMedia, ChannelRows) {
  struct Row {
    const char* name;
    ByodChannelType type;
    int videoPort;
    std::string transport;
    CameraInfo camera;
    bool created;
    bool stp;
    int width, height, transportField;
  };
  // The UCP rows get the stream transport, and the RPC row gets none although it also names "stp".
  // A camera of 0 by 0 becomes 1920 by 1080, and "trpt" fills the transport field with 4 where
  // "stp" leaves 0.
  const std::vector<Row> rows{
      {"UCP link: the stream transport", ChannelUcpServer, 65321, "stp", {1280, 720, 1, 3}, true, true, 1280, 720, 0},
      {"client channel with trpt", ChannelUcpClient, 65322, "trpt", {640, 360, 1, 3}, true, true, 640, 360, 4},
      {"RPC link: plain, unknown size", ChannelRpc, 61504, "stp", {0, 0, 2, 1}, true, false, 1920, 1080, 0},
      {"no port: nothing", ChannelUcpServer, 0, "stp", {1280, 720, 1, 3}, false, false, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto session = Make(row.type);
    session->Set(row.videoPort, "1 AES_256_CM_HMAC_SHA1_80 inline:k", row.transport, row.camera);
    // The fake keeps its list across the rows, so each row compares with the count it started
    // from.
    const std::size_t before = transfer->Channels().size();
    session->CreateVideoChannel();
    ASSERT_EQ(transfer->Channels().size(), before + (row.created ? 1 : 0));
    if (!row.created) {
      // Port 0 means the room gave none: the module is not asked for a channel and the id stays 0.
      // The remaining columns of such a row are not looked at.
      EXPECT_EQ(session->VideoChannel(), 0);
      continue;
    }
    const auto info = transfer->Channels().back();
    EXPECT_EQ(info.localPort, row.videoPort);
    EXPECT_EQ(info.remotePort, 0);
    EXPECT_EQ(info.remoteIp, "10.0.0.5");
    EXPECT_EQ(info.enableStp, row.stp);
    EXPECT_EQ(info.enableKcp, row.stp);
    EXPECT_EQ(info.key, "1 AES_256_CM_HMAC_SHA1_80 inline:k");
    EXPECT_EQ(info.width, row.width);
    EXPECT_EQ(info.height, row.height);
    EXPECT_EQ(info.transport, row.transportField);
    // Once open, a second create does nothing; releases are harmless twice.
    session->CreateVideoChannel();
    EXPECT_EQ(transfer->Channels().size(), before + 1);
    const int id = session->VideoChannel();
    // The id is cleared by the first release. Had the second one passed that 0 on to the module,
    // it would be the last released id and the check below would fail.
    session->ReleaseVideoChannel();
    session->ReleaseVideoChannel();
    EXPECT_EQ(transfer->Released().back(), id);
    EXPECT_EQ(session->VideoChannel(), 0);
  }

  // The audio channels: the speaker toward the room's port, the microphone on
  // the local port (and toward the room's port on RPC links).
  auto ucp = Make(ChannelUcpServer);
  ucp->SetAudio(65342, 7000, "");
  ucp->CreateAudioSpkChannel();
  ucp->CreateAudioMicChannel();
  // The list is copied after both creates, so the speaker's channel is the last but one and the
  // microphone's the last.
  auto channels = transfer->Channels();
  EXPECT_EQ(channels[channels.size() - 2].localPort, 0);
  EXPECT_EQ(channels[channels.size() - 2].remotePort, 7000);
  EXPECT_EQ(channels.back().localPort, 65342);
  EXPECT_EQ(channels.back().remotePort, 0);
  EXPECT_FALSE(channels.back().enableStp);
  auto rpc = Make(ChannelRpc);
  rpc->SetAudio(61505, 61000, "");
  rpc->CreateAudioMicChannel();
  EXPECT_EQ(transfer->Channels().back().remotePort, 61000);

  // A channel the module cannot make leaves the id at 0.
  transfer->createChannel = [](const cast_transfer::ChannelInfo&) { return -1; };
  auto failing = Make(ChannelUcpServer);
  failing->SetAudio(65343, 0, "");
  // The module is asked and answers -1, which the session must not keep as an id.
  failing->CreateAudioMicChannel();
  EXPECT_EQ(failing->MicChannel(), 0);
  failing->CreateAudioSpkChannel();  // no room port: not tried
  // The newest entry is still the microphone's. A speaker channel, had one been tried, would have
  // come after it with local port 0.
  EXPECT_EQ(transfer->Channels().back().localPort, 65343);
}

TEST_F(ByodSessionMedia, VideoSessionOfTheRoomsCamera) {
  auto session = Make(ChannelUcpClient);
  const std::string key = "1 AES_256_CM_HMAC_SHA1_80 inline:QUJD";
  session->Set(65321, key, "stp", {1280, 720, 1, 3});
  session->CreateVideoSession();
  const int talkId = session->GetVideoTalkId();
  // Talk ids start at 1001, so this also rules out the 0 that stands for no session.
  ASSERT_GE(talkId, 1001);
  const auto calls = videoModule->Calls();
  const auto [id, type, info] = Args<std::tuple<int, video::VideoType, video::VideoStreamInfo>>(calls, "CreateAvcSession");
  EXPECT_EQ(id, talkId);
  EXPECT_EQ(type, video::VideoType::Video);
  EXPECT_EQ(info.stream.transportId, 1000);
  EXPECT_EQ(info.stream.mediaDirection, video::MediaDirection::Recv);
  EXPECT_EQ(info.transport, 2);
  EXPECT_EQ(info.transportMode, 2);
  EXPECT_TRUE(info.auxFlag);
  EXPECT_EQ(info.localCodec, info.remoteCodec);
  EXPECT_EQ(info.localCodec.name, "H264");
  EXPECT_EQ(info.localCodec.width, 1280);
  EXPECT_EQ(info.localCodec.height, 720);
  EXPECT_EQ(info.localCodec.frameRate, 30);
  EXPECT_EQ(info.localCodec.bandWidth, 1024);
  // The key has three parts separated by spaces. The whole text is kept as the RTCP key, the
  // second part becomes the encryption type and the third the RTP parameters.
  EXPECT_EQ(info.stream.channelReceive.rtcpKey, key);
  EXPECT_EQ(info.stream.channelReceive.encryptType, "AES_256_CM_HMAC_SHA1_80");
  EXPECT_EQ(info.stream.channelReceive.rtpKeyParams, "inline:QUJD");
  // The session that is started has to be the one that was created, hence the comparison of the
  // ids.
  EXPECT_EQ(std::get<0>(Args<std::tuple<int, video::MediaDirection>>(calls, "StartVideoSession")), talkId);
  session->CreateVideoSession();  // one session at a time
  EXPECT_EQ(Count(videoModule->Calls(), "CreateAvcSession"), 1);
  session->ReleaseVideoSession();
  session->ReleaseVideoSession();
  // The second release finds the id already 0 and does not reach the module.
  EXPECT_EQ(Count(videoModule->Calls(), "ReleaseSession"), 1);
  EXPECT_EQ(session->GetVideoTalkId(), 0);

  // A refused start is released again and leaves no talk.
  videoModule->SetScript([](const FakeVideo::Call& call) -> std::any {
    // Only the start throws, so a session has already been created in the module at that moment
    // and must be given back.
    if (call.name == "StartVideoSession") throw base::exception::MarlException("no decoder", 1);
    return {};
  });
  session->CreateVideoSession();
  EXPECT_EQ(session->GetVideoTalkId(), 0);
  // Each count is 2 in total, one from the ordinary release above and one from cleaning up after
  // the refused start.
  EXPECT_EQ(Count(videoModule->Calls(), "StopVideoSession"), 2);
  EXPECT_EQ(Count(videoModule->Calls(), "ReleaseSession"), 2);
  // Now the fake itself throws. CreateVideoSession must keep the exception from its caller and
  // leave the talk id at 0.
  videoModule->Throw(2, "refused");
  session->CreateVideoSession();
  EXPECT_EQ(session->GetVideoTalkId(), 0);
}

TEST_F(ByodSessionMedia, RpcLinksTakeTheFixedParameterAndTrptItsTransport) {
  // The profile value is in place before the session is created. The session's own key is left
  // empty below, so the parameter it reports can come only from here.
  base::profile::ProfileSet("byod.video.fixed_key_param", std::string("inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"));
  auto rpc = Make(ChannelRpc);
  rpc->Set(61504, "", "trpt", {0, 0, 2, 1});
  rpc->CreateVideoSession();
  const auto [id, type, info] =
      Args<std::tuple<int, video::VideoType, video::VideoStreamInfo>>(videoModule->Calls(), "CreateAvcSession");
  EXPECT_EQ(info.stream.channelReceive.encryptType, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(info.stream.channelReceive.rtpKeyParams, "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw");
  // The stream transport session in the test above gets 2 and 2 for these fields; this one gets 4
  // and 1.
  EXPECT_EQ(info.transport, 4);
  EXPECT_EQ(info.transportMode, 1);
  EXPECT_EQ(info.localCodec.width, 1920);
  EXPECT_EQ(info.localCodec.height, 1080);
}

TEST_F(ByodSessionMedia, AudioSessionCarriesTheRoomsL16BothWays) {
  auto session = Make(ChannelUcpServer);
  std::atomic<int> announced = 0;  // set on the callback executor
  base::threading::ScopedSignalConnection connection = session->onAudioTalkIdChanged.Connect(
      [&](int id) { announced = id; },
                                                          base::threading::Fiber::GetCallbackExecutor(), "t");
  session->SetAudio(65342, 7000, "1 AES_CM_128_HMAC_SHA1_80 inline:YWJj");
  // Sharing is switched on before there is a session, so CreateAudioSession has to apply it by
  // itself once the session has started.
  session->SetShareAudioEnable(true);
  session->CreateAudioSession();
  const int talkId = session->GetAudioTalkId();
  ASSERT_GE(talkId, 1001);
  // The module's calls are read by position: 0 creates the session, 1 sets the stream, 2 starts it
  // and 3 narrows the direction. An extra call in between would shift the checks.
  const auto calls = audioModule->Calls();
  const auto [cid, kind, direction] =
      std::any_cast<std::tuple<int, audio::ChannelSessionType, audio::MediaDirection>>(calls[0].arguments);
  EXPECT_EQ(calls[0].name, "CreateSession");
  EXPECT_EQ(kind, audio::Dpx);
  EXPECT_EQ(direction, audio::MediaDirection::SendRecv);
  const auto info = std::get<1>(std::any_cast<std::tuple<int, audio::AudioStreamInfo>>(calls[1].arguments));
  EXPECT_EQ(info.localCodec.name, "L16");
  // The two directions use different payload numbers for the same codec, 1 for the local side and
  // 107 for the remote one.
  EXPECT_EQ(info.localCodec.payload, 1);
  EXPECT_EQ(info.remoteCodec.payload, 107);
  EXPECT_EQ(info.localCodec.sampleRate, 32000);
  EXPECT_EQ(info.localCodec.packetTime, 10);
  EXPECT_EQ(info.stream.channelSend.rtpKeyParams, "inline:YWJj");
  EXPECT_EQ(info.stream.channelReceive.encryptType, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(calls[2].name, "StartSession");
  // Sharing: the computer's own sound does not go to the room.
  EXPECT_EQ(std::get<1>(std::any_cast<std::tuple<int, audio::MediaDirection>>(calls[3].arguments)),
            audio::MediaDirection::RecvOnly);
  // The driver is told the talk id last, after the module has been set up. On release it is told 0
  // in the same way.
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<int>>(driver->LastCall().arguments)), talkId);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return announced == talkId; }));
  session->SetShareAudioEnable(false);
  EXPECT_EQ(std::get<1>(std::any_cast<std::tuple<int, audio::MediaDirection>>(audioModule->LastCall().arguments)),
            audio::MediaDirection::SendRecv);
  session->ReleaseAudioSession();
  EXPECT_EQ(session->GetAudioTalkId(), 0);
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<int>>(driver->LastCall().arguments)), 0);

  // A refused start leaves the talk as it was.
  audioModule->SetScript([](const FakeAudio::Call& call) -> std::any {
    if (call.name == "StartSession") throw base::exception::MarlException("busy", 3);
    return {};
  });
  // The session was created before its start failed, so the last call to the module must be the
  // one that releases it.
  session->CreateAudioSession();
  EXPECT_EQ(session->GetAudioTalkId(), 0);
  EXPECT_EQ(audioModule->LastCall().name, "ReleaseSession");
}

TEST_F(ByodSessionMedia, OutgoingAudioFilter) {
  struct Row {
    const char* name;
    int talkOffset;  // 0: the session's talk
    int extensionChannel;
    audio::NetStreamType type;
    bool share;
    ByodState state;
    bool hard;
    bool sent;
  };
  // The first row passes, and the next three each change one thing that must stop the packet. The
  // last three show that sharing holds the sound back only while BYOD is on and hard audio is off.
  const std::vector<Row> rows{
      {"own RTP", 0, 1, audio::NetStreamType::Rtp, false, ByodStateOn, false, true},
      {"another talk", 1, 1, audio::NetStreamType::Rtp, false, ByodStateOn, false, false},
      {"extension channel 2", 0, 2, audio::NetStreamType::Rtp, false, ByodStateOn, false, false},
      {"RTCP", 0, 1, audio::NetStreamType::Rtcp, false, ByodStateOn, false, false},
      {"sharing while on", 0, 1, audio::NetStreamType::Rtp, true, ByodStateOn, false, false},
      {"sharing with hard audio", 0, 1, audio::NetStreamType::Rtp, true, ByodStateOn, true, true},
      {"sharing while off", 0, 1, audio::NetStreamType::Rtp, true, ByodStateOff, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto session = Make(ChannelUcpServer);
    // A room port is needed, because without one the speaker channel is not created and there
    // would be nothing to send on.
    session->SetAudio(65342, 7000, "");
    session->CreateAudioSpkChannel();
    session->CreateAudioSession();
    session->SetShareAudioEnable(row.share);
    session->SetHardAudioEnable(row.hard);
    session->SetState(row.state);
    // An offset of 1 gives an id that is not this session's, which stands for another talk.
    const int talk = session->GetAudioTalkId() + row.talkOffset;
    audio::AudioRtpExtendInfo info;
    info.channelId = row.extensionChannel;
    const std::vector<uint8_t> packet(640, 7);
    const std::size_t before = transfer->Sent().size();
    // A new session drops its first packet whatever it is. Without this one the rows that expect a
    // packet would fail for that reason and not because of the filter.
    session->OnSendAudioNetData(session->GetAudioTalkId(), packet, audio::NetStreamType::Rtp,
                                audio::AudioRtpExtendInfo{0, 1});  // the session's first packet
    EXPECT_EQ(transfer->Sent().size(), before) << "the first packet is never sent";
    session->OnSendAudioNetData(talk, packet, row.type, info);
    ASSERT_EQ(transfer->Sent().size(), before + (row.sent ? 1 : 0));
    if (row.sent) {
      // Each entry is a channel id with its bytes. The packet must leave on the speaker's channel
      // with its 640 bytes intact.
      EXPECT_EQ(transfer->Sent().back().first, session->SpkChannel());
      EXPECT_EQ(transfer->Sent().back().second.size(), 640u);
    }
  }
}

TEST_F(ByodSessionMedia, ReceivedBytesAndFramesReachOnlyTheirOwnSession) {
  auto session = Make(ChannelUcpServer);
  session->Set(65321, "", "stp", {1280, 720, 1, 3});
  session->SetAudio(65342, 7000, "");
  session->CreateVideoChannel();
  session->CreateAudioMicChannel();
  // The builder varies only the codec; the other values are fixed, so that the copy handed to the
  // video module can be compared field by field.
  auto frame = [](int codec) {
    cast_transfer::StpFrame f;
    f.data = {1, 2, 3};
    f.width = 1280;
    f.height = 720;
    f.vid = 9;
    f.count = 44;
    f.codec = codec;
    f.spliceData = {7};
    f.timestamp = 3000;
    return f;
  };
  // No talk yet: nothing is pushed.
  session->OnRecvChannelData(session->VideoChannel(), {1, 2});
  session->OnRecvStpFrame(session->VideoChannel(), frame(1));
  EXPECT_EQ(Count(videoModule->Calls(), "PushVideoNetData") + Count(videoModule->Calls(), "RecvVideoStpFrame"), 0);

  session->CreateVideoSession();
  session->CreateAudioSession();
  // Each pair is the codec number on the transport and the one the video module gets. Number 0
  // becomes -1, 2 becomes 3, and 9, which lies beyond the others, is treated like 1.
  const std::vector<std::pair<int, int>> codecs{{0, -1}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {9, 1}};
  for (const auto& [in, out] : codecs) {
    session->OnRecvStpFrame(session->VideoChannel(), frame(in));
    // The recorded type is the video module's own frame, so the cast also shows that the
    // transport's frame has been converted.
    const auto [talk, type, copy] =
        std::any_cast<std::tuple<int, video::VideoType, video::StpFrame>>(videoModule->LastCall().arguments);
    EXPECT_EQ(talk, session->GetVideoTalkId());
    EXPECT_EQ(static_cast<int>(copy.codec), out) << in;
    EXPECT_EQ(copy.data, (std::vector<int8_t>{1, 2, 3}));
    EXPECT_EQ(copy.spliceData, (std::vector<int8_t>{7}));
    EXPECT_EQ(copy.count, 44);
    EXPECT_EQ(copy.timestamp, 3000);
  }
  // Another channel's frames (the cast's, another room's) stay out.
  session->OnRecvStpFrame(session->VideoChannel() + 100, frame(1));
  // Six is one call for each codec pair above, so the frame from the other channel added none.
  EXPECT_EQ(Count(videoModule->Calls(), "RecvVideoStpFrame"), 6);

  // The channel id alone decides the way: the video channel's bytes go to the video module, the
  // microphone channel's to the audio module, and those of 999 to neither.
  session->OnRecvChannelData(session->VideoChannel(), {4, 5});
  session->OnRecvChannelData(session->MicChannel(), {6});
  session->OnRecvChannelData(999, {8});
  EXPECT_EQ(Count(videoModule->Calls(), "PushVideoNetData"), 1);
  EXPECT_EQ(Count(audioModule->Calls(), "RecvAudioNetData"), 1);
  const auto [talk, bytes, type, info] =
      std::any_cast<std::tuple<int, std::vector<uint8_t>, audio::NetStreamType, audio::AudioRtpExtendInfo>>(
          audioModule->LastCall().arguments);
  EXPECT_EQ(talk, session->GetAudioTalkId());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{6}));
  EXPECT_EQ(type, audio::NetStreamType::Rtp);
}

TEST_F(ByodSessionMedia, DecodedPicturesGoToTheVirtualCameraWhileOn) {
  auto session = Make(ChannelUcpServer);
  session->Set(65321, "", "stp", {1280, 720, 1, 3});
  session->CreateVideoSession();
  video::VideoFrame frame;
  frame.frameId = 81;
  // The state has not been set yet, so even a picture with the right talk id is held back.
  session->OnVideoFrame(session->GetVideoTalkId(), frame);  // BYOD off
  EXPECT_EQ(Count(driver->Calls(), "PutVideoFrame"), 0);
  session->SetState(ByodStateOn);
  session->OnVideoFrame(session->GetVideoTalkId() + 1, frame);  // another decoder's picture
  EXPECT_EQ(Count(driver->Calls(), "PutVideoFrame"), 0);
  session->OnVideoFrame(session->GetVideoTalkId(), frame);
  EXPECT_EQ(Count(driver->Calls(), "PutVideoFrame"), 1);
  // One reference is added for the driver. The two pictures held back before must not have taken
  // any.
  EXPECT_EQ(Count(videoModule->Calls(), "AddFrameReference"), 1);
  // A driver that throws has not taken the frame: its reference goes back.
  driver->Throw(5, "camera gone");
  session->OnVideoFrame(session->GetVideoTalkId(), frame);
  // The second picture takes a reference too, and only that one is returned after the throw. The
  // first still belongs to the picture the driver accepted.
  EXPECT_EQ(Count(videoModule->Calls(), "AddFrameReference"), 2);
  EXPECT_EQ(Count(videoModule->Calls(), "ReleaseFrameReference"), 1);
}

// An I420 frame of the video module in buffers of the test, rows `pad` bytes
// longer than the picture.
struct TestFrame {
  // Chroma planes are half the size, rounded up. For 800 by 600 with a pad of 32 the strides are
  // 832, 432 and 432, and the rows 600, 300 and 300.
  TestFrame(int width, int height, int pad) {
    const int chroma = (width + 1) / 2;
    strides = {width + pad, chroma + pad, chroma + pad};
    rows = {height, (height + 1) / 2, (height + 1) / 2};
    // The fill value 77 differs from the values the tests expect in a picture, so a byte that was
    // never written can be recognised.
    for (int i = 0; i < 3; ++i) planes[i].assign(static_cast<std::size_t>(strides[i]) * rows[i], 77);
  }
  // The planes hold raw addresses into this object's vectors, so it has to outlive the frame and
  // the vectors must not be resized meanwhile.
  video::VideoFrame Frame() {
    video::VideoFrame frame;
    frame.frameId = 501;
    for (int i = 0; i < 3; ++i) {
      frame.planes.push_back(video::VideoPlane{reinterpret_cast<long long>(planes[i].data()),
                                               static_cast<int>(planes[i].size()), strides[i]});
    }
    return frame;
  }
  std::vector<uint8_t> planes[3];
  std::array<int, 3> strides{};
  std::array<int, 3> rows{};
};

TEST_F(ByodSessionMedia, WaitingAndMutePictures) {
  beamora::testing::TempDir folder("byod_mute_pictures");
  auto write = [&](const char* name, std::size_t size, uint8_t value) {
    std::ofstream(folder.path / name, std::ios::binary) << std::string(size, static_cast<char>(value));
  };
  // An I420 picture takes one and a half bytes per pixel: 1280 times 720 gives 1382400, and 640
  // times 360 gives 345600, of which the second file has one too few.
  write("720.yuv", 1382400, 200);
  write("360.yuv", 345599, 100);  // one byte short: not loaded
  struct Row {
    const char* name;
    CameraInfo camera;
    bool muted;
    int pad;
    bool shown;
    uint8_t luma;
  };
  // The loaded picture shows only if the camera is muted and a file of its size was read;
  // otherwise the frame is black. At 1920 by 1080 no frame goes to the driver at all.
  const std::vector<Row> rows{
      {"720p muted: the mute picture", {1280, 720, 1, 3}, true, 0, true, 200},
      {"720p muted into padded rows", {1280, 720, 1, 3}, true, 64, true, 200},
      {"720p unmuted: black", {1280, 720, 1, 3}, false, 0, true, 0},
      {"360p muted without its picture: black", {640, 360, 1, 3}, true, 0, true, 0},
      {"800x600 muted: black", {800, 600, 1, 3}, true, 32, true, 0},
      {"1080p refused", {1920, 1080, 1, 3}, true, 0, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto session = Make(ChannelUcpServer);
    session->ReadMutePic(folder.path.string());
    session->Set(65321, "", "stp", row.camera);
    session->SetState(ByodStateOn);
    TestFrame frame(row.camera.width, row.camera.height, row.pad);
    // The script refers to this row's frame, so it is set anew each time round.
    videoModule->SetScript([&](const FakeVideo::Call& call) -> std::any {
      if (call.name == "AllocVideoFrame") return frame.Frame();
      return {};
    });
    const int before = Count(driver->Calls(), "PutVideoFrame");
    ByodStatusInfo status;
    status.cameraMute = row.muted;
    session->PutWaitingFrame(status);
    ASSERT_EQ(Count(driver->Calls(), "PutVideoFrame"), before + (row.shown ? 1 : 0));
    if (!row.shown) continue;
    // Every row's picture bytes hold the value; the padding is untouched.
    for (int plane = 0; plane < 3; ++plane) {
      const int width = plane == 0 ? row.camera.width : (row.camera.width + 1) / 2;
      // Black in I420 is luma 0 with chroma 128. The mute picture was written with one value
      // throughout, so its chroma equals its luma.
      const uint8_t value = plane == 0 ? row.luma : (row.luma == 0 ? 128 : row.luma);
      // Checking one row in 37 is enough to notice a wrong stride: in a plane of 720 rows it looks
      // at 20 of them, the last being row 703.
      for (int r = 0; r < frame.rows[plane]; r += 37) {
        const uint8_t* line = frame.planes[plane].data() + static_cast<std::size_t>(r) * frame.strides[plane];
        ASSERT_EQ(line[0], value) << plane << " row " << r;
        ASSERT_EQ(line[width - 1], value) << plane << " row " << r;
        if (row.pad > 0) {
          // The byte just after the picture must keep its fill, which shows that the copy follows
          // the stride and writes only the visible width.
          ASSERT_EQ(line[width], 77) << plane << " row " << r;
        }
      }
    }
  }
  // Not while BYOD is off.
  auto off = Make(ChannelUcpServer);
  off->Set(65321, "", "stp", {1280, 720, 1, 3});
  const int before = Count(driver->Calls(), "PutVideoFrame");
  // The session was never switched on, so the call must return before anything reaches the driver.
  off->PutWaitingFrame(ByodStatusInfo{});
  EXPECT_EQ(Count(driver->Calls(), "PutVideoFrame"), before);
}

TEST_F(ByodSessionMedia, CameraChangesTurnTheRoomsVideo) {
  struct Row {
    const char* name;
    CameraInfo before;
    bool muted;
    CameraInfo after;
    std::vector<std::string> steps;
    bool mutedAfter;
  };
  // State 1 is an open camera and 2 a closed one. Opening lifts a mute if there is one and
  // otherwise opens the video, a changed size reopens the camera, and closing mutes it. A repeat,
  // or a state such as 7, takes no step.
  const std::vector<Row> rows{
      {"opened while muted", {0, 0, 2, 1}, true, {1280, 720, 1, 3}, {"ControlByodVideo unmute"}, false},
      {"opened while shown", {0, 0, 2, 1}, false, {1280, 720, 1, 3}, {"OpenByodVideo"}, false},
      {"same size again", {1280, 720, 1, 3}, false, {1280, 720, 1, 3}, {}, false},
      {"new size", {1280, 720, 1, 3}, false, {640, 360, 1, 3}, {"OpenByodCamera"}, false},
      {"closed", {1280, 720, 1, 3}, false, {1280, 720, 2, 3}, {"ControlByodVideo mute"}, true},
      {"closed again", {1280, 720, 2, 3}, true, {1280, 720, 2, 3}, {}, true},
      {"another state", {1280, 720, 1, 3}, false, {1280, 720, 7, 3}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto session = Make(ChannelUcpServer);
    // This is the camera the session believes in before the event; the steps follow from comparing
    // it with the new one.
    session->Set(65321, "", "stp", row.before);
    session->SetCameraMute(row.muted);
    std::atomic<int> reports = 0;  // counted on the callback executor
    base::threading::ScopedSignalConnection connection = session->onByodStatusChanged.Connect(
        [&](long long, const ByodStatusInfo&) { ++reports; },
                                                           base::threading::Fiber::GetCallbackExecutor(), "t");
    // The handler is called directly, so its steps can be read as soon as it returns. Only the
    // report travels through the callback executor.
    session->OnCameraInfoChanged(row.after);
    EXPECT_EQ(session->steps, row.steps);
    // ControlByodVideo is replaced by a recorder here, so the changed mute flag must have been set
    // by the camera handling itself.
    EXPECT_EQ(session->GetByodStatusInfo().cameraMute, row.mutedAfter);
    EXPECT_EQ(session->GetCameraInfo().width, row.after.width);
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return reports == 1; }));  // always once
  }
}

}  // namespace
}  // namespace marl::byod::test

namespace marl::byod::test {
namespace {

// The build's own mute pictures: exactly the sizes the session reads, a
// sign on a dark field, and what a muted 720p camera then shows.
TEST_F(ByodSessionMedia, TheGeneratedMutePicturesAreReadAndShown) {
  beamora::testing::TempDir folder("byod_made_mute_pictures");
  // Starting at -1, the status fails the check below unless the program really ran and set it to
  // 0.
  int status = -1;
  beamora::testing::ShellOutput(std::string(MAKE_MUTE_PICTURES_PROGRAM) + " " + folder.path.string(), &status);
  ASSERT_EQ(status, 0);
  const std::string picture720 = beamora::testing::ReadFile(folder.path / "720.yuv");
  // The exact size is asserted before the bytes are indexed, so the reads below stay inside the
  // string.
  ASSERT_EQ(picture720.size(), 1382400u);
  EXPECT_EQ(beamora::testing::ReadFile(folder.path / "360.yuv").size(), 345600u);
  // The luma plane comes first with 1280 bytes a row, so (640, 360) is byte 461440. The cast is
  // needed because char may be signed, which would turn 200 into -56.
  auto luma = [&](int x, int y) { return static_cast<uint8_t>(picture720[static_cast<std::size_t>(y) * 1280 + x]); };
  EXPECT_EQ(luma(10, 10), 40);    // the field
  EXPECT_EQ(luma(640, 360), 200);  // the sign's stroke through the middle
  // The first chroma plane begins right after the 921600 luma bytes, and 128 there means no
  // colour.
  EXPECT_EQ(static_cast<uint8_t>(picture720[1280 * 720 + 100]), 128);

  auto session = Make(ChannelUcpServer);
  session->ReadMutePic(folder.path.string());
  session->Set(65321, "", "stp", {1280, 720, 1, 3});
  session->SetState(ByodStateOn);
  // A pad of 16 makes the rows 1296 bytes long while those of the file have 1280, so a picture
  // copied in one block would not match.
  TestFrame frame(1280, 720, 16);
  videoModule->SetScript([&](const FakeVideo::Call& call) -> std::any {
    if (call.name == "AllocVideoFrame") return frame.Frame();
    return {};
  });
  ByodStatusInfo status720;
  status720.cameraMute = true;
  session->PutWaitingFrame(status720);
  // Every ninth row is compared, 80 in all. Each side steps by its own row length, and only the
  // 1280 visible bytes are looked at.
  for (int y = 0; y < 720; y += 9) {
    ASSERT_EQ(std::memcmp(frame.planes[0].data() + static_cast<std::size_t>(y) * frame.strides[0],
                          picture720.data() + static_cast<std::size_t>(y) * 1280, 1280),
              0)
        << "row " << y;
  }
}

}  // namespace
}  // namespace marl::byod::test
