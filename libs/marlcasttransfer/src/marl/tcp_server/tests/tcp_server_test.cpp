// The TCP server module against independent peers: plain loopback sockets,
// `openssl s_client` for TLS, and the pod simulator on the virtual network.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "beamora/pod_simulator.h"
#include "beamora/testing/plugged_vnet.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/openssl_client.h"
#include "beamora/testing/process.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/tcp_server/tcp_server.h"
#include "netlayer/netlayer.h"

namespace marl::tcp_server {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::cast_transfer::NetInfo;
using marl::cast_transfer::SocketType;

// Profile entries from which a TLS server takes its identity. UseIdentity sets the first two; the
// password is never set here, and TearDown deletes all three so that no identity leaks into the
// next test.
constexpr const char* kCertKey = "global.room_device_management_tool_cert";
constexpr const char* kKeyKey = "global.room_device_management_tool_privatekey";
constexpr const char* kPasswordKey = "global.room_device_management_tool_password";

// What the module's three signals delivered, per client.
class Events {
 public:
  // Opens and closes are counted instead of flagged, so a repeated signal shows up. `chunks` keeps
  // the size of each delivery, which lets the tests check the server's read size as well as the
  // content.
  struct Client {
    int channelId = 0;
    int opens = 0;
    int closes = 0;
    std::string data;
    std::vector<std::size_t> chunks;
  };

  // The handlers run on the callback executor and capture `this`. Each changes the records through
  // Update, which takes the lock and wakes waiting tests.
  explicit Events(TcpServerSignals& signals) {
    auto executor = Fiber::GetCallbackExecutor();
    m_connections.push_back(signals.onOpen.Connect(
        [this](int channelId, long long handle) {
          Update([&] {
            // A handle that is used again shares one entry, so its counts add up over both
            // connections. `m_order` still gets one element per open, which lets Opened tell the
            // two apart.
            auto& c = m_clients[handle];
            c.channelId = channelId;
            ++c.opens;
            m_order.push_back(handle);
          });
        },
        executor, "test.onOpen"));
    m_connections.push_back(signals.onClose.Connect(
        [this](long long handle) { Update([&] { ++m_clients[handle].closes; }); }, executor, "test.onClose"));
    m_connections.push_back(signals.onRecvData.Connect(
        [this](long long handle, const std::string& data) {
          Update([&] {
            auto& c = m_clients[handle];
            c.data += data;
            c.chunks.push_back(data.size());
          });
        },
        executor, "test.onRecvData"));
  }
  // The handlers hold a raw `this`, so they are disconnected before the members they write to are
  // destroyed.
  ~Events() {
    for (auto& c : m_connections) c.Disconnect();
  }

  // The n-th client (1-based) to open, waited for; 0 when none came.
  long long Opened(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, limit, [&] { return m_order.size() >= n; })) return 0;
    return m_order[n - 1];
  }
  std::size_t OpenCount() {
    std::lock_guard lock(m_mutex);
    return m_order.size();
  }
  // Returns a copy, which the caller can inspect without the lock. An unknown handle gives an
  // empty record and, unlike Locked, adds no entry to the map.
  Client Of(long long handle) {
    std::lock_guard lock(m_mutex);
    return m_clients.count(handle) ? m_clients[handle] : Client{};
  }
  // The predicate runs with m_mutex held, and the mutex is not recursive. It must therefore read
  // through Locked; calling Of, Opened or OpenCount inside it would lock the mutex a second time.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, predicate);
  }
  // Callers of WaitFor read through these while holding the lock.
  const Client& Locked(long long handle) { return m_clients[handle]; }

 private:
  template <class F>
  void Update(F&& f) {
    std::lock_guard lock(m_mutex);
    f();
    // Notifies on every change, as waiters watch different conditions and each has to check its
    // own again.
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<long long, Client> m_clients;
  std::vector<long long> m_order;
  std::vector<marl::base::threading::SignalConnection> m_connections;
};

