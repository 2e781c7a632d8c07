// The P2P channel over the recording transport pair and a real network
// thread: its life cycle, the send path's events, the header and session-id
// rules on receive, the signal flow, rate notices and statistics.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "AVCP2PChannel.h"
#include "CmClock.h"
#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "child_run.h"
#include "net_support.h"
#include "recording_sink.h"
#include "beamora/testing/recording_trpt.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using beamora::testing::WaitUntil;
using sfutest::Bytes;
using sfutest::FromHex;
using std::chrono::milliseconds;

using sfutest::RecordingSink;

// A plain UDP socket on 127.0.0.1 standing for the room's end.
class RawPeer {
 public:
  // The port is read back from the socket, since 0 goes in and the caller cannot know the result
  // beforehand. ntohs turns it into host order, the form SendTo takes.
  RawPeer() : m_fd(sfutest::LoopbackUdp(0)) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~RawPeer() { ::close(m_fd); }
  uint16_t Port() const { return m_port; }
  void SendTo(uint16_t port, const Bytes& b) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // The next datagram within `ms`, or nothing.
  std::optional<Bytes> Recv(int ms = 2000) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    Bytes b(2048);
    const ssize_t n = ::recv(m_fd, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
  }
  // The next datagram longer than `min`, skipping shorter ones.
  std::optional<Bytes> RecvLonger(size_t min) {
    for (int i = 0; i < 50; ++i) {
      auto d = Recv();
      if (!d) return d;
      if (d->size() > min) return d;
    }
    return std::nullopt;
  }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The reliable unit of the message 01 00 from a fresh endpoint.
const Bytes kKeyFrameUnit = FromHex("0c 00 06 00000001 00000001 03 169f 0100");

// The tests drive the channel through its public calls and then read what the recording transports
// left in rec, which is shared with the network thread and therefore locked. What the channel
// reports upwards lands in sink, what it sends over the network in peer.
class P2PChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CmClock::SetManualForTesting(true);
    rec = std::make_shared<beamora::testing::TrptRecord>();
    feature = std::make_shared<nov::NovTrptNegedFeature>();
    info = std::make_shared<nov::VideoTrptCtxInfo>();
    made = std::make_shared<int>(0);
    context = std::make_unique<p2p::P2PChannelContext>(beamora::testing::RecordingFactory(rec, made, feature, info));
  }
  void TearDown() override {
    // Dropped here and not by the member destructors, which would destroy the socket, peer and
    // sink first, as those are declared after context.
    context.reset();
    CmClock::SetManualForTesting(false);
  }

  // A channel of `kind` whose socket talks to `peer`; started when asked.
  p2p::IP2PChannel* Make(p2p::CHANNEL_TYPE kind, bool start = true) {
    p2p::IP2PChannel* ch = nullptr;
    EXPECT_EQ(0, context->CreateChannel(kind, ch, &sink));
    local = static_cast<uint16_t>(beamora::testing::FreePortPair());
    // The assignment frees the socket of an earlier Make. A test that calls Make in a loop
    // therefore has to finish with the previous channel first.
    socket = std::make_unique<p2p::ExternalSocket>();
    EXPECT_EQ(0, socket->Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", peer.Port())));
    // A raw pointer: the fixture keeps ownership, and the socket has to stay alive while the
    // channel uses it.
    cfg.extsock = socket.get();
    cfg.feature = 0x111;
    cfg.startupsteps = 1;
    cfg.startupprofile = 1;
    cfg.target = 20480000;
    cfg.pacing = 1;
    if (start) {
      EXPECT_EQ(0, ch->Start(cfg));
    }
    return ch;
  }
  // Stop has to answer 0 here, so this fits a channel that was started. DestroyChannel takes the
  // pointer by reference and sets it to null.
  void Release(p2p::IP2PChannel*& ch) {
    EXPECT_EQ(0, ch->Stop());
    EXPECT_EQ(0, context->DestroyChannel(ch));
    EXPECT_EQ(nullptr, ch);
  }
  // pred runs with rec->mutex held, so it must not lock it again. The lock is taken anew for each
  // poll, which lets the network thread record in between.
  template <class F>
  bool Recorded(F&& pred) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(rec->mutex);
          return pred(*rec);
        },
        std::chrono::seconds(5));
  }

  std::shared_ptr<beamora::testing::TrptRecord> rec;
  std::shared_ptr<nov::NovTrptNegedFeature> feature;
  std::shared_ptr<nov::VideoTrptCtxInfo> info;
  std::shared_ptr<int> made;
  std::unique_ptr<p2p::P2PChannelContext> context;
  RecordingSink sink;
  RawPeer peer;
  uint16_t local = 0;
  std::unique_ptr<p2p::ExternalSocket> socket;
  p2p::P2PChannConfigure cfg;
};

