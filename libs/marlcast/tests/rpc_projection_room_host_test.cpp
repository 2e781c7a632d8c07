// The projection session with the real RPC client against room_host.py: the
// request's keys as the host decrypts them, the host's init, start, key-frame
// request and stop, and no key line in the log.

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <string>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/cast/sessions/rpc_session.h"
#include "marl/rpc_client/rpc_client.h"
#include "recorded_calls.h"
#include "session_test_base.h"

namespace marl::cast {
namespace {

using beamora::testing::FakeAudio;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::RoomHost;
using beamora::testing::WaitUntil;
using marl::video::test::FakeVideo;
using namespace std::chrono_literals;

// The raw pieces join into one JSON object, which the test splices unquoted into the
// projectionSessionInit array. Its address and its keys hk and ak are fixed marks: the address
// must turn up in the video send channel, while hk must not replace the key the session made
// itself.
constexpr const char* kPeer =
    R"({"ip": "127.0.0.9", "video": {"rtpPort": 6000, "rtcpPort": 6001, "codes": {"name": "H264", "key": "hk", )"
    R"("rtcpkey": "hk", "width": 1280, "height": 720}}, "audio": {"ip": "127.0.0.9", "rtpPort": 6002, )"
    R"("rtcpPort": 6003, "key": "ak"}, "rdp": {"port": 6004, "touchPiont": 1}})";

struct Row {
  const char* name;
  std::vector<std::string> hostArgs;
  // Picks the expected suite name and line length; read to effect only when keyed is true.
  bool srtp128;
  // False for a host that gets empty key strings, where the test looks for the unencrypted notices
  // in the log instead.
  bool keyed;
};

class RoomHostProjection : public test::SessionTestBase, public ::testing::WithParamInterface<Row> {
 protected:
  // Only the RPC client is real, loaded from the library and started here; the media modules are
  // fakes that record calls. The module manager is process-wide, so it is cleared before this
  // test's modules are added, and all must be in place before a session is created.
  void SetUp() override {
    RoomHost::InstallTrust();
    rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(rpc, nullptr);
    rpc->OnStart();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::video::Video), video);
    modules->Add(typeid(marl::audio::Audio), audio);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    touch->Answer(true);
  }
  // The session is shut down on the logic thread while its modules are still there, and its last
  // reference here goes before the RPC client stops. The null checks cover a test or set-up that
  // ended early on a failed assertion.
  void TearDown() override {
    if (session) OnLogic([&] { session->UnInit(); });
    // The RPC client's encryption leaves OpenSSL's per-thread error state on
    // the logic thread, which outlives the leak check at exit.
    OnLogic([] { OPENSSL_thread_stop(); });
    Settle();
    session.reset();
    SessionTestBase::TearDown();
    if (rpc) rpc->OnStop();
  }

  std::shared_ptr<marl::rpc_client::RpcClient> rpc;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::shared_ptr<RpcSession> session;
};

