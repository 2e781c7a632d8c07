// The projection's media over the real road: room_host.py as the host, the
// real RPC client, cast-transfer and video modules on the computer, sharing
// the screen of a private Xvfb. The
// host's offered key lines, decrypted with its private key, are what a
// receiver at the peer's video port (libsrtp2, then ffmpeg) needs to decode
// the pictures the video module encodes; a host key-frame request yields a
// key picture, a host stop ends the stream, and no key line is ever logged.

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_touch_control.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/pattern_screen.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "beamora/os/x11_desktop.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/cast/core/port_mng.h"
#include "marl/cast/sessions/rpc_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/video/video.h"
#include "session_test_base.h"

namespace marl::cast {
namespace {

using beamora::testing::FakeAudio;
using beamora::testing::FakeTouchControl;
using beamora::testing::LogCapture;
using beamora::testing::RoomHost;
using beamora::testing::ShareVideoPeer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::base::threading::ScopedSignalConnection;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

int KeyPicturesFrom(const std::vector<beamora::testing::SharePicture>& pictures, size_t first) {
  int n = 0;
  for (size_t i = first; i < pictures.size(); ++i) n += pictures[i].key;
  return n;
}

// The first block of four UDP ports from `start` on (wrapping within
// 61000..64199) that are all free now; 0 when none is.
int FreeBlockOfFour(int start) {
  for (int n = 0; n < 800; ++n) {
    const int first = 61000 + (start - 61000 + n * 4) % 3200;
    std::vector<int> held;
    for (int port = first; port < first + 4; ++port) {
      const int fd = beamora::testing::LoopbackUdpSocket(static_cast<uint16_t>(port));
      if (fd < 0) break;
      held.push_back(fd);
    }
    for (int fd : held) close(fd);
    if (held.size() == 4) return first;
  }
  return 0;
}

struct Row {
  const char* name;
  std::vector<std::string> hostArgs;
  const char* suite;  // empty: the host gets plain media
};

class RoomHostProjectionMedia : public test::SessionTestBase, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
    std::string error;
    screen = beamora::testing::PatternScreen::Start(kWidth, kHeight, &error);
    if (!screen) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
    // Named here: a display name another test left behind would win over $DISPLAY.
    beamora::os::X11Connection::SetDisplayName(screen->Display());
    std::vector<beamora::os::X11Monitor> monitors;
    ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
    ASSERT_FALSE(monitors.empty());
    share.handle = monitors.front().id;
    share.screenWidth = kWidth;
    share.screenHeight = kHeight;
    share.maxSampleRate = 30;
    RoomHost::InstallTrust();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    rpc = beamora::testing::ModuleFromLibrary<marl::rpc_client::RpcClient>(MARLCASTTRANSFER_LIBRARY);
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_TRUE(rpc && transfer);
    modules->Add(typeid(marl::rpc_client::RpcClient), rpc);
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    // Test programs run side by side: each takes its four media ports from
    // a block of its own (outside the ephemeral ports), as the product's one
    // range is probed before it is bound.
    const int first = FreeBlockOfFour(61000 + static_cast<int>(getpid() % 800) * 4);
    ASSERT_GT(first, 0);
    PortMng::GetInstance().AddPortRange(PortModuleVideo, first, first + 3);
    modules->Add(typeid(marl::audio::Audio), audio);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    touch->Answer(true);
    started = beamora::testing::FileModulesOfLibrary(MARLVIDEO_LIBRARY, &error);
    ASSERT_FALSE(started.empty()) << error;
    started.insert(started.begin(), {rpc, transfer});
    OnLogic([&] {
      for (auto& module : started) module->OnStart();
    });
    video = modules->Get<marl::video::Video>();
    ASSERT_NE(video, nullptr);
    OnLogic([&] { video->SetStreamIdEnable(false); });
    packets = video->GetDataSignals().onSendAvcNetData.Connect(
        [this](int talk, marl::video::VideoType, const std::vector<unsigned char>& bytes,
               marl::video::NetStreamType type) {
          if (talk == castId && type == marl::video::NetStreamType::Data && bytes.size() >= 12 && (bytes[1] & 0x80)) {
            ++accessUnits;
          }
        });
  }
  void TearDown() override {
    StopFeeding();
    packets = ScopedSignalConnection();
    if (session) OnLogic([&] { session->UnInit(); });
    // The RPC client's encryption leaves OpenSSL's per-thread error state on
    // the logic thread, which outlives the leak check at exit.
    OnLogic([] { OPENSSL_thread_stop(); });
    Settle();
    session.reset();
    OnLogic([&] {
      for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->OnStop();
    });
    video.reset();
    started.clear();
    SessionTestBase::TearDown();
    beamora::os::X11Connection::SetDisplayName("");
    // The process-wide manager's own video range, for the tests after this one.
    PortMng::GetInstance().AddPortRange(PortModuleVideo, 64338, 64357);
  }

  template <typename F>
  auto OnLogicResult(F task) {
    return Fiber::Sync(task, Fiber::GetLogicExecutor(), "test.OnLogic");
  }
  // Shares the screen under the cast id, as the application does on
  // onCastStartVideoCapture, and moves the window once per picture sent.
  void Feed() {
    OnLogic([&] { video->StartShareCapture(castId, share); });
    capturing = true;
    feeding = true;
    feeder = std::thread([this] {
      while (feeding) {
        const int before = accessUnits;
        if (!screen->Step() || !WaitUntil([&] { return !feeding || accessUnits > before; }, 10s)) return;
      }
    });
  }
  void StopFeeding() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
    // After the projection's teardown released the share session the module
    // refuses the stop ("mediaSessionNotExist"); the capture ends either way.
    if (std::exchange(capturing, false)) {
      OnLogic([&] {
        try {
          video->StopShareCapture(castId);
        } catch (const std::exception&) {
        }
      });
    }
  }

  std::shared_ptr<marl::rpc_client::RpcClient> rpc;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::shared_ptr<marl::video::Video> video;
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeTouchControl> touch = std::make_shared<FakeTouchControl>();
  std::vector<std::shared_ptr<marl::base::module::Module>> started;
  std::shared_ptr<RpcSession> session;
  std::atomic<int> castId{0};
  std::atomic<int> accessUnits{0};
  std::unique_ptr<beamora::testing::PatternScreen> screen;
  marl::video::ShareWindow share;
  bool capturing = false;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  ScopedSignalConnection packets;
};