// A plain loopback TCP peer.
class Peer {
 public:
  // Connects in the constructor and then asks for its own local port, because the server puts that
  // port into the client's handle and the tests use it to find which handle belongs to which peer.
  explicit Peer(int port) : m_fd(beamora::testing::LoopbackTcpConnect(static_cast<uint16_t>(port))) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    m_connected = m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    m_localPort = ntohs(address.sin_port);
  }
  ~Peer() { Close(); }
  bool Connected() const { return m_connected; }
  int LocalPort() const { return m_localPort; }
  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a plain failure instead of a SIGPIPE
    // that would end the test process. A short count is reported as false and not continued.
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives until `n` bytes are there, the peer closes or the limit.
  std::string Receive(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{m_fd, POLLIN, 0};
      // Waits in slices of 50 ms so that the deadline is looked at regularly even when nothing
      // arrives.
      if (::poll(&entry, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t r = ::recv(m_fd, buffer, sizeof buffer, 0);
      // End of stream and errors both end the loop, and what had arrived by then is returned.
      if (r <= 0) break;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
  // True when the server closed the connection within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit = 5s) {
    return WaitUntil(
        [&] {
          pollfd entry{m_fd, POLLIN, 0};
          if (::poll(&entry, 1, 0) <= 0) return false;
          char c;
          // Only recv returning 0 counts as the end. Each pass takes at most one byte, so data
          // sent before the close is drained first.
          return ::recv(m_fd, &c, 1, MSG_DONTWAIT) == 0;
        },
        limit);
  }
  // Abortive close: the server's next write meets a reset connection.
  void Reset() {
    // Linger switched on with a time of zero makes close() drop the connection with a reset
    // instead of the normal orderly end.
    linger off{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    Close();
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    // The mark makes a second call harmless, which matters because the destructor closes again
    // after an explicit Close or Reset.
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  int m_localPort = 0;
};

using SClient = beamora::testing::OpensslClient;

NetInfo Plain(int port, const std::string& ip = "127.0.0.1") {
  NetInfo info;
  info.enableSsl = false;
  info.port = port;
  info.ip = ip;
  return info;
}

// A repeatable byte sequence starting 7, 138, 13, 144. As 131 is odd, each run of 256 bytes holds
// every byte value once, including zero, so code that treats data as text would be noticed. It
// repeats after 256 bytes, which is why lengths matter as well as content.
std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return bytes;
}

// Loads the module, listens to its signals and remembers the servers a test starts, so that
// TearDown can stop those the test left running.
class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = marl::cast_transfer::test::MakeLibraryModule<TcpServer>();
    ASSERT_TRUE(m_module);
    m_events = std::make_unique<Events>(m_module->GetTcpServerSignals());
  }
  void TearDown() override {
    // Servers stop while the event recorder is still connected. The module is called directly
    // because Stop would erase from `m_started` during this loop.
    for (int id : m_started) m_module->StopServer(id);
    m_events.reset();
    for (const char* key : {kCertKey, kKeyKey, kPasswordKey}) marl::base::profile::ProfileDelete(key);
  }
  int Start(const NetInfo& info) {
    const int id = m_module->StartServer(info);
    // Only positive ids stand for a running server; a failed start returns -1 and leaves nothing
    // to stop.
    if (id > 0) m_started.push_back(id);
    return id;
  }
  void Stop(int id) {
    // Forgets the id first, so that TearDown does not stop the same channel a second time.
    m_started.erase(std::remove(m_started.begin(), m_started.end(), id), m_started.end());
    m_module->StopServer(id);
  }
  void UseIdentity() {
    marl::base::profile::ProfileSet(kCertKey, m_pki.Server().certificate);  // a path
    // The key is stored as its text, whereas the certificate above is stored as a file path, so
    // both forms are used.
    marl::base::profile::ProfileSet(kKeyKey, beamora::testing::TestPki::ReadFile(m_pki.Server().privateKey));
  }

  beamora::testing::TestPki m_pki;
  std::shared_ptr<TcpServer> m_module;
  std::unique_ptr<Events> m_events;
  std::vector<int> m_started;
};

