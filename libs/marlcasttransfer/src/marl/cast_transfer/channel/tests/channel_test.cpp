// The channel manager and its channels against real peers on 127.0.0.1:
// plain UDP and TCP sockets, openssl s_server, a lossy UDP relay for KCP, and
// a pair of stream-transport channels.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "beamora/pod_simulator.h"
#include "beamora/testing/plugged_vnet.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/component_module.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/channel_manager_impl.h"
#include "marl/cast_transfer/channel/kcp_channel.h"
#include "marl/cast_transfer/channel/tls_channel.h"
#include "library_module.h"
#include "netlayer/netlayer.h"


namespace marl::cast_transfer::channel {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using marl::base::threading::SignalConnection;
using marl::base::threading::ThreadPoolExecutor;

// Runs the channels end to end. A test creates a channel from a ChannelInfo, real sockets or a
// simulated pod exchange bytes with it, and what comes back is read from the signal records that
// Events keeps under one mutex. ChannelManagerImpl answers a positive id or -1, and further calls
// name the channel by that id. UdpPeer, KcpChannel and the CastTransfer module are also driven
// directly, the first two with given or faked time so that silences cost no waiting. Positive
// checks wait for a condition with a limit; negative ones let a short window pass in which nothing
// may arrive. Ports are picked by the system, so a channel or peer must exist before the other
// side can be aimed at it.
constexpr auto kWait = 5s;
// The key line that both ends of a stream-transport pair share. The wrong-key test gives its
// receiver a line of the same form with another inline part.
constexpr const char* kKeyLine = "1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// Channel data is vectors of int8_t, so text is copied byte by byte without a terminating zero:
// Bytes("abc\n") has four elements.
std::vector<int8_t> Bytes(const std::string& text) { return std::vector<int8_t>(text.begin(), text.end()); }

// The same size and seed give the same bytes on each run, so a test can build its payload from two
// numbers and a failure can be repeated.
std::vector<int8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<int8_t> bytes(size);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<int8_t>(rng());
  return bytes;
}

// A UDP socket of the test on 127.0.0.1.
class TestUdp {
 public:
  // Bound to `host` (127.0.0.1 unless told); Bound() is false when the
  // machine refuses the address.
  explicit TestUdp(uint32_t host = INADDR_LOOPBACK) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below; fixed ports
    // could collide with other programs or parallel runs.
    sockaddr_in address = Address(0);
    address.sin_addr.s_addr = htonl(host);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  // The object owns its descriptor, so hand it on by reference or pointer, as the relay and the
  // lists of strangers do; a copy would close the same descriptor a second time.
  ~TestUdp() { ::close(m_fd); }
  int Port() const { return m_port; }
  int Fd() const { return m_fd; }
  bool Bound() const { return m_bound; }
  void SendTo(int port, const std::vector<int8_t>& data) const {
    sockaddr_in address = Address(port);
    ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // One datagram within the time, with its source port.
  std::optional<std::vector<int8_t>> Receive(std::chrono::milliseconds timeout = kWait, int* fromPort = nullptr) const {
    pollfd entry{m_fd, POLLIN, 0};
    // The wait happens in poll, so recvfrom runs only when something is there and cannot hang the
    // test. A timeout of 0 just looks once, which is how the relay reads. A timeout and a poll
    // error both answer nullopt.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload, so a datagram is never cut short; the resize below
    // brings the vector back to the received length, which may be 0.
    std::vector<int8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return std::nullopt;
    if (fromPort) *fromPort = ntohs(from.sin_port);
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }
  // Takes the port in host byte order and pairs it with 127.0.0.1. The TCP tests use it too; with
  // port 0 it serves for a bind to a free port.
  static sockaddr_in Address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  bool m_bound = false;
};

using beamora::testing::FreeTcpPort;

// Everything the manager's signals raise, as it reaches an executor of the test.
class Events {
 public:
  explicit Events(TransportSignals& signals) {
    m_connections.push_back(signals.onRecvData.Connect([this](int id, const std::vector<int8_t>& data) {
      // The flag is cleared before the throw, so one arming fails one data event. The throw comes
      // before Add, so that event leaves no record and the next one is recorded as usual.
      if (m_throwOnData) {
        m_throwOnData = false;
        throw std::runtime_error("handler failed");
      }
      Add([&] { m_data.emplace_back(id, data); });
    }));
    // Unlike the data signal, the three signals from here on are connected with an executor, so
    // their records can appear some time after the call that caused them. Tests have to wait for
    // them rather than look at once.
    m_connections.push_back(signals.onConnectStatusChanged.Connect(
        [this](int id, ConnectStatus status) { Add([&] { m_states.emplace_back(id, status); }); }, m_executor,
        "test.onConnectStatusChanged"));
    m_connections.push_back(signals.onVideoStpEvent.Connect(
        [this](int id, StpEvent event, StpEventInfo info) { Add([&] { m_stpEvents.push_back({id, event, info}); }); },
        m_executor, "test.onVideoStpEvent"));
    m_connections.push_back(signals.onVideoStpFrame.Connect(
        [this](int id, StpFrame frame) { Add([&] { m_frames.emplace_back(id, std::move(frame)); }); }, m_executor,
        "test.onVideoStpFrame"));
  }
  ~Events() {
    // Disconnecting comes first so that the signals hand no new work to the executor while it is
    // being stopped. Both steps run in the destructor's body, when the records and the mutex still
    // exist.
    for (auto& connection : m_connections) connection.Disconnect();
    m_executor->Stop();
  }

  // Evaluates the predicate with m_mutex held, at the start and after each wake-up, and returns
  // its last value. A predicate must not lock m_mutex again, or it deadlocks. Negative checks use
  // the same call with a short timeout and expect false: the unwanted record did not come within
  // the window.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, done);
  }
  // The data of `id` received so far, concatenated.
  std::vector<int8_t> DataOf(int id) {
    // Joining the pieces hides how the bytes were split over signals, which a TCP stream does not
    // promise to keep. No lock is taken here because WaitUntil's predicates call this with m_mutex
    // already held.
    std::vector<int8_t> all;
    for (auto& [from, data] : m_data) {
      if (from == id) all.insert(all.end(), data.begin(), data.end());
    }
    return all;
  }
  // Unlike DataOf it keeps the message boundaries and the order of arrival, so two merged messages
  // or a repeated one show up in a comparison. It takes no lock either.
  std::vector<std::vector<int8_t>> MessagesOf(int id) {
    std::vector<std::vector<int8_t>> all;
    for (auto& [from, data] : m_data) {
      if (from == id) all.push_back(data);
    }
    return all;
  }
  // Meant for comparing a count before an action with the count after it, since an event of the
  // same kind may already have been recorded. It takes no lock either.
  size_t StpEventCount(int id, StpEvent event) {
    return static_cast<size_t>(std::count_if(m_stpEvents.begin(), m_stpEvents.end(), [&](const StpEventRecord& e) {
      return e.id == id && e.event == event;
    }));
  }

  struct StpEventRecord {
    int id;
    StpEvent event;
    StpEventInfo info;
  };
  std::mutex m_mutex;  // guards the records below; held by WaitUntil's predicate
  // Each record pairs the channel id with what was raised, in order of arrival. One recorder
  // serves all channels of a test, so the readers above filter by id.
  std::vector<std::pair<int, std::vector<int8_t>>> m_data;
  std::vector<std::pair<int, ConnectStatus>> m_states;
  std::vector<StpEventRecord> m_stpEvents;
  std::vector<std::pair<int, StpFrame>> m_frames;
  // Atomic because the test sets it and the handler reads it without holding m_mutex.
  std::atomic<bool> m_throwOnData{false};

