// The share road over 127.0.0.1: the real cast-transfer module (as the
// room's UCP client for type 4, as the computer's own UCP server for type 1),
// the cast module with its session manager and share session, a video module
// fake that emits openh264 frames of a moving pattern, and the room's side
// played by the room simulator: its video port removes SRTP with libsrtp2 and
// ffmpeg decodes what arrives.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "beamora/testing/framework.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/process.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/xvfb_server.h"
#include "beamora/os/x11_connection.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/entry2/entry2.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/core/cast_impl.h"
#include "marl/cast/core/session_manager.h"
#include "marl/cast/sessions/cast_session.h"
#include "marl/cast/sessions/ucp_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/touch_control/touch_control_impl.h"
#include "share_road.h"
#include "test_profile.h"
#include "touch_room_bytes.h"

// Xlib last: its macros collide with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace marl::cast {
namespace {

using beamora::testing::CursorListener;
using beamora::testing::Drain;
using beamora::testing::LogCapture;
using beamora::testing::Measured;
using beamora::testing::RoomSimulator;
using beamora::testing::ShareReport;
using beamora::testing::ShareStartTemplate;
using beamora::testing::ShareVideoPeer;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;

// The room, ffmpeg and the sockets run on real time: bounds on what they do
// only catch a hang, and the figures are printed.
constexpr auto kHang = std::chrono::seconds(10);
using marl::video::test::FakeVideo;
using namespace std::chrono_literals;
namespace room = beamora::testing;

// The key part of a key line ("1 <suite> inline:<key>").
std::string KeyText(const std::string& keyLine) { return keyLine.substr(keyLine.find("inline:") + 7); }

class RoomShareTest : public test::ShareRoad {
 protected:
  // Type 4: the module connects to the room simulator as its UCP client and
  // the cast takes that client; the room answers the queries as `report` says.
  void ConnectToRoom(const ShareReport& report = {}) {
    simulator.PlayShare(report);
    ASSERT_TRUE(simulator.Start());
    ASSERT_NO_FATAL_FAILURE(ConnectCast(simulator.Port()));
    auto handle = simulator.WaitForClient(5s);
    ASSERT_TRUE(handle);
    roomHandle = *handle;
  }

  void ConnectedToRoom() {
    ASSERT_NO_FATAL_FAILURE(ConnectToRoom());
    auto query = simulator.WaitForMessage(room::kShareInfoQuery, 5s);
    ASSERT_TRUE(query);
    firstQuery = *query;
    ASSERT_TRUE(simulator.WaitForMessage(room::kShareCapabilityNotify, 5s));
    ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }));
  }

  // The user's StartCast; answers the share uuid of the incoming.
  std::string StartCast() {
    castId = OnLogic([&] { return cast->StartCast(); });
    EXPECT_GT(castId, 0);
    auto incoming = simulator.WaitForMessage(room::kShareIncoming, 5s);
    EXPECT_TRUE(incoming);
    return incoming ? nlohmann::json::parse(incoming->message.body)["uuid"].get<std::string>() : "";
  }

  std::shared_ptr<UcpSession> Share() {
    return std::dynamic_pointer_cast<UcpSession>(OnLogic([&] { return cast->GetSessionManager()->HostSession(); }));
  }

  // Pictures decoded so far of `width` x `height`.
  static int PicturesOf(const ShareVideoPeer& receiver, int width, int height, std::size_t from = 0) {
    const auto pictures = receiver.Pictures();
    int n = 0;
    for (std::size_t i = from; i < pictures.size(); ++i) n += pictures[i].width == width && pictures[i].height == height;
    return n;
  }

  msglink::Handle roomHandle = 0;
  beamora::testing::ReceivedMessage firstQuery;
  int castId = 0;
};

class RoomShareVideo : public RoomShareTest, public ::testing::WithParamInterface<const char*> {};

