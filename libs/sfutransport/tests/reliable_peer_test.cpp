// The reliable transport against the independent peer over a lossy,
// reordering loopback link: every message once and in order at both ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "CmClock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "nov_reliable_udp.h"
#include "rel_test_support.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;

using sfutest::TickTimer;

// Our transport on its own thread over a UDP socket, as a channel runs it.
class UdpSide : public nov::IReliableTrptOwner, public nov::IReliabeTrptSink, public nov::IPlatformApi {
 public:
  UdpSide(uint16_t listen, uint16_t sendTo) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listen);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    m_to = a;
    m_to.sin_port = htons(sendTo);
    m_thread = std::thread([this] { Run(); });
  }
  ~UdpSide() override {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  bool Bound() const { return m_bound; }
  void Send(const Bytes& m) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outbox.push_back(m);
  }
  std::vector<Bytes> Delivered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
  }

  int SendRelUnit(CCmMessageBlock& aDatagram) override {
    const std::string s = aDatagram.FlattenChained();
    ::sendto(m_fd, s.data(), s.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof(m_to));
    return 0;
  }
  void OnRecvRelData(CCmMessageBlock& aMessage) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivered.push_back(sfutest::Flatten(aMessage));
  }
  void OnSendUnblocked(nov::IReliabeTrptApi*) override {}
  void OnNoData(nov::IReliabeTrptApi*) override {}
  void OnNoResponse() override {}
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& aTimer) override {
    auto t = std::make_unique<TickTimer>();
    m_timer = t.get();
    aTimer = std::move(t);
  }

 private:
  void Run() {
    std::unique_ptr<nov::IReliabeTrptApi> trpt;
    nov::IReliabeTrptApi::CreateInstance(trpt);
    sfutest::StartOn(*trpt, *this);
    int64_t nextTick = CmClock::NowMs() + 25;
    char buf[2048];
    while (!m_stop) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_outbox.empty()) {
          Bytes m = m_outbox.front();
          lock.unlock();
          CCmMessageBlock* mb = sfutest::ChainOf(m);
          const CmResultCode rc = trpt->SendData(*mb);
          mb->DestroyChained();
          lock.lock();
          if (rc != 0) break;  // would block: offered again next round
          m_outbox.pop_front();
        }
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        if (n > 0) {
          CCmMessageBlock* mb = sfutest::ChainOf(Bytes(buf, buf + n));
          trpt->OnReceiveData(*mb);
          mb->DestroyChained();
        }
      }
      if (CmClock::NowMs() >= nextTick) {
        nextTick += 25;
        if (m_timer && m_timer->sink) m_timer->sink->OnTimerTrigger(m_timer);
      }
    }
    trpt->Stop();
  }

  int m_fd = -1;
  bool m_bound = false;
  sockaddr_in m_to{};
  TickTimer* m_timer = nullptr;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::deque<Bytes> m_outbox;
  std::vector<Bytes> m_delivered;
  std::thread m_thread;
};

Bytes Message(size_t n, unsigned seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 17 + seed);
  return m;
}

// The peer's reliable endpoint behind a loopback loss link: our side at
// `ports`, the peer at ports + 1, each sending to its relay port.
struct PeerLink {
  // Empty when all started; else why the fixture is unavailable here.
  std::string Start(uint64_t seed) {
    ports = beamora::testing::FreePortPair();
    if (ports == 0) return "no free port pair";
    std::string why;
    net = beamora::testing::NetLoss::CreateLoopback(seed, ports, static_cast<uint16_t>(ports + 1), &why);
    if (!net) return why;
    if (!peer.Started()) return peer.Why();
    return {};
  }
  // The peer's endpoint: 0 when it started.
  int StartPeer() {
    return peer.Request({{"op", "rel_start"},
                         {"listen_port", ports + 1},
                         {"send_port", net->RelayPort(beamora::testing::NetLoss::Side::kB)}})
        .value("rc", -1);
  }
  uint16_t OurRelay() const { return net->RelayPort(beamora::testing::NetLoss::Side::kA); }

