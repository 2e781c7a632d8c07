// The BYOD module through the real cast-transfer module: a room connecting
// to the computer's BYOD UCP server over msglink with TLS (test PKI) gets a
// session keyed by its client handle, its messages reach the session and the
// session's replies and requests reach the room, and the link's end and the
// server's release end the session. Recording sessions stand for the kinds.

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/byod_room.h"
#include "byod_network_fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_pod.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/module_fakes/recording_byod_session.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/byod/byod_observer.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/byod/core/byod_impl.h"
#include "marl/byod/session/session_factory.h"
#include "marl/byod/session_manage/session_manage.h"
#include "marl/byod_proxy/byod_proxy.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"

namespace marl::byod::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::ByodRoomClient;
using beamora::testing::FakeDriver;
using beamora::testing::LogCapture;
using beamora::testing::RecordingByodSession;
using beamora::testing::WaitUntil;

TEST_F(ByodOverUcp, ARoomOnTheTlsServerTalksWithItsSession) {
  LogCapture log;
  LogCapture byodLog(4096, "[marl.byod");  // this library's own lines
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(OnLogic([&] { return byod->CreateServer(NetInfo{true, port, "127.0.0.1", 0, false, 1}); }));
  EXPECT_FALSE(log.Contains("without TLS"));

  ByodRoomClient room(pki.CaCertificate());
  std::string detail;
  ASSERT_TRUE(room.Connect("127.0.0.1", static_cast<std::uint16_t>(port), &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return Made(0) != nullptr; }));
  auto session = Made(0);
  const long long handle = session->GetClientHandle();
  EXPECT_GE(handle, 1LL << 32);  // msglink's handles never meet a channel id
  EXPECT_EQ(session->GetChannelType(), ChannelUcpServer);
  // The manager files the host after the factory made the session.
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return session->GetHostInfo().ip; }) == "127.0.0.1"; }));

  auto call = std::async(std::launch::async, [&] {
    return room.Call("/byod/v1/capability", R"({"display":true,"marker":"room-body-7f3"})", 5s);
  });
  ASSERT_TRUE(WaitUntil([&] { return !session->Messages().empty(); }));
  const ByodMessage received = session->Messages().front();
  EXPECT_EQ(received.url, "/byod/v1/capability");
  EXPECT_EQ(received.data, R"({"display":true,"marker":"room-body-7f3"})");
  EXPECT_FALSE(received.reqid.empty());
  session->onReply(handle, ReplyData{"/byod/v1/capability", R"({"code":0,"marker":"reply-body-9c1"})", received.reqid,
                                     200});
  const auto answer = call.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"code":0,"marker":"reply-body-9c1"})");

  session->onRequest(handle, RequestData{"/byod/v1/status/notify", R"({"byod_button":"on"})"}, ChannelUcpServer);
  auto notify = room.WaitForMessage("/byod/v1/status/notify", 5s);
  ASSERT_TRUE(notify.has_value());
  EXPECT_EQ(notify->body, R"({"byod_button":"on"})");

  // "/devctl/v1/dump" ends the session after it saw the message.
  ASSERT_TRUE(room.Send("/devctl/v1/dump", "{}"));
  ASSERT_TRUE(WaitUntil([&] { return session->Count("UnInit") == 1; }));
  EXPECT_EQ(session->Calls().back(), "UnInit");
  EXPECT_EQ(SessionCount(), 0u);

  // A second room: its close ends its session; the release ends the rest.
  ByodRoomClient second(pki.CaCertificate());
  ASSERT_TRUE(second.Connect("127.0.0.1", static_cast<std::uint16_t>(port), &detail)) << detail;
  ByodRoomClient third(pki.CaCertificate());
  ASSERT_TRUE(third.Connect("127.0.0.1", static_cast<std::uint16_t>(port), &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return Made(2) != nullptr; }));
  second.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return Made(1)->Count("UnInit") == 1; }));
  OnLogic([&] { byod->SetByodHandle(9, ChannelUcpClient, HostInfo{"10.0.0.9", 0}); });
  OnLogic([&] { byod->ReleaseServer(); });
  EXPECT_EQ(Made(2)->Count("UnInit"), 1);
  EXPECT_EQ(SessionCount(), 1u);  // the client channel's session stays

  EXPECT_FALSE(log.Contains("room-body-7f3"));  // received bodies are logged by nobody
  EXPECT_FALSE(byodLog.Contains("reply-body-9c1"));
  EXPECT_FALSE(byodLog.Contains("byod_button"));
  EXPECT_TRUE(byodLog.Contains("OnReply clientHandle"));
}

