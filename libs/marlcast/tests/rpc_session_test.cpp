/*
 * Runs RpcSession, and the media description it offers a host, against fake RPC, transfer, video,
 * audio and touch modules. RpcMediaInfo checks what CreateLocalMediaInfo builds; RpcSessionTest
 * raises the host's signals by hand and compares the session's events, RPC calls and channels with
 * what each step should cause. A projection goes through a fixed order: Make, then Connected, then
 * a request under a cast id, then the host's init and start under a session id. The two ids differ
 * throughout (7 and 42 by default), so a handler that matches on the wrong one shows up.
 */
#include "marl/cast/sessions/rpc_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/sessions/rpc_media_info.h"
#include "recorded_calls.h"
#include "session_test_base.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using test::ArgsOf;
using test::CallNames;
using test::CountCalls;
using beamora::testing::FakeAudio;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::rpc_client::ConnectState;
using marl::rpc_client::HostInfo;
using marl::rpc_client::MediaInfo;
using marl::rpc_client::test::FakeRpcClient;
using marl::video::test::FakeVideo;

// Both prefixes are 33 characters long, which is why the total line lengths checked below differ
// only by the length of the Base64 part.
constexpr const char* kPrefix128 = "1 AES_CM_128_HMAC_SHA1_80 inline:";
constexpr const char* kPrefix256 = "1 AES_256_CM_HMAC_SHA1_80 inline:";

// Checks the form of a key line, not its value: the suite prefix, the total length, and a Base64
// tail that decodes to the right number of bytes. For 128 bits, 73 - 33 = 40 characters decode to
// 30 bytes, a 16-byte key and a 14-byte salt. For 256 bits, 97 - 33 = 64 characters, padding
// included, decode to 46 bytes, a 32-byte key and the same salt length.
bool ValidKeyLine(const std::string& line, bool srtp128) {
  const std::string prefix = srtp128 ? kPrefix128 : kPrefix256;
  if (line.rfind(prefix, 0) != 0 || line.size() != (srtp128 ? 73u : 97u)) return false;
  std::string bytes;
  return marl::base::algorithm::Base64Decode(line.substr(prefix.size()), bytes) &&
         bytes.size() == (srtp128 ? 30u : 46u);
}

// The port manager probes its ports through the cast-transfer module filed
// when it is first used.
class RpcMediaInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so one fake outlives the single fixtures: the port manager's first use happens once
    // per process, while the module table is cleared after each test.
    static auto transfer = std::make_shared<FakeCastTransfer>();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    // The port itself is thrown away. Taking one here makes the first use happen while the fake
    // above is filed.
    TakeMediaPort();
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }
};

// Each row builds a fresh description. The fixed codec and audio values must not depend on the
// row, while the key lines follow the device name and the key size, and forceWlan follows the pod
// flag.
TEST_F(RpcMediaInfo, KeyLinesPortsAndHostKinds) {
  struct Row {
    const char* device;
    bool srtp128;
    bool pod;
    // False only for the exact name "MSHARE". The rows "mshare" and "MSHARE1" show that the match
    // is case-sensitive and covers the whole name.
    bool keyed;
  } rows[] = {{"RoomBox", true, false, true}, {"RoomBox", false, true, true}, {"MSHARE", true, false, false},
              {"mshare", true, false, true},  {"MSHARE1", false, false, true}};
  // 0 means no port has been seen yet, so the first port is checked against the range alone.
  int lastPort = 0;
  // Kept across the rows: the four keyed rows give eight lines, and a repeated one would mean that
  // key material was reused between descriptions.
  std::vector<std::string> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.device) + (row.srtp128 ? " 128" : " 256"));
    HostInfo host;
    host.platinfo.deviceName = row.device;
    host.usesrtp128 = row.srtp128;
    EXPECT_EQ(IsMshareDevice(host), !row.keyed);
    const MediaInfo info = CreateLocalMediaInfo(host, row.pod);
    const auto& codec = info.video.codes;
    EXPECT_EQ(codec.name, "H264");
    EXPECT_EQ(codec.profileIDC, 100);
    EXPECT_EQ(codec.bitrate, 8388608);
    EXPECT_EQ(codec.payload, 102);
    EXPECT_EQ(codec.framerate, 30);
    EXPECT_EQ(codec.width, 1920);
    EXPECT_EQ(codec.height, 1080);
    EXPECT_EQ(codec.imagequality, 100);
    EXPECT_EQ(codec.roundFrame, 2);
    EXPECT_EQ(info.audio.samplesPerSec, 32000);
    EXPECT_EQ(info.audio.bitsPerSample, 16);
    EXPECT_EQ(info.audio.channels, 1);
    EXPECT_EQ(info.audio.ptime, 10);
    EXPECT_EQ(info.audio.forceWlan, row.pod);
    EXPECT_EQ(info.rdp.port, 0);
    EXPECT_EQ(info.rdp.touchPiont, 1);
    EXPECT_TRUE(info.supportChangeVideoPort);
    EXPECT_FALSE(info.SpecifyResolution);
    EXPECT_TRUE(info.supportChangeAudioPort);
    EXPECT_TRUE(info.ip.empty() && info.video.ip.empty() && info.audio.ip.empty());
    EXPECT_EQ(info.video.dataFlow, 1);
    if (row.keyed) {
      EXPECT_TRUE(ValidKeyLine(codec.key, row.srtp128)) << codec.key.size();
      EXPECT_TRUE(ValidKeyLine(info.audio.key, row.srtp128));
      // Video RTP and RTCP share one line, while audio has its own. The session relies on this
      // when it encrypts only two lines for three fields.
      EXPECT_EQ(codec.key, codec.rtcpkey);
      EXPECT_NE(codec.key, info.audio.key);
      for (const auto& line : {codec.key, info.audio.key}) {
        EXPECT_EQ(std::find(seen.begin(), seen.end(), line), seen.end());
        seen.push_back(line);
      }
    } else {
      EXPECT_TRUE(codec.key.empty() && codec.rtcpkey.empty() && info.audio.key.empty());
    }
    // Four ports of the video range, each after the one before (wrapping at its end).
    const int ports[] = {info.video.rtpPort, info.video.rtcpPort, info.audio.rtpPort, info.audio.rtcpPort};
    for (int port : ports) {
      EXPECT_GE(port, 64338);
      EXPECT_LE(port, 64357);
      // A smaller port counts as a wrap only if it falls by more than 10 within the 20-port range.
      // 64357 then 64338 passes, since 64338 < 64347; 64350 then 64349 fails, as does the same
      // port twice.
      if (lastPort != 0) {
        EXPECT_TRUE(port > lastPort || port < lastPort - 10) << lastPort << " then " << port;
      }
      lastPort = port;
    }
  }
}