// The type-4 script end to end with the video judged by libsrtp2 and ffmpeg:
// decoding at the started size from a key frame, a PLI answered by an IDR, a
// reform under a new id, a stop of another uuid ignored, the release ending
// the stream, the user's stop releasing the share; no secret in the log.
TEST_P(RoomShareVideo, TypeFourScriptDecodesInFfmpeg) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  ASSERT_TRUE(emitter);
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
  EXPECT_EQ(nlohmann::json::parse(firstQuery.message.body)["mac"].get<std::string>().size() % 2, 0u);

  const std::string shareUuid = StartCast();
  ShareStartTemplate start;
  start.encKey = room::NewKeyLine(GetParam());
  start.iocontrolKey = "IOKEYMARKER";
  ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  start.port = receiver.Port();
  simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
  auto update = simulator.WaitForMessage(room::kShareUpdate, 5s);
  ASSERT_TRUE(update);
  EXPECT_EQ(nlohmann::json::parse(update->message.body)["uuid"], shareUuid);
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateStart; }));
  {
    // Start at once, the session's wait, then Start again.
    std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<int>{CastStateStart, CastStateWaitResStart2, CastStateStart}));
  }
  auto share = Share();
  ASSERT_NE(share, nullptr);

  // At least 30 pictures at the started size, the first a key frame.
  ASSERT_TRUE(WaitUntil([&] { return PicturesOf(receiver, 1280, 720) >= 30; }, 20s)) << receiver.FfmpegLog();
  auto pictures = receiver.Pictures();
  EXPECT_TRUE(pictures.front().key) << receiver.FfmpegLog();
  EXPECT_EQ(pictures.front().type, 'I');
  EXPECT_EQ(PicturesOf(receiver, 1280, 720), static_cast<int>(pictures.size()));
  EXPECT_EQ(receiver.Unauthentic(), 0);
  EXPECT_TRUE(WaitUntil([&] { return receiver.RtcpReceived() > 0; }, 3s));  // the sender's reports

  // A PLI reaches the video module as a key-frame request; an IDR follows.
  const int requests = keyRequests.load();
  const int idrs = emitter->RequestedIdrs();
  const std::size_t decoded = receiver.Pictures().size();
  const auto pliAt = std::chrono::steady_clock::now();
  receiver.SendPli();
  ASSERT_TRUE(WaitUntil([&] { return emitter->RequestedIdrs() > idrs; }, kHang));
  EXPECT_LT(Measured("key-frame request after the PLI", pliAt), kHang);
  EXPECT_GT(keyRequests.load(), requests);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto now = receiver.Pictures();
        for (std::size_t i = decoded; i < now.size(); ++i) {
          if (now[i].key) return true;
        }
        return false;
      },
      5s));

  // A reform of the start's uuid: the stream goes on under a new id at the new size.
  const int oldId = share->GetCastId();
  ShareStartTemplate reform = start;
  reform.width = 960;
  reform.height = 540;
  reform.bitrate = 1500000;
  const std::size_t beforeReform = receiver.Pictures().size();
  simulator.Notify(roomHandle, room::kShareReform, room::ReformBody("S-1", reform));
  ASSERT_TRUE(WaitUntil([&] { return talkId.load() != oldId && share->GetVideoChannelId() > 0; }));
  EXPECT_NE(share->GetCastId(), oldId);
  ASSERT_TRUE(WaitUntil([&] { return PicturesOf(receiver, 960, 540, beforeReform) >= 15; }, 20s))
      << receiver.FfmpegLog();

  // A plain stop for another uuid is ignored: the pictures keep coming.
  simulator.Notify(roomHandle, room::kShareStop, room::StopBody("other", "Stop"));
  const std::size_t afterStop = receiver.Pictures().size();
  EXPECT_TRUE(WaitUntil([&] { return receiver.Pictures().size() >= afterStop + 10; }, 10s));
  EXPECT_EQ(castState.load(), CastStateStart);

  // A release with any uuid ends the share and the stream.
  simulator.Notify(roomHandle, room::kShareStop, room::StopBody("other", "Release"));
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateIdle; }));
  ASSERT_TRUE(WaitUntil([&] { return share->GetVideoChannelId() == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::UdpReceiveQueue(static_cast<uint16_t>(receiver.Port())) == 0ul; }));
  ASSERT_TRUE(receiver.Settle());
  const int datagrams = receiver.Datagrams();
  EXPECT_TRUE(StaysFalse([&] { return receiver.Datagrams() > datagrams; }, 500ms));
  EXPECT_GT(emitter->Frames(), 0);  // the module went on emitting all along

  // The user's stop releases the share uuid.
  OnLogic([&] { cast->StopCast(castId); });
  auto release = simulator.WaitForMessage(room::kShareRelease, 5s);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->message.body, "{\"uuid\": \"" + shareUuid + "\"}");

  EXPECT_FALSE(log.Contains(KeyText(*start.encKey)));
  EXPECT_FALSE(log.Contains("IOKEYMARKER"));
  const std::string login = SessionManager::GetLoginUserName();
  if (login.size() > 3) {
    EXPECT_FALSE(log.Contains("\"name\":\"" + login + "\""));
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, RoomShareVideo,
                         ::testing::Values("AES_CM_128_HMAC_SHA1_80", "AES_256_CM_HMAC_SHA1_80"));