TEST_F(TcpServerTest, PlainClientsExchangeBytesAndAreNamedByAddressAndPort) {
  const int port = beamora::testing::FreeTcpPort();
  const int id = Start(Plain(port));
  ASSERT_GT(id, 0);
  Peer first(port), second(port);
  ASSERT_TRUE(first.Connected() && second.Connected());
  // The opens need not be reported in the order of the connects, so `a` is not taken to be
  // `first`; the ports below settle which is which.
  const long long a = m_events->Opened(1), b = m_events->Opened(2);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(m_events->Of(a).channelId, id);
  // The low 16 bits are the peer's port; the rest comes from its address.
  std::map<int, long long> byPort = {{static_cast<int>(a & 0xffff), a}, {static_cast<int>(b & 0xffff), b}};
  ASSERT_TRUE(byPort.count(first.LocalPort()) && byPort.count(second.LocalPort()));
  // From here on `h` is the handle of `first`, found by its local port. A peer on port 40000, for
  // instance, has a handle whose low 16 bits are 0x9c40.
  const long long h = byPort[first.LocalPort()];
  EXPECT_EQ(a >> 16, b >> 16);

  const NetInfo peer = m_module->GetClientNetInfo(h);
  EXPECT_EQ(peer.ip, "127.0.0.1");
  EXPECT_EQ(peer.port, first.LocalPort());
  EXPECT_FALSE(peer.enableSsl);
  EXPECT_EQ(peer.socketType, SocketType::Bsd);

  // 10,000 bytes in one write arrive whole, in chunks of at most 4096.
  const std::string bytes = Pattern(10000);
  ASSERT_TRUE(first.Send(bytes));
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h).data.size() >= bytes.size(); }));
  const Events::Client got = m_events->Of(h);
  EXPECT_EQ(got.data, bytes);
  // 10,000 bytes need at least three reads of 4096 (4096 + 4096 + 1808). TCP may split them
  // further, so only a lower bound is checked.
  EXPECT_GE(got.chunks.size(), 3u);
  for (std::size_t chunk : got.chunks) EXPECT_LE(chunk, 4096u);

  // Sends write every byte, and reach only their client.
  const std::string reply = Pattern(200000);
  EXPECT_TRUE(m_module->SendData(h, reply));
  EXPECT_EQ(first.Receive(reply.size()), reply);
  EXPECT_TRUE(m_module->SendData(byPort[second.LocalPort()], "two"));
  EXPECT_EQ(second.Receive(3), "two");

  // A peer that closes: one onClose, then the handle is unknown.
  first.Close();
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h).closes == 1; }));
  // The handle may still be known for a moment after onClose has been delivered, so the refusal is
  // polled for and not expected at once.
  EXPECT_TRUE(WaitUntil([&] { return !m_module->SendData(h, "late"); }));
  EXPECT_EQ(m_events->Of(h).opens, 1);
}

TEST_F(TcpServerTest, UnknownClientsAndChannelsAreAnsweredWithoutEffect) {
  LogCapture log;
  EXPECT_FALSE(m_module->SendData(123456789, "x"));
  m_module->CloseClient(123456789);
  const NetInfo none = m_module->GetClientNetInfo(123456789);
  // The answer for an unknown client has enableSsl set to true, so a caller has to recognise it by
  // the empty address and port 0, not by that flag.
  EXPECT_TRUE(none.enableSsl);
  EXPECT_EQ(none.port, 0);
  EXPECT_EQ(none.ip, "");
  EXPECT_EQ(none.socketType, SocketType::Bsd);
  m_module->StopServer(987654);
  EXPECT_EQ(log.Count("StopTcpServer while can not find channel channelId:987654"), 1);
}