// Known codec names match in any letter case tried here, and an unknown or empty name falls back
// to H264. Bandwidth is held between 8388608 (8 * 1024 * 1024) and 20971520 (20 * 1024 * 1024),
// both included: 4000000 and -1 rise to the lower bound, while 8388609 passes unchanged.
TEST(RpcMediaNames, CodecNamesAndBandwidthClamp) {
  const std::pair<const char*, const char*> names[] = {{"h.264", "H264"}, {"H.265", "H265"}, {"h.265", "H265"},
                                                       {"H.263", "H263"}, {"mjpeg", "MJPEG"}, {"MJpeg", "MJPEG"},
                                                       {"yuv", "YUV"},    {"VP8", "H264"},   {"", "H264"}};
  for (const auto& [in, out] : names) EXPECT_EQ(RpcSession::GetVideoCodecName(in), out) << in;
  const std::pair<int, int> rates[] = {{30000000, 20971520}, {20971520, 20971520}, {4000000, 8388608},
                                       {-1, 8388608},        {12000000, 12000000}, {8388609, 8388609}};
  for (const auto& [in, out] : rates) EXPECT_EQ(RpcSession::ClampBandwidth(in), out) << in;
}

// Holds one session together with the fakes it talks to and the host and peer data they answer
// with. A test alters host, peer or gadget first and then calls Make, because Init already reads
// the host info.
class RpcSessionTest : public test::SessionTestBase {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // Drops whatever an earlier test left filed, so the session made later finds just the fakes of
    // this fixture.
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
    modules->Add(typeid(marl::video::Video), video);
    modules->Add(typeid(marl::audio::Audio), audio);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    touch->Answer(true);
    host.systemName = "Room 7";
    host.ip = "127.0.0.1";
    host.usesrtp128 = true;
    host.platinfo.deviceName = "RoomBox";
    // The script reads the fixture's fields when a call arrives, not when it is set, so a test can
    // change an answer midway, as with castStopThrows.
    rpc->SetScript([this](const FakeRpcClient::Call& call) -> std::any {
      if (call.name == "GetHostInfo") return host;
      if (call.name == "CastConnect" || call.name == "CastReconnect") return true;
      if (call.name == "GetGadgetChannelType") return gadget.load();
      if (call.name == "Encrypt") {
        const auto args = std::any_cast<std::tuple<std::string>>(call.arguments);
        // Answers with the length of the plain text only. "ENCRYPTED-73" in an offer therefore
        // proves that a whole 73-character line went through Encrypt.
        return std::string("ENCRYPTED-") + std::to_string(std::get<0>(args).size());
      }
      // Thrown out of the RPC call itself, so it reaches the session at the place where it sends
      // CastStop.
      if (call.name == "CastStop" && castStopThrows) throw std::runtime_error("link gone");
      return {};
    });
    // What the host sends with its init. The four RTP and RTCP ports and the touch port are all
    // different, so a mixed-up port shows in the channel checks.
    peer.ip = "127.0.0.9";
    peer.video.rtpPort = 6000;
    peer.video.rtcpPort = 6001;
    peer.video.codes.name = "H264";
    peer.video.codes.width = 1280;
    peer.video.codes.height = 720;
    peer.video.codes.key = "HOSTKEY";
    peer.video.codes.keyPresent = true;
    peer.video.codes.rtcpkeyPresent = true;
    peer.audio.ip = "127.0.0.9";
    peer.audio.rtpPort = 6002;
    peer.audio.rtcpPort = 6003;
    peer.audio.key = "HOSTAUDIOKEY";
    peer.audio.keyPresent = true;
    peer.rdp.port = 6004;
  }
  void TearDown() override {
    // UnInit runs on the logic executor and the queue is settled before the session is dropped, so
    // work it posted can still find it. The base class is torn down last because the session's
    // handlers write to this fixture.
    if (session) OnLogic([&] { session->UnInit(); });
    Settle();
    session.reset();
    SessionTestBase::TearDown();
  }

  // Builds the session and records its signals as short strings, so a test can compare the order
  // of different signals in one list. With podAudio set, the session is told of a supporting audio
  // device before Init.
  void Make(bool podAudio = false) {
    session = std::make_shared<RpcSession>(0, 0, false);
    // Every handler is delivered on the logic executor, so the list is filled in the order in
    // which the signals were raised there.
    auto logic = Fiber::GetLogicExecutor();
    auto* log = this;
    session->onCastStateChanged.Connect([log](CastState s) { log->Add("state:" + ToString(s)); }, logic, "t");
    session->onCastStartVideoCapture.Connect([log](int id) { log->Add("startCapture:" + std::to_string(id)); },
                                             logic, "t");
    session->onCastStopVideoCapture.Connect([log](int id) { log->Add("stopCapture:" + std::to_string(id)); }, logic,
                                            "t");
    session->onCastRestartVideoCapture.Connect(
        [log](int id) { log->Add("restartCapture:" + std::to_string(id)); }, logic, "t");
    session->onUpdateCastId.Connect([log](int id) { log->Add("castId:" + std::to_string(id)); }, logic, "t");
    session->onCastReject.Connect([log](int id) { log->Add("reject:" + std::to_string(id)); }, logic, "t");
    session->onCastRequest.Connect([log] { log->Add("request"); }, logic, "t");
    session->DealReqPodAudioStateChanged.Connect(
        [log](bool start, const std::string& ip, int rtp, int rtcp, const std::string& key) {
          log->Add("podAudio:" + std::to_string(start) + " " + ip + " " + std::to_string(rtp) + " " +
                   std::to_string(rtcp) + " keyed:" + std::to_string(!key.empty()));
        },
        logic, "t");
    if (podAudio) {
      AudioInfo pod;
      pod.support = true;
      session->SetDpxAudioInfo(pod);
    }
    // Last, so that nothing raised during Init is missed by the handlers above.
    OnLogic([&] { session->Init(); });
  }

  // StartCast refuses while the transport is not connected, so this has to come between Make and
  // Project.
  void Connected() {
    rpc->signals.onCastTransportStateChanged(ConnectState::Connected);
    Settle();
    ASSERT_EQ(session->GetConnectState(), ConStateConnected);
  }

  // Requests with cast id `castId`, then the host's init and start for session 42.
  void Project(int castId = 7) {
    // SetCastId comes first because the request carries that id, and the host's init is accepted
    // only if it names the same one.
    OnLogic([&] {
      session->SetCastId(castId);
      ASSERT_TRUE(session->StartCast());
    });
    rpc->signals.castSessionInit(castId, 42, peer);
    Settle();
    rpc->signals.castStart(42);
    Settle();
    ASSERT_EQ(session->GetCastState(), CastStateStart);
  }

  // The RPC calls made after Init's own.
  std::vector<std::string> ProjectionCalls() {
    std::vector<std::string> out;
    for (const auto& name : CallNames(*rpc)) {
      if (name == "CastRequest" || name == "CastStop" || name == "Encrypt") out.push_back(name);
    }
    return out;
  }

  test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeRpcClient> rpc = std::make_shared<FakeRpcClient>();
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::shared_ptr<RpcSession> session;
  HostInfo host;
  // Copied into the init signal when that is raised, so changes for the first projection have to
  // be made before Project.
  MediaInfo peer;
  std::atomic<bool> gadget{false};
  bool castStopThrows = false;
};

