// Acceptance of the audio relay proxy's UDP pairs over the library's real
// cast-transfer module: the host is a room simulator behind a UCP client
// channel of the computer on 127.0.0.1, the adapter a msglink server on the
// pod's side of a plugged pod simulator, reached by a client channel over
// the virtual network. Media runs on 127.0.0.1 and the virtual network.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/pod_simulator.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_pod.h"
#include "beamora/testing/pod_adapter.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/audio_relay/audio_relay_records.h"
#include "marl/audio_relay_proxy/audio_relay_proxy_sync_api.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/vnet/vnet_stream_transport.h"
#include "msglink/transport.h"

namespace marl::audio_relay_proxy {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::PodAdapterSimulator;
using beamora::testing::PodSimulator;
using beamora::testing::RoomSimulator;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using marl::audio_relay::kStartPath;
using marl::audio_relay::kStopPath;
using marl::audio_relay::kVersionPath;
using marl::cast_transfer::CastTransfer;
using marl::cast_transfer::NetInfo;
using marl::cast_transfer::SocketType;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;
constexpr int kDatagrams = 200;
// A socket type of the test's own: msglink over the pod's sockets.
constexpr int kPodSocketType = 92;
constexpr const char* kPodIp = beamora::testing::ModulePod::kPodIp;
constexpr const char* kComputerIp = beamora::testing::ModulePod::kComputerIp;

std::string StartBody(const std::string& input, const std::string& output, const std::string& uuid = "BYOD-pair") {
  return nlohmann::json{{"uuid", uuid}, {"input", {{"channel", input}}}, {"output", {{"channel", output}}}}.dump();
}

std::string Socket(const std::string& address, const std::string& port) {
  return "socket=\"" + address + ":" + port + "\"";
}

// The start the adapter is sent: both ends in the proxy's own form.
std::string Forwarded(const std::string& input, const std::string& output, const std::string& uuid = "BYOD-pair") {
  auto end = [](const std::string& channel) {
    return nlohmann::json{{"ab", 16}, {"ac", 2}, {"ar", 48000}, {"channel", channel}, {"netfield", 0}};
  };
  return nlohmann::json{{"input", end(input)}, {"ip", ""}, {"output", end(output)}, {"uuid", uuid}}.dump();
}

// A port free on 127.0.0.1 for UDP (and so unused by the test's pod).
uint16_t FreeUdpPort() {
  uint16_t port = 0;
  const int probe = beamora::testing::LoopbackUdpSocket(0, &port);
  if (probe >= 0) ::close(probe);
  return port;
}

std::string Datagram(const char* side, int i) { return std::string(side) + " frame " + std::to_string(i); }

// The datagrams that reach `fd` until `count` came or the wait ends.
std::vector<std::string> ReceiveOn(int fd, int count) {
  std::vector<std::string> got;
  WaitUntil([&] {
    char buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return static_cast<int>(got.size()) >= count;
  });
  return got;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

class marlcasttransfer_acceptance_relay_udp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    m_transfer = cast_transfer::test::MakeLibraryModule<CastTransfer>();
    ASSERT_TRUE(m_transfer);
    m_transfer->OnStart();
    modules->Add(typeid(CastTransfer), m_transfer);
    m_proxyModule = cast_transfer::test::MakeLibraryModule<AudioRelayProxy>();
    ASSERT_TRUE(m_proxyModule);
    modules->Add(typeid(AudioRelayProxy), m_proxyModule);

    m_vnet = std::make_unique<beamora::testing::ModulePod>(*m_transfer);
    std::string detail;
    ASSERT_TRUE(m_vnet->Start(&detail)) << detail;
    m_pod = &m_vnet->Pod();
    msglink::RegisterTransport(kPodSocketType, cast_transfer::vnet::MakeStreamTransport(beamora::testing::PodCalls(*m_pod)));
    m_transportRegistered = true;

    m_adapter = std::make_unique<PodAdapterSimulator>(kPodSocketType);
    ASSERT_TRUE(m_adapter->Start(kPodIp, &detail)) << detail;
    ASSERT_TRUE(m_room.Start(&detail)) << detail;

    NetInfo host;
    host.enableSsl = false;
    host.ip = "127.0.0.1";
    host.port = m_room.Port();
    host.authType = 0;
    m_hostChannel = m_transfer->StartUcpClient(host);
    ASSERT_GT(m_hostChannel, 0);
    const auto roomHandle = m_room.WaitForClient(kWait);
    ASSERT_TRUE(roomHandle);
    m_roomHandle = *roomHandle;

    NetInfo rx9 = host;
    rx9.ip = kPodIp;
    rx9.port = m_adapter->Port();
    rx9.socketType = SocketType::Vnet;
    m_rx9Channel = m_transfer->StartUcpClient(rx9);
    ASSERT_GT(m_rx9Channel, 0);
    const auto adapterHandle = m_adapter->WaitForClient(kWait);
    ASSERT_TRUE(adapterHandle);
    m_adapterHandle = *adapterHandle;

    const auto created = CreateProxy(m_rx9Channel, m_hostChannel);
    ASSERT_EQ(created.code, base::result::kSuccess);
    m_proxyId = created.value;
    ASSERT_GT(m_proxyId, 0);
  }