TEST_P(RoomHostProjectionMedia, OfferedKeysDecodeTheVideoAtThePeerPort) {
  const Row& row = GetParam();
  const bool keyed = std::strlen(row.suite) > 0;
  RoomHost::Options options;
  options.extraArgs = row.hostArgs;
  RoomHost host(options);
  LogCapture log;
  ASSERT_TRUE(rpc->Connect(host.Address()));
  ASSERT_TRUE(WaitUntil([&] { return rpc->GetLoginState() == marl::rpc_client::ConnectState::Connected; }, 10s))
      << host.Transcript();
  session = std::make_shared<RpcSession>(0, 0, false);
  OnLogic([&] { session->Init(); });
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetConnectState(); }) == ConStateConnected; }, 10s)) << host.Transcript();

  castId = 7;
  OnLogic([&] {
    session->SetCastId(7);
    ASSERT_TRUE(session->StartCast());
  });
  const std::string call = host.WaitFor("CALL projectionRequest", 10s);
  ASSERT_FALSE(call.empty()) << host.Transcript();
  const auto media = nlohmann::json::parse(call.substr(std::string("CALL projectionRequest ").size()))[1];
  // The receiver takes the key line the host reads out of the request.
  std::string keyLine = beamora::testing::kPlainRtp;
  if (keyed) {
    keyLine = RoomHost::Decrypt(marl::base::algorithm::Base64Decode(media["video"]["codes"]["key"].get<std::string>()));
    ASSERT_EQ(keyLine.rfind(std::string("1 ") + row.suite + " inline:", 0), 0u);
  } else {
    ASSERT_EQ(media["video"]["codes"]["key"], "");
  }
  ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, keyLine, &detail)) << detail;

  nlohmann::json peer = {
      {"ip", "127.0.0.1"},
      {"video",
       {{"rtpPort", receiver.Port()},
        {"rtcpPort", receiver.Port()},
        {"codes", {{"name", "H264"}, {"width", kWidth}, {"height", kHeight}}}}},
      {"audio", {{"ip", "127.0.0.1"}, {"rtpPort", 9}, {"rtcpPort", 9}}},
      {"rdp", {{"port", 0}, {"touchPiont", 1}}}};
  if (keyed) {
    peer["video"]["codes"]["key"] = "host";
    peer["video"]["codes"]["rtcpkey"] = "host";
    peer["audio"]["key"] = "host";
  }
  host.Command("notify projectionSessionInit [7, 42, " + peer.dump() + "]");
  host.Command("notify projectionStart [42]");
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateStart; }, 10s)) << host.Transcript();
  Feed();

  // At least 30 pictures of the peer's size, the first a key picture.
  ASSERT_TRUE(WaitUntil([&] { return receiver.Pictures().size() >= 30; }, 30s)) << receiver.FfmpegLog();
  auto pictures = receiver.Pictures();
  EXPECT_TRUE(pictures.front().key) << receiver.FfmpegLog();
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
  }
  EXPECT_EQ(receiver.Unauthentic(), 0);

  // Once the session's own three key-frame requests are done, the host's
  // request gives a key picture.
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("StopReqKeyFrameTimerTask"); }, 10s));
  const size_t before = receiver.Pictures().size();
  const auto asked = std::chrono::steady_clock::now();
  host.Command("notify keyframeRequest [1]");
  EXPECT_TRUE(WaitUntil([&] { return KeyPicturesFrom(receiver.Pictures(), before) > 0; }, 10s)) << receiver.FfmpegLog();
  // The host, the encoder and ffmpeg run on real time: the bound only catches
  // a request left unanswered; the figure is printed.
  EXPECT_LT(beamora::testing::Measured("key picture after the request", asked), 10s);

  host.Command("notify projectionStop [42]");
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return session->GetCastState(); }) == CastStateIdle; }, 10s));
  StopFeeding();
  // What was in flight arrives, then 500 ms stay silent.
  EXPECT_TRUE(beamora::testing::FallsSilent([&] { return receiver.Datagrams(); }, 500ms, 5s));

  if (keyed) {
    const std::string sound =
        RoomHost::Decrypt(marl::base::algorithm::Base64Decode(media["audio"]["key"].get<std::string>()));
    for (const auto& line : {keyLine, sound}) EXPECT_FALSE(log.Contains(line.substr(line.find("inline:") + 7)));
    EXPECT_FALSE(log.Contains(media["video"]["codes"]["key"].get<std::string>()));
    EXPECT_FALSE(log.Contains(media["audio"]["key"].get<std::string>()));
  } else {
    EXPECT_TRUE(log.Contains("cast 7 video leaves unencrypted"));
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RoomHostProjectionMedia,
                         ::testing::Values(Row{"aes128", {"--srtp128"}, "AES_CM_128_HMAC_SHA1_80"},
                                           Row{"aes256", {}, "AES_256_CM_HMAC_SHA1_80"},
                                           Row{"mshare", {"--device-name", "MSHARE"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::cast