TEST_F(ByodOverUcp, TheClientChannelToARoomCarriesATypeFourSession) {
  beamora::testing::RoomSimulatorOptions options;
  const auto server = pki.Server();
  options.tls.enabled = true;
  options.tls.certificateFile = server.certificate;
  options.tls.privateKeyFile = server.privateKey;
  beamora::testing::RoomSimulator room(options);
  room.PlayByod();
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;

  auto transfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>();
  cast_transfer::NetInfo client;
  client.enableSsl = true;
  client.ip = "127.0.0.1";
  client.port = room.Port();
  const int channel = OnLogic([&] { return transfer->StartUcpClient(client); });
  ASSERT_GT(channel, 0);
  auto roomHandle = room.WaitForClient(5s);
  ASSERT_TRUE(roomHandle.has_value());
  OnLogic([&] { byod->SetByodHandle(channel, ChannelUcpClient, HostInfo{"127.0.0.1", room.Port()}); });
  ASSERT_TRUE(WaitUntil([&] { return Made(0) != nullptr; }));
  auto session = Made(0);
  EXPECT_EQ(session->GetChannelType(), ChannelUcpClient);
  EXPECT_EQ(session->GetClientHandle(), channel);

  // The session's request leaves through the client channel.
  session->onRequest(channel, RequestData{"/byod/v1/capability_notify", R"({"code":0,"enable":true})"},
                     ChannelUcpClient);
  auto notify = room.WaitForMessage("/byod/v1/capability_notify", 5s);
  ASSERT_TRUE(notify.has_value());
  EXPECT_EQ(notify->message.body, R"({"code":0,"enable":true})");

  // The room's message reaches the session of the channel.
  ASSERT_TRUE(room.Notify(*roomHandle, "/byod/v1/status/notify", R"({"dev_status":"on"})"));
  // (Every message of the channel goes to it: the room's auth event too.)
  auto statusOf = [&]() -> std::optional<ByodMessage> {
    for (const auto& message : session->Messages()) {
      if (message.url == "/byod/v1/status/notify") return message;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return statusOf().has_value(); }));
  EXPECT_EQ(statusOf()->data, R"({"dev_status":"on"})");

  // The session's reports reach an observer of the client API, on the
  // callback executor.
  auto observer = std::make_shared<RecordingObserver>();
  marl::byod::AddObserver(observer);
  session->onByodAvailableState(channel, Available);
  ASSERT_TRUE(WaitUntil([&] { return observer->Lines().size() == 1; }));
  OnLogic([&] { session->onByodState(channel, ByodStateOn, ByodErrorIdle); });
  ASSERT_TRUE(WaitUntil([&] { return observer->Lines().size() == 3; }));
  EXPECT_EQ(observer->Lines(), (std::vector<std::string>{"availableState 1", "state 1", "stateEx 1 1"}));
  EXPECT_EQ(OnLogic([&] { return byod->GetByodState(); }), ByodStateOn);
  EXPECT_EQ(OnLogic([&] { return byod->GetByodAvailableState(); }), Available);
  marl::byod::RemoveObserver(observer);

  // The server's release keeps it; a handle of 0 for type 4 ends it.
  OnLogic([&] { byod->ReleaseServer(); });
  EXPECT_EQ(session->Count("UnInit"), 0);
  OnLogic([&] { byod->SetByodHandle(0, ChannelUcpClient, HostInfo{}); });
  EXPECT_EQ(session->Count("UnInit"), 1);
  EXPECT_EQ(SessionCount(), 0u);
  OnLogic([&] { transfer->StopUcpClient(channel); });
}

