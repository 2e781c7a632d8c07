// The touch-control module and its channel sessions over fake cast-transfer
// and video modules, with recording injectors.
#include "marl/touch_control/touch_control_impl.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/openssl_client.h"
#include "beamora/testing/xvfb_server.h"
#include "beamora/os/x11_connection.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/plugged_vnet.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/tcp_server/tcp_server.h"
#include "test_profile.h"
#include "touch_room_bytes.h"

namespace marl::touch_control {
namespace {

using beamora::testing::FakeCastTransfer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::video::test::FakeVideo;

using test::Be32;
using test::Bytes;
using test::Framed;
using test::kKeyHex;
using test::Record;
using test::Sealed;
using test::Touch;

class TouchControlModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::video::Video), video);
    module = std::make_shared<TouchControlImpl>([this] {
      RemoteCtrlClient::Injectors in;
      in.touch = [this](const TouchEvent& e) {
        std::lock_guard lock(mutex);
        touches.push_back(e);
      };
      in.resetTouch = [this] {
        std::lock_guard lock(mutex);
        ++resets;
      };
      in.key = [this](uint32_t sym, uint32_t, bool down) {
        std::lock_guard lock(mutex);
        keys.emplace_back(sym, down);
      };
      return in;
    });
  }
  void TearDown() override {
    module->OnStop();
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  RemoteInputInfo Info(ProtocolVersion version) {
    RemoteInputInfo info;
    info.eProtocolVer = version;
    info.remoteIp = "127.0.0.1";
    info.port = 5555;
    info.codeWidth = 1920;
    info.codeHeight = 1080;
    if (version == PcClientV3) info.key = kKeyHex;
    return info;
  }
  void Report(int talkId, int l, int t, int r, int b) {
    marl::video::VideoScreenInfo info;
    info.appRectInMonitor = {l, t, r, b};
    info.appRect = info.appRectInMonitor;
    video->signals.onVideoScreenInfo(talkId, info);
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  }
  std::size_t Touches() {
    std::lock_guard lock(mutex);
    return touches.size();
  }

  // A profile store of the test's own: parallel test processes never see
  // each other's port lists and identities.
  marl::cast::test::TemporaryProfile profile;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
  std::shared_ptr<TouchControlImpl> module;
  std::mutex mutex;
  std::vector<TouchEvent> touches;
  std::vector<std::pair<uint32_t, bool>> keys;
  int resets = 0;
};

TEST_F(TouchControlModuleTest, VersionThreeConnectsOutDeciphersAndFollowsItsTalk) {
  auto info = Info(PcClientV3);
  info.socketType = 1;
  ASSERT_TRUE(module->CreateTouchControlTask(7, info));
  module->UpdateTouchControlTalkId(7, 70);
  ASSERT_EQ(transfer->Channels().size(), 1u);
  const auto channel = transfer->Channels()[0];
  EXPECT_EQ(channel.remoteIp, "127.0.0.1");
  EXPECT_EQ(channel.remotePort, 5555);
  EXPECT_EQ(channel.socketType, marl::cast_transfer::SocketType::Vnet);
  EXPECT_EQ(channel.socketProtocolType, 1);
  const int id = transfer->LiveChannels().at(0);

  Report(7, 0, 0, 100, 100);        // the cast id is not this version's talk
  Report(70, 1000, 0, 1640, 360);   // 640x360: the frame's aspect
  transfer->transportSignals.onRecvData(id + 1, Bytes(Sealed(0, Touch(1, 5000, 5000))));  // another channel
  const std::string bytes = Sealed(1, Be32(30) + Be32(0) + Be32(1)) + Sealed(0, Touch(1, 5000, 5000));
  for (char c : bytes) transfer->transportSignals.onRecvData(id, std::vector<int8_t>{static_cast<int8_t>(c)});
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(touches[0].x, 1000 + 320);
    EXPECT_EQ(touches[0].y, 180);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (std::pair<uint32_t, bool>{0x61, true}));
  }
  const auto found = module->GetTouchControlTaskInfo(7);
  EXPECT_TRUE(found.result);
  EXPECT_EQ(found.info.key, kKeyHex);
  EXPECT_TRUE(module->DestroyTouchControlTask(7));
  EXPECT_EQ(transfer->Released(), std::vector<int>{id});
  std::lock_guard lock(mutex);
  ASSERT_EQ(keys.size(), 2u);  // the held key was let go
  EXPECT_EQ(keys[1], (std::pair<uint32_t, bool>{0x61, false}));
  EXPECT_GE(resets, 1);
}