TEST_F(RpcSessionTest, InitConnectsAndConnectAlwaysAnswersFalse) {
  Make();
  EXPECT_EQ(session->GetHostBaseInfo().name, "Room 7");
  EXPECT_EQ(session->GetDevIp(), "127.0.0.1");
  EXPECT_EQ(CountCalls(*rpc, "CastConnect"), 1);
  bool answer = true;
  OnLogic([&] { answer = session->Connect(); });
  // The script answers CastConnect with true and Connect still returns false: the result arrives
  // later as a transport state signal, so callers cannot read success from the return value.
  EXPECT_FALSE(answer);
  EXPECT_EQ(CountCalls(*rpc, "CastConnect"), 2);
  // A refused connect reports the service down; the same state twice changes nothing.
  rpc->signals.onCastTransportStateChanged(ConnectState::Connecting);
  Settle();
  EXPECT_EQ(session->GetConnectState(), ConStateConnecting);
  LogCapture log;
  OnLogic([&] {
    session->SetCastId(7);
    // Still only connecting, so the request must fail without leaving traces: no session id and no
    // CastRequest on the wire.
    EXPECT_FALSE(session->StartCast());
  });
  EXPECT_TRUE(log.Contains("StartProjection fail, is not connected now. m_eConnectState:"));
  EXPECT_EQ(session->GetLastSessionId(), 0);
  EXPECT_EQ(CountCalls(*rpc, "CastRequest"), 0);
  rpc->signals.onCastTransportStateChanged(ConnectState::Connected);
  rpc->signals.onCastTransportStateChanged(ConnectState::Connected);
  Settle();
  EXPECT_EQ(session->GetConnectState(), ConStateConnected);
  // Changes of the connection alone raise no cast event when no projection is running.
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

// Follows one projection from request to stop and tries a wrong id, or a signal out of turn, at
// the steps that check ids. What the session passes to each module is compared field by field once
// the start is accepted.
TEST_F(RpcSessionTest, RequestInitStartStopWithIdsChecked) {
  Make();
  Connected();
  // Opened before the request, so the search for key text at the end covers the whole life of the
  // projection.
  LogCapture log;
  OnLogic([&] {
    session->SetCastId(7);
    ASSERT_TRUE(session->StartCast());
  });
  // The offered copy carries the encrypted lines; the session keeps the plain ones.
  auto requests = ArgsOf<std::tuple<int, MediaInfo>>(*rpc, "CastRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::get<0>(requests[0]), 7);
  const MediaInfo& offered = std::get<1>(requests[0]);
  EXPECT_EQ(offered.video.codes.key, "ENCRYPTED-73");
  EXPECT_EQ(offered.video.codes.rtcpkey, "ENCRYPTED-73");
  EXPECT_EQ(offered.audio.key, "ENCRYPTED-73");
  const MediaInfo local = session->GetLocalMediaInfo();
  EXPECT_TRUE(ValidKeyLine(local.video.codes.key, true));
  EXPECT_EQ(offered.video.rtpPort, local.video.rtpPort);
  // Two calls for three encrypted fields, as the video line serves both RTP and RTCP.
  EXPECT_EQ(CountCalls(*rpc, "Encrypt"), 2);
  EXPECT_EQ(Events(), std::vector<std::string>{"state:" + ToString(CastStateWaitResStart2)});

  rpc->signals.castSessionInit(8, 42, peer);  // not the request just sent
  rpc->signals.castStart(42);                 // no init accepted yet
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateWaitResStart2);
  // Port probing may already have opened channels, so the list need not be empty. What matters is
  // that none of them has become the session's video channel.
  EXPECT_TRUE(transfer->Channels().empty() || session->GetVideoRtpChannelId() == 0);
  rpc->signals.castSessionInit(7, 42, peer);
  rpc->signals.castStart(7);  // the request id is not the session id
  Settle();
  EXPECT_EQ(session->GetVideoRtpChannelId(), 0);
  // Everything up to here comes from port probing. The count lets the test cut those entries off
  // and look at the four channels the start opens.
  const auto probes = transfer->Channels().size();
  rpc->signals.castStart(42);
  Settle();
  ASSERT_EQ(session->GetCastState(), CastStateStart);
  EXPECT_EQ(session->GetLastSessionId(), 42);
  const int castId = 7;
  // Events carry the cast id 7 even though the start came in under 42, and capture is asked for
  // before the state change is announced.
  EXPECT_EQ(Events(), (std::vector<std::string>{"startCapture:7", "state:" + ToString(CastStateStart)}));

  // Four plain channels to the peer, from the local ports.
  auto channels = transfer->Channels();
  ASSERT_EQ(channels.size(), probes + 4);
  channels.erase(channels.begin(), channels.begin() + static_cast<long>(probes));
  const int localPorts[] = {local.video.rtpPort, local.video.rtcpPort, local.audio.rtpPort, local.audio.rtcpPort};
  const int peerPorts[] = {6000, 6001, 6002, 6003};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(channels[i].localPort, localPorts[i]);
    EXPECT_EQ(channels[i].remoteIp, "127.0.0.9");
    EXPECT_EQ(channels[i].remotePort, peerPorts[i]);
    EXPECT_EQ(channels[i].socketType, marl::cast_transfer::SocketType::Bsd);
    EXPECT_EQ(channels[i].socketProtocolType, 0);
    EXPECT_FALSE(channels[i].enableKcp || channels[i].enableStp || channels[i].enableTls);
    // The transfer channels get no key. Keys travel in the stream info handed to the video and
    // audio modules below.
    EXPECT_TRUE(channels[i].key.empty());
  }
  // The AVC share session: keys from the plain line, suite split out.
  auto avc = ArgsOf<std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>>(*video, "CreateAvcSession");
  ASSERT_EQ(avc.size(), 1u);
  const auto& v = std::get<2>(avc[0]);
  EXPECT_EQ(std::get<0>(avc[0]), castId);
  // The keys are the session's own plain lines, in both directions, and not the peer's "HOSTKEY".
  EXPECT_EQ(v.stream.channelSend.rtpKey, local.video.codes.key);
  EXPECT_EQ(v.stream.channelReceive.rtcpKey, local.video.codes.rtcpkey);
  EXPECT_EQ(v.stream.channelSend.encryptType, "AES_CM_128_HMAC_SHA1_80");
  // Starts at index 33 - 7 = 26, the "i" of "inline:", so the parameters keep that word and lose
  // the leading "1 " and the suite name, which is passed separately as encryptType.
  EXPECT_EQ(v.stream.channelSend.rtpKeyParams, local.video.codes.key.substr(strlen(kPrefix128) - 7));
  EXPECT_EQ(v.stream.channelSend.ipAddr, "127.0.0.9");
  EXPECT_EQ(v.stream.channelSend.rtpPort, 6000);
  EXPECT_EQ(v.stream.channelSend.rtcpPort, 6001);
  EXPECT_EQ(v.remoteCodec.name, "H264");
  EXPECT_EQ(v.remoteCodec.width, 1920);  // the peer did not ask for its resolution
  EXPECT_EQ(v.remoteCodec.bandWidth, 8388608);
  EXPECT_EQ(v.remoteCodec.param.params.at("format-yuv420r44"), "0");
  EXPECT_EQ(v.remoteCodec.param.params.at("zx-capset"), "1");
  ASSERT_EQ(v.remoteCodecs.size(), 1u);
  EXPECT_EQ(v.remoteCodecs[0].name, "ZX-FPR");
  EXPECT_EQ(v.remoteCodecs[0].param.params.at("zx-ext"), "19");
  EXPECT_EQ(v.transport, 2);
  EXPECT_EQ(v.transportMode, 1);
  EXPECT_TRUE(v.enableDpxEncode);
  EXPECT_EQ(v.auxValue, 1);
  // The TVS audio session with its own line.
  auto streams = ArgsOf<std::tuple<int, marl::audio::AudioStreamInfo>>(*audio, "UpdateSessionAudioStreamInfo");
  ASSERT_EQ(streams.size(), 1u);
  const auto& a = std::get<1>(streams[0]);
  EXPECT_EQ(a.stream.channelSend.rtpKey, local.audio.key);
  EXPECT_EQ(a.stream.channelSend.encryptType, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(a.remoteCodec.name, "L16");
  EXPECT_EQ(a.remoteCodec.payload, 109);
  EXPECT_EQ(a.remoteCodec.sampleRate, 32000);
  EXPECT_EQ(a.remoteCodec.packetTime, 10);
  EXPECT_FALSE(a.trailingFlag);
  // The V1 touch task to the peer's remote-control port.
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "UpdateTouchControlTalkId") == 1; }));
  auto tasks = ArgsOf<std::tuple<int, marl::touch_control::RemoteInputInfo>>(*touch, "CreateTouchControlTask");
  ASSERT_EQ(tasks.size(), 1u);
  const auto& t = std::get<1>(tasks[0]);
  EXPECT_EQ(t.eProtocolVer, marl::touch_control::PcClientV1);
  EXPECT_EQ(t.socketType, 0);
  EXPECT_EQ(t.remoteIp, "127.0.0.9");
  EXPECT_EQ(t.port, 6004);
  EXPECT_EQ(t.codeWidth, 1920);
  EXPECT_FALSE(t.enableTls);

  rpc->signals.castStop(7);  // the request id, no longer the session's
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateStart);
  rpc->signals.castStop(42);
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateIdle);
  // A stop from the host clears the id, which is what makes the second castStop(42) below a no-op.
  // A local StopCast keeps it, as a later test shows.
  EXPECT_EQ(session->GetLastSessionId(), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"stopCapture:7", "state:" + ToString(CastStateIdle)}));
  EXPECT_TRUE(transfer->LiveChannels().empty());
  EXPECT_EQ(CountCalls(*audio, "ReleaseSession"), 1);
  EXPECT_EQ(CountCalls(*video, "ReleaseSession"), 1);
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "DestroyTouchControlTask") == 1; }));
  rpc->signals.castStop(42);  // cleared
  rpc->signals.castStart(42);  // the init ended with the stop
  Settle();
  EXPECT_EQ(Events(), std::vector<std::string>{});
  EXPECT_EQ(CountCalls(*video, "CreateAvcSession"), 1);
  // No key line in any log line.
  for (const auto& line : {local.video.codes.key, local.audio.key}) {
    // Searches for the Base64 part alone, past the 33-character prefix, since the suite name on
    // its own is not secret and may be logged.
    EXPECT_FALSE(log.Contains(line.substr(strlen(kPrefix128))));
  }
  EXPECT_FALSE(log.Contains("cast 7 video leaves unencrypted"));
}

