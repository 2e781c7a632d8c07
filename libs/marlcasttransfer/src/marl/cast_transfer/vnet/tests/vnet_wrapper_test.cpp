// The virtual-network wrapper and the msglink transport of socket type 1
// against the pod simulator over a Unix-domain link in a folder of the test.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/pod_simulator.h"
#include "beamora/testing/pod_adapter.h"
#include "marl/base/module/component_module.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/vnet/vnet_stream_transport.h"
#include "marl/cast_transfer/vnet/vnet_wrapper_impl.h"
#include "library_module.h"
#include "msglink/client.h"
#include "msglink/server.h"


namespace marl::cast_transfer::vnet {
namespace {

using namespace std::chrono_literals;
using beamora::testing::PodCalls;
using beamora::testing::PodSimulator;
using marl::base::threading::SignalConnection;
using marl::base::threading::ThreadPoolExecutor;

constexpr auto kWait = 5s;
constexpr uint32_t kDevId = 3;
constexpr uint32_t kLink = 7;
// A socket type of the test's own: msglink over the pod's end of the link.
constexpr int kPodSocketType = 91;

using Bytes = std::vector<uint8_t>;
const Bytes kComputerIp{192, 168, 100, 2};
const Bytes kPodIp{192, 168, 100, 1};

struct Received {
  VnetEvent event;
  DpxVnetInfo info;
};

class VnetWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vnet_wrapper_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    m_link = m_folder + "/link";
    m_config = m_folder + "/vnet.cfg";
    std::ofstream(m_config) << "# the pod link\nlink=" << m_link << "\n";
    m_connection = m_wrapper->OnVnetEvent().Connect(
        [this](VnetEvent event, const DpxVnetInfo& info) {
          std::lock_guard lock(m_mutex);
          m_events.push_back({event, info});
          m_cv.notify_all();
        },
        m_executor, "test.onVnetEvent");
  }

  void TearDown() override {
    m_wrapper->VnetExit();
    m_connection.Disconnect();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  VnetConfig Config() const {
    VnetConfig config;
    config.cfgFile = m_config;
    config.vnetDevice = {{"other", 0x1234, 0x5678, 0xFF00}, {"pod0", 0x6993, 0xB06D, 0xFF02}};
    return config;
  }

  std::unique_ptr<PodSimulator> MakePod(bool answerDhcp = true) {
    PodSimulator::Options options;
    options.linkPath = m_link;
    options.devId = kDevId;
    options.linkValue = kLink;
    options.answerDhcp = answerDhcp;
    return std::make_unique<PodSimulator>(options);
  }

  std::optional<Received> NextEvent(std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return !m_events.empty(); })) return std::nullopt;
    Received next = m_events.front();
    m_events.pop_front();
    return next;
  }

  // Plugs the pod in and waits for DeviceChanged and AddressChanged.
  std::optional<Received> PlugAndAddress(PodSimulator& pod) {
    if (!pod.Plug()) return std::nullopt;
    auto connected = NextEvent();
    if (!connected || connected->event != VnetEvent::DeviceChanged) return std::nullopt;
    auto address = NextEvent();
    if (!address || address->event != VnetEvent::AddressChanged) return std::nullopt;
    return address;
  }

  std::string m_folder, m_link, m_config;
  std::shared_ptr<ThreadPoolExecutor> m_executor = std::make_shared<ThreadPoolExecutor>("vnettest", 1);
  std::shared_ptr<VnetWrapperImpl> m_wrapper = std::make_shared<VnetWrapperImpl>();
  SignalConnection m_connection;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Received> m_events;
};