 private:
  // Runs the record step under the lock and notifies after releasing it, so a woken WaitUntil can
  // take the mutex at once. Changing the records without the notify would leave a waiter asleep
  // until its timeout.
  template <typename F>
  void Add(F&& record) {
    {
      std::lock_guard lock(m_mutex);
      record();
    }
    m_cv.notify_all();
  }
  std::shared_ptr<ThreadPoolExecutor> m_executor = std::make_shared<ThreadPoolExecutor>("chtest", 1);
  std::condition_variable m_cv;
  std::vector<SignalConnection> m_connections;
};

class ChannelTest : public ::testing::Test {
 protected:
  // The channels stop before the recorder goes.
  ~ChannelTest() override { m_manager.reset(); }

  // Without a remote port the remote address stays unset too, which gives a channel that learns
  // its peer from the first datagram. A local port of 0 leaves the choice to the system; LocalPort
  // tells the result.
  ChannelInfo Udp(int localPort = 0, int remotePort = 0) {
    ChannelInfo info;
    info.localIp = "127.0.0.1";
    info.localPort = localPort;
    if (remotePort) {
      info.remoteIp = "127.0.0.1";
      info.remotePort = remotePort;
    }
    return info;
  }
  int LocalPort(int id) { return m_manager->GetLocalNetworkInfo(id).port; }

  // The manager has to be declared before the recorder, whose initializer connects to the
  // manager's signals. Members are destroyed in reverse order, so the fixture's destructor resets
  // the manager by hand to have it go first.
  std::unique_ptr<ChannelManagerImpl> m_manager = std::make_unique<ChannelManagerImpl>();
  Events m_events{m_manager->Signals()};
};

TEST_F(ChannelTest, UdpChannelEchoesExactBytesWithTheTestSocket) {
  TestUdp peer;
  const int id = m_manager->CreateChannel(Udp(0, peer.Port()));
  ASSERT_GT(id, 0);
  const NetworkInfo local = m_manager->GetLocalNetworkInfo(id);
  EXPECT_EQ(local.ip, "127.0.0.1");
  ASSERT_GT(local.port, 0);

  const auto payload = Pattern(1400, 7);
  ASSERT_TRUE(m_manager->SendData(id, payload));
  auto got = peer.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, payload);

  // What the peer received is sent back, not the original payload, so a single comparison at the
  // end covers both directions.
  peer.SendTo(local.port, *got);
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id).size() == payload.size(); }));
  EXPECT_EQ(m_events.DataOf(id), payload);
  // UDP channels raise no state changes.
  EXPECT_TRUE(m_events.m_states.empty());
}

TEST_F(ChannelTest, UdpChannelWithoutRemoteAnswersItsFirstPeerAndDropsOthers) {
  TestUdp first;
  TestUdp stranger;
  const int id = m_manager->CreateChannel(Udp());
  ASSERT_GT(id, 0);
  // With no remote address and no datagram heard there is nowhere to send, and the send answers
  // false instead of throwing.
  EXPECT_FALSE(m_manager->SendData(id, Bytes("nobody yet")));

  first.SendTo(LocalPort(id), Bytes("hello"));
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id) == Bytes("hello"); }));
  // The stranger's datagram goes between two of the first peer's. Had the channel accepted it, the
  // data would read "hellointruder!" and the wait for "hello!" would fail.
  stranger.SendTo(LocalPort(id), Bytes("intruder"));
  first.SendTo(LocalPort(id), Bytes("!"));
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id) == Bytes("hello!"); }));

  ASSERT_TRUE(m_manager->SendData(id, Bytes("back")));
  auto got = first.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Bytes("back"));
  EXPECT_FALSE(stranger.Receive(200ms));
}

// A channel whose session knows the room's address hears that address alone,
// or that host alone where the port is not known (the UCP microphone): a
// stranger elsewhere never gets the channel, however long the room is silent,
// and the channel's answers go on reaching the room. Silences on the fake
// clock.
TEST_F(ChannelTest, UdpChannelKnowingTheRoomNeverGoesToAStranger) {
  // Has to be in place before the channels are created and stay until they are released, so that
  // they measure the peer's silence on this clock.
  marl::base::threading::FakeClock clock;
  TestUdp room;
  TestUdp sameHost;  // the room's host, another port
  TestUdp otherHost(INADDR_LOOPBACK + 1);
  struct Case {
    const char* what;
    bool portKnown;
  };
  for (const Case c : {Case{"the room's address", true}, Case{"the room's host", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<const TestUdp*> strangers;
    // Another port of the room's host is a stranger only when the port is configured. With the
    // host alone known, that port may rightly take over after a silence, so it is left out of the
    // second case.
    if (c.portKnown) strangers.push_back(&sameHost);
    if (otherHost.Bound()) strangers.push_back(&otherHost);
    ChannelInfo info = Udp();
    info.remoteIp = "127.0.0.1";
    info.remotePort = c.portKnown ? room.Port() : 0;
    const int id = m_manager->CreateChannel(info);
    ASSERT_GT(id, 0);
    room.SendTo(LocalPort(id), Bytes("a"));
    ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id) == Bytes("a"); }));
    // The steps add up, and the strangers knock after each one. The room says nothing in between,
    // so its silence at the second knock is the whole 2.1 s.
    for (auto silence : {1500ms, 600ms}) {  // 1.5 s, then 2.1 s
      clock.Advance(silence);
      for (const TestUdp* stranger : strangers) stranger->SendTo(LocalPort(id), Bytes("x"));
    }
    room.SendTo(LocalPort(id), Bytes("b"));
    // Waits for at least two bytes rather than for "ab", so an accepted "x" ends the wait early
    // and the comparison below shows what got in.
    EXPECT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id).size() >= 2; }));
    EXPECT_EQ(m_events.DataOf(id), Bytes("ab"));
    ASSERT_TRUE(m_manager->SendData(id, Bytes("back")));
    auto got = room.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Bytes("back"));
    for (const TestUdp* stranger : strangers) EXPECT_FALSE(stranger->Receive(100ms));
    m_manager->ReleaseChannel(id);
  }
}

// A stray datagram that reached the port first (a sender of the port's
// previous owner) is the learned peer only until it falls silent; the real
// peer then takes over. An active learned peer and a configured one keep
// strangers out. Times are given, not slept.
TEST(UdpPeerTest, ALearnedPeerGivesWayOnlyAfterItsSilence) {
  // Endpoint addresses are in network byte order, written here as a little-endian machine reads
  // them: 0x0100007f is 127.0.0.1. Both endpoints are on that host and differ by port alone.
  const Endpoint stray{0x0100007f, 40000}, room{0x0100007f, 40001};
  const UdpPeer::Clock::time_point t0{};
  const auto silence = UdpPeer::kLearnedPeerSilence;
  struct Case {
    const char* what;
    bool configured;
    // The stray sends every 10 ms from t0 until strayTalksFor has passed, and the room's first
    // datagram comes at roomFrom. What counts is the gap between the stray's last datagram and
    // roomFrom.
    UdpPeer::Clock::duration strayTalksFor, roomFrom;
    bool roomHeard;
  };
  // The first and third rows pin the limit: the stray's last datagram is at 100 ms, so a gap of
  // exactly the silence lets the room in and 1 ms less does not. In the second row the room comes
  // at 5 s while the stray sent last at 4.99 s, a gap of 10 ms.
  const Case cases[] = {
      {"the stray fell silent", false, 100ms, 100ms + silence, true},
      {"the stray still sends", false, 10s, 5s, false},
      {"the stray is silent, but not long enough", false, 100ms, 100ms + silence - 1ms, false},
      {"the peer is configured", true, 100ms, 100ms + 10 * silence, false},
  };
  for (const auto& c : cases) {
    UdpPeer peer;
    if (c.configured) peer.Set(stray);
    // The second condition ends the stray's datagrams before the room's moment, so the times given
    // to Accept never run backwards.
    for (UdpPeer::Clock::duration t{}; t <= c.strayTalksFor && t < c.roomFrom; t += 10ms) {
      EXPECT_TRUE(peer.Accept(stray, t0 + t)) << c.what;
    }
    EXPECT_EQ(peer.Accept(room, t0 + c.roomFrom), c.roomHeard) << c.what;
    // After the takeover the roles are swapped: the room is the active peer, and the stray, back
    // 10 ms after the room's latest datagram, is now the one refused.
    if (c.roomHeard) {
      EXPECT_TRUE(peer.Accept(room, t0 + c.roomFrom + 10ms)) << c.what;
      EXPECT_FALSE(peer.Accept(stray, t0 + c.roomFrom + 20ms)) << c.what;
      EXPECT_EQ(peer.Get(), room) << c.what;
    }
  }
}

