// The main road over 127.0.0.1: the room simulator's share code, parsed back
// by the cast-transfer module, handed to CastConnectApi::ConnectTarget; the
// real cast-transfer module authenticates against the room, the cast-connect
// module reports its capabilities and hands the channel to the real cast
// module, whose share session runs the room's share script; the video
// reaches the room's port. A recording video module stands for the encoder.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_connect/core/cast_connect_impl.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

// A UDP socket on 127.0.0.1 that counts what arrives.
class UdpSink {
 public:
  UdpSink() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~UdpSink() { ::close(m_fd); }
  int Port() const { return m_port; }
  int Receive(std::chrono::milliseconds limit) {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[2048];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      if (::recv(m_fd, buffer, sizeof(buffer), 0) > 0) ++count;
    }
    return count;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

struct Observer : CastConnectEventObserver {
  EventLog log;
  void onRequestLedModeChanged(LedWorkMode mode) override { log.Add("led " + std::to_string(mode)); }
  void onNotifyConnectTaskFinish(bool r) override { log.Add(std::string("finish ") + (r ? "1" : "0")); }
  void onConnecting(ConnectingState s) override { log.Add("connecting " + std::to_string(s)); }
  void onConnected() override { log.Add("connected"); }
  void onAuthError(int code) override { log.Add("auth " + std::to_string(code)); }
};

class CastConnectRoad : public ConnectRoad {
 protected:
  std::shared_ptr<cast::Cast> CastModule() override {
    if (!m_castLibrary) m_castLibrary = dlopen(MARLCAST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (m_castLibrary && !realCast) realCast = beamora::testing::ModuleFromLibrary<cast::Cast>(MARLCAST_LIBRARY);
    return realCast;
  }
  bool WithManager() const override { return false; }
  void SetUp() override {
    ConnectRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(realCast, nullptr) << dlerror();
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Add(typeid(video::Video), video);
    modules->Add(typeid(audio::Audio), audio);
    module = std::make_shared<CastConnectImpl>();
    modules->Add(typeid(CastConnect), module);
    OnLogic([this] {
      realCast->Start();
      realCast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
    });
    ASSERT_EQ(marl::cast_connect::Start().code, 900200);
    ASSERT_EQ(marl::cast_connect::InitModule().code, 900200);
    AddCastConnectEventObserver(observer);
    code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    ASSERT_FALSE(code.empty());
    room->SetExpectedAuthValue(code);
  }
  void TearDown() override {
    RemoveCastConnectEventObserver(observer);
    marl::cast_connect::Stop();
    if (realCast) OnLogic([this] { realCast->Stop(); });
    module.reset();
    realCast.reset();
    ConnectRoad::TearDown();
  }

  // What the application does with a typed code.
  void Connect(const std::string& typed) {
    ConnectInfo info;
    info.remoteIp = marl::cast_transfer::ParseCode(typed).value;
    ASSERT_EQ(info.remoteIp, "127.0.0.1");
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = typed;
    info.remotePort = room->Port();
    std::promise<int> answered;
    CastConnectApi::ConnectTarget(info, [&](int result, const std::string&) { answered.set_value(result); });
    ASSERT_EQ(answered.get_future().get(), 900200);
  }

  std::shared_ptr<cast::Cast> realCast;
  std::shared_ptr<video::test::FakeVideo> video = std::make_shared<video::test::FakeVideo>();
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<CastConnectImpl> module;
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
  std::string code;
  void* m_castLibrary = nullptr;
};

std::string StartBody(int port, const std::string& key) {
  nlohmann::json body{{"uuid", "S-1"},
                      {"ip", "127.0.0.1"},
                      {"transport", "stp"},
                      {"video",
                       {{"codec_name", "H264"},
                        {"enc_key", key},
                        {"width", 1280},
                        {"height", 720},
                        {"fps", 30},
                        {"bitrate", 2000000},
                        {"port", port},
                        {"colorspace", "bt709_limit"}}},
                      {"iocontrol", {{"port", 0}, {"key", "IOKEYMARKER"}}}};
  return body.dump();
}

TEST_F(CastConnectRoad, ShareCodeToVideoAtTheRoomsPort) {
  LogCapture log;
  Connect(code);
  auto& events = observer->log;
  ASSERT_TRUE(events.WaitFor("finish 1"));
  EXPECT_EQ(events.Count("connected"), 1);

  // The capability report, echoed by the room: the resend ends.
  auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(capability);
  auto report = nlohmann::json::parse(capability->message.body);
  EXPECT_EQ(report["capability"], nlohmann::json::array({"share", "byod", "audio"}));
  room->Notify(capability->handle, "/castproxy/v1/capability/report", "{}");
  ASSERT_TRUE(WaitUntil([&] { return module->GetSessionManager()->StoredCapabilities() == 0; }));

  // The cast session on the same connection.
  auto query = room->WaitForMessage("/share/v1/info/query", 5s);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->handle, capability->handle);
  room->Notify(query->handle, "/share/v1/info/query_report", R"({"name":"Room 1","mac":"aabbccddeeff","netfield":0})");
  ASSERT_TRUE(room->WaitForMessage("/share/v1/capability_notify", 5s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) == cast::ConStateConnected; }));
  ASSERT_TRUE(events.WaitFor("led 1"));

  const int castId = OnLogic([&] { return realCast->StartCast(); });
  ASSERT_GT(castId, 0);
  auto incoming = room->WaitForMessage("/share/v1/incoming", 5s);
  ASSERT_TRUE(incoming);
  UdpSink sink;
  const std::string key = "1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e";
  room->Notify(query->handle, "/share/v1/start", StartBody(sink.Port(), key));
  ASSERT_TRUE(room->WaitForMessage("/share/v1/update", 5s));
  ASSERT_TRUE(events.WaitFor("led 2"));
  const std::vector<unsigned char> frame{0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  int received = 0;
  for (int i = 0; i < 50 && received == 0; ++i) {
    video->dataSignals.onSendAvcNetData(castId, video::VideoType::Share, frame, video::NetStreamType::EncodedFrame);
    received = sink.Receive(100ms);
  }
  EXPECT_GT(received, 0);

  OnLogic([&] { realCast->StopCast(castId); });
  ASSERT_TRUE(room->WaitForMessage("/share/v1/release", 5s));
  ASSERT_TRUE(WaitUntil([&] { return events.Count("led 1") == 2; }));
  EXPECT_TRUE(marl::cast_connect::DisconnectTarget().value);

  // No share code, key or touch key in the log.
  EXPECT_FALSE(log.Contains(code));
  EXPECT_FALSE(log.Contains("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e"));
  EXPECT_FALSE(log.Contains("IOKEYMARKER"));
}