// Covers the two ways a host ends things besides castStop. A reject is matched against the request
// id, and a share stop of a running projection against the session id.
TEST_F(RpcSessionTest, RejectAndShareStopMatchTheRequest) {
  Make();
  Connected();
  OnLogic([&] {
    session->SetCastId(7);
    session->StartCast();
  });
  EXPECT_EQ(Events().size(), 1u);
  rpc->signals.castReject(8);
  Settle();
  EXPECT_EQ(Events(), std::vector<std::string>{});
  rpc->signals.castReject(7);
  Settle();
  rpc->signals.castReject(7);  // already idle: still signalled (forced)
  const std::string idle = "state:" + ToString(CastStateIdle);
  EXPECT_EQ(Events(), (std::vector<std::string>{idle, "reject:7", idle, "reject:7"}));
  // No init replaced it, so the last session id is still the request's 7 rather than a host
  // session.
  EXPECT_EQ(session->GetLastSessionId(), 7);
  EXPECT_EQ(CountCalls(*video, "CreateAvcSession"), 0);

  // Also shows that a rejected session can project again, here under a new cast id.
  Project(9);
  Events();
  rpc->signals.shareStop(5);  // another request
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateStart);
  rpc->signals.shareStop(42);
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateIdle);
  auto stops = ArgsOf<std::tuple<int>>(*rpc, "CastStop");
  ASSERT_EQ(stops.size(), 1u);
  // The session answers a share stop by sending CastStop itself, with session id 42 and not cast
  // id 9.
  EXPECT_EQ(std::get<0>(stops[0]), 42);
}