// Takes one channel through not started, running and stopped. Before Start both calls answer
// 820200; after Stop a further Start answers 0 yet starts nothing.
TEST_F(P2PChannelTest, LifeCycleAndSendPath) {
  sfutest::TraceCapture trace;
  p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO, false);
  EXPECT_EQ(820200, ch->Stop()) << "never started";
  EXPECT_TRUE(trace.Contains(" workthd=null"));
  const unsigned char unit[4] = {1, 2, 3, 4};
  EXPECT_EQ(820200, ch->SendMedia(unit, 4, p2p::MediaAttribute{}));

  ASSERT_EQ(0, ch->Start(cfg));
  p2p::MediaAttribute attr;
  attr.priority = 5;
  attr.timestamp = 77;
  // Arrives as _frameend 1: the channel passes on a flag, not the number.
  attr.frameend = 9;
  EXPECT_EQ(0, ch->SendMedia(unit, 4, attr)) << "right after Start: the start event runs first";
  // If the second Start took effect, the checks below would find _maxrate 1 instead of 20480000
  // and two send starts.
  p2p::P2PChannConfigure other = cfg;
  other.target = 1;
  EXPECT_EQ(0, ch->Start(other)) << "a second Start is ignored";
  ASSERT_TRUE(Recorded([](auto& r) { return r.media.size() == 1; }));
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    EXPECT_EQ(Bytes({1, 2, 3, 4}), rec->media[0]);
    const nov::DataAttr& a = rec->attrs[0];
    EXPECT_EQ(5, a._priority);
    EXPECT_EQ(77u, a._timestamp);
    EXPECT_EQ(1, a._frameend);
    EXPECT_EQ(0, a._medctrl);
    EXPECT_EQ(1, a._movie);
    EXPECT_EQ(100, a._word);
    EXPECT_EQ(0, a._byte);
    // The configuration's mapping onto the transports.
    EXPECT_EQ(1, rec->sendStarts);
    EXPECT_EQ((std::vector<uint32_t>{3145728, 6291456, 9437184}), rec->rate._steps);
    EXPECT_EQ(20480000u, rec->rate._maxrate);
    EXPECT_EQ(1224u, rec->sendCfg.maxpktlen);
    EXPECT_TRUE(rec->sendCfg.appsender);
    EXPECT_TRUE(rec->sendCfg.psendenabled);
    EXPECT_FALSE(rec->sendCfg.enable_nack);
    EXPECT_EQ(16u, rec->recvCfg.timeout);
    EXPECT_FALSE(rec->recvCfg.audioflag);
  }
  EXPECT_EQ(0x111u, feature->feam);
  EXPECT_EQ(2u, feature->para);
  EXPECT_TRUE(info->_ownbneck);
  EXPECT_EQ(1u, trace.Count("StartN chantype=2 ssid="));

  Bytes big(1225, 7);
  // Queued like any unit: the send transport, not the channel, judges its
  // length against maxdatalen + 24.
  EXPECT_EQ(0, ch->SendMedia(big.data(), 1225, attr));
  EXPECT_EQ(0, ch->SendMedia(big.data(), 1224, attr));
  EXPECT_EQ(0, ch->ClearCache());
  EXPECT_EQ(0, ch->UpdateTargetSendRate(5000));
  // The rate request is the last call made, so once it is recorded the two units and the clear
  // ahead of it have been handled too. The count of 3 below relies on that order.
  ASSERT_TRUE(Recorded([](auto& r) { return r.clears == 1 && r.requestRates.size() == 1; }));
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    ASSERT_EQ(3u, rec->media.size());
    EXPECT_EQ(1225u, rec->media[1].size());
    EXPECT_EQ(5000u, rec->requestRates[0]);
  }

  EXPECT_EQ(0, ch->Stop());
  // Stop has done its work by the time it answers: the trace and the counts below are read without
  // waiting.
  EXPECT_TRUE(trace.Contains("Stop stopped"));
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    EXPECT_EQ(1, rec->stops);
    EXPECT_EQ(2, rec->destroyed) << "both transports given back";
  }
  EXPECT_EQ(0, ch->Start(cfg)) << "after Stop nothing starts again";
  // An empty call on the network thread runs after anything Start could have queued there, so a
  // second StartN would already be in the trace when it is counted.
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([] { return CM_OK; }));
  EXPECT_EQ(1u, trace.Count("StartN chantype="));
  EXPECT_EQ(0, context->DestroyChannel(ch));
  EXPECT_EQ(1, *made);
}