// The soft BYOD session itself with a room on the TLS server: the room's
// capability, start and stop over the real connection, the start's video on
// a real stream-transport channel of the module, no key in the log.
TEST_F(ByodOverUcp, ARoomStartsAndStopsTheSoftSession) {
  SetSessionFactory(nullptr);
  driver->SetScript([](const FakeDriver::Call& call) -> std::any {
    if (call.name == "GetCameraInfo") return CameraInfo{1280, 720, 1, 3};
    if (call.name == "GetSpkVol" || call.name == "GetMicVol") return 50;
    return {};
  });
  LogCapture log;
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(OnLogic([&] { return byod->CreateServer(NetInfo{true, port, "127.0.0.1", 0, false, 1}); }));
  ByodRoomClient room(pki.CaCertificate());
  std::string detail;
  ASSERT_TRUE(room.Connect("127.0.0.1", static_cast<std::uint16_t>(port), &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return SessionCount() == 1; }));

  const auto capability = room.Call("/byod/v1/capability", R"({"display":true,"enable":true})", 5s);
  ASSERT_EQ(capability.status, 200);
  EXPECT_EQ(nlohmann::json::parse(capability.body)["uvc"], true);
  ASSERT_TRUE(room.WaitForMessage("/byod/v1/capability_notify", 5s).has_value());
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodAvailableState(); }) == Available; }));

  const auto started = room.Call("/byod/v1/start", "{}", 5s);
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(nlohmann::json::parse(started.body), nlohmann::json::parse(R"({"code":0,"reason":""})"));
  auto control = room.WaitForMessage("/byod/v1/status/control", 5s);
  ASSERT_TRUE(control.has_value());
  const auto start = nlohmann::json::parse(control->body);
  const int videoPort = start["video_format"]["port"];
  EXPECT_GE(videoPort, 65320);
  EXPECT_LE(videoPort, 65340);
  const std::string key = start["video_format"]["enc_key"];
  EXPECT_EQ(key.rfind("1 AES_256_CM_HMAC_SHA1_80 inline:", 0), 0u);
  EXPECT_EQ(start["audio_switch"], "on");
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOn; }));
  // The announced video port is the module's channel.
  EXPECT_TRUE(beamora::testing::UdpPortBoundHere(static_cast<std::uint16_t>(videoPort)));

  const auto stopped = room.Call("/byod/v1/stop", "{}", 5s);
  ASSERT_EQ(stopped.status, 200);
  ASSERT_TRUE(WaitUntil([&] {
    int controls = 0;
    for (const auto& message : room.Received()) controls += message.path == "/byod/v1/status/control";
    return controls == 2;
  }));
  EXPECT_EQ(nlohmann::json::parse(room.Received().back().body)["video_switch"], "off");
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOff; }));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(static_cast<std::uint16_t>(videoPort)); }));
  EXPECT_FALSE(log.Contains(key.substr(key.find("inline:"))));
  room.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return SessionCount() == 0; }));
}