// Two edge cases of a local stop. Without a cast id it is refused and sends nothing; with a
// running projection it completes locally even when the RPC call throws.
TEST_F(RpcSessionTest, StopWhenCastStopThrowsAndWithoutCastId) {
  Make();
  Connected();
  LogCapture log;
  bool answer = true;
  OnLogic([&] { answer = session->StopCast(true); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(log.Contains("StopProjection, castId:0 is invalid,ignore"));
  EXPECT_EQ(CountCalls(*rpc, "CastStop"), 0);
  Project();
  castStopThrows = true;
  OnLogic([&] { answer = session->StopCast(true); });
  // The exception is caught and logged, and the teardown goes on: StopCast reports success, the
  // state is idle and no channel stays open, though the host may not have heard of the stop.
  EXPECT_TRUE(answer);
  EXPECT_TRUE(log.Contains("StopProjection exception occur:link gone"));
  EXPECT_EQ(session->GetCastState(), CastStateIdle);
  EXPECT_EQ(session->GetLastSessionId(), 42);
  EXPECT_TRUE(transfer->LiveChannels().empty());
}

// A lost transport ends the running projection, but the session stays ready to ask again: it
// renews its cast id and waits. Once the connection is back it raises one request.
TEST_F(RpcSessionTest, TransportDropTearsDownAndRenewsTheCastId) {
  Make();
  Connected();
  Project();
  Events();
  const auto releasedBefore = transfer->Released().size();  // port probes
  rpc->signals.onCastTransportStateChanged(ConnectState::Reconnecting);
  Settle();
  EXPECT_EQ(session->GetCastState(), CastStateWaitResStart);
  EXPECT_EQ(session->GetConnectState(), ConStateReconnecting);
  const int newId = session->GetCastId();
  // The host may still know the old id, so the retry must run under a different one. Capture is
  // stopped under 7 before the new id is announced.
  EXPECT_NE(newId, 7);
  EXPECT_EQ(Events(), (std::vector<std::string>{"stopCapture:7", "state:" + ToString(CastStateWaitResStart),
                                                "castId:" + std::to_string(newId)}));
  // Audio first: its channels, then its session, then the video's.
  auto released = transfer->Released();
  released.erase(released.begin(), released.begin() + static_cast<long>(releasedBefore));
  ASSERT_EQ(released.size(), 4u);
  // Channel ids grow in opening order, video before audio. With video on 11 and 12 and audio on 13
  // and 14, the release order is 13, 14, 11, 12, so the first entry is above the third.
  EXPECT_GT(released[0], released[2]);  // audio ids came after the video ids
  auto audioNames = CallNames(*audio);
  EXPECT_EQ(std::count(audioNames.begin(), audioNames.end(), "ReleaseSession"), 1);
  rpc->signals.onCastTransportStateChanged(ConnectState::Connected);
  Settle();
  EXPECT_EQ(Events(), std::vector<std::string>{"request"});
  // A second round of connecting raises no further request.
  rpc->signals.onCastTransportStateChanged(ConnectState::Connecting);
  rpc->signals.onCastTransportStateChanged(ConnectState::Connected);
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

// A restart always renews the cast id and the video side, but pod audio is started again only when
// its target changed. A new address always counts; a new key counts only if the peer supports
// changing the audio port, as the two key rows show.
TEST_F(RpcSessionTest, RestartDecidesOnPodAudio) {
  struct Row {
    const char* name;
    bool supportChange;
    int rtcpPort;
    const char* key;
    const char* ip;
    bool restart;
  } rows[] = {{"unchanged", true, 6003, "HOSTAUDIOKEY", "127.0.0.9", false},
              {"rtcp port", true, 7003, "HOSTAUDIOKEY", "127.0.0.9", true},
              {"key", true, 6003, "OTHER", "127.0.0.9", true},
              {"key, changes refused", false, 6003, "OTHER", "127.0.0.9", false},
              {"address", false, 6003, "HOSTAUDIOKEY", "127.0.0.10", true}};
  Make(true);
  Connected();
  Project();
  const auto events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "podAudio:1 127.0.0.9 6002 6003 keyed:1"), events.end());
  // With pod audio the session creates no audio session of its own; the pod signal takes its
  // place.
  EXPECT_EQ(CountCalls(*audio, "CreateSession"), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts from what the session holds now, so only the fields set from the row can differ and
    // cause a restart.
    MediaInfo next = session->GetPeerMediaInfo();
    next.supportChangeAudioPort = row.supportChange;
    next.audio.rtcpPort = row.rtcpPort;
    next.audio.key = row.key;
    next.audio.ip = row.ip;
    // Read anew for each row, since every accepted restart, including the two that restore the
    // baseline, changes it.
    const int oldId = session->GetCastId();
    rpc->signals.castRestart(42, next);
    Settle();
    const int newId = session->GetCastId();
    EXPECT_NE(newId, oldId);
    std::vector<std::string> expected{"stopCapture:" + std::to_string(oldId), "castId:" + std::to_string(newId)};
    if (row.restart) {
      expected.push_back("podAudio:1 " + std::string(row.ip) + " 6002 " + std::to_string(row.rtcpPort) + " keyed:1");
    }
    expected.push_back("restartCapture:" + std::to_string(newId));
    // The order counts: capture stops under the old id, the new id is announced, pod audio follows
    // if needed, and capture restarts last under the new id.
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(session->GetCastState(), CastStateStart);
    EXPECT_GT(session->GetVideoRtpChannelId(), 0);
    // Restore the baseline for the next row.
    MediaInfo back = session->GetPeerMediaInfo();
    back.supportChangeAudioPort = false;
    back.audio.rtcpPort = 6003;
    back.audio.key = "HOSTAUDIOKEY";
    back.audio.ip = "";
    rpc->signals.castRestart(42, back);
    Events();
    back.audio.ip = "127.0.0.9";
    rpc->signals.castRestart(42, back);
    Events();
  }
  rpc->signals.castRestart(43, peer);  // another session
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

// Covers the plain path: the device name suppresses local key lines, so nothing is encrypted, and
// the missing peer keys lead to a warning for video and for audio. It also turns on the gadget
// channel and the peer's own resolution.
TEST_F(RpcSessionTest, MjpegGadgetAndUnencryptedHosts) {
  gadget = true;
  host.platinfo.deviceName = "MSHARE";
  peer.video.codes.rtcpkeyPresent = false;
  peer.audio.keyPresent = false;
  peer.SpecifyResolution = true;
  Make();
  Connected();
  LogCapture log;
  OnLogic([&] {
    session->SetCastId(7);
    session->StartCast();
  });
  EXPECT_EQ(CountCalls(*rpc, "Encrypt"), 0);
  auto requests = ArgsOf<std::tuple<int, MediaInfo>>(*rpc, "CastRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::get<1>(requests[0]).video.codes.key.empty());
  const auto probes = transfer->Channels().size();
  rpc->signals.castSessionInit(7, 42, peer);
  rpc->signals.castStart(42);
  Settle();
  auto channels = transfer->Channels();
  ASSERT_EQ(channels.size(), probes + 4);
  using marl::cast_transfer::SocketType;
  // Only the two RTP channels use the gadget socket. RTCP stays on the ordinary one for both video
  // and audio.
  EXPECT_EQ(channels[probes].socketType, SocketType::Gadget);
  EXPECT_EQ(channels[probes + 1].socketType, SocketType::Bsd);
  EXPECT_EQ(channels[probes + 2].socketType, SocketType::Gadget);
  EXPECT_EQ(channels[probes + 3].socketType, SocketType::Bsd);
  auto avc = ArgsOf<std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>>(*video, "CreateAvcSession");
  ASSERT_EQ(avc.size(), 1u);
  const auto& v = std::get<2>(avc[0]);
  EXPECT_TRUE(v.stream.channelSend.rtpKey.empty() && v.stream.channelSend.encryptType.empty());
  // SpecifyResolution makes the peer's 1280x720 win over the local 1920x1080 used in the plain
  // case.
  EXPECT_EQ(v.remoteCodec.width, 1280);
  EXPECT_EQ(v.remoteCodec.height, 720);
  auto streams = ArgsOf<std::tuple<int, marl::audio::AudioStreamInfo>>(*audio, "UpdateSessionAudioStreamInfo");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(std::get<1>(streams[0]).stream.channelSend.rtpKey.empty());
  EXPECT_TRUE(log.Contains("cast 7 video leaves unencrypted"));
  EXPECT_TRUE(log.Contains("cast 7 audio leaves unencrypted"));
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(*touch, "CreateTouchControlTask") == 1; }));
  auto tasks = ArgsOf<std::tuple<int, marl::touch_control::RemoteInputInfo>>(*touch, "CreateTouchControlTask");
  EXPECT_EQ(std::get<1>(tasks[0]).socketType, 2);
}

