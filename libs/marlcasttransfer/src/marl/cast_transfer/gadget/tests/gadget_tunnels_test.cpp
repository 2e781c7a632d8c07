// Channels of socket type 2, the UCP byte streams and the RPC tunnel
// functions through the real library and the simulator's pod, to real
// sockets on 127.0.0.1 behind the pod's bridge.

#include <condition_variable>
#include <cstring>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "echo_server.h"
#include "gadget_rig.h"
#include "marl/cast_transfer/channel/channel_manager_impl.h"
#include "marl/cast_transfer/gadget/gadget_stream_transport.h"
#include "marl/rpc_client/transport/socket_dpx5_impl.h"
#include "msglink/client.h"
#include "msglink/server.h"

namespace marl::cast_transfer::gadget::testing {
namespace {

using ruzeridir_test::Echo;

// What the channel manager's signals delivered.
struct ChannelEvents {
  std::mutex mutex;
  std::vector<std::vector<int8_t>> blocks;
  std::vector<ConnectStatus> states;
  std::vector<int8_t> Joined() {
    std::lock_guard lock(mutex);
    std::vector<int8_t> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

class GadgetChannelTest : public PodTest {
 protected:
  void SetUp() override {
    PodTest::SetUp();
    auto& signals = m_channels.Signals();
    m_connections.push_back(signals.onRecvData.Connect([this](int, const std::vector<int8_t>& data) {
      std::lock_guard lock(m_events.mutex);
      m_events.blocks.push_back(data);
    }));
    m_connections.push_back(signals.onConnectStatusChanged.Connect(
        [this](int, ConnectStatus state) {
          std::lock_guard lock(m_events.mutex);
          m_events.states.push_back(state);
        },
        TheRig().executor, "test.onConnectStatusChanged"));
  }

  ChannelInfo Info(int protocol, const std::string& ip, int port) {
    ChannelInfo info;
    info.socketType = SocketType::Gadget;
    info.socketProtocolType = protocol;
    info.remoteIp = ip;
    info.remotePort = port;
    return info;
  }

  channel::ChannelManagerImpl m_channels;
  std::vector<marl::base::threading::SignalConnection> m_connections;
  ChannelEvents m_events;
};

TEST_F(GadgetChannelTest, TcpChannelIsAStreamTunnelAndReportsItsBreak) {
  Echo echo(false);
  const int id = m_channels.CreateChannel(Info(1, "127.0.0.1", echo.port()));
  ASSERT_GT(id, 0);
  const auto open = pod->RequestsOf(GG_SOCKOPEN);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Word(36), 2u) << "stream tunnel";
  EXPECT_EQ(open[0].Word(32), echo.port());
  EXPECT_EQ(open[0].Word(44), 1u) << "option word: a service beside the pod";
  const NetworkInfo local = m_channels.GetLocalNetworkInfo(id);
  EXPECT_EQ(local.port, 0);
  EXPECT_EQ(local.ip, "");

  const auto data = Pattern<int8_t>(300000, 1);
  ASSERT_TRUE(m_channels.SendData(id, data));
  ASSERT_TRUE(WaitUntil([&] { return m_events.Joined().size() >= data.size(); }, 20s));
  EXPECT_TRUE(m_events.Joined() == data);

  // The pod ends the tunnel: the channel goes as a broken TCP socket does.
  const auto tunnels = pod->Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  pod->CloseTunnel(tunnels[0]);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(m_events.mutex);
    return !m_events.states.empty() && m_events.states.back() == ConnectStatus::Disconnected;
  }));
  m_channels.ReleaseChannel(id);
}

TEST_F(GadgetChannelTest, UdpChannelKeepsDatagramsWholeUpToTheLargest) {
  Echo echo(true);
  // Any address beyond the pod asks for option word 2; the bridge maps the port.
  const int id = m_channels.CreateChannel(Info(0, "10.20.30.40", echo.port()));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(pod->RequestsOf(GG_SOCKOPEN).empty()) << "the tunnel opens with the first send";
  const size_t sizes[] = {1, 1000, 1001, 1400, 65507};
  size_t total = 0;
  for (size_t size : sizes) {
    ASSERT_TRUE(m_channels.SendData(id, Pattern<int8_t>(size, static_cast<unsigned>(size)))) << size;
    total += size;
    ASSERT_TRUE(WaitUntil([&] { return m_events.Joined().size() >= total; }, 10s)) << size;
  }
  {
    std::lock_guard lock(m_events.mutex);
    ASSERT_EQ(m_events.blocks.size(), std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); ++i) {
      EXPECT_TRUE(m_events.blocks[i] == Pattern<int8_t>(sizes[i], static_cast<unsigned>(sizes[i]))) << sizes[i];
    }
  }
  EXPECT_FALSE(m_channels.SendData(id, Pattern<int8_t>(65508, 1))) << "no datagram is larger";
  const auto open = pod->RequestsOf(GG_SOCKOPEN);
  ASSERT_EQ(open.size(), 1u) << "one tunnel for one peer";
  EXPECT_EQ(open[0].Word(36), 1u) << "direct tunnel";
  EXPECT_EQ(open[0].Word(44), 2u) << "option word: beyond the pod";
  m_channels.ReleaseChannel(id);
  EXPECT_TRUE(WaitUntil([&] { return pod->Tunnels().empty(); })) << "released channels close their tunnels";
}

