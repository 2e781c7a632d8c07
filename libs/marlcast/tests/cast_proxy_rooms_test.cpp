// The cast proxy over the library's real cast-transfer module between two
// simulated rooms: the host and the RX9, each reached by a UCP client over
// 127.0.0.1, and the RX9's video datagrams on the virtual network of a
// plugged pod.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "beamora/pod_simulator.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/proxy/cast_proxy_impl.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "session_test_base.h"

namespace marl::cast_proxy {
namespace {

using beamora::testing::PodSimulator;
using beamora::testing::RoomSimulator;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using nlohmann::json;
using namespace std::chrono_literals;

// Both entries start as mode "socket" with a real path and tls 0, so the values the notice must
// carry ("server", "server", 1) can only appear if the proxy rewrote them.
constexpr const char* kCapabilityBody =
    R"({"code":0,"annotate":true,"video":{"width":1920,"height":1080,"fps":30,"codec":["H264"]},)"
    R"("support_iocontrol":true,"iocontrol":{"touch":{"mode":"socket","path":"10.0.0.5:7001","tls":0,"netfield":3},)"
    R"("keyboard":{"mode":"socket","path":"10.0.0.5:7002","tls":0,"netfield":4}}})";

// The datagram that arrives on a plain socket within the wait, or "".
std::string ReceiveOn(int fd, sockaddr_in* from = nullptr) {
  // Stays empty when the wait runs out. A zero-length datagram is read and dropped by the n > 0
  // test, so it never ends the wait.
  std::string got;
  WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char buffer[2048];
    socklen_t length = sizeof(sockaddr_in);
    // The address and length pointers are null together or set together, as recvfrom needs. A
    // datagram longer than the 2048-byte buffer would be cut to that size.
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from),
                                 from ? &length : nullptr);
    if (n > 0) got.assign(buffer, static_cast<std::size_t>(n));
    return n > 0;
  });
  return got;
}