// Checks which packets are passed on, in both directions, and how often the video counter is
// logged.
TEST_F(RpcSessionTest, ForwardingRulesAndLogCadence) {
  Make();
  Connected();
  Project();
  // Raised so that the debug line for packet 1000 is captured, and put back to info once the
  // counts have been checked.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  LogCapture log;
  const int videoRtp = session->GetVideoRtpChannelId();
  const int audioRtp = session->GetAudioRtpChannelId();
  const int audioRtcp = session->GetAudioRtcpChannelId();
  auto& avc = video->dataSignals.onSendAvcNetData;
  auto& sound = audio->dataSignals.onSendAudioNetData;
  const std::vector<unsigned char> packet(100, 0x80);
  using VNet = marl::video::NetStreamType;
  using ANet = marl::audio::NetStreamType;
  avc(8, marl::video::VideoType::Share, packet, VNet::Data);  // another cast
  // The right cast but an already encoded frame rather than network data, so it is not sent
  // either.
  avc(7, marl::video::VideoType::Share, packet, VNet::EncodedFrame);
  EXPECT_EQ(transfer->SentPackets(videoRtp), 0u);
  for (int i = 0; i < 1001; ++i) avc(7, marl::video::VideoType::Share, packet, VNet::Data);
  // Read without Settle: the packet is forwarded on the calling thread, before the signal returns.
  EXPECT_EQ(transfer->SentPackets(videoRtp), 1001u);
  Settle();
  const std::string prefix = "DealVideoDataToTransfer rtp castId:7 channelId:" + std::to_string(videoRtp);
  // One info line for the first packet and then one per 500.
  EXPECT_EQ(log.Count({"[info]", prefix, "iVideoRtpSendDataCount:"}), 3);  // 1, 501, 1001
  // The trailing space ends the number, so a longer count starting with 1000 would not match.
  EXPECT_EQ(log.Count({"[debug]", prefix, "iVideoRtpSendDataCount:1000 "}), 1);
  EXPECT_EQ(log.Count({prefix, "iVideoRtpSendDataCount:999 "}), 0);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
  // Audio: the first RTP packet of the session is dropped, RTCP is not.
  sound(7, packet, ANet::Rtp, marl::audio::AudioRtpExtendInfo{});
  EXPECT_EQ(transfer->SentPackets(audioRtp), 0u);
  sound(7, packet, ANet::Rtp, marl::audio::AudioRtpExtendInfo{});
  sound(7, packet, ANet::Rtcp, marl::audio::AudioRtpExtendInfo{});
  sound(3, packet, ANet::Rtp, marl::audio::AudioRtpExtendInfo{});
  // Of four calls one RTP packet is left: the first is dropped, one is RTCP, and the last belongs
  // to cast 3.
  EXPECT_EQ(transfer->SentPackets(audioRtp), 1u);
  EXPECT_EQ(transfer->SentPackets(audioRtcp), 1u);
  EXPECT_TRUE(log.Contains("iAudioRtpSendDataCount:1 data.size:100"));
  // Received packets by channel.
  const std::vector<int8_t> in(20, 1);
  auto& recv = transfer->transportSignals.onRecvData;
  recv(videoRtp, in);
  recv(session->GetVideoRtcpChannelId(), in);
  recv(audioRtp, in);
  recv(audioRtcp, in);
  // An id that belongs to none of the session's channels; the packet reaches neither the video nor
  // the audio module.
  recv(999, in);
  auto pushed = ArgsOf<std::tuple<int, marl::video::VideoType, std::vector<unsigned char>, VNet>>(*video,
                                                                                                  "PushVideoNetData");
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(std::get<3>(pushed[0]), VNet::Data);
  // The channel a packet arrives on decides its type: the RTCP channel gives Signal, the RTP
  // channel Data.
  EXPECT_EQ(std::get<3>(pushed[1]), VNet::Signal);
  auto heard = ArgsOf<std::tuple<int, std::vector<uint8_t>, ANet, marl::audio::AudioRtpExtendInfo>>(
      *audio, "RecvAudioNetData");
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(std::get<0>(heard[0]), 7);
  EXPECT_EQ(std::get<2>(heard[1]), ANet::Rtcp);
}