TEST_F(TcpServerTest, FailedStartsAnswerMinusOneAndStillConsumeAnId) {
  LogCapture log;
  const int port = beamora::testing::FreeTcpPort();
  const int first = Start(Plain(port));
  ASSERT_GT(first, 0);

  struct Case {
    const char* name;
    NetInfo info;
    const char* warning;  // besides the common one
  };
  // Uses a port of its own, so that the missing identity is what fails and not the bind.
  // UseIdentity is not called in this test.
  NetInfo tlsWithoutIdentity = Plain(beamora::testing::FreeTcpPort());
  tlsWithoutIdentity.enableSsl = true;
  // Each row must fail for its own reason, which the specific warning proves. The last row reuses
  // the occupied port, yet the expected complaint is about the address.
  const Case cases[] = {
      {"port in use", Plain(port), "bind error"},
      {"no TLS identity", tlsWithoutIdentity, "PEM_read_bio_X509 error"},
      {"no IPv4 address", Plain(port, "not-an-address"), "is no IPv4 address"},
  };
  int last = first;
  for (const Case& c : cases) {
    // Without this, a warning or an id from the previous row would still be found in the captured
    // text.
    log.Clear();
    EXPECT_EQ(m_module->StartServer(c.info), -1) << c.name;
    EXPECT_TRUE(log.Contains(c.warning)) << c.name << "\n" << log.All();
    // The id drawn is in the line, so the next start's id is larger by two.
    const std::string line = log.All();
    const std::string common = "CreateChannel failed server init fail. channelId:";
    const auto at = line.find(common);
    ASSERT_NE(at, std::string::npos) << c.name;
    // stoi reads the digits directly after the prefix and stops at the first other character, so
    // whatever the log holds after the id does not matter.
    const int failedId = std::stoi(line.substr(at + common.size()));
    EXPECT_GT(failedId, last) << c.name;
    last = failedId;
  }
  const int next = Start(Plain(beamora::testing::FreeTcpPort()));
  EXPECT_GT(next, last);

  // Stopping one of two logs one left, the last one none.
  log.Clear();
  Stop(first);
  // Two servers run at this point, `first` and `next`. The three failed starts must not be
  // counted, so one is left after this stop and none after the other.
  EXPECT_EQ(log.Count(fmt::format("StopTcpServer channelId:{} release, now calls=1", first)), 1);
  Stop(next);
  EXPECT_EQ(log.Count(fmt::format("StopTcpServer channelId:{} release, now calls=0", next)), 1);
  // After a stop the port can be listened on again at once.
  EXPECT_GT(Start(Plain(port)), 0);
}