TEST_F(P2PChannelTest, SignalFlowBothWaysAndTheHeaderRules) {
  sfutest::TraceCapture trace;
  p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO);
  const unsigned char key[2] = {1, 0};
  ASSERT_EQ(0, ch->SendSignal(key, 2));
  // The 3-byte channel header plus the 11-byte reliable header make 14. The signal's datagram has
  // 3 + 16 = 19 bytes and passes, while one without a unit is skipped.
  auto d = peer.RecvLonger(3 + 11);
  ASSERT_TRUE(d);
  ASSERT_GE(d->size(), 3u);
  // Kind 2 in the high four bits, type 3 in the low four.
  EXPECT_EQ(0x23, (*d)[0]);
  const uint16_t ssid = static_cast<uint16_t>(((*d)[1] << 8) | (*d)[2]);
  EXPECT_NE(0, ssid);
  EXPECT_EQ(kKeyFrameUnit, Bytes(d->begin() + 3, d->end()));

  // Session id 0xabcd is 43981, the number expected in the trace below.
  const Bytes head = FromHex("23 ab cd");
  peer.SendTo(local, Cat(head, kKeyFrameUnit));
  // Not a signal, so it goes to the transport without its 3-byte header. The unit before it ends
  // up in the sink as the bare payload 01 00.
  peer.SendTo(local, Cat(head, FromHex("01 02 03")));
  peer.SendTo(local, FromHex("32 ab cd 01"));  // type 2
  peer.SendTo(local, FromHex("33 ab cd 01"));  // kind 3
  peer.SendTo(local, FromHex("23 ab"));        // short
  ASSERT_TRUE(WaitUntil([&] { return sink.Get(sink.signals).size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(Bytes({1, 0}), sink.Get(sink.signals)[0]);
  // The kind check refuses the fourth datagram. Its trace line shows that the ones sent before it
  // have been handled, so received can be compared in full.
  ASSERT_TRUE(WaitUntil([&] { return trace.Contains("_chan_type == _chantype"); }, std::chrono::seconds(5)));
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    EXPECT_EQ(std::vector<Bytes>{FromHex("01 02 03")}, rec->received);
  }
  EXPECT_EQ(1u, trace.Count(" first peerssid=43981"));
  EXPECT_TRUE(trace.Contains(" invalid pt=2"));

  // Rate notices of the send transport reach the sink.
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    // The callbacks run on the network thread. OnNetwork returns after they are done, so the sink
    // is read below without waiting.
    rec->sendSink->OnSuspend();
    rec->sendSink->OnUpdateRate(5000, nov::NOV_PBW_IND_2);
    rec->sendSink->OnResume(6000, nov::NOV_PBW_IND_1);
    rec->recvSink->OnRecvNoData();
    return CM_OK;
  }));
  const auto est = sink.Get(sink.estimates);
  ASSERT_EQ(3u, est.size());
  EXPECT_EQ(4u, est[0].indication);
  EXPECT_EQ(0u, est[0].bps);
  EXPECT_EQ(2u, est[1].indication);
  EXPECT_EQ(5000u, est[1].bps);
  EXPECT_EQ(6000u, est[2].bps);
  EXPECT_EQ(1, sink.Get(sink.notices));
  Release(ch);
}

