// The P2P channel over the real media transport library: its start values,
// the key-frame request at the independent peer, the peer's datagrams only
// from the room's address, the sink's signals and the release order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/channel/p2p_channel.h"

namespace marl::cast_transfer::channel {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

struct StpRecord {
  int id;
  StpEvent event;
  StpEventInfo info;
};

class Events {
 public:
  explicit Events(TransportSignals& signals) {
    m_connections.push_back(signals.onRecvData.Connect([this](int id, const std::vector<int8_t>& data) {
      std::lock_guard lock(m_mutex);
      m_data.emplace_back(id, data);
    }));
    m_connections.push_back(signals.onVideoStpEvent.Connect(
        [this](int id, StpEvent event, StpEventInfo info) {
          std::lock_guard lock(m_mutex);
          m_stp.push_back({id, event, info});
        },
        m_executor, "test.onVideoStpEvent"));
  }
  ~Events() {
    for (auto& connection : m_connections) connection.Disconnect();
    m_executor->Stop();
  }
  std::vector<StpRecord> Stp() {
    std::lock_guard lock(m_mutex);
    return m_stp;
  }
  std::vector<std::pair<int, std::vector<int8_t>>> Data() {
    std::lock_guard lock(m_mutex);
    return m_data;
  }

 private:
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("p2ptest", 1);
  std::vector<marl::base::threading::SignalConnection> m_connections;
  std::mutex m_mutex;
  std::vector<StpRecord> m_stp;
  std::vector<std::pair<int, std::vector<int8_t>>> m_data;
};

ChannelInfo P2pInfo(uint16_t local, uint16_t remote) {
  ChannelInfo info;
  info.localIp = "127.0.0.1";
  info.localPort = local;
  info.remoteIp = "127.0.0.1";
  info.remotePort = remote;
  info.transport = 4;
  info.bps = 4000000;
  return info;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& piece, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(piece) != std::string::npos) return i;
  }
  return lines.size();
}

// The peer as the room of a kind-2 channel of ssid 0x1234: it listens on
// ports + 1 and sends to `ports`; 0 when it started.
int StartRoom(beamora::testing::SfuPeer& peer, uint16_t ports) {
  return peer.Request({{"op", "rel_start"},
                       {"listen_port", ports + 1},
                       {"send_port", ports},
                       {"p2p", {{"kind", 2}, {"ssid", 0x1234}}}})
      .value("rc", -1);
}

TEST(P2pChannelPeer, KeyFrameRequestReachesThePeerAndOnlyTheRoomIsHeard) {
  LogCapture log(8192);
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t ports = beamora::testing::FreePortPair();
  ASSERT_NE(0, ports);
  ASSERT_EQ(0, StartRoom(peer, ports));
  TransportSignals signals;
  {
    P2pChannel channel(ChannelContext{41, &signals, nullptr}, P2pInfo(ports, static_cast<uint16_t>(ports + 1)));
    std::string error;
    ASSERT_TRUE(channel.Start(&error)) << error;
    EXPECT_TRUE(log.Contains("channelId:41 start, pacing 1, feature 273, target: 20480000"));
    EXPECT_TRUE(log.WaitFor("feam=273"));

    // A stranger's datagram in the channel's format is never taken.
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ports);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t forged[] = {0x23, 0x11, 0x11, 0x0c, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 0};
    ::sendto(stranger, forged, sizeof(forged), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(stranger);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return log.Contains(" first peerssid="); }, 300ms));

    channel.RequestKeyFrame();
    EXPECT_TRUE(WaitUntil(
        [&] {
          return peer.Request({{"op", "rel_received"}})["messages"] == nlohmann::json::array({"0100"});
        },
        5s));
    EXPECT_TRUE(log.WaitFor(" first peerssid=4660")) << "the room's acknowledgements are heard";

    // Over the largest unit: queued like any unit, and refused by the send
    // transport on the network thread.
    EXPECT_TRUE(channel.SendData(std::vector<int8_t>(1225, 1)));
    EXPECT_TRUE(log.WaitFor("Assert failed: data_chain_len <= _max_packet_len"));
    EXPECT_TRUE(channel.SendData(std::vector<int8_t>(1224, 1)));
    channel.Stop();
    channel.Stop();
  }
  const auto lines = log.Lines();
  const size_t release = IndexOf(lines, "channelId:41 Release ");
  const size_t stop = IndexOf(lines, "[CSCHAN]:Stop stopped", release);
  const size_t gone = IndexOf(lines, "[CSCHAN]:~AVCP2PChannel", stop);
  const size_t context = IndexOf(lines, "[CSCHAN]:~P2PChannelContext", gone);
  EXPECT_LT(release, lines.size());
  EXPECT_LT(context, lines.size()) << "Stop, DestroyChannel, DestroyInstance in that order";
  EXPECT_EQ(1, log.Count("channelId:41 Release "));
  const auto capture = peer.Request({{"op", "rel_capture"}})["datagrams"];
  size_t seen = 0;
  for (const auto& d : capture) {
    if (d["dir"] != "in") continue;
    ++seen;
    EXPECT_EQ("23", d["hex"].get<std::string>().substr(0, 2));
  }
  EXPECT_GT(seen, 0u);
}

