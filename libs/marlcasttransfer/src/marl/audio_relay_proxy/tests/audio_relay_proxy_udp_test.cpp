// Relay pairs of the audio relay proxy over the library's real cast-transfer
// module: UDP on 127.0.0.1 on the host's side, the virtual network of a
// plugged pod simulator on the adapter's side.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/pod_simulator.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/audio_relay/audio_relay_records.h"
#include "marl/audio_relay_proxy/ucp_proxy.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::audio_relay_proxy {
namespace {

using beamora::testing::PodSimulator;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::cast_transfer::CastTransfer;
using namespace std::chrono_literals;

// What arrives on a loopback UDP socket within the default wait.
std::string ReceiveOn(int fd) {
  // Stays empty if nothing arrives in time, so a caller's comparison with the expected text fails
  // instead of hanging.
  std::string got;
  WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    // The zero poll timeout and MSG_DONTWAIT keep a probe from blocking, which leaves the length
    // of the wait to WaitUntil.
    if (::poll(&p, 1, 0) != 1) return false;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.assign(buffer, static_cast<std::size_t>(n));
    return n > 0;
  });
  return got;
}

// The proxy takes a start's direction from the two channel texts, not from the uuid, so the same
// uuid serves both tests.
std::string StartBody(const std::string& input, const std::string& output) {
  return nlohmann::json{{"uuid", "BYOD-pair"}, {"input", {{"channel", input}}}, {"output", {{"channel", output}}}}
      .dump();
}

class AudioRelayProxyUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/audio_relay_proxy_udp_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    std::ofstream(m_folder + "/vnet.cfg") << "link=" << m_folder << "/link\n";
    auto* modules = base::module::ModuleManager::GetInstance();
    // The proxy's constructor looks the transfer module up in this manager and throws without it,
    // so the module must be added before the proxy is made.
    modules->Clear();
    m_transfer = cast_transfer::test::MakeLibraryModule<CastTransfer>();
    ASSERT_TRUE(m_transfer);
    m_transfer->OnStart();
    modules->Add(typeid(CastTransfer), m_transfer);
    cast_transfer::VnetConfig config;
    config.cfgFile = m_folder + "/vnet.cfg";
    config.vnetDevice = {{"pod0", 0x6993, 0xB06D, 0xFF02}};
    ASSERT_TRUE(m_transfer->VnetInit(config));
    PodSimulator::Options options;
    options.linkPath = m_folder + "/link";
    m_pod = std::make_unique<PodSimulator>(options);
    ASSERT_TRUE(m_pod->Plug());
    // A start reads both addresses, and IpToString turns one that is not four bytes long into
    // empty text, so no test may begin before the link has them.
    ASSERT_TRUE(WaitUntil([&] {
      const auto info = m_transfer->GetDpxVnetInfo();
      return info.localIp.size() == 4 && info.serverIp.size() == 4;
    }));
    // The UCP channels are not needed here: the requests are handed in.
    m_proxy = std::make_shared<UcpProxy>(/*rx9ChannelId=*/9001, /*hostChannelId=*/9002);
  }
  // Runs after a failed assertion in SetUp too, hence the null checks. The proxy goes first
  // because it releases its channels through the transfer module.
  void TearDown() override {
    if (m_proxy) OnLogic([this] { m_proxy->Release(); });
    m_proxy.reset();
    if (m_transfer) {
      m_transfer->VnetExit();
      m_transfer->OnStop();
    }
    if (m_pod) m_pod->Unplug(true);
    m_pod.reset();
    base::module::ModuleManager::GetInstance()->Clear();
    m_transfer.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  // Waits for the job to end, so lambdas may capture locals by reference and a test sees the
  // effects as soon as the call returns.
  static void OnLogic(const std::function<void()>& job) {
    Fiber::Sync(job, Fiber::GetLogicExecutor(), "test.logic");
  }
  void FromHost(const std::string& path, const std::string& body) {
    // 9002 is the host channel given to the constructor; a request on another channel would be
    // dropped.
    OnLogic([&] { m_proxy->DealUcpOnRecvData(9002, {body, path, "1"}); });
  }

  std::string m_folder;
  std::shared_ptr<CastTransfer> m_transfer;
  std::unique_ptr<PodSimulator> m_pod;
  std::shared_ptr<UcpProxy> m_proxy;
};