// A peer known by its host alone: other hosts are never heard, the host's
// first port is learned and gives way, after its silence, only to another
// port of the same host.
TEST(UdpPeerTest, AKnownHostAloneIsHeard) {
  const Endpoint room{0x0100007f, 40001}, roomLater{0x0100007f, 40002}, stranger{0x0200007f, 40001};
  const UdpPeer::Clock::time_point t0{};
  const auto silence = UdpPeer::kLearnedPeerSilence;
  UdpPeer peer;
  ASSERT_TRUE(peer.Configure("127.0.0.1", 0));
  EXPECT_FALSE(peer.Accept(stranger, t0));
  // A refused datagram must not be learned as the peer, or the channel's answers would go to the
  // stranger.
  EXPECT_EQ(peer.Get(), std::nullopt);
  // Sends enough datagrams to settle the room's port; before that, another port of the host could
  // take over without waiting for a silence.
  for (int i = 0; i < UdpPeer::kHeardAfter; ++i) EXPECT_TRUE(peer.Accept(room, t0));
  // The two checks that follow use earlier times than this one. They come out right only if the
  // refused stranger left the room's last-heard time as it was.
  EXPECT_FALSE(peer.Accept(stranger, t0 + 10 * silence));
  EXPECT_FALSE(peer.Accept(roomLater, t0 + silence - 1ms));
  EXPECT_TRUE(peer.Accept(roomLater, t0 + silence));
  EXPECT_EQ(peer.Get(), roomLater);
  // Nothing usable names no host: the first sender is learned.
  for (const char* ip : {"", "0.0.0.0", "room"}) {
    UdpPeer open;
    EXPECT_FALSE(open.Configure(ip, 0)) << ip;
    EXPECT_TRUE(open.Accept(stranger, t0)) << ip;
  }
}

// A channel that knows its host alone: a few datagrams from another port of
// that host (another program there, or a forged source) never lock the host
// out. Before the host's port is settled any port of the host takes it over;
// once settled it keeps it while it sends, and after its silence it wins the
// channel back at its first datagram. Times are given, not slept.
TEST(UdpPeerTest, AFewDatagramsFromAnotherPortOfTheHostNeverLockItOut) {
  // One host with three ports, so the address check passes for each of them and the outcome
  // depends on the port rules alone.
  const Endpoint host{0x0100007f, 40001}, other{0x0100007f, 40002}, moved{0x0100007f, 40003};
  const UdpPeer::Clock::time_point t0{};
  const auto silence = UdpPeer::kLearnedPeerSilence;
  // The number of datagrams that settles a port. A run of settled - 1 is the longest that still
  // lets another port of the host in at once, which is why the rows use both values.
  const int settled = UdpPeer::kHeardAfter;
  struct Step {
    // One step is `count` datagrams from one endpoint, all at the moment `at`, and each of them
    // must be answered with `heard`. A change of answer within a run therefore needs a step of its
    // own.
    Endpoint from;
    int count;
    UdpPeer::Clock::duration at;
    bool heard;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // The endpoint that answers go to after the last step.
    Endpoint peerAfter;
  };
  // Take the row with the other port once after the host's silence. The host settles at 0 and goes
  // quiet; the other port is accepted at silence + 100 ms. The host's single datagram 10 ms later
  // wins the channel back without waiting, and the other port is refused 10 ms after that. So a
  // settled host need not settle again after a brief takeover. Times within a row must not
  // decrease.
  const Case cases[] = {
      {"the other port first, once", {{other, 1, 0ms, true}, {host, settled, 10ms, true}, {other, 1, 20ms, false}},
       host},
      {"the other port first, a few times",
       {{other, settled - 1, 0ms, true}, {host, settled, 10ms, true}, {other, 1, 20ms, false}},
       host},
      {"the other port while the host sends",
       {{host, settled, 0ms, true}, {other, 1, 10ms, false}, {host, 1, 20ms, true}},
       host},
      {"the other port after the host's silence, once",
       {{host, settled, 0ms, true}, {other, 1, silence + 100ms, true}, {host, 1, silence + 110ms, true},
        {other, 1, silence + 120ms, false}},
       host},
      {"the other port after the host's silence, a burst",
       {{host, settled, 0ms, true}, {other, settled - 1, silence + 100ms, true},
        {host, 1, silence + 110ms, true}},
       host},
      {"the host moved after its silence",
       {{host, settled, 0ms, true}, {moved, settled, silence + 100ms, true}, {other, 1, silence + 110ms, false}},
       moved},
      {"the host interrupted before it settled",
       {{host, 1, 0ms, true}, {other, 1, 10ms, true}, {host, settled, 20ms, true}, {other, 1, 30ms, false}},
       host},
      // The other port settled and kept the host out until its silence: once
      // the host took over, it is a stranger again, and one datagram just
      // after the host's return takes no more than that datagram.
      {"the other port settled first, then once after the host's return",
       {{other, settled, 0ms, true}, {host, 3, 10ms, false}, {host, 1, silence, true}, {other, 1, silence + 10ms, true},
        {host, settled, silence + 20ms, true}, {other, 1, silence + 30ms, false}},
       host},
      {"the other port settled between the host's third and fourth",
       {{host, settled - 1, 0ms, true}, {other, settled, 10ms, true}, {host, 1, 20ms, false},
        {host, 1, 10ms + silence, true}, {other, 1, 20ms + silence, true}, {host, settled, 30ms + silence, true},
        {other, 1, 40ms + silence, false}},
       host},
      {"the other port settled, again after each of the host's returns",
       {{other, settled, 0ms, true}, {host, 1, 10ms, false}, {host, 1, silence, true}, {other, 1, silence + 10ms, true},
        {host, 1, silence + 20ms, true}, {other, 1, 3 * silence, true}, {host, settled, 3 * silence + 10ms, true},
        {other, 1, 3 * silence + 20ms, false}},
       host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UdpPeer peer;
    // Port 0 means that only the host is known. A fresh peer per row keeps what one row settled
    // out of the next.
    ASSERT_TRUE(peer.Configure("127.0.0.1", 0));
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.count; ++i) {
        EXPECT_EQ(peer.Accept(step.from, t0 + step.at), step.heard) << "port " << step.from.port << " #" << i;
      }
    }
    EXPECT_EQ(peer.Get(), c.peerAfter);
  }
}