  uint16_t ports = 0;
  std::unique_ptr<beamora::testing::NetLoss> net;
  beamora::testing::SfuPeer peer;
};

TEST(ReliablePeer, MessagesCrossALossyLinkOnceAndInOrder) {
  struct Link {
    const char* name;
    beamora::testing::LinkImpairment impairment;
  };
  beamora::testing::LinkImpairment lossy;
  lossy.loss = 0.2;
  beamora::testing::LinkImpairment bursts = lossy;
  bursts.burst = 3;
  beamora::testing::LinkImpairment reordered = lossy;
  reordered.delay = std::chrono::milliseconds(5);
  reordered.jitter = std::chrono::milliseconds(4);
  reordered.reorder = true;
  const std::vector<Link> links = {{"clean", {}}, {"20 percent", lossy}, {"bursts of 3", bursts},
                                   {"20 percent reordered", reordered}};
  const std::vector<size_t> sizes = {1, 1280, 1281, 2561, 65536};
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    PeerLink pl;
    const std::string why = pl.Start(7);
    if (!why.empty()) BEAMORA_FIXTURE_UNAVAILABLE(why);
    auto& net = pl.net;
    auto& peer = pl.peer;
    net->SetBoth(link.impairment);
    ASSERT_EQ(0, pl.StartPeer());
    UdpSide ours(pl.ports, pl.OurRelay());
    ASSERT_TRUE(ours.Bound());
    std::vector<std::string> fromPeer;
    std::vector<Bytes> fromUs;
    for (size_t i = 0; i < sizes.size(); ++i) {
      fromUs.push_back(Message(sizes[i], static_cast<unsigned>(i)));
      ours.Send(fromUs.back());
      fromPeer.push_back(sfutest::ToHex(Message(sizes[i], static_cast<unsigned>(i + 50))));
      ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", fromPeer.back()}}).value("rc", -1));
    }
    std::vector<std::string> atPeer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      atPeer = peer.Request({{"op", "rel_received"}})["messages"].get<std::vector<std::string>>();
      if (atPeer.size() >= sizes.size() && ours.Delivered().size() >= sizes.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> sentHex;
    for (const auto& m : fromUs) sentHex.push_back(sfutest::ToHex(m));
    EXPECT_EQ(sentHex, atPeer) << "what we sent, at the peer";
    const auto delivered = ours.Delivered();
    std::vector<std::string> deliveredHex;
    for (const auto& m : delivered) deliveredHex.push_back(sfutest::ToHex(m));
    EXPECT_EQ(fromPeer, deliveredHex) << "what the peer sent, at our side";
    // Every datagram the peer saw is a reliable unit: first byte 0x0C.
    const auto capture = peer.Request({{"op", "rel_capture"}})["datagrams"];
    size_t seen = 0;
    for (const auto& d : capture) {
      if (d["dir"] != "in") continue;
      ++seen;
      EXPECT_EQ("0c", d["hex"].get<std::string>().substr(0, 2));
    }
    EXPECT_GT(seen, 0u);
    const auto stats = net->GetStats(beamora::testing::NetLoss::Side::kA);
    if (link.impairment.loss > 0) {
      EXPECT_GT(stats.dropped, 0u) << "the link dropped nothing";
    }
  }
}

// One datagram the peer captured: its time (ms since the peer started),
// flags byte and unit sequence.
struct Seen {
  double t;
  int flags;
  uint32_t sequ;
};

std::vector<Seen> Arrivals(beamora::testing::SfuPeer& peer) {
  std::vector<Seen> out;
  const nlohmann::json capture = peer.Request({{"op", "rel_capture"}});
  for (const auto& d : capture["datagrams"]) {
    if (d["dir"] != "in") continue;
    const std::string hex = d["hex"].get<std::string>();
    if (hex.size() < 22) continue;
    out.push_back({d["t"].get<double>(), std::stoi(hex.substr(4, 2), nullptr, 16),
                   static_cast<uint32_t>(std::stoul(hex.substr(14, 8), nullptr, 16))});
  }
  return out;
}

constexpr int kAck = 0x02;
constexpr int kData = 0x04;