TEST_P(RoomHostProjection, RequestKeysInitStartKeyFrameAndStop) {
  const Row& row = GetParam();
  RoomHost::Options options;
  options.extraArgs = row.hostArgs;
  RoomHost host(options);
  // Capturing starts before the connection, so the key search at the end covers the login and the
  // whole projection.
  LogCapture log;
  ASSERT_TRUE(rpc->Connect(host.Address()));
  ASSERT_TRUE(WaitUntil([&] { return rpc->GetLoginState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << host.Transcript();
  session = std::make_shared<RpcSession>(0, 0, false);
  OnLogic([&] { session->Init(); });
  ASSERT_FALSE(host.WaitFor("VERIFY", 10s).empty()) << host.Transcript();
  // The session's state is read on the logic thread, while the waiting itself stays on the test
  // thread.
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetConnectState(); }) == ConStateConnected; }, 10s));

  OnLogic([&] {
    // This id comes back as the request's first element, in the host's init and in the log
    // notices. The 42 in the init is a second id, the one that start and stop name.
    session->SetCastId(7);
    ASSERT_TRUE(session->StartCast());
  });
  const std::string call = host.WaitFor("CALL projectionRequest", 10s);
  ASSERT_FALSE(call.empty()) << host.Transcript();
  const auto request = nlohmann::json::parse(call.substr(std::string("CALL projectionRequest ").size()));
  ASSERT_EQ(request[0], 7);
  const auto& media = request[1];
  // The session's own plain key lines, against which the decrypted ones are compared.
  const marl::rpc_client::MediaInfo local = session->GetLocalMediaInfo();
  const std::string prefix = row.srtp128 ? "1 AES_CM_128_HMAC_SHA1_80 inline:" : "1 AES_256_CM_HMAC_SHA1_80 inline:";
  std::vector<std::string> secrets;
  if (row.keyed) {
    auto open = [](const nlohmann::json& text) {
      return RoomHost::Decrypt(marl::base::algorithm::Base64Decode(text.get<std::string>()));
    };
    const std::string video = open(media["video"]["codes"]["key"]);
    const std::string rtcp = open(media["video"]["codes"]["rtcpkey"]);
    const std::string sound = open(media["audio"]["key"]);
    EXPECT_EQ(video, local.video.codes.key);
    // RTP and RTCP of the video share one key line, whereas the audio must have its own.
    EXPECT_EQ(rtcp, video);
    EXPECT_EQ(sound, local.audio.key);
    EXPECT_NE(sound, video);
    for (const auto& line : {video, sound}) {
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line.size();
      // Both prefixes are 33 characters long. A 16-byte key and 14-byte salt make 30 bytes, or 40
      // in base64, so 73; a 32-byte key and the same salt make 46 bytes, or 64 with padding, so
      // 97.
      EXPECT_EQ(line.size(), row.srtp128 ? 73u : 97u);
      // Without the prefix, a key logged on its own is found too.
      secrets.push_back(line.substr(prefix.size()));
    }
    // The encrypted forms must stay out of the log as well.
    secrets.push_back(media["video"]["codes"]["key"].get<std::string>());
    secrets.push_back(media["audio"]["key"].get<std::string>());
  } else {
    EXPECT_EQ(media["video"]["codes"]["key"], "");
    EXPECT_EQ(media["audio"]["key"], "");
  }
  EXPECT_EQ(media["video"]["rtpPort"], local.video.rtpPort);

  host.Command(std::string("notify projectionSessionInit [7, 42, ") + kPeer + "]");
  host.Command("notify projectionStart [42]");
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateStart; }, 10s)) << host.Transcript();
  EXPECT_GT(session->GetVideoRtpChannelId(), 0);
  auto avc = test::ArgsOf<std::tuple<int, marl::video::VideoType, marl::video::VideoStreamInfo>>(*video,
                                                                                                "CreateAvcSession");
  ASSERT_EQ(avc.size(), 1u);
  // What is sent is encrypted with the key this side offered, not with the one in the peer's
  // answer.
  EXPECT_EQ(std::get<2>(avc[0]).stream.channelSend.rtpKey, local.video.codes.key);
  EXPECT_EQ(std::get<2>(avc[0]).stream.channelSend.ipAddr, "127.0.0.9");
  host.Command("notify keyframeRequest [1]");
  ASSERT_TRUE(WaitUntil([&] { return test::CountCalls(*video, "RequestKeyFrame") >= 1; }, 10s));
  host.Command("notify projectionStop [42]");
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateIdle; }, 10s));
  // The release may follow the change to idle, so it is waited for.
  EXPECT_TRUE(WaitUntil([&] { return transfer->LiveChannels().empty(); }));  // all four released
  if (!row.keyed) {
    EXPECT_TRUE(log.Contains("cast 7 video leaves unencrypted"));
    EXPECT_TRUE(log.Contains("cast 7 audio leaves unencrypted"));
  }
  // The list is empty for a plain host. The message does not print the key that was found.
  for (const auto& secret : secrets) EXPECT_FALSE(log.Contains(secret)) << "a key in the log";
}

// Without arguments the host takes the 256-bit suite; --srtp128 selects the shorter one, and the
// MSHARE device name leads to plain media.
INSTANTIATE_TEST_SUITE_P(Hosts, RoomHostProjection,
                         ::testing::Values(Row{"aes128", {"--srtp128"}, true, true},
                                           Row{"aes256", {}, false, true},
                                           Row{"mshare", {"--device-name", "MSHARE"}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::cast