TEST_F(ChannelTest, UdpChannelWithRemoteDropsForeignSourcesUntilReaimed) {
  TestUdp remote;
  TestUdp other;
  const int id = m_manager->CreateChannel(Udp(0, remote.Port()));
  ASSERT_GT(id, 0);
  // The foreign datagram goes first. If it were accepted, it would stand in front of "own" in the
  // data and the comparison below would fail.
  other.SendTo(LocalPort(id), Bytes("foreign"));
  remote.SendTo(LocalPort(id), Bytes("own"));
  ASSERT_TRUE(m_events.WaitUntil([&] { return !m_events.DataOf(id).empty(); }));
  // Keeps watching for another 100 ms, so a foreign datagram that is delivered late is noticed as
  // well.
  EXPECT_FALSE(m_events.WaitUntil([&] { return m_events.DataOf(id) != Bytes("own"); }, 100ms));
  EXPECT_EQ(m_events.DataOf(id), Bytes("own"));

  // Replaces the configured peer at once, without waiting for the old one to fall silent as a
  // learned peer would require.
  m_manager->SetRemoteAddr(id, "127.0.0.1", other.Port());
  ASSERT_TRUE(m_manager->SendData(id, Bytes("to other")));
  auto got = other.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Bytes("to other"));
}

TEST_F(ChannelTest, TakenPortFailsTheCreate) {
  LogCapture log;
  const int first = m_manager->CreateChannel(Udp());
  ASSERT_GT(first, 0);
  const int taken = LocalPort(first);
  // The first channel still holds this port, so the bind inside the create fails.
  const int second = m_manager->CreateChannel(Udp(taken));
  EXPECT_EQ(second, -1);
  // The create answers just -1, so the log is the one place where the failed channel's id can be
  // seen. Ids are consecutive: the failed one is first + 1 and the next channel gets first + 2.
  EXPECT_TRUE(log.Contains("CreateChannel failed channelId:" + std::to_string(first + 1)));
  // The failed create consumed its id.
  const int third = m_manager->CreateChannel(Udp());
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(m_manager->ChannelCount(), 2u);
}

TEST_F(ChannelTest, UnavailableKindsAndBadSettingsAnswerMinusOne) {
  LogCapture log;
  struct Case {
    const char* name;
    // Applied to a fresh Udp() setting for each case, so a case states what it spoils and inherits
    // nothing from the one before.
    std::function<void(ChannelInfo&)> change;
    const char* logged;
  };
  // One log capture serves all the cases and is not cleared between them, so a new case needs a
  // text that no earlier case writes.
  const std::vector<Case> cases = {
      {"TCP through a pod the gadget library has not opened",
       [](ChannelInfo& i) { i.socketType = SocketType::Gadget, i.socketProtocolType = 1, i.remoteIp = "127.0.0.1",
                            i.remotePort = 9; },
       "the pod opened no tunnel to port 9"},
      {"bad local address", [](ChannelInfo& i) { i.localIp = "abc"; }, "bad address"},
      {"TCP without remote", [](ChannelInfo& i) { i.socketProtocolType = 1; }, "no remote address"},
      {"malformed SRTP key", [](ChannelInfo& i) { i.enableStp = true, i.key = "1 AES_CM_128_HMAC_SHA1_80 inline:x"; },
       ""},
  };
  for (const auto& c : cases) {
    ChannelInfo info = Udp();
    c.change(info);
    const int id = m_manager->CreateChannel(info);
    EXPECT_EQ(id, -1) << c.name;
    EXPECT_TRUE(log.Contains(c.logged)) << c.name;
  }
  // A failed create must leave no half-made channel registered.
  EXPECT_EQ(m_manager->ChannelCount(), 0u);
}

TEST_F(ChannelTest, TransportFourMakesAP2pChannelWhateverElseIsAsked) {
  LogCapture log;
  ChannelInfo info = Udp();
  info.transport = 4;
  // Asks for the stream transport as well, to show that transport 4 is looked at first. The start
  // line in the log tells which kind was made.
  info.enableStp = true;
  const int id = m_manager->CreateChannel(info);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(log.Contains(fmt::format("channelId:{} start, pacing 1, feature 273, target: ", id)));
  EXPECT_EQ(m_manager->ChannelCount(), 1u);
  m_manager->ReleaseChannel(id);
  EXPECT_TRUE(log.Contains(fmt::format("channelId:{} Release ", id)));
  EXPECT_EQ(m_manager->ChannelCount(), 0u);
}

TEST_F(ChannelTest, ForwardingPairRelaysBothWays) {
  LogCapture log;
  TestUdp device;  // talks to channel a
  TestUdp host;    // channel b's remote
  const int a = m_manager->CreateChannel(Udp());
  const int b = m_manager->CreateChannel(Udp(0, host.Port()));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Forwarding is set for one direction at a time, so a relay both ways takes two calls.
  m_manager->SetChannelForward(a, b);
  m_manager->SetChannelForward(b, a);
  EXPECT_TRUE(log.Contains(fmt::format("channelId:{} SetChannelForward dstChannelId:{} ", a, b)));

  // Channel a has no remote and learns the device from the first "up" datagram, so each round has
  // to go up before it comes down. With the order reversed the first "down" would have no address
  // to go to.
  for (int i = 0; i < 3; ++i) {
    device.SendTo(LocalPort(a), Bytes("up" + std::to_string(i)));
    auto up = host.Receive();
    ASSERT_TRUE(up);
    EXPECT_EQ(*up, Bytes("up" + std::to_string(i)));
    host.SendTo(LocalPort(b), Bytes("down" + std::to_string(i)));
    auto down = device.Receive();
    ASSERT_TRUE(down);
    EXPECT_EQ(*down, Bytes("down" + std::to_string(i)));
  }
  EXPECT_TRUE(log.Contains(fmt::format("from channelId{} to send data to channelId:{}", a, b)));
  // Forwarded packets raise no data signal.
  EXPECT_TRUE(m_events.DataOf(a).empty());
  EXPECT_TRUE(m_events.DataOf(b).empty());

  // Switched off: the data signal again.
  m_manager->SetChannelForward(a, 0);
  // Only a's forwarding was switched off. The datagram now comes out of the data signal, and the
  // host must receive nothing.
  device.SendTo(LocalPort(a), Bytes("local"));
  EXPECT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(a) == Bytes("local"); }));
  EXPECT_FALSE(host.Receive(100ms));
}

TEST_F(ChannelTest, HandlerExceptionIsLoggedAndTheReceiverGoesOn) {
  LogCapture log;
  TestUdp peer;
  const int id = m_manager->CreateChannel(Udp(0, peer.Port()));
  ASSERT_GT(id, 0);
  // Armed before the first datagram is sent, so the first one meets the throwing handler and the
  // second a normal one.
  m_events.m_throwOnData = true;
  peer.SendTo(LocalPort(id), Bytes("first"));
  peer.SendTo(LocalPort(id), Bytes("second"));
  // Equality with "second" shows two things: the failed event left no data behind, and the
  // receiver went on reading after the exception.
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id) == Bytes("second"); }));
  EXPECT_TRUE(log.Contains("onRecvData exception"));
}