// A room simulator standing for one side of the proxy, reached through the
// real cast-transfer module's UCP client channel.
struct ProxySide {
  explicit ProxySide(const beamora::testing::CertificateFiles& server) : room(Options(server)) {}
  static beamora::testing::RoomSimulatorOptions Options(const beamora::testing::CertificateFiles& server) {
    beamora::testing::RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = server.certificate;
    options.tls.privateKeyFile = server.privateKey;
    return options;
  }
  ::testing::AssertionResult Open(cast_transfer::CastTransfer& transfer) {
    std::string detail;
    if (!room.Start(&detail)) return ::testing::AssertionFailure() << detail;
    cast_transfer::NetInfo client;
    client.enableSsl = true;
    client.ip = "127.0.0.1";
    client.port = room.Port();
    channel = OnLogic([&] { return transfer.StartUcpClient(client); });
    if (channel <= 0) return ::testing::AssertionFailure() << "no client channel";
    handle = room.WaitForClient(5s);
    if (!handle) return ::testing::AssertionFailure() << "the room saw no client";
    // The room's auth event has reached the computer once the room counts
    // the report.
    if (!room.WaitForMessage("/castproxy/v1/auth/report", 5s)) return ::testing::AssertionFailure() << "no auth";
    return ::testing::AssertionSuccess();
  }
  beamora::testing::RoomSimulator room;
  int channel = 0;
  std::optional<msglink::Handle> handle;
};