// The session id is the wall clock's milliseconds at StartN cut to 16 bits
// (0 taken as 1), so that a restarted channel shows its peer a later id.
TEST_F(P2PChannelTest, SessionIdIsTheWallClockAtStart) {
  // 65535 is kept, 65536 leaves 0 in the low 16 bits and becomes 1, and 0x18e5f7a1234 leaves
  // 0x1234. Times 0 and 1 share the id 1.
  const std::vector<std::pair<int64_t, uint16_t>> rows = {
      {0, 1}, {1, 1}, {2, 2}, {65535, 65535}, {65536, 1}, {0x18e5f7a1234LL, 0x1234}};
  for (const auto& [ms, ssid] : rows) EXPECT_EQ(ssid, p2p::AVCP2PChannel::SsidAt(ms)) << ms;

  auto wallMs = [] {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
  };
  sfutest::TraceCapture trace;
  const int64_t before = wallMs();
  p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO);
  // Start may answer before StartN has run on the network thread. The trace line shows that the id
  // is set, and the second time reading then bounds it from above.
  ASSERT_TRUE(WaitUntil([&] { return trace.Contains("StartN chantype=2 ssid="); }, std::chrono::seconds(5)));
  const int64_t after = wallMs();
  const uint16_t ssid = dynamic_cast<p2p::AVCP2PChannel*>(ch)->Ssid();
  EXPECT_TRUE(trace.Contains("StartN chantype=2 ssid=" + std::to_string(ssid) + " this="));
  const int64_t lo = std::min(before, after), hi = std::max(before, after);
  bool within = false;
  // The id wraps after 65536 ms and cannot be compared with the times themselves, so the
  // milliseconds of the span are converted and tried one by one.
  for (int64_t t = lo; t <= hi && !within; ++t) within = p2p::AVCP2PChannel::SsidAt(t) == ssid;
  EXPECT_TRUE(within) << ssid << " not from " << before << ".." << after;
  Release(ch);
}

TEST_F(P2PChannelTest, MetricTimerReportsBothDirectionsEverySecond) {
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    // Distinct numbers, so that a swapped field would show: the first six come out as rtt 10, jit
    // 11, plr 12, loss_pkts 13, bitrate 14 and bwe 15.
    rec->sendStats = nov::NetTrptStatis{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    rec->recvStats = nov::NetTrptStatis{20, 21, 22, 23, 24, 25, 0, 0, 0, 0, 0};
  }
  p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO);
  ASSERT_TRUE(Recorded([](auto& r) { return r.sendStarts == 1; }));
  // sendStarts can be counted while the start event is still running. The empty call returns after
  // that event, so the clock is not advanced ahead of the timer's setup.
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([] { return CM_OK; }));
  CmClock::Advance(999);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return !sink.Get(sink.sendStats).empty(); }, milliseconds(50)));
  CmClock::Advance(1);
  // Waits for the receive report and then reads the send report, which relies on the send one
  // being delivered first.
  ASSERT_TRUE(WaitUntil([&] { return sink.Get(sink.recvStats).size() == 1; }, std::chrono::seconds(5)));
  const p2p::NetStatistics s = sink.Get(sink.sendStats).at(0);
  EXPECT_EQ((std::vector<uint32_t>{12, 13, 11, 10, 14, 15}),
            (std::vector<uint32_t>{s.plr, s.loss_pkts, s.jit, s.rtt, s.bitrate, s.bwe}));
  const p2p::NetStatistics r = sink.Get(sink.recvStats).at(0);
  EXPECT_EQ((std::vector<uint32_t>{22, 23, 21, 20, 24, 25}),
            (std::vector<uint32_t>{r.plr, r.loss_pkts, r.jit, r.rtt, r.bitrate, r.bwe}));
  Release(ch);
  CmClock::Advance(3000);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sink.Get(sink.sendStats).size() > 1; }, milliseconds(50)));
}