TEST_F(TcpServerTest, StopClosesEveryClientWithOneCloseEach) {
  const int port = beamora::testing::FreeTcpPort();
  const int id = Start(Plain(port));
  ASSERT_GT(id, 0);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<Peer>(port));
  std::vector<long long> handles;
  for (std::size_t n = 1; n <= 3; ++n) handles.push_back(m_events->Opened(n));
  // Opened returns 0 for a client that never came; the rest of the test needs three real handles.
  ASSERT_EQ(std::count(handles.begin(), handles.end(), 0LL), 0);

  const auto before = std::chrono::steady_clock::now();
  Stop(id);
  // The wait allows 3 s while the check below demands 2.5 s for the stop and all closes together,
  // so closes that are merely slow fail on the time and not on the wait.
  EXPECT_TRUE(m_events->WaitFor(
      [&] {
        return std::all_of(handles.begin(), handles.end(), [&](long long h) { return m_events->Locked(h).closes; });
      },
      3s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
  for (auto& peer : peers) EXPECT_TRUE(peer->ClosedByServer());
  // The wait above accepts any count but zero; this makes sure that no client was reported closed
  // twice.
  for (long long h : handles) EXPECT_EQ(m_events->Of(h).closes, 1);
}

TEST_F(TcpServerTest, ClosedClientsAndPeersThatWentAway) {
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_GT(Start(Plain(port)), 0);
  Peer closed(port), gone(port);
  const long long x = m_events->Opened(1), y = m_events->Opened(2);
  ASSERT_TRUE(x && y);
  // The two opens may come in either order, so the low 16 bits decide which handle belongs to
  // `closed`; the other one is `gone`.
  const long long closedHandle = (x & 0xffff) == closed.LocalPort() ? x : y;
  const long long goneHandle = closedHandle == x ? y : x;

  // CloseClient: SendData no longer knows it, one onClose, the peer sees the end.
  m_module->CloseClient(closedHandle);
  // Checked without waiting: the client has to be forgotten by the time CloseClient returns, even
  // if its onClose comes later.
  EXPECT_FALSE(m_module->SendData(closedHandle, "after close"));
  EXPECT_TRUE(closed.ClosedByServer());
  EXPECT_TRUE(m_events->WaitFor([&] { return m_events->Locked(closedHandle).closes == 1; }));

  // Writing to a peer that reset its connection ends nothing but that client.
  gone.Reset();
  // Twenty writes of 64 KiB keep going well past the moment the reset is noticed. Their results
  // are ignored, since a send may or may not succeed before that; what counts is that the process
  // survives and the client is closed once.
  for (int i = 0; i < 20; ++i) m_module->SendData(goneHandle, Pattern(65536));
  EXPECT_TRUE(m_events->WaitFor([&] { return m_events->Locked(goneHandle).closes == 1; }));
  EXPECT_EQ(m_events->Of(closedHandle).closes, 1);
}

TEST_F(TcpServerTest, AServerHoldsAtMostSixteenClients) {
  LogCapture log;
  const int port = beamora::testing::FreeTcpPort();
  ASSERT_GT(Start(Plain(port)), 0);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 16; ++i) peers.push_back(std::make_unique<Peer>(port));
  // All sixteen places must be taken before the extra peer connects, otherwise it could get one of
  // them.
  ASSERT_NE(m_events->Opened(16), 0);
  Peer extra(port);
  // The extra peer's TCP connect can succeed; the limit shows as the server closing the
  // connection, with no onOpen for it.
  EXPECT_TRUE(extra.ClosedByServer());
  EXPECT_TRUE(log.WaitFor("more than 16 clients, connection closed"));
  EXPECT_EQ(m_events->OpenCount(), 16u);
  // A place freed is taken again.
  long long firstHandle = 0;
  for (std::size_t n = 1; n <= 16; ++n) {
    // Finds the handle of the first peer by its port, as the opens may have been reported in
    // another order.
    if ((m_events->Opened(n) & 0xffff) == peers.front()->LocalPort()) firstHandle = m_events->Opened(n);
  }
  ASSERT_NE(firstHandle, 0);
  peers.front()->Close();
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(firstHandle).closes == 1; }));
  // The place is free once that client's thread has ended, just after its close.
  std::vector<std::unique_ptr<Peer>> again;
  // Each pass connects a new peer, because one that came too early has been refused for good.
  // Opened(17) is the first open after the original sixteen, and the short limit keeps the retries
  // going. The vector holds earlier peers open meanwhile.
  EXPECT_TRUE(WaitUntil([&] {
    again.push_back(std::make_unique<Peer>(port));
    return m_events->Opened(17, 200ms) != 0;
  }));
}

// Runs a TLS server for each test. The identity has to be in the profile before Start, since
// starting a TLS server without one fails.
class TcpServerTlsTest : public TcpServerTest {
 protected:
  void SetUp() override {
    TcpServerTest::SetUp();
    UseIdentity();
    m_port = beamora::testing::FreeTcpPort();
    NetInfo info = Plain(m_port);
    info.enableSsl = true;
    m_id = Start(info);
    ASSERT_GT(m_id, 0);
  }
  int m_port = 0;
  int m_id = 0;
};