// The cursor channel connects to the start's cursor port only when the room
// asks for a separate cursor.
TEST_F(RoomShareTest, CursorConnectionOnlyForASeparateCursor) {
  ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
  StartCast();
  CursorListener cursor;
  ASSERT_GT(cursor.Port(), 0);
  ShareStartTemplate start;
  start.encKey = room::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.port = beamora::testing::FreePortPair();
  start.cursorSeparate = false;
  start.cursorPort = cursor.Port();
  simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
  ASSERT_TRUE(simulator.WaitForMessage(room::kShareUpdate, 5s));
  EXPECT_TRUE(StaysFalse([&] { return cursor.Connections() > 0; }, 1500ms));

  // The start's own stop, then a start with a separate cursor.
  simulator.Notify(roomHandle, room::kShareStop, room::StopBody("S-1", "Stop"));
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateWaitResStart; }));
  start.cursorSeparate = true;
  const auto startAt = std::chrono::steady_clock::now();
  simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
  ASSERT_TRUE(WaitUntil([&] { return cursor.Connections() > 0; }, kHang));
  EXPECT_LT(Measured("cursor connection after the start", startAt), kHang);
}

// Starts the session cannot read are not acted on: no update, no stream;
// a readable start afterwards still works.
TEST_F(RoomShareTest, UnreadableStartsChangeNothing) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
  StartCast();
  ShareVideoPeer receiver;
  ShareStartTemplate start;
  start.encKey = room::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  start.port = receiver.Port();

  struct Row {
    const char* name;
    ShareStartTemplate body;
  };
  ShareStartTemplate withoutKey = start;
  withoutKey.encKey.reset();
  ShareStartTemplate videoText = start;
  videoText.videoAsString = true;
  for (const Row& row : {Row{"no enc_key", withoutKey}, Row{"video as a string", videoText}}) {
    SCOPED_TRACE(row.name);
    simulator.Notify(roomHandle, room::kShareStart, room::StartBody(row.body));
    EXPECT_TRUE(StaysFalse([&] { return simulator.CountMessages(room::kShareUpdate) > 0; }, 700ms));
    EXPECT_EQ(castState.load(), CastStateWaitResStart2);
    EXPECT_EQ(receiver.Datagrams(), 0);
  }
  simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
  ASSERT_TRUE(simulator.WaitForMessage(room::kShareUpdate, 5s));
  EXPECT_TRUE(WaitUntil([&] { return receiver.Datagrams() > 0; }, 5s));
}

// The share-incoming's audio offer: the address with port 0 while the
// computer's audio relay has no server open, then the port it really listens
// on, which a connection from the room's side reaches.
TEST_F(RoomShareTest, AudioOfferNamesThePortTheRelayListensOn) {
  relay = beamora::testing::ModuleFromLibrary<marl::audio_relay::AudioRelay>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_NE(relay, nullptr);
  MakeCast();
  OnLogic([&] { relay->OnStart(); });
  ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
  auto offered = [&] {
    castId = OnLogic([&] { return cast->StartCast(); });
    EXPECT_GT(castId, 0);
    auto incoming = simulator.WaitForMessage(room::kShareIncoming, 5s);
    return incoming ? nlohmann::json::parse(incoming->message.body)["audio"] : nlohmann::json();
  };

  const auto closed = offered();
  ASSERT_TRUE(closed.is_object()) << closed;
  for (const char* key : {"ip", "port", "mac"}) EXPECT_TRUE(closed.contains(key)) << key << " in " << closed;
  EXPECT_EQ(closed["port"], 0) << "no relay server listens";
  EXPECT_EQ(closed["device"], 2);

  const int port = beamora::testing::FreeTcpPort();
  marl::cast_transfer::NetInfo listen;
  listen.enableSsl = false;
  listen.ip = "127.0.0.1";
  listen.port = port;
  ASSERT_TRUE(OnLogic([&] { return relay->CreateUcpServer(listen); }));
  marl::cast_transfer::NetInfo other = listen;
  other.port = beamora::testing::FreeTcpPort();
  ASSERT_TRUE(OnLogic([&] { return relay->CreateUcpServer(other); }));  // counted only: still on `port`
  const auto open = offered();
  for (const char* key : {"ip", "port", "mac"}) EXPECT_TRUE(open.contains(key)) << key << " in " << open;
  ASSERT_TRUE(open.contains("port")) << open;
  EXPECT_EQ(open["port"], port);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(open["port"].get<int>()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0) << "nothing listens on the offer";
  ::close(fd);
  OnLogic([&] {
    relay->ReleaseUcpServer();
    relay->ReleaseUcpServer();
  });
}