// Our timing as the peer sees it on the wire. Every rule is "more than
// X ms since", looked at on the 25 ms work tick, so each interval lies in
// (X, X + 25] (plus the slack of the tick loop on real time). With every
// acknowledgement cut a unit goes out again after 60 ms three times, then
// after 800 ms; an idle side (disconnect time 0: keep-alive 150 ms) sends
// its ACK header after 150 ms without a datagram; a message from the peer
// is acknowledged once more than 16 ms passed.
TEST(ReliablePeer, AckResendAndKeepAliveTimingOnTheWire) {
  constexpr double kSlack = 5;
  PeerLink pl;
  const std::string why = pl.Start(11);
  if (!why.empty()) BEAMORA_FIXTURE_UNAVAILABLE(why);
  auto& net = pl.net;
  auto& peer = pl.peer;
  beamora::testing::LinkImpairment cut;
  cut.cut = true;
  net->Set(beamora::testing::NetLoss::Side::kB, cut);
  ASSERT_EQ(0, pl.StartPeer());
  UdpSide ours(pl.ports, pl.OurRelay());
  ASSERT_TRUE(ours.Bound());
  ours.Send(Message(10, 1));

  // Five copies of unit 1 and the ACK header after the fourth.
  std::vector<Seen> data;
  std::vector<Seen> seen;
  auto copies = [&] {
    seen = Arrivals(peer);
    data.clear();
    for (const Seen& s : seen) {
      if ((s.flags & kData) && s.sequ == 1) data.push_back(s);
    }
    if (data.size() < 5) return false;
    for (const Seen& s : seen) {
      if (s.flags == kAck && s.t > data[3].t + 400) return true;
    }
    return false;
  };
  const bool gotCopies = beamora::testing::WaitUntil(copies, std::chrono::seconds(4));
  ASSERT_TRUE(gotCopies) << data.size() << " copies";
  auto within = [&](double interval, double after) { return interval > after - kSlack && interval <= after + 25 + kSlack; };
  for (size_t i = 1; i < data.size(); ++i) {
    const double interval = data[i].t - data[i - 1].t;
    EXPECT_TRUE(within(interval, i < 4 ? 60 : 800)) << "copy " << i + 1 << " after " << interval << " ms";
  }
  // ACK headers only while the unit waits out its 800 ms.
  double last = data[3].t;
  int headers = 0;
  for (const Seen& s : seen) {
    if (s.t <= data[3].t || s.t >= data[4].t) continue;
    ASSERT_EQ(kAck, s.flags) << "at " << s.t;
    EXPECT_TRUE(within(s.t - last, 150)) << "ACK header after " << s.t - last << " ms";
    last = s.t;
    ++headers;
  }
  EXPECT_GE(headers, 4);
  EXPECT_LE(headers, 5);

  // The peer's message: our first acknowledgement of unit 1 (expected 2).
  net->Set(beamora::testing::NetLoss::Side::kB, beamora::testing::LinkImpairment{});
  const double before = seen.empty() ? 0 : seen.back().t;
  ASSERT_EQ(0, peer.Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));
  double sentAt = -1;
  double ackAt = -1;
  auto acked = [&] {
    const nlohmann::json capture = peer.Request({{"op", "rel_capture"}});
    for (const auto& d : capture["datagrams"]) {
      const double t = d["t"].get<double>();
      if (t <= before) continue;
      const std::string hex = d["hex"].get<std::string>();
      if (d["dir"] == "out" && sentAt < 0 && hex.size() > 22 && (std::stoi(hex.substr(4, 2), nullptr, 16) & kData)) {
        sentAt = t;
      }
      if (d["dir"] == "in" && sentAt >= 0 && hex.size() >= 22 && hex.substr(6, 8) == "00000002") {
        ackAt = t;
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(beamora::testing::WaitUntil(acked, std::chrono::seconds(2)));
  EXPECT_TRUE(within(ackAt - sentAt, 16)) << "acknowledged after " << ackAt - sentAt << " ms";
  EXPECT_EQ(1u, ours.Delivered().size());
}

}  // namespace