TEST_F(TouchControlModuleTest, VersionOneTakesRecordsAndTheHardcodedArea) {
  LogCapture log;
  module->SetCaptureTargetInfo(3, 77, false);  // no task yet: kept for the next
  EXPECT_TRUE(module->SetDpxMonitorInfo(9, {0, 0, 960, 540}));
  auto info = Info(PcClientV1);
  info.bHardcodedCastType = true;
  info.socketType = 2;
  ASSERT_TRUE(module->CreateTouchControlTask(4, info));
  EXPECT_TRUE(log.Contains("DealVideoWindowId m_iCastId:4 m_iTalkId:0 handle:77 isDesktopfalse"));
  EXPECT_EQ(transfer->Channels().at(0).socketType, marl::cast_transfer::SocketType::Gadget);
  const int id = transfer->LiveChannels().at(0);
  transfer->transportSignals.onRecvData(id, Bytes(Record(5000, 5000, 1)));
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(touches[0].x, 480);  // the monitor area, not the frame
    EXPECT_EQ(touches[0].y, 270);
  }
  // The same area again leaves the session alone; a new one reaches it.
  const auto before = log.Count({"SetHardcodedScreenInfo  bHardcodedCastType:true"});
  EXPECT_TRUE(module->SetDpxMonitorInfo(9, {0, 0, 960, 540}));
  EXPECT_EQ(log.Count({"SetHardcodedScreenInfo  bHardcodedCastType:true"}), before);
  EXPECT_TRUE(module->SetDpxMonitorInfo(10, {100, 100, 1060, 640}));
  EXPECT_TRUE(log.Contains("DealVideoWindowId m_iCastId:4 m_iTalkId:0 handle:10 isDesktoptrue"));
  EXPECT_FALSE(module->SetDpxMonitorInfo(10, {5, 5, 5, 9}));  // empty: refused by the session
  transfer->transportSignals.onRecvData(id, Bytes(Record(0, 0, 0)));
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 2; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(touches[1].x, 100);
  EXPECT_EQ(touches[1].y, 100);
}

TEST_F(TouchControlModuleTest, FailuresLeaveNoTask) {
  LogCapture log;
  transfer->createChannel = [](const FakeCastTransfer::ChannelInfo&) { return -1; };
  EXPECT_FALSE(module->CreateTouchControlTask(1, Info(PcClientV3)));
  transfer->createChannel = [](const FakeCastTransfer::ChannelInfo&) -> int {
    throw std::runtime_error("allocate transport channel memory failed");
  };
  EXPECT_FALSE(module->CreateTouchControlTask(1, Info(PcClientV1)));
  EXPECT_FALSE(module->GetTouchControlTaskInfo(1).result);
  transfer->createChannel = nullptr;
  EXPECT_FALSE(module->CreateTouchControlTask(1, Info(static_cast<ProtocolVersion>(9))));
  EXPECT_TRUE(log.Contains("CreateTouchControlTask castId:1 eProtocolVer:9ProtocolVersion::9"));
  EXPECT_FALSE(module->UpdateTouchControlCodecInfo(1, {1280, 720}));
  EXPECT_TRUE(module->DestroyTouchControlTask(1));

  // A second create for a cast id stops the first session first.
  ASSERT_TRUE(module->CreateTouchControlTask(2, Info(PcClientV1)));
  const int first = transfer->LiveChannels().at(0);
  ASSERT_TRUE(module->CreateTouchControlTask(2, Info(PcClientV3)));
  EXPECT_TRUE(log.Contains("CreateTouchControlTask has old Session exists here,need destroy first. castId:2"));
  EXPECT_EQ(transfer->Released(), std::vector<int>{first});
  EXPECT_EQ(transfer->LiveChannels().size(), 1u);
  // Without a video module no task starts.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
  EXPECT_FALSE(module->CreateTouchControlTask(3, Info(PcClientV1)));
  module->OnStop();
  EXPECT_TRUE(transfer->LiveChannels().empty());
  EXPECT_FALSE(module->GetTouchControlTaskInfo(2).result);
}