// How the room answers the base-information query decides when the session
// is connected: a report within the wait, a late one, none, one without "mac".
TEST_F(RoomShareTest, BaseInformationReports) {
  ShareReport silent;
  silent.silent = true;
  ASSERT_NO_FATAL_FAILURE(ConnectToRoom(silent));
  // A silent room is asked again about every 200 ms. Here the room answers on
  // real time, so the gaps are bounded above only against a hang; the
  // back-off times themselves are held on the fake clock in UcpSessionTest.
  ASSERT_TRUE(WaitUntil([&] { return simulator.CountMessages(room::kShareInfoQuery) >= 4; }, 2 * kHang));
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& m : simulator.Received()) {
    if (m.message.path == room::kShareInfoQuery) times.push_back(m.at);
  }
  for (std::size_t i = 1; i < 4; ++i) {
    const auto gap = times[i] - times[i - 1];
    std::printf("measured query gap %zu: %lld ms\n", i,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));
    EXPECT_GE(gap, 400ms) << i;  // the 300 ms wait, then 200 ms
    EXPECT_LT(gap, kHang) << i;
  }
  EXPECT_NE(connection.load(), ConStateConnected);
  EXPECT_EQ(simulator.CountMessages(room::kShareCapabilityNotify), 0);

  // A report without "mac" is not accepted.
  ShareReport noMac;
  noMac.withMac = false;
  simulator.PlayShare(noMac);
  const int asked = simulator.CountMessages(room::kShareInfoQuery);
  ASSERT_TRUE(WaitUntil([&] { return simulator.CountMessages(room::kShareInfoQuery) >= asked + 2; }, 5s));
  EXPECT_NE(connection.load(), ConStateConnected);

  // A report 400 ms late, past the wait, is taken by the dispatcher.
  ShareReport late;
  late.delay = 400ms;
  simulator.PlayShare(late);
  ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }, 5s));
  EXPECT_TRUE(simulator.WaitForMessage(room::kShareCapabilityNotify, 5s));
  auto info = OnLogic([&] { return cast->GetHostBaseInfo(); });
  EXPECT_EQ(info.strName, "Room 1");
}