  void TearDown() override {
    if (m_proxyId > 0) ReleaseProxy(m_proxyId);
    if (m_transfer) {
      if (m_rx9Channel > 0) m_transfer->StopUcpClient(m_rx9Channel);
      if (m_hostChannel > 0) m_transfer->StopUcpClient(m_hostChannel);
    }
    m_adapter.reset();  // its listener is a pod socket
    m_room.Stop();
    if (m_transportRegistered) msglink::RegisterTransport(kPodSocketType, nullptr);
    m_pod = nullptr;
    m_vnet.reset();
    if (m_transfer) m_transfer->OnStop();
    base::module::ModuleManager::GetInstance()->Clear();
    m_proxyModule.reset();
    m_transfer.reset();
  }

  // The room's request; the body the adapter is sent for it, if any.
  std::optional<std::string> HostSays(const std::string& path, const std::string& body) {
    if (!m_room.Notify(m_roomHandle, path, body)) return std::nullopt;
    auto forwarded = m_adapter->Received().WaitFor(path, kWait);
    if (!forwarded) return std::nullopt;
    return forwarded->message.body;
  }

  // 200 datagrams from the adapter (any pod port) to the computer's virtual
  // address on `port`; what the test's socket `fd` on 127.0.0.1 received.
  std::vector<std::string> FromAdapter(uint16_t port, int fd) {
    const int adapter = m_pod->UdpOpen(kPodIp, 0);
    EXPECT_GE(adapter, 0);
    if (adapter < 0) return {};
    const auto to = PodSimulator::Address(kComputerIp, port);
    for (int i = 0; i < kDatagrams; ++i) {
      const std::string audio = Datagram("adapter", i);
      m_pod->Net().SendTo(adapter, audio.data(), audio.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to),
                          sizeof to);
    }
    auto got = ReceiveOn(fd, kDatagrams);
    m_pod->Net().Close(adapter);
    return got;
  }

  // 200 datagrams from the test to 127.0.0.1:`port`; what the adapter's pod
  // socket `adapter` received.
  std::vector<std::string> FromHost(uint16_t port, int adapter) {
    const int host = beamora::testing::LoopbackUdpSocket();
    EXPECT_GE(host, 0);
    if (host < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kDatagrams; ++i) {
      const std::string audio = Datagram("host", i);
      ::sendto(host, audio.data(), audio.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(host);
    return AdapterReceives(adapter, [](const std::vector<std::string>& got) {
      return static_cast<int>(got.size()) >= kDatagrams;
    });
  }

  // True when nothing reaches the adapter's pod socket for 200 ms.
  bool AdapterGetsNothing(int adapter) {
    m_pod->SetTimeouts(adapter, 200ms);
    char buffer[2048];
    vnet_sockaddr_in from{};
    vnet_socklen_t length = sizeof from;
    return m_pod->Net().RecvFrom(adapter, buffer, sizeof buffer, 0, reinterpret_cast<vnet_sockaddr*>(&from),
                                 &length) <= 0;
  }

  // What the adapter's pod socket receives until `done` holds for what came
  // (or a 3 s wait ends).
  std::vector<std::string> AdapterReceives(int adapter,
                                           const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> got;
    m_pod->SetTimeouts(adapter, 3s);
    while (!done(got)) {
      char buffer[2048];
      vnet_sockaddr_in from{};
      vnet_socklen_t length = sizeof from;
      const int n =
          m_pod->Net().RecvFrom(adapter, buffer, sizeof buffer, 0, reinterpret_cast<vnet_sockaddr*>(&from), &length);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  static std::vector<std::string> Expected(const char* side) {
    std::vector<std::string> all;
    for (int i = 0; i < kDatagrams; ++i) all.push_back(Datagram(side, i));
    return all;
  }

  std::shared_ptr<CastTransfer> m_transfer;
  std::shared_ptr<AudioRelayProxy> m_proxyModule;
  std::unique_ptr<beamora::testing::ModulePod> m_vnet;
  PodSimulator* m_pod = nullptr;
  bool m_transportRegistered = false;
  std::unique_ptr<PodAdapterSimulator> m_adapter;
  RoomSimulator m_room;
  msglink::Handle m_roomHandle = 0;
  msglink::Handle m_adapterHandle = 0;
  int m_hostChannel = -1;
  int m_rx9Channel = -1;
  int m_proxyId = 0;
};

TEST_F(marlcasttransfer_acceptance_relay_udp, AdapterAudioReachesTheHostInOrderUntilStopped) {
  for (const char* dev : {"dev=2", "DEV=3"}) {
    SCOPED_TRACE(dev);
    uint16_t port = 0;
    const int fd = beamora::testing::LoopbackUdpSocket(0, &port);
    ASSERT_GE(fd, 0);
    const std::string p = std::to_string(port);
    const auto forwarded = HostSays(kStartPath, StartBody(dev, Socket("127.0.0.1", p)));
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(*forwarded, Forwarded(dev, Socket(kComputerIp, p)));
    EXPECT_EQ(FromAdapter(port, fd), Expected("adapter"));

    // The stop names the pair's type by its uuid ("SPK" and "BYOD": dev=3).
    const std::string uuid = std::string(dev) == "dev=2" ? "plain" : "BYOD-SPK";
    const std::string stopBody = R"({"uuid":")" + uuid + R"("})";
    const auto stop = HostSays(kStopPath, stopBody);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, stopBody);
    const int adapter = m_pod->UdpOpen(kPodIp, 0);
    ASSERT_GE(adapter, 0);
    const auto to = PodSimulator::Address(kComputerIp, port);
    const std::string late = "after stop";
    m_pod->Net().SendTo(adapter, late.data(), late.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to), sizeof to);
    EXPECT_TRUE(StaysFalse([&] { return Readable(fd); }, 300ms));
    m_pod->Net().Close(adapter);
    ::close(fd);
  }
}

TEST_F(marlcasttransfer_acceptance_relay_udp, HostAudioReachesTheAdapterAndTheStopFreesThePort) {
  const uint16_t port = FreeUdpPort();
  const std::string p = std::to_string(port);
  const int adapter = m_pod->UdpOpen(kPodIp, port);
  ASSERT_GE(adapter, 0);
  const auto forwarded = HostSays(kStartPath, StartBody(Socket("127.0.0.1", p), "dev=3", "AUDIO-BYOD-MIC"));
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(*forwarded, Forwarded(Socket(kPodIp, p), "dev=3", "AUDIO-BYOD-MIC"));
  ASSERT_TRUE(beamora::testing::UdpPortBoundHere(port));
  EXPECT_EQ(FromHost(port, adapter), Expected("host"));

  ASSERT_TRUE(HostSays(kStopPath, R"({"uuid":"AUDIO-BYOD-MIC"})"));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(port); }));
  const int again = beamora::testing::LoopbackUdpSocket(port);
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
  m_pod->Net().Close(adapter);
}