TEST_F(VnetWrapperTest, EventSequenceFollowsTheDevice) {
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  EXPECT_TRUE(m_wrapper->GetVnetLibInitState());
  EXPECT_EQ(m_wrapper->GetDpxVnetInfo().connectState, 0);
  auto pod = MakePod();
  ASSERT_TRUE(pod->Plug());

  auto connected = NextEvent();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->event, VnetEvent::DeviceChanged);
  EXPECT_EQ(connected->info.connectState, static_cast<int32_t>(kLink));
  EXPECT_EQ(connected->info.devId, static_cast<int32_t>(kDevId));
  EXPECT_TRUE(connected->info.localIp.empty());

  auto request = pod->WaitDhcpRequest(1, kWait);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->devId, kDevId);
  EXPECT_FALSE(request->hasMac);

  auto address = NextEvent();
  ASSERT_TRUE(address);
  EXPECT_EQ(address->event, VnetEvent::AddressChanged);
  const DpxVnetInfo& info = address->info;
  EXPECT_EQ(info.connectState, static_cast<int32_t>(kLink));
  EXPECT_EQ(info.devId, static_cast<int32_t>(kDevId));
  EXPECT_EQ(info.devName, std::string("pod0\0\0\0\0", 8));  // the 8-byte field, whole
  EXPECT_EQ(info.localIp, kComputerIp);
  EXPECT_EQ(info.serverIp, kPodIp);
  EXPECT_EQ(info.gatewayIp, kPodIp);
  EXPECT_EQ(info.mac.size(), 6u);
  auto current = m_wrapper->GetDpxVnetInfo();
  EXPECT_EQ(current.localIp, kComputerIp);
  EXPECT_EQ(current.mac, info.mac);

  pod->Unplug(true);
  auto gone = NextEvent();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->event, VnetEvent::DeviceChanged);
  EXPECT_EQ(gone->info.connectState, 0);
  EXPECT_EQ(gone->info.devId, 0);
  EXPECT_TRUE(gone->info.devName.empty());
  EXPECT_TRUE(gone->info.localIp.empty());
  EXPECT_TRUE(gone->info.serverIp.empty());
  EXPECT_TRUE(gone->info.gatewayIp.empty());
  EXPECT_TRUE(gone->info.mac.empty());
  EXPECT_EQ(m_wrapper->GetDpxVnetInfo().connectState, 0);
  EXPECT_FALSE(NextEvent(200ms));
}

TEST_F(VnetWrapperTest, DhcpMacOptionTakesTheFirstSixDecodedBytes) {
  struct Case {
    std::string text;
    std::optional<Bytes> option;
  };
  const Case cases[] = {
      {"0a1b2c3d4e5f", Bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
      {"AA:BB:CC:DD:EE:FF", Bytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"0011223344556677", Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"", std::nullopt},
      {"0a1b2c3d4e", std::nullopt},
      {"zz1b2c3d4e5f", std::nullopt},
  };
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    m_wrapper->SetVnetDHCPOptionMac(c.text);
    auto pod = MakePod();
    auto address = PlugAndAddress(*pod);
    ASSERT_TRUE(address);
    auto request = pod->WaitDhcpRequest(1, kWait);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->hasMac, c.option.has_value());
    if (c.option) {
      EXPECT_EQ(Bytes(request->mac.begin(), request->mac.end()), *c.option);
      EXPECT_EQ(address->info.mac, *c.option);  // the option becomes the link's hardware address
    }
    pod->Unplug(true);
    auto gone = NextEvent();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->info.connectState, 0);
  }
}

TEST_F(VnetWrapperTest, StaticAddressesReplaceDhcpOnlyWhenComplete) {
  DpxVnetStaticInfo full{"10.9.0.2", "10.9.0.1", "255.255.255.0", "10.9.0.1"};
  EXPECT_FALSE(m_wrapper->SetVnetStaticIpInfo(full));
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  {
    auto pod = MakePod();
    auto address = PlugAndAddress(*pod);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->info.localIp, (Bytes{10, 9, 0, 2}));
    EXPECT_EQ(address->info.serverIp, (Bytes{10, 9, 0, 1}));
    EXPECT_EQ(address->info.gatewayIp, (Bytes{10, 9, 0, 1}));
    auto seen = pod->WaitStaticAddr(kWait);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->local, "10.9.0.2");
    EXPECT_EQ(seen->router, "10.9.0.1");
    EXPECT_EQ(seen->mask, "255.255.255.0");
    EXPECT_EQ(seen->pod, "10.9.0.1");
    EXPECT_EQ(pod->DhcpRequestCount(), 0);
    pod->Unplug(true);
    ASSERT_TRUE(NextEvent());
  }
  // The pod's address differs from the router: serverIp is the configured one.
  EXPECT_FALSE(m_wrapper->SetVnetStaticIpInfo({"10.9.0.2", "10.9.0.254", "255.255.255.0", "10.9.0.7"}));
  {
    auto pod = MakePod();
    auto address = PlugAndAddress(*pod);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->info.serverIp, (Bytes{10, 9, 0, 7}));
    EXPECT_EQ(address->info.gatewayIp, (Bytes{10, 9, 0, 254}));
    pod->Unplug(true);
    ASSERT_TRUE(NextEvent());
  }
  const DpxVnetStaticInfo partial[] = {
      {"10.9.0.2", "", "", ""},
      {"10.9.0.2", "10.9.0.1", "", "10.9.0.1"},
      {"10.9.0.2", "not an address", "255.255.255.0", ""},
  };
  for (const auto& info : partial) {
    SCOPED_TRACE(info.routerIp + "/" + info.maskIp);
    EXPECT_FALSE(m_wrapper->SetVnetStaticIpInfo(info));
    auto pod = MakePod();
    auto address = PlugAndAddress(*pod);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->info.localIp, kComputerIp);  // the DHCP lease
    EXPECT_EQ(address->info.serverIp, kPodIp);
    EXPECT_GE(pod->DhcpRequestCount(), 1);
    EXPECT_FALSE(pod->WaitStaticAddr(0ms));
    pod->Unplug(true);
    ASSERT_TRUE(NextEvent());
  }
}

