// The type-4 share road over 127.0.0.1: the real cast-transfer module as the
// computer's UCP client of the room simulator, the cast module with its session
// manager and share session, a recording video module that emits encoded
// frames, and a UDP socket standing for the room's video port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast/core/session_manager.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using beamora::testing::Drain;
using beamora::testing::LogCapture;
using beamora::testing::RoomSimulator;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 that counts what arrives.
class UdpSink {
 public:
  UdpSink() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~UdpSink() { close(m_fd); }
  int Port() const { return m_port; }
  // Datagrams that arrive within `limit`.
  int Receive(std::chrono::milliseconds limit) {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[2048];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      if (recv(m_fd, buffer, sizeof(buffer), 0) > 0) ++count;
    }
    return count;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

std::string StartBody(const std::string& uuid, int port, const std::string& key) {
  nlohmann::json body{{"uuid", uuid},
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

TEST(RoomShare, TypeFourScriptOverLoopback) {
  test::TemporaryProfile profile;
  auto transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_NE(transfer, nullptr);
  transfer->OnStart();
  auto video = std::make_shared<marl::video::test::FakeVideo>();
  auto audio = std::make_shared<beamora::testing::FakeAudio>();
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  modules->Clear();
  modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
  modules->Add(typeid(marl::video::Video), video);
  modules->Add(typeid(marl::audio::Audio), audio);
  LogCapture log;

  RoomSimulator room;
  ASSERT_TRUE(room.Start());
  std::atomic<int> openedId{0};
  auto opened = transfer->GetUcpEventSignals().onOpen.Connect([&](int id, long long) { openedId = id; },
                                                              Fiber::GetCallbackExecutor(), "test.onOpen");
  marl::cast_transfer::NetInfo endpoint;
  endpoint.enableSsl = false;
  endpoint.ip = "127.0.0.1";
  endpoint.port = room.Port();
  endpoint.authType = 0;
  const int clientId = Fiber::Sync([&] { return transfer->StartUcpClient(endpoint); }, Fiber::GetLogicExecutor(),
                                   "test.StartUcpClient");
  ASSERT_GT(clientId, 0);
  ASSERT_TRUE(WaitUntil([&] { return openedId.load() == clientId; }));
  auto roomHandle = room.WaitForClient(5s);
  ASSERT_TRUE(roomHandle);

  auto cast = std::make_shared<CastImpl>();
  std::atomic<int> connection{-1};
  std::atomic<int> castState{-1};
  auto c1 = cast->GetSignals().onConnectionStateChanged.Connect([&](ConnectionState s) { connection = s; },
                                                                Fiber::GetCallbackExecutor(), "test.connection");
  auto c2 = cast->GetSignals().onCastStateChanged.Connect([&](CastState s) { castState = s; },
                                                          Fiber::GetCallbackExecutor(), "test.cast");
  Fiber::Sync(
      [&] {
        cast->Start();
        cast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
        cast->SetUcpClient(clientId, NetTypeNormal);
      },
      Fiber::GetLogicExecutor(), "test.Start");

  // 1-3: the base-information query, its report, the capability notice.
  auto query = room.WaitForMessage("/share/v1/info/query", 5s);
  ASSERT_TRUE(query);
  auto queryBody = nlohmann::json::parse(query->message.body);
  EXPECT_EQ(queryBody["mac"].get<std::string>().size() % 2, 0u);
  room.Notify(*roomHandle, "/share/v1/info/query_report", R"({"name":"Room 1","mac":"aabbccddeeff","netfield":0})");
  ASSERT_TRUE(room.WaitForMessage("/share/v1/capability_notify", 5s));
  ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }));

  // 4-6: incoming, the room's start, the update; the video reaches the room's port.
  const int castId = Fiber::Sync([&] { return cast->StartCast(); }, Fiber::GetLogicExecutor(), "test.StartCast");
  ASSERT_GT(castId, 0);
  auto incoming = room.WaitForMessage("/share/v1/incoming", 5s);
  ASSERT_TRUE(incoming);
  const std::string shareUuid = nlohmann::json::parse(incoming->message.body)["uuid"];
  UdpSink sink;
  const std::string key = "1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e";
  room.Notify(*roomHandle, "/share/v1/start", StartBody("S-1", sink.Port(), key));
  auto update = room.WaitForMessage("/share/v1/update", 5s);
  ASSERT_TRUE(update);
  EXPECT_EQ(nlohmann::json::parse(update->message.body)["uuid"], shareUuid);
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateStart; }));
  auto share = std::dynamic_pointer_cast<UcpSession>(
      Fiber::Sync([&] { return cast->GetSessionManager()->HostSession(); }, Fiber::GetLogicExecutor(), "test.h"));
  ASSERT_NE(share, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return share->GetVideoChannelId() > 0; }));
  const std::vector<unsigned char> frame{0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  int received = 0;
  for (int i = 0; i < 20 && received == 0; ++i) {
    video->dataSignals.onSendAvcNetData(share->GetCastId(), marl::video::VideoType::Share, frame,
                                        marl::video::NetStreamType::EncodedFrame);
    received = sink.Receive(100ms);
  }
  EXPECT_GT(received, 0);

  // 8: a plain stop for another uuid is ignored; a release ends the share and the stream.
  room.Notify(*roomHandle, "/share/v1/stop", R"({"uuid":"other","reason":"Stop"})");
  room.Notify(*roomHandle, "/share/v1/stop", R"({"uuid":"other","reason":"Release"})");
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateIdle; }));
  ASSERT_TRUE(WaitUntil([&] { return share->GetVideoChannelId() == 0; }));
  sink.Receive(50ms);  // what was in flight
  video->dataSignals.onSendAvcNetData(share->GetCastId(), marl::video::VideoType::Share, frame,
                                      marl::video::NetStreamType::EncodedFrame);
  EXPECT_EQ(sink.Receive(500ms), 0);

  // 9: the user's stop releases the share uuid.
  Fiber::Sync([&] { cast->StopCast(castId); }, Fiber::GetLogicExecutor(), "test.StopCast");
  auto release = room.WaitForMessage("/share/v1/release", 5s);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->message.body, "{\"uuid\": \"" + shareUuid + "\"}");

  // No key material, touch key or login name in the log.
  EXPECT_FALSE(log.Contains("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e"));
  EXPECT_FALSE(log.Contains("IOKEYMARKER"));
  const std::string login = SessionManager::GetLoginUserName();
  if (login.size() > 3) {
    EXPECT_FALSE(log.Contains("\"name\":\"" + login + "\""));
  }

  Fiber::Sync([&] { cast->Stop(); }, Fiber::GetLogicExecutor(), "test.Stop");
  Fiber::Sync([&] { transfer->StopUcpClient(clientId); }, Fiber::GetLogicExecutor(), "test.StopClient");
  Drain(Fiber::GetLogicExecutor());
  cast.reset();
  share.reset();
  room.Stop();
  modules->Clear();
  transfer->OnStop();
}

}  // namespace
}  // namespace marl::cast