// Builds the whole chain for a proxy test: transfer module, virtual network with a plugged pod,
// two rooms with one UCP client each, then the proxy. The tests speak as the rooms through Notify
// and look at what arrives at the other room.
class CastProxyRooms : public marl::cast::test::SessionTestBase {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cast_proxy_rooms_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before VnetInit is given its name. The link path must be the one the pod gets in
    // options.linkPath.
    std::ofstream(folder + "/vnet.cfg") << "link=" << folder << "/link\n";
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    // Registered under the interface type before the proxy is built, because the proxy's
    // constructor is handed no transfer module.
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    marl::cast_transfer::VnetConfig config;
    config.cfgFile = folder + "/vnet.cfg";
    config.vnetDevice = {{"pod0", 0x6993, 0xB06D, 0xFF02}};
    ASSERT_TRUE(transfer->VnetInit(config));
    // Set only once VnetInit has succeeded, so that TearDown calls VnetExit for a network that was
    // really started and skips it after an early failure.
    vnetStarted = true;
    PodSimulator::Options options;
    options.linkPath = folder + "/link";
    pod = std::make_unique<PodSimulator>(options);
    ASSERT_TRUE(pod->Plug());
    // The addresses show up some time after the plug. Waiting for four bytes also guards the
    // indexing of local[0] to local[3] below.
    ASSERT_TRUE(WaitUntil([&] {
      const auto info = transfer->GetDpxVnetInfo();
      return info.localIp.size() == 4 && info.serverIp.size() == 4;
    }));
    const auto local = transfer->GetDpxVnetInfo().localIp;
    vnetAddress = std::to_string(local[0]) + "." + std::to_string(local[1]) + "." + std::to_string(local[2]) + "." +
                  std::to_string(local[3]);
    // An ASSERT inside Connect only leaves Connect. The wrapper makes SetUp stop as well, rather
    // than go on with a client that never opened.
    ASSERT_NO_FATAL_FAILURE(Connect(host, hostClient, hostHandle));
    ASSERT_NO_FATAL_FAILURE(Connect(rx9, rx9Client, rx9Handle));
    module = std::make_shared<CastProxyImpl>();
  }
  void TearDown() override {
    // The proxy goes first, on the logic executor, while the clients and the transfer module it
    // works with still exist.
    OnLogic([&] { module.reset(); });
    // A client number is 0 until Connect has stored one, so a room that SetUp never reached is
    // skipped.
    for (int client : {hostClient, rx9Client}) {
      if (client > 0) OnLogic([&] { transfer->StopUcpClient(client); });
    }
    Settle();
    host.Stop();
    rx9.Stop();
    if (transfer) {
      if (vnetStarted) transfer->VnetExit();
      transfer->OnStop();
    }
    if (pod) pod->Unplug(true);
    pod.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    transfer.reset();
    SessionTestBase::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // A UCP client of the module connected to `room`.
  void Connect(RoomSimulator& room, int& client, msglink::Handle& handle) {
    ASSERT_TRUE(room.Start());
    // Shared with the slot: a delivery already under way when the connection
    // is dropped still runs, after this function returned.
    auto opened = std::make_shared<std::atomic<int>>(0);
    // Connected before the client starts, so an open that comes at once is not missed.
    auto connection = transfer->GetUcpEventSignals().onOpen.Connect([opened](int id, long long) { *opened = id; },
                                                                    Fiber::GetCallbackExecutor(), "test.onOpen");
    marl::cast_transfer::NetInfo endpoint;
    endpoint.enableSsl = false;
    endpoint.ip = "127.0.0.1";
    endpoint.port = room.Port();
    client = Fiber::Sync([&] { return transfer->StartUcpClient(endpoint); }, Fiber::GetLogicExecutor(), "test.OnLogic");
    ASSERT_GT(client, 0);
    // Compared with this client's own number: the signal serves the module's clients in common,
    // and an open of another one must not count.
    ASSERT_TRUE(WaitUntil([&] { return opened->load() == client; }));
    // The room's side of the same connection; its handle is what Notify needs to send back to this
    // client.
    auto accepted = room.WaitForClient(5s);
    ASSERT_TRUE(accepted);
    handle = *accepted;
  }
  int Create() {
    return Fiber::Sync([&] { return module->CreateProxy(rx9Client, hostClient); }, Fiber::GetLogicExecutor(),
                       "test.OnLogic");
  }
  // The body of the next message on `path` at `room`; nullopt when none came.
  static std::optional<std::string> Next(RoomSimulator& room, const std::string& path,
                                         std::chrono::milliseconds limit = 5s) {
    // An absent message and an empty body stay distinct: nullopt for the first, "" for the second.
    // The capability request is checked against "" and so fails if nothing came.
    auto message = room.WaitForMessage(path, limit);
    if (!message) return std::nullopt;
    return message->message.body;
  }
  // The start of a host that receives the video on a loopback socket.
  std::string StartBody(uint16_t port) {
    // Carries a loopback ip and an iocontrol block on purpose: the relayed start must have the
    // first replaced and the second removed. The audio port is only a number here, no socket is
    // opened for it.
    return json{{"uuid", "S-1"},
                {"ip", "127.0.0.1"},
                {"video", {{"port", port}, {"width", 1920}, {"height", 1080}, {"codec_name", "H264"}}},
                {"audio", {{"port", port + 2}, {"ptype", "L16"}}},
                {"iocontrol", {{"port", 7000}, {"key", "IOKEY"}}}}
        .dump();
  }

  std::string folder;
  bool vnetStarted = false;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::unique_ptr<PodSimulator> pod;
  std::string vnetAddress;
  RoomSimulator host;
  RoomSimulator rx9;
  // The client numbers name the transfer module's end of each connection, the handles the room's
  // end.
  int hostClient = 0;
  int rx9Client = 0;
  msglink::Handle hostHandle = 0;
  msglink::Handle rx9Handle = 0;
  std::shared_ptr<CastProxyImpl> module;
};