TEST_F(CastConnectRoad, AWrongCodeAndARefusingRoomEndWithTheirCodes) {
  struct Row {
    const char* name;
    bool wrongCode;
    int roomCode;
    const char* error;
  } rows[] = {{"wrong share code", true, 0, "auth 902612"}, {"room refuses", false, -7, "auth 902616"}};
  auto& events = observer->log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    room->SetAuthCode(row.roomCode);
    const int failed = events.Count("finish 0");
    ConnectInfo info;
    info.remoteIp = "127.0.0.1";
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = row.wrongCode ? code + "X" : code;
    info.remotePort = room->Port();
    ASSERT_EQ(marl::cast_connect::ConnectTarget(info).code, 900200);
    ASSERT_TRUE(events.WaitFor(row.error));
    ASSERT_TRUE(WaitUntil([&] { return events.Count("finish 0") == failed + 1; }));
    EXPECT_EQ(events.Count(row.error), 1);
    EXPECT_EQ(events.Count("finish 1"), 0);
    EXPECT_TRUE(marl::cast_connect::DisconnectTarget().value);
  }
}

TEST_F(CastConnectRoad, TheRoomVanishingMidCastEndsCleanly) {
  Connect(code);
  auto& events = observer->log;
  ASSERT_TRUE(events.WaitFor("finish 1"));
  auto query = room->WaitForMessage("/share/v1/info/query", 5s);
  ASSERT_TRUE(query);
  room->Notify(query->handle, "/share/v1/info/query_report", R"({"name":"Room 1","mac":"aabbccddeeff","netfield":0})");
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) == cast::ConStateConnected; }));
  const auto vanished = std::chrono::steady_clock::now();
  room->Stop();
  // The client gives up after its reconnection attempts; the channel is
  // dropped from the cast module, which is no longer connected.
  ASSERT_TRUE(WaitUntil(
      [&] { return OnLogic([&] { return module->GetSessionManager()->ClientChannel(); }) == 0; }, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - vanished, 50s);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) != cast::ConStateConnected; }));
  ASSERT_TRUE(events.WaitFor("led 4"));
}

}  // namespace
}  // namespace marl::cast_connect::test