// Type 1: the room is a client of this computer's own TLS UCP server (its
// identity from the three profile keys); the acknowledgements and the
// capability reply reach it.
TEST_F(RoomShareTest, TypeOneScriptWithAcknowledgements) {
  beamora::testing::TestPki pki;
  const auto server = pki.Server();
  ASSERT_TRUE(marl::profile::ProfileSet("global.room_device_management_tool_cert", server.certificate));
  ASSERT_TRUE(marl::profile::ProfileSet("global.room_device_management_tool_privatekey", server.privateKey));
  ASSERT_TRUE(marl::profile::ProfileSet("global.room_device_management_tool_password", ""));
  ASSERT_NO_FATAL_FAILURE(RenewTransfer());
  // A free TCP port on 127.0.0.1 for the server.
  int port = 0;
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    close(fd);
  }
  LogCapture log;
  ConnectionParams params;
  params.iPort = port;
  params.strIp = "127.0.0.1";
  ASSERT_TRUE(OnLogic([&] {
    cast->Start();
    cast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
    return cast->CreateConnection(params);
  }));

  msglink::TlsOptions tls;
  tls.enabled = true;
  tls.trustAnchorsFile = pki.CaCertificate();
  room::ShareRoomClient roomClient(tls);
  std::string detail;
  ASSERT_TRUE(roomClient.Connect("127.0.0.1", static_cast<std::uint16_t>(port), &detail)) << detail;
  ASSERT_TRUE(roomClient.Received().WaitFor(room::kShareInfoQuery, 5s));
  ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }));
  // Type 1 sends no capability notice; the room asks for it.
  auto capability = roomClient.Request(room::kShareCapability, "{}");
  ASSERT_EQ(capability.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(capability.status, 200);
  auto body = nlohmann::json::parse(capability.body);
  for (const char* key : {"annotate", "audio", "code", "separate", "video"}) EXPECT_TRUE(body.contains(key)) << key;
  EXPECT_FALSE(body.contains("iocontrol"));  // no touch-control module
  EXPECT_EQ(body["video"]["width"], 1920);
  EXPECT_EQ(roomClient.Received().Count(room::kShareCapabilityNotify), 0);

  castId = OnLogic([&] { return cast->StartCast(); });
  ASSERT_GT(castId, 0);
  auto incoming = roomClient.Received().WaitFor(room::kShareIncoming, 5s);
  ASSERT_TRUE(incoming);
  const std::string shareUuid = nlohmann::json::parse(incoming->message.body)["uuid"];

  ShareStartTemplate start;
  start.encKey = room::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.port = beamora::testing::FreePortPair();
  auto ack = roomClient.Request(room::kShareStart, room::StartBody(start));
  ASSERT_EQ(ack.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(ack.status, 200);
  EXPECT_EQ(ack.body, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  auto update = roomClient.Received().WaitFor(room::kShareUpdate, 5s);
  ASSERT_TRUE(update);
  EXPECT_EQ(nlohmann::json::parse(update->message.body)["uuid"], shareUuid);
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateStart; }));

  ShareStartTemplate reform = start;
  reform.fps = 15;
  ack = roomClient.Request(room::kShareReform, room::ReformBody("S-1", reform));
  EXPECT_EQ(ack.status, 200);
  EXPECT_EQ(ack.body, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  ack = roomClient.Request(room::kShareStop, room::StopBody("S-1", "Stop"));
  EXPECT_EQ(ack.status, 200);
  EXPECT_EQ(ack.body, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateWaitResStart; }));

  OnLogic([&] { cast->StopCast(castId); });
  auto release = roomClient.Received().WaitFor(room::kShareRelease, 5s);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->message.body, "{\"uuid\": \"" + shareUuid + "\"}");
  EXPECT_FALSE(log.Contains(KeyText(*start.encKey)));
  roomClient.Disconnect();
  OnLogic([&] { cast->DestroyConnection(); });
  // The server's TLS set-up gave the logic thread OpenSSL state of its own;
  // that thread outlives OpenSSL's clean-up at exit.
  OnLogic([] { OPENSSL_thread_stop(); });
}

// Later tests of the program get running executors again.
[[maybe_unused]] const bool kFreshFramework = (beamora::testing::FreshFrameworkBeforeEachTest(), true);