// The real cast-transfer module's TCP channel to a loopback room that
// writes enciphered messages a byte at a time.
TEST_F(TouchControlModuleTest, VersionThreeOverTheCastTransferChannel) {
  auto real = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
  ASSERT_NE(real, nullptr);
  real->OnStart();
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  modules->Clear();
  modules->Add(typeid(marl::cast_transfer::CastTransfer), real);
  modules->Add(typeid(marl::video::Video), video);

  uint16_t roomPort = 0;
  const int listener = beamora::testing::LoopbackTcpListener(&roomPort);
  ASSERT_GE(listener, 0);

  auto info = Info(PcClientV3);
  info.port = roomPort;
  ASSERT_TRUE(module->CreateTouchControlTask(5, info));
  module->UpdateTouchControlTalkId(5, 50);
  Report(50, 0, 0, 1920, 1080);
  pollfd pl{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&pl, 1, 5000), 1) << "the session did not connect";
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const std::string bytes = Sealed(1, Be32(13) + Be32(0) + Be32(1)) + Sealed(0, Touch(1, 2500, 7500));
  for (char c : bytes) ASSERT_EQ(::send(peer, &c, 1, MSG_NOSIGNAL), 1);
  EXPECT_TRUE(WaitUntil([&] { return Touches() == 1; }));
  {
    std::lock_guard lock(mutex);
    if (!touches.empty()) {
      EXPECT_EQ(touches[0].x, 480);
      EXPECT_EQ(touches[0].y, 810);
    }
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], (std::pair<uint32_t, bool>{0xFFBD, true}));  // KEY_EQUAL
  }
  EXPECT_TRUE(module->DestroyTouchControlTask(5));
  // The channel is closed: the room reads the end of the stream.
  pollfd pp{peer, POLLIN, 0};
  EXPECT_EQ(::poll(&pp, 1, 5000), 1);
  char c = 0;
  EXPECT_LE(::recv(peer, &c, 1, 0), 0);
  ::close(peer);
  ::close(listener);
  real->OnStop();
}

// Version 2 listens on the real TCP server module; the room connects in.
class TouchControlV2Test : public TouchControlModuleTest {
 protected:
  void SetUp() override {
    TouchControlModuleTest::SetUp();
    server = beamora::testing::ModuleFromLibrary<marl::tcp_server::TcpServer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(server, nullptr);
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::tcp_server::TcpServer), server);
  }
  void TearDown() override {
    TouchControlModuleTest::TearDown();
    marl::base::profile::ProfileDelete("share.touch.port");
  }
  RemoteInputInfo V2(const std::string& remoteIp = "127.0.0.1") {
    RemoteInputInfo info = Info(PcClientV2);
    info.localIp = "127.0.0.1";
    info.remoteIp = remoteIp;
    info.port = 0;
    return info;
  }
  // A room connection to 127.0.0.1:`port` from `from`.
  static int Connect(int port, const char* from = "127.0.0.1") {
    return beamora::testing::LoopbackTcpConnect(static_cast<uint16_t>(port), from);
  }
  // True when the computer ended the connection within the limit.
  static bool Ended(int fd) {
    return WaitUntil([&] {
      pollfd p{fd, POLLIN, 0};
      char c;
      return ::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    });
  }

  std::shared_ptr<marl::tcp_server::TcpServer> server;
};