// Foreign ids come in a1, a3 and a5. The third raises recvStarts from 1 to 2 and makes 2 the
// current id; a7 is then the first foreign one of a new count, so nothing restarts.
TEST_F(P2PChannelTest, ThirdForeignSessionIdSinceTheLastChangeRestartsTheTransports) {
  sfutest::TraceCapture trace;
  p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO);
  auto* avc = dynamic_cast<p2p::AVCP2PChannel*>(ch);
  ASSERT_NE(nullptr, avc);
  ASSERT_TRUE(Recorded([](auto& r) { return r.recvStarts == 1; }));
  // ssid 1 first; 2 is foreign; a matching one between does not reset the count.
  const std::vector<std::pair<std::string, int>> rows = {
      {"23 0001 a0", 1}, {"23 0002 a1", 1}, {"23 0001 a2", 1}, {"23 0002 a3", 1},
      {"23 0001 a4", 1}, {"23 0002 a5", 2}, {"23 0002 a6", 2}, {"23 0001 a7", 2},
  };
  for (const auto& [hex, starts] : rows) {
    SCOPED_TRACE(hex);
    ASSERT_EQ(CM_OK, sfutest::OnNetwork([&, hex = hex] {
      CCmMessageBlock* mb = sfutest::ChainOf(FromHex(hex));
      // The call borrows the block chain; the test still owns it and frees it afterwards.
      avc->OnExtNetRecvData(*mb);
      mb->DestroyChained();
      return CM_OK;
    }));
    std::lock_guard<std::mutex> lock(rec->mutex);
    EXPECT_EQ(starts, rec->recvStarts);
  }
  EXPECT_EQ(1u, trace.Count(" changed oldssid=1 newssid=2"));
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    EXPECT_EQ(rows.size(), rec->received.size()) << "every datagram processed, the foreign ones too";
  }
  Release(ch);
}

// 18 is 0x12: its low four bits put 2 on the wire, but the receive check compares that 2 with the
// full 18 and refuses even the channel's own first byte. 7 fits in four bits and passes both ways.
TEST_F(P2PChannelTest, KindIsCarriedInItsLowFourBits) {
  struct Row {
    uint32_t kind;
    uint8_t first;
    bool accepts;
  };
  for (const Row& row : {Row{7, 0x73, true}, Row{18, 0x23, false}}) {
    SCOPED_TRACE(row.kind);
    // A trace per row; otherwise a refusal line of an earlier row would end the wait below.
    sfutest::TraceCapture trace;
    p2p::IP2PChannel* ch = Make(static_cast<p2p::CHANNEL_TYPE>(row.kind));
    const unsigned char key[2] = {1, 0};
    ASSERT_EQ(0, ch->SendSignal(key, 2));
    auto d = peer.RecvLonger(3 + 11);
    ASSERT_TRUE(d);
    EXPECT_EQ(row.first, (*d)[0]);
    peer.SendTo(local, Cat(Bytes{row.first, 0x12, 0x34}, FromHex("aa")));
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(rec->mutex);
          return !rec->received.empty() || trace.Contains("_chan_type == _chantype");
        },
        std::chrono::seconds(5)));
    {
      std::lock_guard<std::mutex> lock(rec->mutex);
      EXPECT_EQ(row.accepts, !rec->received.empty());
      // rec serves both rows; a payload left from the first would look like an acceptance in the
      // second.
      rec->received.clear();
    }
    Release(ch);
    // Reads until 50 ms of silence, since datagrams still queued from this channel would be taken
    // for the next row's and carry the wrong first byte.
    while (peer.Recv(50)) {
    }
  }
}

TEST_F(P2PChannelTest, ReleasedWithoutStopEndsItsThreadsFirst) {
  sfutest::TraceCapture trace;
  for (int wait : {0, 1}) {
    p2p::IP2PChannel* ch = Make(p2p::CHANNEL_VIDEO);
    if (wait) {
      ASSERT_TRUE(Recorded([](auto& r) { return r.sendStarts >= 1; }));
    }
    EXPECT_EQ(0, context->DestroyChannel(ch));
    ASSERT_EQ(CM_OK, sfutest::OnNetwork([] { return CM_OK; }));
    // The trace spans both rounds, hence wait + 1 destructor lines. The wait also has to be over
    // before the next Make frees this channel's socket.
    ASSERT_TRUE(WaitUntil([&] { return trace.Count("~AVCP2PChannel") == static_cast<size_t>(wait + 1); },
                          std::chrono::seconds(5)));
  }
  EXPECT_EQ(2u, trace.Count("DeInit"));
}