TEST_F(ChannelTest, TcpChannelConnectsCarriesDataAndReportsThePeerClosing) {
  // The listener must stand before the create, which connects before it returns. The kernel
  // completes the handshake from the backlog, so one thread can create the channel first and
  // accept afterwards.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = TestUdp::Address(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::listen(listener, 4);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  ChannelInfo info;
  info.socketProtocolType = 1;
  info.remoteIp = "127.0.0.1";
  info.remotePort = ntohs(address.sin_port);
  const int id = m_manager->CreateChannel(info);
  ASSERT_GT(id, 0);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.m_states.size() == 1; }));
  EXPECT_EQ(m_events.m_states[0], std::make_pair(id, ConnectStatus::Connected));

  ASSERT_TRUE(m_manager->SendData(id, Bytes("ping")));
  char buffer[4] = {};
  ASSERT_EQ(::recv(peer, buffer, sizeof(buffer), MSG_WAITALL), 4);
  ::send(peer, "pong", 4, 0);
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id) == Bytes("pong"); }));

  ::close(peer);
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.m_states.size() == 2; }));
  EXPECT_EQ(m_events.m_states[1], std::make_pair(id, ConnectStatus::Disconnected));
  // Watches another 100 ms so that a closed peer is reported once and not again by a later read.
  EXPECT_FALSE(m_events.WaitUntil([&] { return m_events.m_states.size() != 2; }, 100ms));
  ::close(listener);

  // A refused connect fails the create; the connect is bounded.
  const auto start = std::chrono::steady_clock::now();
  // Nobody listens on this port, so the kernel refuses the connect at once; the 4 s below is an
  // upper limit, not the expected time.
  info.remotePort = FreeTcpPort();
  EXPECT_EQ(m_manager->CreateChannel(info), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(ChannelTest, UnknownIdsThrowAndReleaseOnlyLogs) {
  LogCapture log;
  const int unknown = 987654;
  // Each of these calls looks up its channel first and must fail in the same way, with one code
  // and one text that names the id. A new call by id belongs in this list.
  const std::vector<std::pair<const char*, std::function<void()>>> lookups = {
      {"SetRemoteAddr", [&] { m_manager->SetRemoteAddr(unknown, "127.0.0.1", 1); }},
      {"SendData", [&] { m_manager->SendData(unknown, Bytes("x")); }},
      {"RequestKeyFrame", [&] { m_manager->RequestKeyFrame(unknown); }},
      {"GetLocalNetworkInfo", [&] { m_manager->GetLocalNetworkInfo(unknown); }},
      {"SetChannelForward", [&] { m_manager->SetChannelForward(unknown, 1); }},
      {"GetChannelSender", [&] { m_manager->GetChannelSender(unknown); }},
  };
  for (const auto& [name, call] : lookups) {
    try {
      call();
      // Reached only when the call returned. It records the failure without leaving the loop, so
      // the remaining calls are still checked.
      ADD_FAILURE() << name << " did not throw";
    } catch (const marl::base::exception::MarlException& e) {
      EXPECT_EQ(e.Code(), 900599) << name;
      EXPECT_STREQ(e.what(), "channelId:987654 get channel failed") << name;
    }
  }
  EXPECT_NO_THROW(m_manager->ReleaseChannel(unknown));
  EXPECT_TRUE(log.Contains("ReleaseChannel while can not find channel channelId:987654"));

  const int id = m_manager->CreateChannel(Udp());
  ASSERT_GT(id, 0);
  EXPECT_NO_THROW(m_manager->RequestKeyFrame(id));  // plain channels do nothing
  // A sender outlives its channel's release and then answers false.
  ChannelInfo stp = Udp(0, 9);
  stp.enableStp = true;
  const int stpId = m_manager->CreateChannel(stp);
  ASSERT_GT(stpId, 0);
  // Taken while the channel is registered, because the lookup itself throws for an unknown id.
  auto sender = m_manager->GetChannelSender(stpId);
  m_manager->ReleaseChannel(stpId);
  const uint8_t byte = 1;
  // The two ways to send differ after a release: a sender obtained earlier answers false, while
  // SendData by id throws, as the last check shows.
  EXPECT_FALSE(sender(&byte, 1));
  m_manager->ReleaseChannel(id);
  EXPECT_TRUE(log.Contains(fmt::format("channelId:{} release, now calls=0", id)));
  EXPECT_THROW(m_manager->SendData(id, Bytes("x")), marl::base::exception::MarlException);
}

// openssl s_server -rev on a free port, stopped by its process id.
class OpensslServer {
 public:
  OpensslServer(const beamora::testing::CertificateFiles& identity, int port) : m_port(port) {
    m_pid = ::fork();
    // The child points its standard streams at /dev/null to keep the server's output out of the
    // test's, then becomes openssl. If openssl cannot be started, it leaves through _exit, which
    // skips the exit handlers and static destructors copied from the test process.
    if (m_pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string accept = std::to_string(port);
      ::execlp("openssl", "openssl", "s_server", "-rev", "-accept", accept.c_str(), "-cert",
               identity.certificate.c_str(), "-key", identity.privateKey.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OpensslServer() {
    // The guard matters after a failed fork: with -1, kill would signal every process the user may
    // signal. The waitpid reaps the server, so no zombie stays and the process is gone when the
    // destructor returns.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits until the server accepts connections.
  bool Ready() const {
    // Tries again with a new socket each time, since one whose connect failed should not be
    // reused. The probe closes without a handshake, and the server goes on to the next connection.
    // If openssl never started, this answers false after kWait.
    return beamora::testing::WaitUntil(
        [this] {
          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in address = TestUdp::Address(m_port);
          const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
          ::close(fd);
          return up;
        },
        kWait);
  }

 private:
  pid_t m_pid = -1;
  int m_port;
};

class TlsChannelTest : public ChannelTest {
 protected:
  // The TLS identity and trust anchors come from the profile, not from ChannelInfo, so they have
  // to be set before a channel is created.
  void SetUp() override {
    marl::base::profile::ProfileSet("global.room_device_management_tool_cert", m_certs.Client().certificate);
    marl::base::profile::ProfileSet("global.room_device_management_tool_privatekey", m_certs.Client().privateKey);
    marl::base::profile::ProfileSet("global.transport_channel_trust_anchors", m_certs.CaCertificate());
  }
  void TearDown() override {
    // The profile outlives the fixture; keys left in it would give later tests an identity they
    // did not ask for.
    for (const char* key : {"global.room_device_management_tool_cert", "global.room_device_management_tool_privatekey",
                            "global.transport_channel_trust_anchors"}) {
      marl::base::profile::ProfileDelete(key);
    }
  }
  ChannelInfo Tls(int port) {
    ChannelInfo info;
    info.enableTls = true;
    info.socketProtocolType = 1;
    info.remoteIp = "127.0.0.1";
    info.remotePort = port;
    return info;
  }
  beamora::testing::TestPki m_certs;
};

TEST_F(TlsChannelTest, TalksToOpensslServerWithTheProfileIdentity) {
  const int port = FreeTcpPort();
  OpensslServer server(m_certs.Server(), port);
  ASSERT_TRUE(server.Ready());
  const int id = m_manager->CreateChannel(Tls(port));
  ASSERT_GT(id, 0);
  // With -rev the server answers line by line with the text reversed, so the newline is needed to
  // get an answer: "abc\n" comes back as "cba\n".
  ASSERT_TRUE(m_manager->SendData(id, Bytes("abc\n")));
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(id).size() >= 4; }));
  EXPECT_EQ(m_events.DataOf(id), Bytes("cba\n"));
  EXPECT_GT(m_manager->GetLocalNetworkInfo(id).port, 0);
  // TLS channels raise no state changes.
  EXPECT_TRUE(m_events.m_states.empty());
  m_manager->ReleaseChannel(id);
}

TEST_F(TlsChannelTest, UntrustedServerGetsNoData) {
  const int port = FreeTcpPort();
  OpensslServer server(m_certs.Untrusted(), port);
  ASSERT_TRUE(server.Ready());
  // The server's identity is checked within the create. It fails there, so the test never holds an
  // id through which data could be sent.
  EXPECT_EQ(m_manager->CreateChannel(Tls(port)), -1);
  EXPECT_EQ(m_manager->ChannelCount(), 0u);
}

TEST_F(TlsChannelTest, NoIdentityFailsHonestly) {
  LogCapture log;
  // Only the private key is removed; the certificate, the trust anchors and a ready server are
  // still there. The failure can thus be put down to the incomplete identity and not to a refused
  // connect.
  marl::base::profile::ProfileDelete("global.room_device_management_tool_privatekey");
  const int port = FreeTcpPort();
  OpensslServer server(m_certs.Server(), port);
  ASSERT_TRUE(server.Ready());
  EXPECT_EQ(m_manager->CreateChannel(Tls(port)), -1);
  EXPECT_TRUE(log.Contains("no TLS identity configured"));
}

// A UDP relay between two ports that drops a share of the datagrams and
// swaps the order of others; while cut it drops everything.
class LossyRelay {
 public:
  LossyRelay(int portA, int portB, double drop) : m_portA(portA), m_portB(portB), m_drop(drop) {
    // Started in the constructor's body, when all members are initialized, because Run uses the
    // sockets and flags at once.
    m_thread = std::thread([this] { Run(); });
  }
  ~LossyRelay() {
    // The flag has to be set before the join. Run sees it after at most one 20 ms poll, and the
    // sockets are closed only after the thread has ended.
    m_stop = true;
    m_thread.join();
  }
  // Channel a is aimed at this port, and what it sends leaves through the socket facing b. Each
  // channel so hears the very address it was given as its remote, which its source check demands.
  int PortFacingA() const { return m_facingA.Port(); }
  int PortFacingB() const { return m_facingB.Port(); }
  int Dropped() const { return m_dropped; }
  void SetCut(bool cut) { m_cut = cut; }

 private:
  // Moves at most one datagram in one direction. `held` is that direction's slot for a datagram
  // waiting to be overtaken.
  void Relay(const TestUdp& in, const TestUdp& out, int to, std::optional<std::vector<int8_t>>& held) {
    auto got = in.Receive(0ms);
    if (!got) return;
    // Counts datagrams lost to a cut as well as random ones. While cut, no random number is drawn,
    // because the first condition already decides.
    if (m_cut || m_random(m_rng) < m_drop) {
      ++m_dropped;
      return;
    }
    // Applies to datagrams that survived the drop: at a drop of 0.2, about 16 in 100 are picked
    // when the slot is free. The held one leaves behind the next one forwarded; if none follows,
    // it is never sent. A relay with drop 0.0 still swaps in this way.
    if (!held && m_random(m_rng) < 0.2) {
      held = std::move(got);  // goes after the next one
      return;
    }
    out.SendTo(to, *got);
    if (held) {
      out.SendTo(to, *held);
      held.reset();
    }
  }
  void Run() {
    std::optional<std::vector<int8_t>> heldForB, heldForA;
    while (!m_stop) {
      // The bound of the wait is how soon the relay notices it should stop.
      pollfd entries[2] = {{m_facingA.Fd(), POLLIN, 0}, {m_facingB.Fd(), POLLIN, 0}};
      if (::poll(entries, 2, 20) <= 0) continue;
      // One datagram is taken per direction and round. If more are queued, the next poll returns
      // at once, so nothing waits for the 20 ms.
      if (entries[0].revents & POLLIN) Relay(m_facingA, m_facingB, m_portB, heldForB);
      if (entries[1].revents & POLLIN) Relay(m_facingB, m_facingA, m_portA, heldForA);
    }
  }
  TestUdp m_facingA, m_facingB;
  int m_portA, m_portB;
  double m_drop;
  // A fixed seed repeats the sequence of draws, though which datagram meets which draw still
  // depends on timing. Only the relay's thread uses it, so it needs no lock.
  std::mt19937 m_rng{42};
  std::uniform_real_distribution<double> m_random{0.0, 1.0};
  std::atomic<int> m_dropped{0};
  std::atomic<bool> m_cut{false};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(ChannelTest, KcpChannelsDeliverEveryMessageOnceAndInOrderThroughALossyRelay) {
  ChannelInfo infoA = Udp();
  infoA.enableKcp = true;
  infoA.enableTls = true;  // KCP wins over TLS
  infoA.kcpConv = 77;
  // Copied so that both ends carry the same kcpConv, 77; KCP ends with different conversation
  // numbers reject each other's packets.
  ChannelInfo infoB = infoA;
  const int a = m_manager->CreateChannel(infoA);
  const int b = m_manager->CreateChannel(infoB);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // The relay needs both local ports and the channels need the relay's, so the channels are
  // created without a remote and aimed afterwards.
  LossyRelay relay(LocalPort(a), LocalPort(b), 0.2);
  m_manager->SetRemoteAddr(a, "127.0.0.1", relay.PortFacingA());
  m_manager->SetRemoteAddr(b, "127.0.0.1", relay.PortFacingB());

  constexpr int kMessages = 200;
  std::vector<std::vector<int8_t>> sent;
  for (int i = 0; i < kMessages; ++i) {
    // The sizes jump about between 1 and 2998 bytes: message 0 has 1 byte, message 81 has 1 + 2997
    // and message 82 has 1 + 3034 % 3000 = 35. Small messages thus follow ones too long for a
    // single Ethernet-sized packet, and the seed gives each its own content.
    sent.push_back(Pattern(static_cast<size_t>(1 + (i * 37) % 3000), static_cast<uint32_t>(i)));
    ASSERT_TRUE(m_manager->SendData(a, sent.back())) << i;
  }
  ASSERT_TRUE(m_manager->SendData(b, Bytes("reverse")));
  ASSERT_TRUE(m_events.WaitUntil([&] { return m_events.MessagesOf(b).size() >= kMessages; }, 10s))
      << m_events.MessagesOf(b).size();
  // Comparing the whole lists checks content, order, message boundaries and repeats in one step.
  EXPECT_EQ(m_events.MessagesOf(b), sent);
  ASSERT_TRUE(m_events.WaitUntil([&] { return !m_events.MessagesOf(a).empty(); }));
  EXPECT_EQ(m_events.MessagesOf(a), std::vector<std::vector<int8_t>>{Bytes("reverse")});
  // Makes sure the relay really lost something; without losses the test would say nothing about
  // resending.
  EXPECT_GT(relay.Dropped(), 0);
  // Loss alone never makes a KCP channel report a state.
  std::lock_guard lock(m_events.m_mutex);
  EXPECT_TRUE(m_events.m_states.empty());
}

// A cut link, on the framework's clock: the channel logs the link dead once
// no acknowledgement came for the dead-link time and not before, keeps what
// it is given meanwhile up to its queue bound, and logs it alive when
// acknowledgements flow again. It raises no status either way.
TEST_F(ChannelTest, KcpChannelLogsADeadLinkAndItsRecoveryWithoutAStatus) {
  kcp::KcpOptions options;
  options.sendQueueBytes = 64 * 1024;
  ChannelInfo info = Udp();
  info.enableKcp = true;
  info.kcpConv = 5;
  // The two channels are built without the manager, which only lends its signals here, so the test
  // picks their ids itself.
  constexpr int kA = 9001;
  constexpr int kB = 9002;
  // Declared before the channels so that they run on it from their start and it outlives them.
  marl::base::threading::FakeClock clock;
  KcpChannel a(ChannelContext{kA, &m_manager->Signals(), nullptr}, info, options);
  KcpChannel b(ChannelContext{kB, &m_manager->Signals(), nullptr}, info, options);
  std::string error;
  ASSERT_TRUE(a.Start(&error)) << error;
  ASSERT_TRUE(b.Start(&error)) << error;
  LossyRelay relay(a.GetLocalNetworkInfo().port, b.GetLocalNetworkInfo().port, 0.0);
  a.SetRemoteAddr("127.0.0.1", relay.PortFacingA());
  b.SetRemoteAddr("127.0.0.1", relay.PortFacingB());
  LogCapture log;
  const std::string dead = "channelId:" + std::to_string(kA) + " KCP link dead";
  const std::string alive = "channelId:" + std::to_string(kA) + " KCP link alive again";
  // Locks and returns a copy. It must not be used inside Events::WaitUntil, which already holds
  // the same mutex.
  auto states = [&] {
    std::lock_guard lock(m_events.m_mutex);
    return m_events.m_states;
  };
  auto receivedBytes = [&] {
    std::lock_guard lock(m_events.m_mutex);
    return m_events.DataOf(kB).size();
  };
  // The session flushes what is queued every 10 ms of the clock.
  auto tick = [&] { clock.Advance(10ms); };

  const auto sentBefore = clock.Now();
  ASSERT_TRUE(a.SendData(Bytes("before")));
  // The tick is handed to the wait so that the clock advances while it waits; on a clock standing
  // still the session would never flush. The 6 is the length of "before".
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return receivedBytes() == 6; }, 5s, tick));
  relay.SetCut(true);
  const auto sentDuring = clock.Now();
  ASSERT_TRUE(a.SendData(Bytes("during")));
  // Resend timers back off meanwhile. Progress stopped with the one or the
  // other message (the ACK of the first may have met the cut): the link is
  // dead 5 s after that, not before.
  while (clock.Now() < sentBefore + 4900ms) tick();
  // This waits 200 ms of real time with the fake clock at rest, giving a report made too early the
  // chance to reach the log.
  EXPECT_FALSE(log.WaitFor(dead, 200ms));
  // Dead is max(5 s, 4 resend timeouts) without progress; the round trip the
  // session measured on this clock over real sockets can stretch it past 5 s
  // on a loaded machine, so the clock goes on until the report comes.
  while (clock.Now() < sentDuring + 5100ms) tick();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return log.Contains(dead); }, 30s, tick));
  EXPECT_FALSE(log.Contains(alive));
  // A dead link still queues, up to the bound.
  const std::vector<int8_t> block(16 * 1024, 3);
  int accepted = 0;
  while (a.SendData(block) && accepted < 100) ++accepted;
  EXPECT_GE(accepted, 2);
  EXPECT_LT(accepted, 100);

  relay.SetCut(false);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return log.Contains(alive); }, 30s, tick));
  // The report is made once per outage and not again on each flush while the link stays dead.
  EXPECT_EQ(log.Count(dead), 1);
  // What was accepted during the cut must arrive after it. With three accepted blocks that is 12 +
  // 3 * 16384 = 49164 bytes.
  const size_t expected = std::string("beforeduring").size() + static_cast<size_t>(accepted) * block.size();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return receivedBytes() >= expected; }, 30s, tick));
  EXPECT_TRUE(a.SendData(Bytes("after")));
  a.Stop();
  b.Stop();
  EXPECT_TRUE(states().empty());
}