// The room simulator program on its own, as a room whose user accepts every
// share: it answers the base-information query, starts the share the cast
// asks for at its own video port under a fresh key, decodes what arrives,
// ends the share on SIGUSR1 with a release, and keeps the pictures.
class RoomShareProgram : public RoomShareTest {
 protected:
  void TearDown() override {
    if (roomPid > 0) beamora::testing::StopChild(roomPid, 15s);
    RoomShareTest::TearDown();
    // The executors' threads end, and with them the OpenSSL state the
    // share's SRTP set up on them (else the leak check counts it).
    marl::entry2::Entry2::Destroy();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::string Out() const {
    std::ifstream in(folder + "/room.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Printed(const std::string& pattern, std::chrono::milliseconds limit = 20s) const {
    return WaitUntil([&] { return std::regex_search(Out(), std::regex(pattern)); }, limit);
  }
  std::string folder;
  pid_t roomPid = -1;
};

TEST_F(RoomShareProgram, TheProgramAcceptsTheShareDecodesItAndKeepsThePictures) {
  BEAMORA_REQUIRE_FFMPEG();
  char pattern[] = "/tmp/room_program_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder = pattern;
  roomPid = beamora::testing::SpawnLogged(
      {ROOM_SIMULATOR_PROGRAM, "--port", "0", "--folder", folder + "/room"}, folder + "/room.out");
  ASSERT_GT(roomPid, 0);
  ASSERT_TRUE(Printed("room folder ", 15s)) << Out();
  std::smatch port;
  const std::string out = Out();
  ASSERT_TRUE(std::regex_search(out, port, std::regex("listening (\\d+)"))) << out;
  ASSERT_NO_FATAL_FAILURE(ConnectCast(static_cast<uint16_t>(std::stoi(port[1]))));
  ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }, 10s)) << Out();
  auto info = OnLogic([&] { return cast->GetHostBaseInfo(); });
  EXPECT_EQ(info.strName, "Room Simulator");

  castId = OnLogic([&] { return cast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(Printed("share started \\S+ H264 1280x720 30 fps")) << Out();
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateStart; }));
  ASSERT_TRUE(Printed("first picture 1280x720 \\d+ ms after the start")) << Out();
  // Two seconds of pictures, then the room's user stops the share.
  const int frames = emitter->Frames();
  ASSERT_TRUE(WaitUntil([&] { return emitter->Frames() >= frames + 60; }, 20s));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/room/latest.png"); }, 5s));
  ASSERT_EQ(::kill(roomPid, SIGUSR1), 0);
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateIdle; }, 10s)) << Out();
  ASSERT_TRUE(Printed("share stopped \\S+ (\\d+) pictures in [0-9.]+ s, saved \\S+/share-1.mp4")) << Out();
  std::smatch pictures;
  const std::string stopped = Out();
  ASSERT_TRUE(std::regex_search(stopped, pictures, std::regex("share stopped \\S+ (\\d+) pictures")));
  EXPECT_GE(std::stoi(pictures[1]), 60);
  // ffprobe reads the kept stream: pictures of the started size.
  const auto probe = beamora::testing::ProbeH264(folder + "/room/share-1.mp4");
  EXPECT_GE(probe.frames.size(), 60u) << probe.framesOutput.substr(0, 500);
  EXPECT_TRUE(probe.FirstIsKey());
  EXPECT_EQ(probe.stream.substr(0, 14), "h264,1280,720,") << probe.stream;
}

// A room share start with "iocontrol" for a touch-control module: the
// version-3 task connects out to the room's touch port, and the room's side
// of that connection is at hand, the captured area reported.
class RoomShareTouch : public RoomShareTest {
 protected:
  void StartTouchTask(std::shared_ptr<marl::touch_control::TouchControlImpl> module) {
    touch = std::move(module);
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::touch_control::TouchControl), touch);
    uint16_t touchPort = 0;
    listener = beamora::testing::LoopbackTcpListener(&touchPort);
    ASSERT_GE(listener, 0);
    ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
    StartCast();
    ShareStartTemplate start;
    start.encKey = room::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
    start.port = beamora::testing::FreePortPair();
    start.iocontrolKey = marl::touch_control::test::kKeyHex;
    start.iocontrolPort = touchPort;
    simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the touch task did not connect";
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(log.WaitFor("UpdateTouchControlTalkId end"));
    // The captured area: the whole 1920x1080 screen for the 1280x720 stream.
    marl::video::VideoScreenInfo screen;
    screen.appRectInMonitor = {0, 0, 1920, 1080};
    screen.appRect = screen.appRectInMonitor;
    video->signals.onVideoScreenInfo(talkId.load(), screen);
    Drain(Fiber::GetLogicExecutor());
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void StopTouchTask() {
    if (!touch) return;
    OnLogic([&] { cast->StopCast(castId); });
    // The stop destroys the task on another executor, where the held key is
    // let go through the injectors: wait for it before they go.
    EXPECT_TRUE(log.WaitFor("DestroyTouchControlSession DestroyTouchControlTask host"));
    OnLogic([&] { touch->OnStop(); });
    Drain(Fiber::GetLogicExecutor());
    touch.reset();
  }
  void TearDown() override {
    StopTouchTask();
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
    RoomShareTest::TearDown();
  }

  LogCapture log;
  std::shared_ptr<marl::touch_control::TouchControlImpl> touch;
  // What recording injectors saw; outlives the task.
  std::mutex inputMutex;
  std::vector<marl::touch_control::TouchEvent> touches;
  std::vector<std::pair<uint32_t, bool>> keys;
  int listener = -1;
  int peer = -1;
};