TEST_F(VnetWrapperTest, InitStateFollowsInitAndExit) {
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  EXPECT_TRUE(m_wrapper->GetVnetLibInitState());
  // A second start fails and leaves the running stack alone.
  EXPECT_FALSE(m_wrapper->VnetInit(Config()));
  EXPECT_FALSE(VnetWrapperImpl().VnetInit(Config()));
  EXPECT_TRUE(m_wrapper->GetVnetLibInitState());

  auto pod = MakePod();
  ASSERT_TRUE(PlugAndAddress(*pod));
  m_wrapper->VnetExit();
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());
  EXPECT_EQ(m_wrapper->GetDpxVnetInfo().connectState, 0);
  EXPECT_TRUE(m_wrapper->GetDpxVnetInfo().localIp.empty());
  m_wrapper->VnetExit();  // nothing to do
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());

  // Started again, the device comes back.
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  EXPECT_TRUE(m_wrapper->GetVnetLibInitState());
  auto again = MakePod();
  auto address = PlugAndAddress(*again);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->info.localIp, kComputerIp);
}

TEST_F(VnetWrapperTest, InitFailsHonestly) {
  // A live listener already holds the link path.
  int holder = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_link.c_str());
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  EXPECT_FALSE(m_wrapper->VnetInit(Config()));
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());
  ::close(holder);

  // No link named anywhere: no pod could reach the stack.
  ::unsetenv("BEAMORA_VNET_LINK");
  VnetConfig noLink = Config();
  noLink.cfgFile = m_folder + "/nolink.cfg";
  std::ofstream(noLink.cfgFile) << "# link=" << m_link << "\nother=1\n";
  EXPECT_FALSE(m_wrapper->VnetInit(noLink));
  noLink.cfgFile.clear();
  EXPECT_FALSE(m_wrapper->VnetInit(noLink));
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());
  // The stack's variable names it when the file does not.
  ::setenv("BEAMORA_VNET_LINK", m_link.c_str(), 1);
  EXPECT_TRUE(m_wrapper->VnetInit(noLink));
  ::unsetenv("BEAMORA_VNET_LINK");
  m_wrapper->VnetExit();

  VnetConfig missing = Config();
  missing.cfgFile = m_folder + "/no-such.cfg";
  EXPECT_FALSE(m_wrapper->VnetInit(missing));
  VnetConfig noFolder = Config();
  noFolder.cfgFile = m_folder + "/bad.cfg";
  std::ofstream(noFolder.cfgFile) << "link=" << m_folder << "/no-such-folder/link\n";
  EXPECT_FALSE(m_wrapper->VnetInit(noFolder));
  EXPECT_FALSE(m_wrapper->GetVnetLibInitState());
}

class VnetTransportTest : public VnetWrapperTest {
 protected:
  void SetUp() override {
    VnetWrapperTest::SetUp();
    ASSERT_TRUE(m_wrapper->VnetInit(Config()));
    m_pod = MakePod();
    ASSERT_TRUE(PlugAndAddress(*m_pod));
    msglink::RegisterTransport(kPodSocketType, MakeStreamTransport(PodCalls(*m_pod)));
  }
  void TearDown() override {
    msglink::RegisterTransport(kPodSocketType, nullptr);
    VnetWrapperTest::TearDown();
    m_pod.reset();
  }