TEST(P2pChannelSink, PeerSignalsAndEstimatesRaiseTheChannelsEvents) {
  LogCapture log(8192);
  marl::base::threading::FakeClock clock;
  TransportSignals signals;
  Events events(signals);
  const uint16_t ports = beamora::testing::FreePortPair();
  ASSERT_NE(0, ports);
  P2pChannel a(ChannelContext{7, &signals, nullptr}, P2pInfo(ports, static_cast<uint16_t>(ports + 1)));
  P2pChannel b(ChannelContext{8, &signals, nullptr}, P2pInfo(static_cast<uint16_t>(ports + 1), ports));
  std::string error;
  ASSERT_TRUE(a.Start(&error)) << error;
  ASSERT_TRUE(b.Start(&error)) << error;

  const unsigned char key[2] = {1, 0};
  a.OnRecvSignal(key, 2);
  clock.Advance(4s);
  a.OnRecvSignal(key, 2);
  ASSERT_TRUE(WaitUntil([&] { return events.Stp().size() == 2; }, 5s));
  EXPECT_EQ(1, log.Count("[CSCHAN]:ClearCache")) << "once within 5 s";
  clock.Advance(1001ms);
  a.OnRecvSignal(key, 2);
  ASSERT_TRUE(WaitUntil([&] { return events.Stp().size() == 3; }, 5s));
  EXPECT_EQ(2, log.Count("[CSCHAN]:ClearCache"));
  for (const auto& e : events.Stp()) {
    EXPECT_EQ(7, e.id);
    EXPECT_EQ(StpEvent::STP_EVENT_CONNECT, e.event);
    EXPECT_EQ(0, e.info.bps);
    EXPECT_EQ(0, e.info.prob);
  }
  const unsigned char other[2] = {2, 3};
  a.OnRecvSignal(other, 2);
  a.OnRecvSignal(key, 1);
  EXPECT_TRUE(log.Contains("channelId:7 OnRecvSignal, data[0]=2 data[1]=3"));

  a.OnEstimatedBitRate(p2p::P2PChannelEstimate{2, 5000});
  ASSERT_TRUE(WaitUntil([&] { return events.Stp().size() == 4; }, 5s));
  const StpRecord bps = events.Stp().back();
  EXPECT_EQ(StpEvent::STP_EVNT_UPDATE_BPS, bps.event);
  EXPECT_EQ(5000, bps.info.bps);
  EXPECT_EQ(2, bps.info.prob);
  EXPECT_TRUE(log.Contains("channelId:7 OnEstimatedBitRate,  bps=5000 prob=2"));
  a.OnSendNetStatis(p2p::NetStatistics{1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(log.Contains("channelId:7 OnSendNetStatis, plr=1, loss_pkts=2, jit=3, rtt=4, bitrate=5, bwe=6"));

  const unsigned char media[3] = {9, 8, 7};
  a.OnRecvMedia(media, 3);
  ASSERT_EQ(1u, events.Data().size());
  EXPECT_EQ(7, events.Data()[0].first);
  EXPECT_EQ((std::vector<int8_t>{9, 8, 7}), events.Data()[0].second);

  // One bridge for both channels: every library line once.
  EXPECT_EQ(2, log.Count("[CSCHAN]:AVCP2PChannel chantype=2"));
  a.Stop();
  b.Stop();
  EXPECT_EQ(2, log.Count("[CSCHAN]:~P2PChannelContext"));
}

TEST(P2pChannelSink, SocketCallsWithoutASocketFail) {
  TransportSignals signals;
  P2pChannel channel(ChannelContext{9, &signals, nullptr}, P2pInfo(0, 1));
  char buf[4];
  EXPECT_EQ(-1, channel.Recv(buf, 4, 1));
  EXPECT_EQ(-1, channel.Send(buf, 4));
  p2p::SocketBufferArr arr;
  EXPECT_EQ(-1, channel.SendVector(arr));
  EXPECT_FALSE(channel.SendData({1, 2}));
}

// The room's key-frame requests over the wire raise the channel's connect
// event (one cache clear within 5 s); once Stop returns no sink call comes,
// while the room still sends.
TEST(P2pChannelPeer, RoomSignalsOverTheWireAndNothingAfterStop) {
  LogCapture log(16384);
  beamora::testing::SfuPeer peer;
  if (!peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer.Why());
  const uint16_t ports = beamora::testing::FreePortPair();
  ASSERT_NE(0, ports);
  ASSERT_EQ(0, StartRoom(peer, ports));
  TransportSignals signals;
  Events events(signals);
  P2pChannel channel(ChannelContext{42, &signals, nullptr}, P2pInfo(ports, static_cast<uint16_t>(ports + 1)));
  std::string error;
  ASSERT_TRUE(channel.Start(&error)) << error;
  ASSERT_TRUE(log.WaitFor("feam=273"));
  ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));
  ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));
  ASSERT_TRUE(WaitUntil([&] { return events.Stp().size() == 2; }, 5s));
  for (const auto& e : events.Stp()) {
    EXPECT_EQ(42, e.id);
    EXPECT_EQ(StpEvent::STP_EVENT_CONNECT, e.event);
    EXPECT_EQ(0, e.info.bps);
    EXPECT_EQ(0, e.info.prob);
  }
  EXPECT_EQ(1, log.Count("[CSCHAN]:ClearCache"));

  std::atomic<bool> sending{true};
  std::thread room([&] {
    while (sending) peer.Request({{"op", "rel_send"}, {"hex", "0203"}});
  });
  const std::string line = "channelId:42 OnRecvSignal, data[0]=2 data[1]=3";
  const bool heard = WaitUntil([&] { return log.Count(line) >= 3; }, 5s);
  channel.Stop();
  const int atStop = log.Count(line);
  const bool quiet = beamora::testing::StaysFalse([&] { return log.Count(line) != atStop; }, 300ms);
  sending = false;
  room.join();
  EXPECT_TRUE(heard);
  EXPECT_TRUE(quiet) << "a signal reached the sink after Stop returned";
}

}  // namespace
}  // namespace marl::cast_transfer::channel