TEST_F(ChannelTest, StpChannelPairCarriesFramesAndKeyFrameRequests) {
  struct Case {
    const char* key;
    int codecType;
    size_t size;
    bool bySender;  // through the channel's sender, not SendData by id
  };
  // H.264 frames travel as Annex B (an IDR slice without start codes inside);
  // the other codecs byte for byte.
  for (const Case& c : {Case{kKeyLine, 4, 1, false}, Case{kKeyLine, 1, 200 * 1024, true}, Case{"", 3, 1200, false},
                        Case{kKeyLine, 3, 1200, true}}) {
    SCOPED_TRACE(std::to_string(c.size));
    ChannelInfo receive = Udp();
    receive.enableStp = true;
    receive.enableKcp = true;  // STP wins over KCP
    receive.key = c.key;
    // The receiver comes first because the sender is configured with its port. The receiver itself
    // has no remote and gets to know the sender from what arrives.
    const int receiver = m_manager->CreateChannel(receive);
    ASSERT_GT(receiver, 0);
    ChannelInfo send = Udp(0, LocalPort(receiver));
    send.enableStp = true;
    send.key = c.key;
    send.width = 640;
    send.height = 360;
    send.codecType = c.codecType;
    send.bps = 4000000;
    const int sender = m_manager->CreateChannel(send);
    ASSERT_GT(sender, 0);

    auto frame = Pattern(c.size, static_cast<uint32_t>(c.size));
    if (c.codecType == 1) {
      // Maps each byte into 1 to 255, so 0 becomes 1, 254 becomes 255 and 255 becomes 1. Without
      // zero bytes the payload cannot contain a start code that would split the slice in two.
      for (auto& b : frame) b = static_cast<int8_t>(1 + static_cast<uint8_t>(b) % 255);
      // Writes the four-byte Annex B start code 0, 0, 0, 1, followed by 0x65, the header byte of
      // an IDR slice.
      frame[0] = frame[1] = frame[2] = 0;
      frame[3] = 1;
      frame[4] = 0x65;
    }
    if (c.bySender) {
      ASSERT_TRUE(m_manager->GetChannelSender(sender)(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    } else {
      ASSERT_TRUE(m_manager->SendData(sender, frame));
    }
    ASSERT_TRUE(m_events.WaitUntil([&] {
      return std::any_of(m_events.m_frames.begin(), m_events.m_frames.end(),
                         [&](const auto& f) { return f.first == receiver; });
    }));
    {
      // The iterator and the reference below point into the vector, and a frame recorded meanwhile
      // could move its contents.
      std::lock_guard lock(m_events.m_mutex);
      auto it = std::find_if(m_events.m_frames.begin(), m_events.m_frames.end(),
                             [&](const auto& f) { return f.first == receiver; });
      const StpFrame& got = it->second;
      EXPECT_EQ(got.data, std::vector<uint8_t>(frame.begin(), frame.end()));
      // The size and codec were set on the sending channel alone, so the receiver can only have
      // them from the stream.
      EXPECT_EQ(got.width, 640);
      EXPECT_EQ(got.height, 360);
      EXPECT_EQ(got.codec, c.codecType);  // encode type + 1
    }
    // Connect events may already have come while the pair was starting up, so the test looks for
    // one more than before. The request follows the received frame, by which time the receiver has
    // heard the sender.
    const size_t before = m_events.StpEventCount(sender, StpEvent::STP_EVENT_CONNECT);
    m_manager->RequestKeyFrame(receiver);
    ASSERT_TRUE(m_events.WaitUntil(
        [&] { return m_events.StpEventCount(sender, StpEvent::STP_EVENT_CONNECT) > before; }));
    m_manager->ReleaseChannel(sender);
    m_manager->ReleaseChannel(receiver);
  }
  // Stream-transport channels deliver frames, never the data signal or states.
  EXPECT_TRUE(m_events.m_data.empty());
  EXPECT_TRUE(m_events.m_states.empty());
}

TEST_F(ChannelTest, StpChannelWithWrongKeyGetsNoFrames) {
  ChannelInfo receive = Udp();
  receive.enableStp = true;
  receive.key = "1 AES_CM_128_HMAC_SHA1_80 inline:EAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
  const int receiver = m_manager->CreateChannel(receive);
  ASSERT_GT(receiver, 0);
  ChannelInfo send = Udp(0, LocalPort(receiver));
  send.enableStp = true;
  send.key = kKeyLine;
  const int sender = m_manager->CreateChannel(send);
  ASSERT_GT(sender, 0);
  // The sends succeed all the same: the sender has no way of knowing that the other end cannot
  // read them. The mismatch shows only in frames that never come out at the receiver.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_manager->SendData(sender, Pattern(3000, static_cast<uint32_t>(i))));
  EXPECT_FALSE(m_events.WaitUntil([&] { return !m_events.m_frames.empty(); }, 300ms));
}

// Channels over the pod's virtual network, with the pod simulator on the
// other end of the link.
class VnetChannelTest : public ChannelTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_vnet.Start(&error)) << error;
    m_pod = &m_vnet.Pod();
  }
  // Members of this class are destroyed before the base destructor runs, so ChannelTest's own
  // reset would come after the virtual network is gone. The channels have to stop here, while it
  // still exists.
  void TearDown() override { m_manager.reset(); }

  beamora::testing::PluggedVnet m_vnet;
  // Points into m_vnet, which owns the pod; null until SetUp has started the network.
  beamora::testing::PodSimulator* m_pod = nullptr;
};