  std::unique_ptr<PodSimulator> m_pod;
};

// Server of `serverType` on serverIp, client of `clientType`; one request.
void RoundTrip(int serverType, const std::string& serverIp, int clientType) {
  msglink::ServerOptions serverOptions;
  serverOptions.socketType = serverType;
  std::shared_ptr<msglink::Server*> self = std::make_shared<msglink::Server*>(nullptr);
  msglink::ServerEvents serverEvents;
  serverEvents.onMessage = [self](msglink::Handle handle, const msglink::Message& message) {
    if (message.isRequest && *self)
      (*self)->Reply(handle, msglink::kStatusOk, message.requestId, message.path, "echo:" + message.body);
  };
  msglink::Server server(serverOptions, serverEvents);
  *self = &server;
  std::string detail;
  ASSERT_EQ(server.Listen(serverIp, 0, &detail), msglink::ErrorCode::kOk) << detail;
  ASSERT_NE(server.LocalPort(), 0);

  msglink::ClientOptions clientOptions;
  clientOptions.socketType = clientType;
  clientOptions.reconnect.enabled = false;
  msglink::Client client(clientOptions, msglink::ClientEvents{});
  ASSERT_EQ(client.Connect(serverIp, server.LocalPort(), &detail), msglink::ErrorCode::kOk) << detail;
  const std::string body(100000, 'x');  // several link frames and credit rounds
  auto result = client.Call("/vnet/echo", body, 5000ms);
  ASSERT_EQ(result.error, msglink::ErrorCode::kOk);
  EXPECT_EQ(result.status, msglink::kStatusOk);
  EXPECT_EQ(result.body, "echo:" + body);
  client.Disconnect();
  server.Stop();
  *self = nullptr;
}

TEST_F(VnetTransportTest, ServerOnTheComputerReachedFromThePod) {
  RoundTrip(msglink::kSocketTypeVirtualNetwork, "192.168.100.2", kPodSocketType);
}

TEST_F(VnetTransportTest, ClientOnTheComputerReachesThePod) {
  RoundTrip(kPodSocketType, "192.168.100.1", msglink::kSocketTypeVirtualNetwork);
}

TEST_F(VnetTransportTest, FailsHonestlyWhileTheStackIsDown) {
  m_wrapper->VnetExit();
  msglink::ServerOptions serverOptions;
  serverOptions.socketType = msglink::kSocketTypeVirtualNetwork;
  msglink::Server server(serverOptions, msglink::ServerEvents{});
  std::string detail;
  EXPECT_NE(server.Listen("", 0, &detail), msglink::ErrorCode::kOk);
  EXPECT_FALSE(detail.empty());

  msglink::ClientOptions clientOptions;
  clientOptions.socketType = msglink::kSocketTypeVirtualNetwork;
  clientOptions.reconnect.enabled = false;
  msglink::Client client(clientOptions, msglink::ClientEvents{});
  EXPECT_NE(client.Connect("192.168.100.1", 4000, &detail), msglink::ErrorCode::kOk);
  msglink::Client named(clientOptions, msglink::ClientEvents{});
  EXPECT_NE(named.Connect("pod.local", 4000, &detail), msglink::ErrorCode::kOk);
}

TEST_F(VnetTransportTest, StackStopEndsOpenConnections) {
  msglink::ServerOptions serverOptions;
  serverOptions.socketType = kPodSocketType;
  msglink::Server server(serverOptions, msglink::ServerEvents{});
  ASSERT_EQ(server.Listen("192.168.100.1", 0), msglink::ErrorCode::kOk);
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
  msglink::ClientOptions clientOptions;
  clientOptions.socketType = msglink::kSocketTypeVirtualNetwork;
  clientOptions.reconnect.enabled = false;
  msglink::ClientEvents events;
  events.onClose = [&](msglink::Handle) {
    std::lock_guard lock(mutex);
    closed = true;
    cv.notify_all();
  };
  msglink::Client client(clientOptions, events);
  ASSERT_EQ(client.Connect("192.168.100.1", server.LocalPort()), msglink::ErrorCode::kOk);
  m_wrapper->VnetExit();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, kWait, [&] { return closed; }));
  }
  EXPECT_NE(client.Send("/vnet/after", "x"), msglink::ErrorCode::kOk);
  // A new run hands out the same descriptor numbers; the old client's end
  // must not touch them.
  ASSERT_TRUE(m_wrapper->VnetInit(Config()));
  client.Disconnect();
  server.Stop();
}