TEST_F(CastProxyRooms, RelaysBetweenTwoRoomsAndCarriesTheVideoBothWays) {
  beamora::testing::LogCapture log;
  const int id = Create();
  ASSERT_GT(id, 0);
  ASSERT_EQ(Next(rx9, "/share/v1/capability"), "") << "the capability request goes to the RX9";

  // An incoming before the capability is held, then follows the notice.
  ASSERT_TRUE(rx9.Notify(rx9Handle, "/share/v1/incoming", R"({"uuid":"A","audio":{"ip":"10.0.0.5","port":6000}})"));
  // Expecting nothing costs the full limit, hence 300 ms in place of the default 5 s.
  EXPECT_FALSE(Next(host, "/share/v1/incoming", 300ms)) << "held until the capability";
  ASSERT_TRUE(rx9.Notify(rx9Handle, "/share/v1/capability", kCapabilityBody));
  const auto notice = Next(host, "/share/v1/capability_notify");
  ASSERT_TRUE(notice);
  const json capability = json::parse(*notice);
  for (const char* entry : {"touch", "keyboard"}) {
    EXPECT_EQ(capability["iocontrol"][entry]["mode"], "server");
    EXPECT_EQ(capability["iocontrol"][entry]["path"], "server");
    EXPECT_EQ(capability["iocontrol"][entry]["tls"], 1);
  }
  const auto incoming = host.WaitForMessage("/share/v1/incoming", 5s);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->message.body, R"({"audio":{"ip":"","mac":"","port":0},"uuid":"A"})");
  const auto received = host.Received();
  // Index of the first message on the path in arrival order, or -1. A missing notice would also
  // compare as smaller, which is why its arrival is asserted beforehand.
  auto position = [&](const std::string& path) {
    for (std::size_t i = 0; i < received.size(); ++i) {
      if (received[i].message.path == path) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_LT(position("/share/v1/capability_notify"), position("/share/v1/incoming")) << "the notice comes first";

  // Not relayed: another area's case, an empty body.
  ASSERT_TRUE(host.Notify(hostHandle, "/SHARE/V1/update", R"({"uuid":"A"})"));
  ASSERT_TRUE(host.Notify(hostHandle, "/share/v1/update", ""));

  // The host's start: a loopback socket receives the video.
  uint16_t videoPort = 0;
  // Port 0 lets the system choose; the chosen port comes back in videoPort and goes into the start
  // body.
  const int hostVideo = beamora::testing::LoopbackUdpSocket(0, &videoPort);
  ASSERT_GE(hostVideo, 0);
  ASSERT_TRUE(host.Notify(hostHandle, "/share/v1/start", StartBody(videoPort)));
  const auto start = Next(rx9, "/share/v1/start");
  ASSERT_TRUE(start);
  const json rewritten = json::parse(*start);
  EXPECT_EQ(rewritten["ip"], vnetAddress) << "the RX9 sends to the computer's virtual address";
  EXPECT_EQ(rewritten["uuid"], "S-1");
  // Only the ip changes on the way, the port stays the host's own. The RX9 therefore sends to
  // vnetAddress:videoPort, the address built in `to` below.
  EXPECT_EQ(rewritten["video"]["port"], videoPort);
  EXPECT_FALSE(rewritten.contains("iocontrol"));
  // Counted after the start has arrived: both updates were sent before it, so a relayed one has
  // had time to show. Both spellings are summed in case the path was normalized.
  EXPECT_EQ(rx9.CountMessages("/SHARE/V1/update") + rx9.CountMessages("/share/v1/update"), 0);

  // The RX9's datagrams cross to the host, the host's answer back to the RX9.
  const int rx9Video = pod->UdpOpen("192.168.100.1", 0);
  ASSERT_GE(rx9Video, 0);
  // Bounds the RecvFrom below, which would otherwise wait for an answer that may never come.
  pod->SetTimeouts(rx9Video, 5s);
  const auto to = PodSimulator::Address(vnetAddress, videoPort);
  const std::string frame = "rx9 video datagram";
  ASSERT_EQ(pod->Net().SendTo(rx9Video, frame.data(), frame.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to),
                              sizeof to),
            static_cast<int>(frame.size()));
  sockaddr_in relay{};
  // Also fills `relay` with the address the datagram came from. The host's answer goes there,
  // which is the way back to the RX9.
  EXPECT_EQ(ReceiveOn(hostVideo, &relay), frame);
  const std::string answer = "host rtcp datagram";
  ASSERT_EQ(::sendto(hostVideo, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay),
            static_cast<ssize_t>(answer.size()));
  char buffer[256];
  const int n = pod->Net().RecvFrom(rx9Video, buffer, sizeof buffer, 0, nullptr, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), answer);

  // The host's stop reaches the RX9 and releases the pair.
  ASSERT_TRUE(host.Notify(hostHandle, "/share/v1/stop", R"({"uuid":"S-1"})"));
  // The stop must have reached the RX9 before the next datagram is sent, or that one could still
  // be carried rightly.
  ASSERT_TRUE(Next(rx9, "/share/v1/stop"));
  // The result is not checked: whether the send succeeds does not matter, only that nothing
  // reaches the host.
  pod->Net().SendTo(rx9Video, frame.data(), frame.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to), sizeof to);
  // The earlier datagram was already read from this socket, so anything readable during the 300 ms
  // is newly carried.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        pollfd p{hostVideo, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
      },
      300ms))
      << "nothing is carried after the stop";
  pod->Net().Close(rx9Video);
  ::close(hostVideo);
}

}  // namespace
}  // namespace marl::cast_proxy