// The touch task deciphers with the start's key and maps onto the captured
// area; what it injects is recorded.
TEST_F(RoomShareTouch, StartWithIoControlConnectsTheEncipheredTouchTask) {
  namespace bytes = marl::touch_control::test;
  ASSERT_NO_FATAL_FAILURE(StartTouchTask(std::make_shared<marl::touch_control::TouchControlImpl>([&] {
    marl::touch_control::RemoteCtrlClient::Injectors in;
    in.touch = [&](const marl::touch_control::TouchEvent& e) {
      std::lock_guard lock(inputMutex);
      touches.push_back(e);
    };
    in.resetTouch = [] {};
    in.key = [&](uint32_t sym, uint32_t, bool down) {
      std::lock_guard lock(inputMutex);
      keys.emplace_back(sym, down);
    };
    return in;
  })));
  Send(bytes::Sealed(1, bytes::Key(30, true)) + bytes::Sealed(0, bytes::Touch(1, 2500, 7500)));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(inputMutex);
    return !touches.empty() && !keys.empty();
  }));
  std::lock_guard lock(inputMutex);
  EXPECT_EQ(touches[0].x, 480);
  EXPECT_EQ(touches[0].y, 810);
  EXPECT_EQ(keys[0], (std::pair<uint32_t, bool>{0x61, true}));  // KEY_A
  EXPECT_FALSE(log.Contains(bytes::kKeyHex));
}

// With the product's own injectors on a 1920x1080 Xvfb screen: KEY_A types
// the key the server labels 'a' into the recorder window, and the tap
// presses and lets go of button 1 at the mapped point.
TEST_F(RoomShareTouch, XvfbTouchTaskTypesAAndTapsTheMappedPoint) {
  namespace bytes = marl::touch_control::test;
  beamora::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(options, &error);
  if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
  beamora::os::X11Connection::SetDisplayName(server->display_name());
  // The remote-input library keeps its own display setting: $DISPLAY.
  const char* before = std::getenv("DISPLAY");
  const std::string previous = before ? before : "";
  ::setenv("DISPLAY", server->display_name().c_str(), 1);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() { had ? ::setenv("DISPLAY", value.c_str(), 1) : ::unsetenv("DISPLAY"); }
  } restore{previous, before != nullptr};
  auto recorder = beamora::testing::InputRecorder::Start(server->display_name(), &error);
  ASSERT_TRUE(recorder) << error;
  ASSERT_NO_FATAL_FAILURE(StartTouchTask(std::make_shared<marl::touch_control::TouchControlImpl>()));
  Send(bytes::Sealed(1, bytes::Key(30, true)) + bytes::Sealed(1, bytes::Key(30, false)) +
       bytes::Sealed(0, bytes::Touch(1, 2500, 7500)) + bytes::Sealed(0, bytes::Touch(0, 2500, 7500)));
  using Kind = beamora::testing::RecordedInput::Kind;
  std::vector<beamora::testing::RecordedInput> seen;
  auto has = [&](Kind kind) {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& e) { return e.kind == kind; });
  };
  // The tap's release waits out the tap steadying on the real clock.
  ASSERT_TRUE(WaitUntil([&] {
    if (auto got = recorder->Take(std::chrono::milliseconds(200))) seen.insert(seen.end(), got->begin(), got->end());
    return has(Kind::kKeyRelease) && has(Kind::kButtonRelease);
  }, std::chrono::seconds(10))) << [&] {
    std::string text;
    for (const auto& e : seen) text += std::string(beamora::testing::InputKindName(e.kind)) + " ";
    return text;
  }();
  Display* display = XOpenDisplay(server->display_name().c_str());
  ASSERT_NE(display, nullptr);
  std::vector<std::string> typed;
  for (const auto& e : seen) {
    if (e.kind != Kind::kKeyPress && e.kind != Kind::kKeyRelease) continue;
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(e.detail), 0, 0);
    typed.push_back((e.kind == Kind::kKeyPress ? "+" : "-") + std::string(XKeysymToString(sym)));
  }
  XCloseDisplay(display);
  EXPECT_EQ(typed, (std::vector<std::string>{"+a", "-a"}));
  const auto press = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.kind == Kind::kButtonPress; });
  ASSERT_NE(press, seen.end());
  EXPECT_EQ(press->detail, 1);
  EXPECT_EQ(press->x, 480);
  EXPECT_EQ(press->y, 810);
  StopTouchTask();  // before the server goes
  beamora::os::X11Connection::SetDisplayName("");
}

}  // namespace
}  // namespace marl::cast