TEST_F(RpcSessionTest, KeyFrameTimerAsksThreeTimes) {
  // Made before the session, whose key frame timer the test then drives with Advance instead of
  // waiting in real time.
  marl::base::threading::FakeClock clock;
  Make();
  Connected();
  Project();
  const std::vector<unsigned char> packet(10, 0x80);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int before = CountCalls(*video, "RequestKeyFrame");
    video->dataSignals.onSendAvcNetData(7, marl::video::VideoType::Share, packet, marl::video::NetStreamType::Data);
    Settle();
    for (int tick = 0; tick < 6; ++tick) {
      // Moves one second at a time and settles in between, so the work a tick queues is done
      // before the next one falls due.
      clock.Advance(std::chrono::milliseconds(1000));
      Settle();
    }
    // Six seconds pass but only three requests are made, so the timer stops by itself after the
    // third.
    EXPECT_EQ(CountCalls(*video, "RequestKeyFrame") - before, 3);
    // A new share session arms it again from 0.
    rpc->signals.castRestart(42, session->GetPeerMediaInfo());
    Settle();
    OnLogic([&] {});
    if (round == 0) {
      // The restart renewed the cast id, and a packet under the old id would be ignored.
      const int id = session->GetCastId();
      video->dataSignals.onSendAvcNetData(id, marl::video::VideoType::Share, packet, marl::video::NetStreamType::Data);
      Settle();
      clock.Advance(std::chrono::milliseconds(1000));
      Settle();
      // Three from before the restart plus one after it. The session's own count is back at 1, so
      // it starts over with each share session.
      EXPECT_EQ(CountCalls(*video, "RequestKeyFrame") - before, 4);
      EXPECT_EQ(session->GetKeyFrameRequestCount(), 1);
      break;
    }
  }
  auto asks = ArgsOf<std::tuple<int, marl::video::VideoType>>(*video, "RequestKeyFrame");
  ASSERT_FALSE(asks.empty());
  EXPECT_EQ(std::get<1>(asks[0]), marl::video::VideoType::Share);
}