TEST_F(TcpServerTlsTest, OpensslClientExchangesBytesBothWays) {
  SClient client(m_port, {"-CAfile", m_pki.CaCertificate()});
  ASSERT_TRUE(client.Started());
  // Allows more time than a plain peer gets, because a separate openssl process has to start and
  // finish its handshake first.
  const long long h = m_events->Opened(1, 10s);
  ASSERT_NE(h, 0);
  EXPECT_TRUE(m_module->GetClientNetInfo(h).enableSsl);
  const std::string line = Pattern(5000);
  std::string text;
  // Folds the pattern to lower-case letters (7 becomes 'h', 138 becomes 'i'), so the client is fed
  // plain text whose only newline is the one added at the end.
  for (char c : line) text += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  ASSERT_TRUE(client.Write(text + "\n"));
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h).data.size() >= text.size() + 1; }));
  EXPECT_EQ(m_events->Of(h).data, text + "\n");
  for (std::size_t chunk : m_events->Of(h).chunks) EXPECT_LE(chunk, 4096u);
  const std::string reply = std::string(50000, 'r') + "\n";
  EXPECT_TRUE(m_module->SendData(h, reply));
  EXPECT_EQ(client.Read(reply.size()), reply);
}

TEST_F(TcpServerTlsTest, FailedHandshakesReachNoObserver) {
  LogCapture log;
  {
    Peer garbage(m_port);
    ASSERT_TRUE(garbage.Send("GET / HTTP/1.0\r\n\r\n"));
    // Waits for the server to end this connection, so that its failure is over before the next
    // client starts.
    EXPECT_TRUE(garbage.ClosedByServer());
  }
  {
    // The client trusts nothing, refuses the certificate and aborts.
    SClient refusing(m_port, {"-no-CAfile", "-no-CApath", "-no-CAstore"});
    ASSERT_TRUE(refusing.Started());
    EXPECT_TRUE(refusing.Exited(5s));
  }
  // One line is expected for each of the two failed clients. The second text is asked for only
  // once, so a failure without further details is accepted.
  EXPECT_TRUE(WaitUntil([&] { return log.Count("SSL_accept error code:") >= 2; }));
  EXPECT_GE(log.Count("SSL_accept error info:"), 1);
  // onOpen belongs to a finished handshake; a client that never gets that far must not be
  // announced.
  EXPECT_EQ(m_events->OpenCount(), 0u);
  // A good client after them is served.
  SClient good(m_port, {"-CAfile", m_pki.CaCertificate()});
  EXPECT_NE(m_events->Opened(1, 10s), 0);
}

TEST_F(TcpServerTlsTest, StopEndsASilentHandshakeAtOnce) {
  // Connects but sends nothing, so a handshake with it has no first message to work on and cannot
  // finish by itself.
  Peer silent(m_port);
  ASSERT_TRUE(silent.Connected());
  // Let the server take it into its handshake.
  LogCapture log;
  ASSERT_TRUE(WaitUntil([&] {
    Peer probe(m_port);  // the accept loop is alive and past the silent one
    return probe.Connected();
  }));
  const auto before = std::chrono::steady_clock::now();
  Stop(m_id);
  EXPECT_TRUE(silent.ClosedByServer(3s));
  // The limit covers both the stop and the close seen by the peer. A stop that waited for the
  // silent client to speak would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s + 500ms);
  EXPECT_EQ(m_events->OpenCount(), 0u);
}

// The pod's virtual network: the pod simulator connects to the computer.
class VnetTcpServerTest : public TcpServerTest {
 protected:
  void SetUp() override {
    TcpServerTest::SetUp();
    std::string error;
    // The virtual network has to be up before a test starts a server on it. It is a member of the
    // fixture, so it is destroyed only after TearDown has stopped the servers.
    ASSERT_TRUE(m_vnet.Start(&error)) << error;
    m_pod = &m_vnet.Pod();
  }
  void TearDown() override { TcpServerTest::TearDown(); }
  NetInfo Vnet(int port, SocketType type = SocketType::Vnet) {
    NetInfo info = Plain(port, "192.168.100.2");
    info.socketType = type;
    return info;
  }