// The host-to-adapter pair's host channel hears the room's host alone (the
// host of the UCP channel the start came on): a sender on another address
// never reaches the adapter, neither before the host's first datagram nor
// after 2 s of the host's silence, and the host's own datagrams go on
// through. A datagram from another port of the host's own address is
// relayed, but never locks the host out. Silences on the fake clock.
TEST_F(marlcasttransfer_acceptance_relay_udp, TheHostsPairHearsTheRoomsHostAlone) {
  marl::base::threading::FakeClock clock;
  const int host = beamora::testing::LoopbackUdpSocket();
  ASSERT_GE(host, 0);
  const beamora::testing::LoopbackStrangers strangers;
  auto sendTo = [](int fd, uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  // What the adapter's socket gets until `last` (or the wait ends).
  auto adapterGets = [&](int adapter, const std::string& last) {
    return AdapterReceives(adapter, [&](const std::vector<std::string>& got) { return !got.empty() && got.back() == last; });
  };
  for (const auto& strange : strangers.All()) {
    SCOPED_TRACE(strange.what);
    const int stranger = strange.fd;
    // What the adapter gets of a stranger's datagram and then the host's.
    auto relayed = [&](const std::vector<std::string>& fromHost) {
      return beamora::testing::LoopbackStrangers::Relayed(strange, fromHost);
    };
    for (const bool strangerFirst : {true, false}) {
      SCOPED_TRACE(strangerFirst ? "the stranger first" : "the stranger after the host's silence");
      const uint16_t port = FreeUdpPort();
      const int adapter = m_pod->UdpOpen(kPodIp, port);
      ASSERT_GE(adapter, 0);
      ASSERT_TRUE(
          HostSays(kStartPath, StartBody(Socket("127.0.0.1", std::to_string(port)), "dev=3", "AUDIO-BYOD-MIC")));
      if (strangerFirst) sendTo(stranger, port, "stranger");
      std::vector<std::string> audio;
      for (int i = 0; i < 5; ++i) {
        audio.push_back("host 1." + std::to_string(i));
        sendTo(host, port, audio.back());
      }
      EXPECT_EQ(adapterGets(adapter, audio.back()), strangerFirst ? relayed(audio) : audio);
      // 1.5 s of the host's silence: dropped (and read before the clock moves on).
      clock.Advance(1500ms);
      sendTo(stranger, port, "stranger");
      EXPECT_TRUE(AdapterGetsNothing(adapter));
      clock.Advance(600ms);  // 2.1 s
      sendTo(stranger, port, "stranger");
      sendTo(host, port, "host 2");
      EXPECT_EQ(adapterGets(adapter, "host 2"), relayed({"host 2"}));
      ASSERT_TRUE(HostSays(kStopPath, R"({"uuid":"AUDIO-BYOD-MIC"})"));
      EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(port); }));
      m_pod->Net().Close(adapter);
    }
    // Four datagrams in a row from another port of the host, before the
    // host's first or between its third and fourth, hold the pair while they
    // come; once that port fell silent the host takes over, and one datagram
    // from it just after the host's return keeps the host out no longer.
    for (const int hostFirst : {0, 3}) {
      SCOPED_TRACE("four from the stranger after " + std::to_string(hostFirst) + " of the host's");
      const uint16_t port = FreeUdpPort();
      const int adapter = m_pod->UdpOpen(kPodIp, port);
      ASSERT_GE(adapter, 0);
      ASSERT_TRUE(
          HostSays(kStartPath, StartBody(Socket("127.0.0.1", std::to_string(port)), "dev=3", "AUDIO-BYOD-MIC")));
      std::vector<std::string> got;
      for (int i = 0; i < hostFirst; ++i) {
        got.push_back("host 1." + std::to_string(i));
        sendTo(host, port, got.back());
      }
      for (int i = 0; i < 4; ++i) {
        sendTo(stranger, port, "stranger " + std::to_string(i));
        if (strange.sameHost) got.push_back("stranger " + std::to_string(i));
      }
      // Dropped while the stranger holds the pair (and read before the clock
      // moves on).
      sendTo(host, port, "host 1.x");
      if (!strange.sameHost) got.push_back("host 1.x");
      EXPECT_EQ(adapterGets(adapter, got.back()), got);
      EXPECT_TRUE(AdapterGetsNothing(adapter));
      clock.Advance(2100ms);
      sendTo(host, port, "host 2.0");
      sendTo(stranger, port, "stranger");
      std::vector<std::string> audio = {"host 2.0"};
      for (int i = 1; i < 5; ++i) {
        audio.push_back("host 2." + std::to_string(i));
        sendTo(host, port, audio.back());
      }
      sendTo(stranger, port, "stranger");  // after the host's port settled: dropped
      audio.push_back("host 3");
      sendTo(host, port, audio.back());
      auto expected = audio;
      if (strange.sameHost) expected.insert(expected.begin() + 1, "stranger");
      EXPECT_EQ(adapterGets(adapter, "host 3"), expected);
      ASSERT_TRUE(HostSays(kStopPath, R"({"uuid":"AUDIO-BYOD-MIC"})"));
      EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(port); }));
      m_pod->Net().Close(adapter);
    }
  }
  ::close(host);
}