TEST_F(TouchControlV2Test, ListensOnTheFirstFreePortAndMapsALateRoomWithTheLastReport) {
  // The first listed port is taken: the next one serves.
  uint16_t first = 0;
  const int taken = beamora::testing::LoopbackTcpListener(&first);
  ASSERT_GE(taken, 0);
  const int second = beamora::testing::FreeTcpPort();
  marl::base::profile::ProfileSet("share.touch.port", fmt::format(R"({{"port":[{},"x",{}]}})", first, second));

  ASSERT_TRUE(module->CreateTouchControlTask(8, V2()));
  EXPECT_EQ(module->GetTouchControlTaskInfo(8).info.localPort, std::to_string(second));
  module->UpdateTouchControlTalkId(8, 80);
  Report(80, 0, 0, 1920, 1080);  // before the room connects

  const int room = Connect(second);
  ASSERT_GE(room, 0);
  // A press at the centre in the clear, a key, then a release, byte by byte.
  const std::string bytes = Framed(0, Touch(1, 5000, 5000)) + Framed(1, Be32(30) + Be32(0) + Be32(1)) +
                            Framed(0, Touch(0, 2500, 2500));
  for (char c : bytes) ASSERT_EQ(::send(room, &c, 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 2; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(touches[0].x, 960);
    EXPECT_EQ(touches[0].y, 540);
    EXPECT_EQ(touches[0].action, 1);
    EXPECT_EQ(touches[1].x, 480);
    EXPECT_EQ(touches[1].action, 0);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], (std::pair<uint32_t, bool>{0x61, true}));
  }
  // A length no message has closes that room's connection.
  const std::string huge = Be32(0) + Be32(0) + Be32(4097) + "x";  // examined from its 13th byte
  ASSERT_EQ(::send(room, huge.data(), huge.size(), MSG_NOSIGNAL), static_cast<ssize_t>(huge.size()));
  EXPECT_TRUE(Ended(room));
  ::close(room);

  // Destroying the task stops the server.
  EXPECT_TRUE(module->DestroyTouchControlTask(8));
  EXPECT_LT(Connect(second), 0);
  ::close(taken);
}

TEST_F(TouchControlV2Test, ARoomAtAnotherAddressIsRefused) {
  LogCapture log;
  const int port = beamora::testing::FreeTcpPort();
  marl::base::profile::ProfileSet("share.touch.port", fmt::format(R"({{"port":[{}]}})", port));
  ASSERT_TRUE(module->CreateTouchControlTask(9, V2("127.0.0.1")));
  const int stranger = Connect(port, "127.0.0.2");
  ASSERT_GE(stranger, 0);
  EXPECT_TRUE(Ended(stranger));
  EXPECT_TRUE(log.Contains("from 127.0.0.2 refused, the room is at 127.0.0.1"));
  const std::string press = Framed(0, Touch(1, 5000, 5000));
  ::send(stranger, press.data(), press.size(), MSG_NOSIGNAL);
  ::close(stranger);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Touches() > 0; }, std::chrono::milliseconds(200)));
  EXPECT_TRUE(module->DestroyTouchControlTask(9));
}

TEST_F(TouchControlV2Test, UnusablePortListsStartNothing) {
  LogCapture log;
  for (const char* text : {"not json", R"({"port":"64315"})", R"({"port":["a",1.5]})", R"([64315])"}) {
    marl::base::profile::ProfileSet("share.touch.port", text);
    EXPECT_FALSE(module->CreateTouchControlTask(10, V2())) << text;
    EXPECT_TRUE(log.Contains(std::string("share.touch.port holds no port: ") + text)) << text;
  }
  auto info = V2();
  info.localIp.clear();  // never every interface
  EXPECT_FALSE(module->CreateTouchControlTask(10, info));
  EXPECT_FALSE(module->GetTouchControlTaskInfo(10).result);
  EXPECT_EQ(PcClientV2Session::ParsePorts(R"({"port":[64315,64316,64317,64318,64319]})"),
            (std::vector<int>{64315, 64316, 64317, 64318, 64319}));
}

// With TLS on (the server's identity from the profile) a room that completes
// the handshake and verifies the test CA, here `openssl s_client`, is
// served; a room speaking in the clear is not.
TEST_F(TouchControlV2Test, TlsRoomIsServedAndAClearRoomIsNot) {
  beamora::testing::TestPki pki;
  const char* const keys[] = {"global.room_device_management_tool_cert", "global.room_device_management_tool_privatekey"};
  marl::base::profile::ProfileSet(keys[0], pki.Server().certificate);
  marl::base::profile::ProfileSet(keys[1], beamora::testing::TestPki::ReadFile(pki.Server().privateKey));
  const int port = beamora::testing::FreeTcpPort();
  marl::base::profile::ProfileSet("share.touch.port", fmt::format(R"({{"port":[{}]}})", port));
  auto info = V2();
  info.enableTls = true;
  ASSERT_TRUE(module->CreateTouchControlTask(11, info));
  module->UpdateTouchControlTalkId(11, 110);
  Report(110, 0, 0, 1920, 1080);
  const std::string press = Framed(0, Touch(1, 5000, 5000));

  const int clear = Connect(port);
  ASSERT_GE(clear, 0);
  ::send(clear, press.data(), press.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(Ended(clear));
  ::close(clear);
  EXPECT_EQ(Touches(), 0u);

  beamora::testing::OpensslClient room(port, {"-CAfile", pki.CaCertificate()});
  ASSERT_TRUE(room.Started());
  ASSERT_TRUE(room.Write(press));
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(touches[0].x, 960);
    EXPECT_EQ(touches[0].y, 540);
    EXPECT_EQ(touches[0].action, 1);
  }
  EXPECT_TRUE(module->DestroyTouchControlTask(11));
  EXPECT_TRUE(room.Exited(std::chrono::seconds(5)));  // the server closed the room's connection
  for (const char* key : keys) marl::base::profile::ProfileDelete(key);
}