TEST_F(VnetChannelTest, UdpAndTcpChannelsReachThePod) {
  ASSERT_TRUE(m_pod->StartUdpEcho("192.168.100.1", 7000));
  ASSERT_TRUE(m_pod->StartTcpEcho("192.168.100.1", 7001));
  ChannelInfo udp;
  udp.socketType = SocketType::Vnet;
  udp.localIp = "192.168.100.2";
  udp.remoteIp = "192.168.100.1";
  udp.remotePort = 7000;
  const int u = m_manager->CreateChannel(udp);
  ASSERT_GT(u, 0);
  const NetworkInfo local = m_manager->GetLocalNetworkInfo(u);
  EXPECT_EQ(local.ip, "192.168.100.2");
  EXPECT_GT(local.port, 0);
  ASSERT_TRUE(m_manager->SendData(u, Bytes("over the pod")));
  EXPECT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(u) == Bytes("over the pod"); }));

  ChannelInfo tcp;
  tcp.socketType = SocketType::Vnet;
  tcp.socketProtocolType = 1;
  tcp.remoteIp = "192.168.100.1";
  tcp.remotePort = 7001;
  const int t = m_manager->CreateChannel(tcp);
  ASSERT_GT(t, 0);
  ASSERT_TRUE(m_manager->SendData(t, Bytes("stream")));
  EXPECT_TRUE(m_events.WaitUntil([&] { return m_events.DataOf(t) == Bytes("stream"); }));
  // The status takes the way through the recorder's executor and may be recorded after the echoed
  // data, so it needs a wait of its own. The UDP channel raises no status, so the first record
  // belongs to the TCP channel.
  EXPECT_TRUE(m_events.WaitUntil([&] { return !m_events.m_states.empty(); }));
  EXPECT_EQ(m_events.m_states.front(), std::make_pair(t, ConnectStatus::Connected));

  // Nobody listens: the connect is refused.
  tcp.remotePort = 7002;
  EXPECT_EQ(m_manager->CreateChannel(tcp), -1);
}