// Requests whose endpoints make no pair: forwarded as read, or dropped (with
// a warning when the host's socket does not parse).
TEST_F(marlcasttransfer_acceptance_relay_udp, StartsWithoutAPairAreForwardedOrDropped) {
  enum Outcome { kForwarded, kDropped, kInvalidSocket };
  struct Row {
    std::string input, output;
    Outcome outcome;
  };
  const Row rows[] = {
      {"dev=1", Socket("127.0.0.1", "5004"), kForwarded},
      {"dev=2", "dev=3", kForwarded},
      {"dev2", Socket("127.0.0.1", "5004"), kDropped},
      {"dev=2", "socket=\"127.0.0.1\"", kInvalidSocket},
      {"dev=2", Socket("127.0.0.1", "0"), kInvalidSocket},
      {"dev=2", Socket("127.0.0.1", "70000"), kInvalidSocket},
      {Socket("x.y", "5004"), "dev=3", kInvalidSocket},
  };
  int forwardedCount = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " -> " + row.output);
    LogCapture log;
    ASSERT_TRUE(m_room.Notify(m_roomHandle, kStartPath, StartBody(row.input, row.output)));
    // A version query after it is answered once the start was handled.
    ASSERT_TRUE(m_room.Notify(m_roomHandle, kVersionPath, "{}"));
    ASSERT_TRUE(m_room.WaitForMessage(kVersionPath, kWait));
    if (row.outcome == kForwarded) {
      ++forwardedCount;
      const auto forwarded = m_adapter->Received().WaitFor(kStartPath, kWait);
      ASSERT_TRUE(forwarded);
      EXPECT_EQ(forwarded->message.body, Forwarded(row.input, row.output));
    }
    const int warnings = log.Count({"OnAudioRelayStart invalid socket endpoint:"});
    EXPECT_EQ(warnings, row.outcome == kInvalidSocket ? 1 : 0);
    EXPECT_FALSE(log.Contains("OnAudioRelayStart dev="));  // no channels
  }
  EXPECT_EQ(m_adapter->Received().Count(kStartPath), forwardedCount);
}