// On the pod's virtual network the room is the network's DHCP server.
TEST_F(TouchControlV2Test, PodRoomConnectsOverTheVirtualNetwork) {
  beamora::testing::PluggedVnet vnet;
  std::string error;
  ASSERT_TRUE(vnet.Start(&error)) << error;
  transfer->dpxVnetInfo.serverIp = {192, 168, 100, 1};
  marl::base::profile::ProfileSet("share.touch.port", R"({"port":[64315]})");
  auto info = V2("");
  info.socketType = 1;
  info.localIp = "192.168.100.2";
  info.bHardcodedCastType = true;
  ASSERT_TRUE(module->SetDpxMonitorInfo(1, {0, 0, 1000, 500}));
  ASSERT_TRUE(module->CreateTouchControlTask(11, info));
  EXPECT_EQ(module->GetTouchControlTaskInfo(11).info.localPort, "64315");
  const int room = vnet.Pod().TcpConnect("192.168.100.2", 64315);
  ASSERT_GE(room, 0);
  ASSERT_TRUE(vnet.Pod().SendAll(room, Framed(0, Touch(1, 5000, 5000))));
  ASSERT_TRUE(WaitUntil([&] { return Touches() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(touches[0].x, 500);
    EXPECT_EQ(touches[0].y, 250);
  }
  EXPECT_TRUE(module->DestroyTouchControlTask(11));
  EXPECT_EQ(vnet.Pod().RecvExactly(room, 1, std::chrono::seconds(3)), "");
  vnet.Pod().Net().Close(room);
}

// The product's pointer injection on a 1920x1080 Xvfb screen: for every
// version, key and delivery a press and a release at the centre of the frame
// reach the recorder window as a motion to its centre and button 1 pressed
// and let go.
class TouchMatrixXvfb : public TouchControlV2Test {
 protected:
  static void SetUpTestSuite() {
    beamora::testing::XvfbServer::Options options;
    options.width = 1920;
    options.height = 1080;
    std::string error;
    s_server = beamora::testing::XvfbServer::Start(options, &error).release();
    if (!s_server) s_error = error;
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (!s_server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + s_error);
    TouchControlV2Test::SetUp();
    beamora::os::X11Connection::SetDisplayName(s_server->display_name());
    std::string error;
    recorder = beamora::testing::InputRecorder::Start(s_server->display_name(), &error);
    ASSERT_TRUE(recorder) << error;
    module = std::make_shared<TouchControlImpl>();
  }
  void TearDown() override {
    if (!s_server) return;
    TouchControlV2Test::TearDown();
    module.reset();
    beamora::os::X11Connection::SetDisplayName("");
  }

  static inline beamora::testing::XvfbServer* s_server = nullptr;
  static inline std::string s_error;
  std::unique_ptr<beamora::testing::InputRecorder> recorder;
};

TEST_F(TouchMatrixXvfb, EveryVersionKeyAndDeliveryTapsTheCentre) {
  beamora::testing::TestPki pki;
  marl::base::profile::ProfileSet("global.room_device_management_tool_cert", pki.Server().certificate);
  marl::base::profile::ProfileSet("global.room_device_management_tool_privatekey",
                                  beamora::testing::TestPki::ReadFile(pki.Server().privateKey));
  struct Row {
    const char* name;
    ProtocolVersion version;
    bool key;       // V3: enciphered
    bool tls;       // V2
    bool bytewise;  // one byte per delivery
  };
  const Row rows[] = {
      {"V1 whole", PcClientV1, false, false, false},   {"V1 bytewise", PcClientV1, false, false, true},
      {"V3 clear whole", PcClientV3, false, false, false}, {"V3 clear bytewise", PcClientV3, false, false, true},
      {"V3 AES whole", PcClientV3, true, false, false},  {"V3 AES bytewise", PcClientV3, true, false, true},
      {"V2 clear whole", PcClientV2, false, false, false}, {"V2 clear bytewise", PcClientV2, false, false, true},
      {"V2 TLS whole", PcClientV2, false, true, false},
  };
  int task = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++task;
    std::string bytes;
    if (row.version == PcClientV1) {
      bytes = Record(5000, 5000, 1) + Record(5000, 5000, 0);
    } else if (row.key) {
      bytes = Sealed(0, Touch(1, 5000, 5000)) + Sealed(0, Touch(0, 5000, 5000));
    } else {
      bytes = Framed(0, Touch(1, 5000, 5000)) + Framed(0, Touch(0, 5000, 5000));
    }
    std::unique_ptr<beamora::testing::OpensslClient> tlsRoom;
    int room = -1;
    std::function<void(const std::string&)> deliver;
    if (row.version == PcClientV2) {
      // Three free ports: one another test takes meanwhile is passed over.
      marl::base::profile::ProfileSet("share.touch.port",
                                      fmt::format(R"({{"port":[{},{},{}]}})", beamora::testing::FreeTcpPort(),
                                                  beamora::testing::FreeTcpPort(), beamora::testing::FreeTcpPort()));
      auto info = V2();
      info.enableTls = row.tls;
      ASSERT_TRUE(module->CreateTouchControlTask(task, info));
      const int port = std::stoi(module->GetTouchControlTaskInfo(task).info.localPort);
      module->UpdateTouchControlTalkId(task, task * 10);
      Report(task * 10, 0, 0, 1920, 1080);
      if (row.tls) {
        tlsRoom = std::make_unique<beamora::testing::OpensslClient>(port, std::vector<std::string>{"-CAfile", pki.CaCertificate()});
        deliver = [&](const std::string& b) { ASSERT_TRUE(tlsRoom->Write(b)); };
      } else {
        room = Connect(port);
        ASSERT_GE(room, 0);
        deliver = [&](const std::string& b) { ASSERT_EQ(::send(room, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); };
      }
    } else {
      auto info = Info(row.version);
      if (!row.key) info.key.clear();
      if (row.version == PcClientV1) {
        info.bHardcodedCastType = true;
        ASSERT_TRUE(module->SetDpxMonitorInfo(9, {0, 0, 1920, 1080}));
      }
      ASSERT_TRUE(module->CreateTouchControlTask(task, info));
      module->UpdateTouchControlTalkId(task, task * 10);
      if (row.version != PcClientV1) Report(task * 10, 0, 0, 1920, 1080);
      const int id = transfer->LiveChannels().back();
      deliver = [this, id](const std::string& b) { transfer->transportSignals.onRecvData(id, Bytes(b)); };
    }
    if (row.bytewise) {
      for (char c : bytes) deliver(std::string(1, c));
    } else {
      deliver(bytes);
    }
    std::vector<std::string> seen;
    const std::vector<std::string> expected = {"960,540", "+1", "-1"};
    using Kind = beamora::testing::RecordedInput::Kind;
    const bool tapped = WaitUntil([&] {
      for (const auto& e : recorder->Take(std::chrono::milliseconds(200)).value_or(std::vector<beamora::testing::RecordedInput>{})) {
        if (e.kind == Kind::kMotion) seen.push_back(std::to_string(e.x) + "," + std::to_string(e.y));
        if (e.kind == Kind::kButtonPress) seen.push_back("+" + std::to_string(e.detail));
        if (e.kind == Kind::kButtonRelease) seen.push_back("-" + std::to_string(e.detail));
      }
      return !seen.empty() && seen.back() == "-1";
    });
    EXPECT_TRUE(tapped);
    // Repeated motions to the same point are the injection's own business.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(module->DestroyTouchControlTask(task));
    if (room >= 0) ::close(room);
  }
  marl::base::profile::ProfileDelete("global.room_device_management_tool_cert");
  marl::base::profile::ProfileDelete("global.room_device_management_tool_privatekey");
}

}  // namespace
}  // namespace marl::touch_control