// Sending video, sending audio and receiving go on without pause while 30 restarts replace the
// channels under them. The test is about the handover: packets must cope with ids that change at
// any moment, and no channel may be left behind.
TEST_F(RpcSessionTest, PacketsOnThreeThreadsWhileTheProjectionRestarts) {
  Make();
  Connected();
  Project();
  std::atomic<bool> stop{false};
  // The cast id is the logic executor's; the packet threads take it from
  // here, refreshed there after each restart.
  std::atomic<int> castId{0};
  OnLogic([&] { castId = session->GetCastId(); });
  const std::vector<unsigned char> packet(64, 0x80);
  const std::vector<int8_t> in(64, 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      video->dataSignals.onSendAvcNetData(castId.load(), marl::video::VideoType::Share, packet,
                                          marl::video::NetStreamType::Data);
    }
  });
  threads.emplace_back([&] {
    while (!stop) audio->dataSignals.onSendAudioNetData(castId.load(), packet, marl::audio::NetStreamType::Rtp,
                                                         marl::audio::AudioRtpExtendInfo{});
  });
  // Unlike the cast id, the channel id is read straight from the session on this thread, so that
  // getter has to work while a restart is replacing the value.
  threads.emplace_back([&] {
    while (!stop) transfer->transportSignals.onRecvData(session->GetVideoRtpChannelId(), in);
  });
  transfer->throwOnUnknownChannel = true;
  for (int i = 0; i < 30; ++i) {
    rpc->signals.castRestart(42, peer);
    Settle();
    // Until this refresh the packet threads still use the old id, so packets of an outdated cast
    // are part of each round.
    OnLogic([&] { castId = session->GetCastId(); });
  }
  stop = true;
  // Joined before the checks and before the locals the threads refer to go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(session->GetCastState(), CastStateStart);
  // One set of four. If a restart failed to release its predecessor's channels, 30 rounds would
  // leave up to 124.
  EXPECT_EQ(transfer->LiveChannels().size(), 4u);
}

}  // namespace
}  // namespace marl::cast