TEST_F(marlcasttransfer_acceptance_relay_udp, VersionIsAnsweredToTheHostAndOtherMessagesAreIgnored) {
  const std::string start = StartBody("dev=2", Socket("127.0.0.1", "5004"));
  ASSERT_TRUE(m_room.Notify(m_roomHandle, "/other/v1/start", start));
  ASSERT_TRUE(m_room.Notify(m_roomHandle, "/AudioRelay/v1/start", start));  // the proxy's text is lower case
  // The adapter's own requests are not the host's: nothing happens.
  ASSERT_TRUE(m_adapter->Send(m_adapterHandle, kStartPath, start));
  ASSERT_TRUE(m_adapter->Send(m_adapterHandle, kVersionPath, "{}"));
  ASSERT_TRUE(m_room.Notify(m_roomHandle, "/audiorelay/V1/VERSION", "{}"));
  const auto answer = m_room.WaitForMessage("/audiorelay/V1/VERSION", kWait);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->message.isRequest);
  EXPECT_EQ(answer->message.body, R"({"code": "0","version": "0.0.0.1"})");
  // A start after them is the first message the adapter gets.
  const uint16_t port = FreeUdpPort();
  ASSERT_TRUE(HostSays(kStartPath, StartBody("dev=1", Socket("127.0.0.1", std::to_string(port)))));
  EXPECT_EQ(m_adapter->Received().All().size(), 1u);
  EXPECT_EQ(m_room.CountMessages(kVersionPath), 0);
  EXPECT_EQ(m_room.Received().size(), 1u);
}

TEST_F(marlcasttransfer_acceptance_relay_udp, TwoStartsOfOneTypeLeaveOnePairAndTheHostClosingReleasesAll) {
  LogCapture log;
  uint16_t first = 0;
  const int older = beamora::testing::LoopbackUdpSocket(0, &first);
  ASSERT_GE(older, 0);
  ASSERT_TRUE(HostSays(kStartPath, StartBody("dev=2", Socket("127.0.0.1", std::to_string(first)))));
  // The same port again: the older pair of type 1 was released first.
  ASSERT_TRUE(HostSays(kStartPath, StartBody("dev=2", Socket("127.0.0.1", std::to_string(first)))));
  EXPECT_EQ(log.Count({"Released channels with IDs"}), 1);
  EXPECT_EQ(FromAdapter(first, older), Expected("adapter"));

  const uint16_t port = FreeUdpPort();
  const int adapter = m_pod->UdpOpen(kPodIp, port);
  ASSERT_GE(adapter, 0);
  ASSERT_TRUE(HostSays(kStartPath, StartBody(Socket("127.0.0.1", std::to_string(port)), "dev=3")));
  ASSERT_TRUE(beamora::testing::UdpPortBoundHere(port));

  // The room ends the session: the host channel closes and both pairs go,
  // once each.
  ASSERT_TRUE(m_room.SendEvent(m_roomHandle, beamora::testing::kEventNotifyPath, "disconnect", -1));
  EXPECT_TRUE(WaitUntil([&] { return log.Count({"Released channels with IDs"}) == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(port); }));
  EXPECT_TRUE(StaysFalse([&] { return log.Count({"Released channels with IDs"}) > 3; }, 200ms));
  m_pod->Net().Close(adapter);
  ::close(older);
}

}  // namespace
}  // namespace marl::audio_relay_proxy