TEST_F(ByodOverUcp, TheProxyRelaysBetweenRealClientChannelsAndStopsAVideoOnWithoutAPod) {
  auto transfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>();
  auto proxies = base::module::ModuleManager::GetInstance()->Get<byod_proxy::ByodProxy>();
  const auto server = pki.Server();
  ProxySide rx9(server);
  ProxySide host(server);
  ASSERT_TRUE(rx9.Open(*transfer));
  ASSERT_TRUE(host.Open(*transfer));
  const int id = OnLogic([&] { return proxies->CreateProxy(rx9.channel, host.channel); });
  EXPECT_EQ(id, 201);

  // The RX9's capability reaches the host as a notify with "bl" filled in.
  ASSERT_TRUE(rx9.room.Notify(*rx9.handle, "/byod/v1/capability",
                              R"({"audio":{"devices":[{"type":"MIC","cap":[{"ar":32000,"ac":1,"ab":16}]}]},"x":1})"));
  auto notify = host.room.WaitForMessage("/byod/v1/capability_notify", 5s);
  ASSERT_TRUE(notify.has_value());
  EXPECT_EQ(nlohmann::json::parse(notify->message.body),
            nlohmann::json::parse(R"({"audio":{"devices":[{"type":"MIC","cap":[{"ar":32000,"ac":1,"ab":16,"bl":0}]}]},)"
                                  R"("x":1})"));
  // The RX9's status query reaches the host as a status notify.
  ASSERT_TRUE(rx9.room.Notify(*rx9.handle, "/byod/v1/status/query", R"({"reqlist":["spk_vol"]})"));
  auto query = host.room.WaitForMessage("/byod/v1/status/notify", 5s);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->message.body, R"({"reqlist":["spk_vol"]})");

  // Without a pod there is no RX9 channel: the forward fails and the control
  // goes nowhere.
  LogCapture log;
  ASSERT_TRUE(host.room.Notify(*host.handle, "/byod/v1/status/control",
                               R"({"video_switch":"on","video_format":{"port":7000}})"));
  ASSERT_TRUE(log.WaitFor("ControlByod SetChannelForward failed"));
  for (const char* line : {"Failed to get rx9 ip", "Failed to get vnet ip",
                           "CreateVideoChannel4RX9 failed because of ip unavailable"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // The next message from the host is relayed: nothing of the control went
  // before it.
  ASSERT_TRUE(host.room.Notify(*host.handle, "/byod/v1/start", R"({"marker":1})"));
  ASSERT_TRUE(rx9.room.WaitForMessage("/byod/v1/start", 5s).has_value());
  EXPECT_EQ(rx9.room.CountMessages("/byod/v1/status/control"), 0);

  OnLogic([&] {
    proxies->ReleaseProxy(id);
    transfer->StopUcpClient(rx9.channel);
    transfer->StopUcpClient(host.channel);
  });
}

// The proxy's host video channel hears the room's host alone (the host of
// the proxy's host UCP channel): a sender elsewhere on the network never
// reaches the RX9, neither before the host's first datagram nor after 2 s of
// the host's silence, and the RX9's video goes back to the host alone. A
// datagram from another port of the host's own address is relayed, but never
// locks the host out. The RX9's video socket is behind a plugged pod
// simulator; silences on the fake clock.
TEST_F(ByodOverUcp, TheProxysHostVideoChannelHearsTheRoomsHostAlone) {
  using beamora::testing::ModulePod;
  marl::base::threading::FakeClock clock;
  auto transfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>();
  auto proxies = base::module::ModuleManager::GetInstance()->Get<byod_proxy::ByodProxy>();
  ModulePod vnet(*transfer);
  std::string detail;
  ASSERT_TRUE(vnet.Start(&detail)) << detail;
  beamora::testing::PodSimulator& pod = vnet.Pod();
  const auto server = pki.Server();
  ProxySide rx9(server);
  ProxySide host(server);
  ASSERT_TRUE(rx9.Open(*transfer));
  ASSERT_TRUE(host.Open(*transfer));
  const int id = OnLogic([&] { return proxies->CreateProxy(rx9.channel, host.channel); });

  const int hostVideo = beamora::testing::LoopbackUdpSocket();
  const beamora::testing::LoopbackStrangers strangers;
  constexpr uint16_t kRx9VideoPort = 7000;  // on the pod's side
  const int rx9Video = pod.UdpOpen(ModulePod::kPodIp, kRx9VideoPort);
  ASSERT_GE(hostVideo, 0);
  ASSERT_GE(rx9Video, 0);
  pod.SetTimeouts(rx9Video, 3s);
  auto toHere = [](int fd, uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  // What the RX9 gets until `last` (or the wait ends), and where it came from.
  vnet_sockaddr_in computer{};
  auto rx9Gets = [&](const std::string& last) {
    std::vector<std::string> got;
    while (got.empty() || got.back() != last) {
      char buffer[2048];
      vnet_socklen_t length = sizeof computer;
      const int n = pod.Net().RecvFrom(rx9Video, buffer, sizeof buffer, 0, reinterpret_cast<vnet_sockaddr*>(&computer),
                                       &length);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };
  auto fromRx9 = [&](const std::string& text) {
    pod.Net().SendTo(rx9Video, text.data(), text.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&computer),
                     sizeof computer);
  };
  auto next = [](int fd, std::chrono::milliseconds wait) -> std::optional<std::string> {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  };

  uint16_t proxyPort = 0;
  int controlsAfter = 0;
  // The RX9's video-on reaches the host with the proxy's host port.
  auto videoOn = [&] {
    const int controls = host.room.CountMessages("/byod/v1/status/control");
    ASSERT_TRUE(rx9.room.Notify(*rx9.handle, "/byod/v1/status/control",
                                R"({"video_switch":"on","video_format":{"port":7000}})"));
    ASSERT_TRUE(WaitUntil([&] { return host.room.CountMessages("/byod/v1/status/control") == controls + 2; }));
    const auto control = nlohmann::json::parse(host.room.Received().back().message.body);
    proxyPort = control["video_format"]["port"].get<uint16_t>();
    controlsAfter = controls + 2;
  };
  for (const auto& strange : strangers.All()) {
    const int stranger = strange.fd;
    SCOPED_TRACE(strange.what);
    // What the RX9 gets of a stranger's datagram and then the host's.
    auto relayed = [&](const std::vector<std::string>& fromHost) {
      return beamora::testing::LoopbackStrangers::Relayed(strange, fromHost);
    };
    for (const bool strangerFirst : {true, false}) {
      SCOPED_TRACE(strangerFirst ? "the stranger first" : "the stranger after the host's silence");
      ASSERT_NO_FATAL_FAILURE(videoOn());

      if (strangerFirst) toHere(stranger, proxyPort, "stranger");
      std::vector<std::string> video;
      for (int i = 0; i < 5; ++i) {
        video.push_back("host 1." + std::to_string(i));
        toHere(hostVideo, proxyPort, video.back());
      }
      EXPECT_EQ(rx9Gets(video.back()), strangerFirst ? relayed(video) : video);
      fromRx9("rx9 1");
      EXPECT_EQ(next(hostVideo, 3000ms), "rx9 1");
      // 1.5 s of the host's silence: dropped (and read before the clock moves on).
      clock.Advance(1500ms);
      toHere(stranger, proxyPort, "stranger");
      pod.SetTimeouts(rx9Video, 200ms);
      EXPECT_EQ(rx9Gets(""), std::vector<std::string>{});
      pod.SetTimeouts(rx9Video, 3s);
      clock.Advance(600ms);  // 2.1 s
      toHere(stranger, proxyPort, "stranger");
      toHere(hostVideo, proxyPort, "host 2");
      EXPECT_EQ(rx9Gets("host 2"), relayed({"host 2"}));
      fromRx9("rx9 2");
      EXPECT_EQ(next(hostVideo, 3000ms), "rx9 2");
      EXPECT_EQ(next(stranger, 100ms), std::nullopt);
    }
    // Four datagrams in a row from another port of the host, before the
    // host's first or between its third and fourth, hold the channel while
    // they come; once that port fell silent the host takes over, and one
    // datagram from it just after the host's return keeps the host out no
    // longer: the RX9's video goes back to the host.
    for (const int hostFirst : {0, 3}) {
      SCOPED_TRACE("four from the stranger after " + std::to_string(hostFirst) + " of the host's");
      ASSERT_NO_FATAL_FAILURE(videoOn());

      std::vector<std::string> got;
      for (int i = 0; i < hostFirst; ++i) {
        got.push_back("host 1." + std::to_string(i));
        toHere(hostVideo, proxyPort, got.back());
      }
      for (int i = 0; i < 4; ++i) {
        toHere(stranger, proxyPort, "stranger " + std::to_string(i));
        if (strange.sameHost) got.push_back("stranger " + std::to_string(i));
      }
      // Dropped while the stranger holds the channel (and read before the
      // clock moves on).
      toHere(hostVideo, proxyPort, "host 1.x");
      if (!strange.sameHost) got.push_back("host 1.x");
      EXPECT_EQ(rx9Gets(got.back()), got);
      pod.SetTimeouts(rx9Video, 200ms);
      EXPECT_EQ(rx9Gets(""), std::vector<std::string>{});
      pod.SetTimeouts(rx9Video, 3s);
      clock.Advance(2100ms);
      toHere(hostVideo, proxyPort, "host 2.0");
      toHere(stranger, proxyPort, "stranger");
      std::vector<std::string> video = {"host 2.0"};
      for (int i = 1; i < 5; ++i) {
        video.push_back("host 2." + std::to_string(i));
        toHere(hostVideo, proxyPort, video.back());
      }
      toHere(stranger, proxyPort, "stranger");  // after the host's port settled: dropped
      video.push_back("host 3");
      toHere(hostVideo, proxyPort, video.back());
      auto expected = video;
      if (strange.sameHost) expected.insert(expected.begin() + 1, "stranger");
      EXPECT_EQ(rx9Gets("host 3"), expected);
      fromRx9("rx9 3");
      EXPECT_EQ(next(hostVideo, 3000ms), "rx9 3");
      EXPECT_EQ(next(stranger, 100ms), std::nullopt);
    }
  }

  // The RX9's video-off closes the channels.
  ASSERT_TRUE(rx9.room.Notify(*rx9.handle, "/byod/v1/status/control", R"({"video_switch":"off"})"));
  EXPECT_TRUE(WaitUntil([&] { return host.room.CountMessages("/byod/v1/status/control") == controlsAfter + 1; }));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(proxyPort); }));
  OnLogic([&] {
    proxies->ReleaseProxy(id);
    transfer->StopUcpClient(rx9.channel);
    transfer->StopUcpClient(host.channel);
  });
  pod.Net().Close(rx9Video);
  ::close(hostVideo);
}

}  // namespace
}  // namespace marl::byod::test