// The network thread gone (process exit): Stop still ends the receive thread
// before it answers, so the user may free its socket next.
TEST(P2PChannelExit, StopAfterTheNetworkThreadEndedJoinsTheReceiveThread) {
  // Ending the network thread would affect later tests in this process, so that part runs in a
  // child, which exits with 0 when it passed.
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("P2PChannelExitChild", "StopWithoutNetworkThread", {}, &output)) << output;
}

TEST(P2PChannelExitChild, DISABLED_StopWithoutNetworkThread) {
  auto rec = std::make_shared<beamora::testing::TrptRecord>();
  p2p::P2PChannelContext context(beamora::testing::RecordingFactory(rec));
  RecordingSink sink;
  RawPeer peer;
  p2p::ExternalSocket socket;
  const uint16_t local = beamora::testing::FreePortPair();
  ASSERT_EQ(0, socket.Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", peer.Port())));
  p2p::IP2PChannel* ch = nullptr;
  ASSERT_EQ(0, context.CreateChannel(p2p::CHANNEL_VIDEO, ch, &sink));
  p2p::P2PChannConfigure cfg;
  cfg.extsock = &socket;
  ASSERT_EQ(0, ch->Start(cfg));
  // The start event needs the network thread, so it must have run before that thread is ended.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(rec->mutex);
        return rec->sendStarts == 1;
      },
      std::chrono::seconds(5)));
  ACmThread* network = CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK);
  ASSERT_NE(nullptr, network);
  network->Stop(nullptr);
  network->Join();
  sfutest::TraceCapture trace;
  // The same code as for a channel never started, though here Stop still does the clean-up that
  // the two trace lines show.
  EXPECT_EQ(820200, ch->Stop());
  EXPECT_TRUE(trace.Contains("[PPEXTT]:DeInit"));
  EXPECT_TRUE(trace.Contains("[NOVTHD]:OnThreadRun end")) << "the receive thread ended before Stop answered";
  EXPECT_EQ(0, context.DestroyChannel(ch));
}

TEST(P2PBoundaryEntry, EntryPointsAndLogCallback) {
  p2p::IP2PChannelContext* ctx = nullptr;
  EXPECT_EQ(0, p2p::IP2PChannelContext::DestroyInstance(ctx));
  p2p::IP2PChannel* none = nullptr;
  ASSERT_EQ(0, p2p::IP2PChannelContext::CreateInstance(ctx));
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(0, ctx->DestroyChannel(none));
  // Static, because the callback is a plain function pointer and its lambda can capture nothing.
  static std::mutex mutex;
  static std::vector<std::pair<int, std::string>> lines;
  auto cb = +[](p2p::P2PLOG_LEVEL level, const char* text, int length) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(static_cast<int>(level), std::string(text, static_cast<size_t>(length)));
  };
  EXPECT_EQ(0, p2p::P2PGlobalFun::SetLogCallback(cb));
  // Setting the same callback again must not double the lines; the count of 1 below checks it.
  EXPECT_EQ(0, p2p::P2PGlobalFun::SetLogCallback(cb));
  p2p::IP2PChannel* ch = nullptr;
  ASSERT_EQ(0, ctx->CreateChannel(p2p::CHANNEL_VIDEO, ch, nullptr));
  EXPECT_EQ(0, ctx->DestroyChannel(ch));
  {
    std::lock_guard<std::mutex> lock(mutex);
    size_t built = 0;
    for (const auto& [level, text] : lines) built += text.find("[CSCHAN]:AVCP2PChannel chantype=2") == 0 && level == 1;
    EXPECT_EQ(1u, built) << "one bridge, one line each";
  }
  EXPECT_EQ(0, p2p::P2PGlobalFun::SetLogCallback(nullptr));
  const size_t before = lines.size();
  EXPECT_EQ(0, p2p::IP2PChannelContext::DestroyInstance(ctx));
  EXPECT_EQ(nullptr, ctx);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(before, lines.size()) << "silenced";
}

}  // namespace