TEST_F(AudioRelayProxyUdpTest, AdapterAudioReachesTheHostSocket) {
  uint16_t hostPort = 0;
  const int host = beamora::testing::LoopbackUdpSocket(0, &hostPort);
  ASSERT_GE(host, 0);
  // "dev=2" as input with a socket as output is relay type 1. The stop below names type 1 as well,
  // since "plain" holds neither "MIC" nor "SPK".
  FromHost(audio_relay::kStartPath, StartBody("dev=2", "socket=\"127.0.0.1:" + std::to_string(hostPort) + "\""));

  // The adapter sends to the computer's virtual address on the host's port.
  const int adapter = m_pod->UdpOpen("192.168.100.1", 0);
  ASSERT_GE(adapter, 0);
  const auto to = PodSimulator::Address("192.168.100.2", hostPort);
  const std::string audio = "adapter frame 1";
  ASSERT_EQ(m_pod->Net().SendTo(adapter, audio.data(), audio.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to),
                                sizeof to),
            static_cast<int>(audio.size()));
  EXPECT_EQ(ReceiveOn(host), audio);

  // A stop of the relay's type releases the pair: nothing is carried on.
  FromHost(audio_relay::kStopPath, R"({"uuid":"plain"})");
  m_pod->Net().SendTo(adapter, audio.data(), audio.size(), 0, reinterpret_cast<const vnet_sockaddr*>(&to), sizeof to);
  // That nothing arrives can only be shown over a span of time: the host's socket must stay
  // unreadable for 300 ms.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        pollfd p{host, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
      },
      300ms));
  m_pod->Net().Close(adapter);
  ::close(host);
}

TEST_F(AudioRelayProxyUdpTest, HostAudioReachesTheAdapter) {
  uint16_t port = 0;
  const int probe = beamora::testing::LoopbackUdpSocket(0, &port);  // a free port for the host to send to
  ASSERT_GE(probe, 0);
  ::close(probe);
  // The adapter listens on the host's port number, because the proxy aims its virtual channel at
  // the port in the request.
  const int adapter = m_pod->UdpOpen("192.168.100.1", port);
  ASSERT_GE(adapter, 0);
  // Bounds the RecvFrom below, so a lost datagram fails the test instead of blocking it.
  m_pod->SetTimeouts(adapter, 5s);
  FromHost(audio_relay::kStartPath, StartBody("socket=\"127.0.0.1:" + std::to_string(port) + "\"", "dev=3"));
  ASSERT_TRUE(beamora::testing::UdpPortBound(port));

  const int host = beamora::testing::LoopbackUdpSocket();
  ASSERT_GE(host, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string audio = "host frame 1";
  ASSERT_EQ(::sendto(host, audio.data(), audio.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(audio.size()));
  char buffer[256];
  vnet_sockaddr_in from{};
  vnet_socklen_t fromLength = sizeof from;
  const int n =
      m_pod->Net().RecvFrom(adapter, buffer, sizeof buffer, 0, reinterpret_cast<vnet_sockaddr*>(&from), &fromLength);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), audio);

  // This uuid differs from the start's "BYOD-pair": a stop finds its pair by type, and "MIC" with
  // "BYOD" gives type 3, the type of this start.
  FromHost(audio_relay::kStopPath, R"({"uuid":"AUDIO-BYOD-MIC"})");
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBound(port); }));
  m_pod->Net().Close(adapter);
  ::close(host);
}

}  // namespace
}  // namespace marl::audio_relay_proxy