  beamora::testing::PluggedVnet m_vnet;
  beamora::testing::PodSimulator* m_pod = nullptr;
};

TEST_F(VnetTcpServerTest, PodClientsAreNamedByDescriptorAndReadInKilobytes) {
  LogCapture log;
  const int id = Start(Vnet(7400));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(log.Contains(fmt::format("channelId:{} Init VnetTCPServer end", id)));
  const int pod = m_pod->TcpConnect("192.168.100.2", 7400);
  ASSERT_GE(pod, 0);
  const long long h = m_events->Opened(1);
  // Handles here are descriptors from a small range, 3 to 66, and not built from address and port
  // as for plain sockets. A number can therefore come back for a later client.
  ASSERT_GE(h, 3);
  ASSERT_LE(h, 66);
  const NetInfo peer = m_module->GetClientNetInfo(h);
  EXPECT_EQ(peer.ip, "192.168.100.1");
  EXPECT_GT(peer.port, 0);
  EXPECT_EQ(peer.socketType, SocketType::Vnet);

  const std::string bytes = Pattern(3000);
  ASSERT_TRUE(m_pod->SendAll(pod, bytes));
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h).data.size() >= bytes.size(); }));
  const Events::Client got = m_events->Of(h);
  EXPECT_EQ(got.data, bytes);
  // 3000 bytes need at least three reads of 1024 (1024 + 1024 + 952).
  EXPECT_GE(got.chunks.size(), 3u);
  for (std::size_t chunk : got.chunks) EXPECT_LE(chunk, 1024u);

  EXPECT_TRUE(m_module->SendData(h, "to the pod"));
  EXPECT_EQ(m_pod->RecvExactly(pod, 10, 5s), "to the pod");

  // The pod closes; a new connection may get the same number and is not
  // lost to the old one's late close.
  m_pod->Net().Close(pod);
  ASSERT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h).closes == 1; }));
  const int again = m_pod->TcpConnect("192.168.100.2", 7400);
  ASSERT_GE(again, 0);
  // Asks for the second open and not for a new number, since `h2` may equal `h`.
  const long long h2 = m_events->Opened(2);
  ASSERT_NE(h2, 0);
  // If the number was reused, late cleanup for the first connection must not remove the new
  // client; this send would then fail.
  EXPECT_TRUE(m_module->SendData(h2, "still here"));
  EXPECT_EQ(m_pod->RecvExactly(again, 10, 5s), "still here");
  m_module->CloseClient(h2);
  // An empty result means that the pod got no byte, only the end of the connection.
  EXPECT_EQ(m_pod->RecvExactly(again, 1, 3s), "");
  // When `h2` equals `h`, both connections share one record and the count can reach 2, so an exact
  // 1 would be wrong.
  EXPECT_TRUE(m_events->WaitFor([&] { return m_events->Locked(h2).closes >= 1; }));
  EXPECT_FALSE(m_module->SendData(h2, "closed"));
}

TEST_F(VnetTcpServerTest, GadgetSocketTypeAlsoListensOnTheVirtualNetwork) {
  // Differs from the test above in the socket type only; that the pod can connect shows that the
  // server listens on the same network.
  const int id = Start(Vnet(7401, SocketType::Gadget));
  ASSERT_GT(id, 0);
  const int pod = m_pod->TcpConnect("192.168.100.2", 7401);
  ASSERT_GE(pod, 0);
  EXPECT_NE(m_events->Opened(1), 0);
  Stop(id);
  EXPECT_EQ(m_pod->RecvExactly(pod, 1, 3s), "");
}

}  // namespace
}  // namespace marl::tcp_server