TEST_F(GadgetChannelTest, TcpChannelToAPortNobodyServesFails) {
  Echo echo(false);
  const uint16_t port = echo.port();
  pod->RefuseSockets(111);
  EXPECT_EQ(m_channels.CreateChannel(Info(1, "127.0.0.1", port)), -1);
}

TEST_F(PodTest, UcpClientOfSocketTypeTwoRunsThroughThePod) {
  std::mutex mutex;
  std::condition_variable closed;
  bool gone = false;
  msglink::Server* serverPtr = nullptr;
  msglink::ServerEvents serverEvents;
  serverEvents.onMessage = [&](msglink::Handle handle, const msglink::Message& m) {
    if (m.isRequest) serverPtr->Reply(handle, 200, m.requestId, m.path, "echo:" + m.body);
  };
  msglink::Server server(msglink::ServerOptions{}, serverEvents);
  serverPtr = &server;
  ASSERT_EQ(server.Listen("127.0.0.1", 0), msglink::ErrorCode::kOk);

  msglink::ClientOptions options;
  options.socketType = msglink::kSocketTypeUsbTunnel;
  options.reconnect.enabled = false;
  msglink::ClientEvents events;
  events.onClose = [&](msglink::Handle) {
    std::lock_guard lock(mutex);
    gone = true;
    closed.notify_all();
  };
  msglink::Client client(options, events);
  std::string detail;
  ASSERT_EQ(client.Connect("127.0.0.1", server.LocalPort(), &detail), msglink::ErrorCode::kOk) << detail;
  const std::string body(200000, 'b');
  const auto answer = client.Call("/gadget/echo", body, 10s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "echo:" + body);
  EXPECT_EQ(pod->RequestsOf(GG_SOCKOPEN).size(), 1u);

  // No listening through the pod.
  std::string error;
  EXPECT_EQ(GadgetStreamTransport()->Listen("0.0.0.0", 0, error), nullptr);
  EXPECT_EQ(error, "listening is not offered over the gadget tunnel");

  // Unplugged, the stream ends and the client closes.
  Unplug();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(closed.wait_for(lock, 5s, [&] { return gone; }));
}

TEST_F(PodTest, RpcTunnelFunctionsUseTheLibrary) {
  Echo echo(false);
  auto socket = std::make_shared<marl::rpc_client::SocketDPX5Impl>(0);
  socket->SetRemoteAddress("192.168.100.1", echo.port());
  ASSERT_TRUE(socket->Open());
  const std::string hello = "through the pod";
  ASSERT_EQ(socket->Write(reinterpret_cast<const uint8_t*>(hello.data()), static_cast<int32_t>(hello.size())),
            static_cast<int32_t>(hello.size()));
  std::string got(hello.size(), '\0');
  socket->SetReadFully(1);
  ASSERT_EQ(socket->Read(reinterpret_cast<uint8_t*>(got.data()), static_cast<int32_t>(got.size()), 5000),
            static_cast<int32_t>(hello.size()));
  EXPECT_EQ(got, hello);
  const auto open = pod->RequestsOf(GG_SOCKOPEN);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].Word(44), 2u);
  socket->Close();
  EXPECT_TRUE(WaitUntil([&] { return pod->Tunnels().empty(); }));

  // With the flag down nothing reaches the library.
  marl::rpc_client::StoreGadgetLibInitState(false);
  auto refused = std::make_shared<marl::rpc_client::SocketDPX5Impl>(0);
  refused->SetRemoteAddress("127.0.0.1", echo.port());
  EXPECT_FALSE(refused->Open());
  EXPECT_EQ(pod->RequestsOf(GG_SOCKOPEN).size(), 1u);
  marl::rpc_client::StoreGadgetLibInitState(true);
}

}  // namespace
}  // namespace marl::cast_transfer::gadget::testing