// A TCP listener whose accept queue is full: a further connect hangs.
class FullListener {
 public:
  // Opens connections that nobody accepts until one no longer completes. With a backlog of 0 that
  // takes a few; 64 is the limit of the attempts.
  FullListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = TestUdp::Address(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_fd, 0);
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Stored before the connect is tried, so the destructor also closes the one left hanging.
      // The clients stay open as long as the listener, to keep the queue full.
      m_clients.push_back(fd);
      sockaddr_in to = TestUdp::Address(m_port);
      // The sockets do not block, so a connect normally reports that it is in progress, and poll
      // tells the outcome. Ready within 100 ms means the connect was completed or failed; 0 means
      // it is still pending.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) continue;
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 100) == 0) break;  // this one hangs: the queue is full
    }
  }
  ~FullListener() {
    for (int fd : m_clients) ::close(fd);
    ::close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_clients;
};

// The channel manager as the module's channels part, reached through the
// library's registration.
class ModuleChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = test::MakeLibraryModule<CastTransfer>();
    ASSERT_TRUE(m_module);
    m_module->OnStart();
  }
  void TearDown() override {
    // The handlers go before the module stops, so stopping it raises nothing into a finished test.
    // The null check is needed because TearDown also runs after a failed assertion in SetUp.
    for (auto& connection : m_connections) connection.Disconnect();
    if (m_module) m_module->OnStop();
    m_module.reset();
  }
  std::shared_ptr<CastTransfer> m_module;
  std::vector<SignalConnection> m_connections;
};

TEST_F(ModuleChannelTest, ChannelsWorkThroughTheModule) {
  // The promises are shared with the handlers by value, so a handler that still runs while the
  // test body ends does not touch a destroyed local.
  auto received = std::make_shared<marl::base::threading::Promise<std::vector<int8_t>>>();
  auto connected = std::make_shared<marl::base::threading::Promise<int>>();
  auto& transport = m_module->GetTransportSignals();
  m_connections.push_back(transport.onRecvData.Connect([received](int, const std::vector<int8_t>& data) {
    received->SetValue(data);
  }));
  m_connections.push_back(transport.onConnectStatusChanged.Connect(
      [connected](int id, ConnectStatus status) {
        // Other states are passed over, so the promise can only be set by a connect.
        if (status == ConnectStatus::Connected) connected->SetValue(id);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.onConnectStatusChanged"));

  TestUdp peer;
  ChannelInfo udp;
  udp.localIp = "127.0.0.1";
  udp.remoteIp = "127.0.0.1";
  udp.remotePort = peer.Port();
  const int id = m_module->CreateChannel(udp);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(m_module->SendData(id, Bytes("module")));
  auto got = peer.Receive();
  ASSERT_TRUE(got);
  peer.SendTo(m_module->GetLocalNetworkInfo(id).port, *got);
  ASSERT_TRUE(received->Wait(5000ms));
  EXPECT_EQ(received->Get(), Bytes("module"));
  m_module->ReleaseChannel(id);
  EXPECT_THROW(m_module->SendData(id, Bytes("gone")), marl::base::exception::MarlException);

  // No accept is called in this part: the backlog completes the handshake, which is enough for the
  // channel to report Connected.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = TestUdp::Address(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 4);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ChannelInfo tcp;
  tcp.socketProtocolType = 1;
  tcp.remoteIp = "127.0.0.1";
  tcp.remotePort = ntohs(address.sin_port);
  const int tcpId = m_module->CreateChannel(tcp);
  ASSERT_GT(tcpId, 0);
  ASSERT_TRUE(connected->Wait(5000ms));
  EXPECT_EQ(connected->Get(), tcpId);
  m_module->ReleaseChannel(tcpId);
  ::close(listener);
}

TEST_F(ModuleChannelTest, TcpConnectKeepsTheLogicExecutorFreeAndIsBounded) {
  FullListener full;
  // The posted task holds only a weak reference, so a task that waits in the queue does not keep
  // the module alive after the test.
  std::weak_ptr<CastTransfer> weak = m_module;
  auto done = std::make_shared<marl::base::threading::Promise<int>>();
  auto other = std::make_shared<marl::base::threading::Promise<std::chrono::steady_clock::time_point>>();
  const auto start = std::chrono::steady_clock::now();
  auto logic = marl::base::threading::Fiber::GetLogicExecutor();
  // This create meets a connect that gets no answer. It runs on the logic executor itself, where a
  // plainly blocking connect would hold up the tasks queued behind it.
  logic->Post([weak, done, port = full.Port()] {
    ChannelInfo tcp;
    tcp.socketProtocolType = 1;
    tcp.remoteIp = "127.0.0.1";
    tcp.remotePort = port;
    auto module = weak.lock();
    // 0 stands for a module already gone. It differs from the -1 expected below, so a task that
    // ran too late is not taken for a failed connect.
    done->SetValue(module ? module->CreateChannel(tcp) : 0);
  }, "test.connect");
  // Posted behind the hanging create on the same executor. Its time stamp shows when the executor
  // got to it, and less than 500 ms means the create gave the executor up while waiting.
  logic->Post([other] { other->SetValue(std::chrono::steady_clock::now()); }, "test.other");
  ASSERT_TRUE(other->Wait(3000ms));
  EXPECT_LT(other->Get() - start, 500ms);
  // Waits longer than the 5 s checked at the end, so a connect that is merely late still delivers
  // its result and fails on the time check.
  ASSERT_TRUE(done->Wait(6000ms));
  EXPECT_EQ(done->Get(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace marl::cast_transfer::channel