// The registered module: its virtual network and a UCP server of socket type
// 1 on the computer's virtual address, which the pod connects to.
TEST(VnetModuleTest, RegisteredModuleRunsTheVirtualNetworkAndItsUcpServer) {
  char pattern[] = "/tmp/vnet_module_test_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string link = folder + "/link";
  std::ofstream(folder + "/vnet.cfg") << "link=" << link << "\n";

  std::shared_ptr<CastTransfer> module = test::MakeLibraryModule<CastTransfer>();
  ASSERT_TRUE(module);
  module->OnStart();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Received> events;
  std::vector<std::pair<int, long long>> opened;
  auto& ucp = module->GetUcpEventSignals();
  auto executor = marl::base::threading::Fiber::GetCallbackExecutor();
  SignalConnection onVnet = ucp.onVnetEvent.Connect(
      [&](VnetEvent event, const DpxVnetInfo& info) {
        std::lock_guard lock(mutex);
        events.push_back({event, info});
        cv.notify_all();
      },
      executor, "test.onVnetEvent");
  SignalConnection onOpen = ucp.onOpen.Connect(
      [&](int id, long long handle) {
        std::lock_guard lock(mutex);
        opened.emplace_back(id, handle);
        cv.notify_all();
      },
      executor, "test.onOpen");

  VnetConfig config;
  config.cfgFile = folder + "/vnet.cfg";
  config.vnetDevice = {{"pod0", 0x6993, 0xB06D, 0xFF02}};
  EXPECT_FALSE(module->SetVnetStaticIpInfo({"192.168.100.2", "", "", ""}));
  module->SetVnetDHCPOptionMac("021122334455");
  ASSERT_TRUE(module->VnetInit(config));
  EXPECT_TRUE(module->GetVnetLibInitState());
  {
    PodSimulator::Options options;
    options.linkPath = link;
    PodSimulator pod(options);
    ASSERT_TRUE(pod.Plug());
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return events.size() >= 2; }));
      EXPECT_EQ(events[0].event, VnetEvent::DeviceChanged);
      EXPECT_EQ(events[1].event, VnetEvent::AddressChanged);
      EXPECT_EQ(events[1].info.mac, (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    }
    EXPECT_EQ(module->GetDpxVnetInfo().localIp, kComputerIp);

    NetInfo netInfo;
    netInfo.enableSsl = false;
    netInfo.ip = "192.168.100.2";
    netInfo.port = 4100;
    netInfo.socketType = SocketType::Vnet;
    const int serverId = module->StartUcpServer(netInfo);
    ASSERT_GE(serverId, 1);

    msglink::RegisterTransport(kPodSocketType, MakeStreamTransport(PodCalls(pod)));
    msglink::ClientOptions clientOptions;
    clientOptions.socketType = kPodSocketType;
    clientOptions.reconnect.enabled = false;
    msglink::Client client(clientOptions, msglink::ClientEvents{});
    std::string detail;
    ASSERT_EQ(client.Connect("192.168.100.2", 4100, &detail), msglink::ErrorCode::kOk) << detail;
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !opened.empty(); }));
      EXPECT_EQ(opened[0].first, serverId);
    }
    client.Disconnect();
    msglink::RegisterTransport(kPodSocketType, nullptr);
    module->StopUcpServer(serverId);
    pod.Unplug(true);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return events.size() >= 3; }));
    EXPECT_EQ(events[2].event, VnetEvent::DeviceChanged);
    EXPECT_EQ(events[2].info.connectState, 0);
  }
  module->VnetExit();
  EXPECT_FALSE(module->GetVnetLibInitState());
  onVnet.Disconnect();
  onOpen.Disconnect();
  module->OnStop();
  module.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace marl::cast_transfer::vnet
