// Addresses, the polling UDP socket, the DNS manager, the UDP acceptor and
// the reactor UDP transport, over real loopback sockets.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CmClock.h"
#include "CmDnsManager.h"
#include "CmInetAddr.h"
#include "CmSocket.h"
#include "CmThreadTask.h"
#include "CmTransportUdp.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "child_run.h"
#include "net_support.h"
#include "trace_capture.h"

namespace {

using beamora::testing::WaitUntil;
using sfutest::FnEvent;
using sfutest::DrainNetworkTimers;
using sfutest::OnNetwork;
using sfutest::TraceCapture;

// Exercises the address, UDP socket, DNS and UDP transport classes end to end, with the kernel's
// loopback interface as the network. Sockets are opened on port 0, LocalPort asks which port was
// assigned, and SendTo plays the remote side with plain datagrams. Acceptor and transport objects
// are created, used and released inside OnNetwork, while the test thread sends and waits for
// results. Sink and Observer carry those results across threads. The DNS script runs in a child
// process because the manager's cache and the clock are shared by the whole process.
uint16_t LocalPort(int aFd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  // The result is not checked; if the call fails, the zeroed address makes the function return
  // port 0.
  getsockname(aFd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Sends one datagram to a loopback port and returns the byte count, or -1 on failure, so callers
// can compare it with the payload length.
int SendTo(int aFd, uint16_t aPort, const std::string& aData) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(aPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return static_cast<int>(sendto(aFd, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
}

// Runs both text forms of Set through a table, then checks which socket address setters touch the
// port.
TEST(InetAddr, SetTable) {
  TraceCapture trace;
  struct Case {
    const char* text;
    int port;  // -1: combined text form
    CmResultCode rv;
    int family;
    bool resolved;
    std::string ip;
    unsigned short wantPort;
    // A null warning means that the trace is not checked for that row, not that it must be empty.
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"192.168.1.2", 5000, CM_OK, AF_INET, true, "192.168.1.2", 5000, nullptr},
      {"::1", 80, CM_OK, AF_INET6, true, "::1", 80, nullptr},
      {"", 0, CM_OK, AF_INET, true, "0.0.0.0", 0, nullptr},
      {"10.0.0.1:8080", -1, CM_OK, AF_INET, true, "10.0.0.1", 8080, nullptr},
      {"10.0.0.1", -1, CM_OK, AF_INET, true, "10.0.0.1", 0, "CCmInetAddr::Set, unknow aIpAddrAndPort=10.0.0.1"},
      {"[fe80::1]:9000", -1, CM_OK, AF_INET6, true, "fe80::1", 9000, nullptr},
      {"gateway:1234", -1, CM_OK, AF_INET, false, "gateway", 1234, "CCmInetAddr::Needs to resolve, ip=gateway:1234"},
      {"gateway", -1, CM_ERROR_FAILURE, AF_INET, false, "", 0, "CCmInetAddr::Set, unknow aIpAddrAndPort=gateway"},
  };
  for (const Case& c : cases) {
    // Without this, a warning logged for an earlier row could satisfy a later one.
    trace.Clear();
    CCmInetAddr addr;
    const CmResultCode rv = c.port < 0 ? addr.Set(c.text) : addr.Set(c.text, static_cast<unsigned short>(c.port));
    EXPECT_EQ(c.rv, rv) << c.text;
    EXPECT_EQ(c.resolved, addr.IsResolved()) << c.text;
    // A failed Set has no defined family or text to compare, but the port is still checked below:
    // "gateway" without a port must leave 0.
    if (c.rv == CM_OK) {
      EXPECT_EQ(c.family, addr.GetFamily()) << c.text;
      EXPECT_EQ(c.ip, addr.GetIpText()) << c.text;
    }
    EXPECT_EQ(c.wantPort, addr.GetPort()) << c.text;
    // Both socket address views must hold the port in network byte order, whichever family was
    // set. Port 5000 is 0x1388, stored as the bytes 13 88.
    EXPECT_EQ(htons(c.wantPort), addr.GetSockAddr4().sin_port) << c.text;
    EXPECT_EQ(htons(c.wantPort), addr.GetSockAddr6().sin6_port) << c.text;
    if (c.warning) {
      EXPECT_TRUE(trace.Contains(c.warning)) << c.text;
    }
  }
  CCmInetAddr none;
  EXPECT_EQ(CM_ERROR_INVALID_ARG, none.Set(nullptr));
  // Socket addresses: family, address and, with the port form, the port.
  sockaddr_storage storage{};
  auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(4321);
  inet_pton(AF_INET, "127.0.0.9", &sin->sin_addr);
  // The starting port 77 differs from the 4321 in the socket address, which shows that the first
  // setter keeps the port and the second one replaces it.
  CCmInetAddr keep("1.2.3.4", 77);
  EXPECT_EQ(CM_OK, keep.SetIpAddrBySock(&storage, sizeof(sockaddr_in)));
  EXPECT_EQ("127.0.0.9", keep.GetIpText());
  EXPECT_EQ(77, keep.GetPort());
  EXPECT_EQ(CM_OK, keep.SetIpAddrPortBySock(&storage, sizeof(sockaddr_in)));
  EXPECT_EQ(4321, keep.GetPort());
  EXPECT_EQ(CM_ERROR_FAILURE, keep.SetIpAddrBySock(nullptr, 0));
  EXPECT_EQ(CM_ERROR_FAILURE, keep.SetIpAddrByString("not-an-ip"));
  // An empty string is accepted as the wildcard address, unlike unparsable text, which fails.
  EXPECT_EQ(CM_OK, keep.SetIpAddrByString(""));
  EXPECT_EQ("0.0.0.0", keep.GetIpText());
}

class UdpWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CM_OK, com::IMyUdpSocket::CreateInstance(m_Socket));
    // Port 0 lets the system choose; the peer has to exist first because its port is the
    // destination given to Open.
    m_Peer = beamora::testing::LoopbackUdpSocket(0, &m_PeerPort);
    ASSERT_GE(m_Peer, 0);
    ASSERT_EQ(0, m_Socket->Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", m_PeerPort)));
    // The local port was also chosen by the system, so it is read back from the descriptor, which
    // is reached through the concrete wrapper class.
    m_Port = LocalPort(static_cast<com::MyUdpSocketWrap*>(m_Socket.Get())->GetHandle());
  }
  // Closes the plain peer descriptor; m_Socket is released by its smart pointer when the fixture
  // is destroyed.
  void TearDown() override { close(m_Peer); }

  CCmComAutoPtr<com::IMyUdpSocket> m_Socket;
  int m_Peer = -1;
  uint16_t m_PeerPort = 0;
  uint16_t m_Port = 0;
};

TEST_F(UdpWrap, TimedReceiveTruncationAndGatheredSend) {
  char buf[2048];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, m_Socket->Recv(buf, sizeof(buf), 30));
  // One millisecond below the requested 30 leaves room for rounding in the timed wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  ASSERT_EQ(100, SendTo(m_Peer, m_Port, std::string(100, 'q')));
  // 40 of the 100 bytes are returned and the other 60 are discarded, which the empty receive after
  // it confirms.
  EXPECT_EQ(40, m_Socket->Recv(buf, 40, 1000));  // the rest of the datagram is lost
  EXPECT_EQ(0, m_Socket->Recv(buf, sizeof(buf), 10));
  // A negative wait is refused, as select refuses it, with a datagram waiting too.
  ASSERT_EQ(3, SendTo(m_Peer, m_Port, "neg"));
  EXPECT_EQ(-1, m_Socket->Recv(buf, sizeof(buf), -1));
  // The refused call must not have consumed the datagram: its 3 bytes are still there.
  EXPECT_EQ(3, m_Socket->Recv(buf, sizeof(buf), 1000));
  const std::string a = "head:", b = "payload";
  // Two buffers of 5 and 7 bytes must leave as a single 12-byte datagram, in order.
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  EXPECT_EQ(12, m_Socket->SendVector(iov, 2));
  EXPECT_EQ(3, m_Socket->Send("one", 3));
  pollfd pfd{m_Peer, POLLIN, 0};
  // Polling before each recv bounds the wait at 2 s, so a lost datagram fails the test instead of
  // blocking it.
  ASSERT_EQ(1, poll(&pfd, 1, 2000));
  EXPECT_EQ(12, recv(m_Peer, buf, sizeof(buf), 0));
  EXPECT_EQ("head:payload", std::string(buf, 12));
  ASSERT_EQ(1, poll(&pfd, 1, 2000));
  EXPECT_EQ(3, recv(m_Peer, buf, sizeof(buf), 0));
}

// A descriptor above the fixed descriptor-set size still receives.
TEST(UdpWrapHighDescriptor, ReceivesAboveFd1100) {
  std::vector<int> spare;
  // dup returns the lowest free number, so once the last copy reaches 1101 everything below is
  // taken and the next socket opens above 1100. An fd_set commonly ends at 1024 descriptors.
  while (spare.empty() || spare.back() < 1101) {
    const int fd = dup(0 <= 2 ? 2 : 2);
    if (fd < 0) GTEST_SKIP() << "descriptor limit too low";
    spare.push_back(fd);
  }
  CCmComAutoPtr<com::IMyUdpSocket> socket;
  com::IMyUdpSocket::CreateInstance(socket);
  // The remote port 9 is not the sender's port, yet the datagram sent below must arrive: the
  // address given to Open is a destination, not a filter on the source.
  ASSERT_EQ(0, socket->Open(CCmInetAddr("127.0.0.1", 0), CCmInetAddr("127.0.0.1", 9)));
  const int fd = static_cast<com::MyUdpSocketWrap*>(socket.Get())->GetHandle();
  EXPECT_GT(fd, 1100);
  uint16_t senderPort = 0;
  const int sender = beamora::testing::LoopbackUdpSocket(0, &senderPort);
  ASSERT_EQ(5, SendTo(sender, LocalPort(fd), "hello"));
  char buf[16];
  EXPECT_EQ(5, socket->Recv(buf, sizeof(buf), 2000));
  close(sender);
  socket = nullptr;
  for (int s : spare) close(s);
}

TEST(IpProbe, ProbesOnceAndAnswersFromTheCache) {
  int cache = -1;
  // -1 marks the cache as not yet probed. The probe has to report 1, so this test needs a host
  // with IPv4.
  EXPECT_EQ(1, ip_check(cache, AF_INET));
  cache = 0;
  // The real probe just answered 1, so getting 0 back shows that the stored value was used.
  EXPECT_EQ(0, ip_check(cache, AF_INET));  // cached: no new probe
  EXPECT_EQ(ipv4_enabled(), ipv4_enabled());
}

// ---- DNS manager: scripted lookups in a child (fresh cache and clock) ----

TEST(DnsManager, ScriptedResolverInAChild) {
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("DnsChild", "Scripted", {}, &output)) << output;
}

struct Observer : ICmObserver {
  void OnObserve(const char* aTopic, void* aData) override {
    topic = aTopic;
    result = *static_cast<CmResultCode*>(aData);
    thread = pthread_self();
    // Incremented last: topic is a plain string, and a test thread that sees the new atomic count
    // may then read the fields written before it.
    ++calls;
  }
  std::string topic;
  // Starts at -1 so that a delivered result of 0 can be told from no delivery.
  std::atomic<CmResultCode> result{-1};
  std::atomic<pthread_t> thread{0};
  std::atomic<int> calls{0};
};

// The DISABLED_ prefix keeps this out of a normal run; ScriptedResolverInAChild starts it. The
// gate holds lookups back while requests pile up, then the script checks sharing, cancelling,
// caching, expiry and the overlap of a synchronous with an asynchronous lookup.
TEST(DnsChild, DISABLED_Scripted) {
  TraceCapture trace;
  CmClock::SetManualForTesting(true);
  std::atomic<int> lookups{0};
  CCmEventThread gate(1, 0);
  // Overlap of a SyncResolve with the DNS thread: the DNS thread's lookup of
  // host.example ends while the main thread's first lookup of fails.example
  // is still under way, and that lookup returns only once the DNS thread
  // has finished its pass over the pending records.
  const pthread_t mainThread = pthread_self();
  std::atomic<bool> holdHost{false}, failsHeld{false};
  CCmEventThread hostEntered(1, 0), hostGo(1, 0);
  // Runs on the DNS thread for asynchronous requests and on the calling thread for SyncResolve. A
  // lookup is counted before it waits at the gate, and after the single Signal below the gate
  // stays open for later ones.
  CCmDnsManager::SetResolverForTesting([&](const std::string& aName, CmHostLookup& aOut, int& aErrno) {
    ++lookups;
    gate.Wait(nullptr);
    if (aName == "host.example" && holdHost.load()) {
      hostEntered.Signal();
      // The 5 s limits keep a broken handshake from hanging the child.
      CCmTimeValue bound(5, 0);
      hostGo.Wait(&bound);
    }
    // The exchange lets the main thread's first lookup of this name do the handshake; its second
    // attempt skips it and fails at once.
    if (aName == "fails.example" && pthread_equal(pthread_self(), mainThread) && !failsHeld.exchange(true)) {
      CCmTimeValue bound(5, 0);
      hostEntered.Wait(&bound);
      // Has to come before SendEvent: the DNS thread is waiting on hostGo, and could not reach the
      // queued event until released.
      hostGo.Signal();
      ICmEventQueue* dnsQueue = CCmThreadManager::Instance()->GetThreadEventQueue(CCmThreadManager::TT_DNS);
      if (dnsQueue) dnsQueue->SendEvent(new FnEvent([] { return CM_OK; }));
    }
    if (aName == "fails.example") {
      aErrno = 0;  // failed twice with error number 0
      return false;
    }
    aOut.name = aName;
    aOut.aliases = {"alias.one"};
    aOut.addresses = {std::string("\x0a\x00\x00\x07", 4)};
    return true;
  });
  // The manager's cache timer lives on the network thread.
  CCmDnsManager* dns = nullptr;
  OnNetwork([&] {
    dns = CCmDnsManager::Instance();
    return CM_OK;
  });
  ASSERT_NE(nullptr, dns);
  // An observer on a task thread of its own.
  ACmThread* listener = nullptr;
  ASSERT_EQ(CM_OK, CCmThreadManager::Instance()->CreateUserTaskThread(listener));
  Observer observer, cancelled;
  CCmDnsRecord* record = nullptr;
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "host.example", &observer, 0, listener));
  // The gate is still closed, so the first request is pending and this one joins it instead of
  // starting another lookup.
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "host.example", &cancelled, 0, listener));
  EXPECT_TRUE(trace.Contains("CCmDnsManager::BeginResolve_l, pending for hostname=host.example"));
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "other.example", &observer, 0, listener));
  EXPECT_TRUE(trace.Contains("CCmDnsManager::TryAddObserver_l, observer already exist."));
  EXPECT_EQ(CM_OK, dns->CancelResolve(&cancelled));
  EXPECT_EQ(CM_ERROR_NOT_FOUND, dns->CancelResolve(&cancelled));
  gate.Signal();
  // The observer asked for two names but was registered once, so one call is expected. The cache
  // size is awaited too, because the second lookup may end after that call.
  ASSERT_TRUE(WaitUntil([&] { return observer.calls.load() == 1 && dns->GetCacheSizeForTesting() == 2; }));
  EXPECT_EQ("DnsManager", observer.topic);
  EXPECT_EQ(0, observer.result.load());
  // The callback must arrive on the thread passed to AsyncResolve, not on the DNS thread that did
  // the lookup.
  EXPECT_TRUE(pthread_equal(listener->GetThreadId(), observer.thread.load()));
  EXPECT_EQ(0, cancelled.calls.load());
  const int afterFirst = lookups.load();
  EXPECT_EQ(2, afterFirst);  // host.example and other.example, one lookup each
  // Cached: found at once, with the address copied into the record.
  record = nullptr;
  EXPECT_EQ(CM_OK, dns->AsyncResolve(record, "host.example"));
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(inet_addr("10.0.0.7"), record->GetFirstIpv4());
  EXPECT_STREQ("alias.one", record->GetHostEnt().h_aliases[0]);
  // A record handed out by the manager carries a reference that the caller has to give back.
  record->ReleaseReference();
  // Expired after 6 s: the cache timer on the network thread drops it.
  CmClock::Advance(3000);
  // The two steps add up to 6500 ms, past the 6 s lifetime.
  CmClock::Advance(3500);
  ASSERT_TRUE(WaitUntil([&] { return dns->GetCacheSizeForTesting() == 0; }));
  record = nullptr;
  // Set before the request, so that the DNS thread's lookup is sure to stop in the resolver.
  holdHost = true;
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "host.example"));
  // Failed twice without an error number: still a failure. The DNS thread
  // leaves the record to this call instead of looking it up again.
  EXPECT_EQ(CM_ERROR_NETWORK_DNS_FAILURE, dns->SyncResolve(record, "fails.example"));
  // Two lookups from the first round, one more for host.example after expiry, and two failed
  // attempts at fails.example make five.
  EXPECT_EQ(5, lookups.load());
  EXPECT_EQ(1u, trace.Count("hostname=fails.example aError="));
  // A name without dots is only stored; a dotted name starts a lookup.
  CCmInetAddr addr;
  // With a separate port argument a dotted name goes to the DNS manager at once; this is the sixth
  // lookup.
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, addr.Set("name.example", 80));
  EXPECT_FALSE(addr.IsResolved());
  // The scripted resolver refers to this test's locals: every lookup ends first.
  ASSERT_TRUE(WaitUntil([&] { return lookups.load() == 6 && dns->GetCacheSizeForTesting() == 3; }));
  // The listener is stopped and joined while the observers it calls still exist.
  listener->Stop(nullptr);
  listener->Join();
  listener->Destory(0);
  // Dropped before the function returns, because the lambda holds references to its locals.
  CCmDnsManager::SetResolverForTesting(nullptr);
  CmClock::SetManualForTesting(false);
}

TEST(DnsManager, SyncResolveOfLocalhost) {
  CCmDnsRecord* record = nullptr;
  // No scripted resolver is installed in this process, so the name goes through the system's own
  // lookup.
  ASSERT_EQ(CM_OK, CCmDnsManager::Instance()->SyncResolve(record, "localhost", 1));
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(inet_addr("127.0.0.1"), record->GetFirstIpv4());
  record->ReleaseReference();
}

// ---- acceptor and reactor transport, on the network thread ----

struct Sink : ICmTransportSink, ICmAcceptorConnectorSink {
  void OnReceive(CCmMessageBlock& aData, ICmTransport* aTrpt, CCmTransportParameter*) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The chain is flattened into a string, so the data can be compared after the callback has
    // returned.
    received.emplace_back(aTrpt, aData.FlattenChained());
  }
  void OnDisconnect(CmResultCode aReason, ICmTransport*) override { disconnect = aReason; }
  void OnAccept(CmResultCode, ICmTransport* aTrpt, void*) override {
    std::lock_guard<std::mutex> lock(mutex);
    accepted.push_back(aTrpt);
    // The new transport needs a sink before it can deliver. The mutex is held here, so
    // OpenWithSink must not call OnReceive directly: that would lock it a second time.
    aTrpt->OpenWithSink(this);
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
  std::mutex mutex;
  std::vector<std::pair<ICmTransport*, std::string>> received;
  std::vector<ICmTransport*> accepted;
  std::atomic<CmResultCode> disconnect{0};
};

TEST(AcceptorUdp, PeersBecomeTransportsAndOversizedDatagramsAreDropped) {
  TraceCapture trace;
  Sink sink;
  CCmAcceptorUdp* acceptor = nullptr;
  CCmInetAddr listen;
  ASSERT_EQ(CM_OK, OnNetwork([&] {
              acceptor = new CCmAcceptorUdp;
              acceptor->AddReference();
              const CmResultCode rv = acceptor->StartListen(&sink, CCmInetAddr("127.0.0.1", 0), 1);
              // Later calls need the real port, which is known once listening on port 0 has begun.
              listen = CCmInetAddr("127.0.0.1", static_cast<unsigned short>(LocalPort(acceptor->GetHandle())));
              return rv;
            }));
  EXPECT_EQ(CM_ERROR_ALREADY_INITIALIZED, OnNetwork([&] { return acceptor->StartListen(&sink, listen, 0); }));
  const uint16_t port = listen.GetPort();
  uint16_t p1 = 0, p2 = 0;
  const int s1 = beamora::testing::LoopbackUdpSocket(0, &p1);
  const int s2 = beamora::testing::LoopbackUdpSocket(0, &p2);
  SendTo(s1, port, "first");
  // Waiting here fixes the first entry as s1's transport before s2 sends anything.
  ASSERT_TRUE(WaitUntil([&] { return sink.ReceivedCount() == 1; }));
  SendTo(s1, port, "second");
  SendTo(s2, port, "other");
  SendTo(s1, port, std::string(2047, 'a'));
  // One byte more than the datagram before it: 2047 bytes are delivered, 2048 count as overflow
  // and are dropped. That leaves five deliveries from six datagrams.
  SendTo(s1, port, std::string(2048, 'b'));
  SendTo(s1, port, "after");
  ASSERT_TRUE(WaitUntil([&] { return sink.ReceivedCount() == 5; }));
  // An empty task as a barrier: the network thread has to get past its current work before the
  // lists are read.
  OnNetwork([] { return CM_OK; });
  size_t acceptedSoFar = 0;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    acceptedSoFar = sink.accepted.size();
    EXPECT_EQ(2u, sink.accepted.size());
    ASSERT_EQ(5u, sink.received.size());
    // Both datagrams from s1 must share a transport, while s2 gets its own.
    EXPECT_EQ(sink.received[0].first, sink.received[1].first);
    EXPECT_NE(sink.received[0].first, sink.received[2].first);
    EXPECT_EQ(2047u, sink.received[3].second.size());
    EXPECT_EQ("after", sink.received[4].second);
  }
  EXPECT_TRUE(trace.Contains("OnInput udpaccepter overflow, recvlen=2048"));
  EXPECT_TRUE(trace.Contains("CCmAcceptorUdp::OnInput, src_ip=127.0.0.1"));
  // Peers beyond the bound are refused.
  std::vector<int> many;
  // The network thread appends to the sink as the new peers arrive.
  for (size_t i = acceptedSoFar; i < CCmAcceptorUdp::kMaxPeers + 1; ++i) {
    many.push_back(beamora::testing::LoopbackUdpSocket(0, nullptr));
    SendTo(many.back(), port, "x");
    // Waits after every 32nd index so the datagrams do not overrun the socket's receive buffer.
    // The last index is excluded because its refused datagram would never raise the count.
    if (i % 32 == 0 && i < CCmAcceptorUdp::kMaxPeers) WaitUntil([&] { return sink.ReceivedCount() >= 5 + many.size(); });
  }
  // A refused peer leaves nothing in the sink, so the trace is the sign that its datagram was
  // handled.
  ASSERT_TRUE(WaitUntil([&] { return trace.Contains("too many peers, new peer dropped"); }));
  OnNetwork([] { return CM_OK; });
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(CCmAcceptorUdp::kMaxPeers, sink.accepted.size());
  }
  EXPECT_EQ(CM_OK, OnNetwork([&] {
              const CmResultCode rv = acceptor->StopListen(0);
              acceptor->ReleaseReference();
              return rv;
            }));
  // Lets timers left by the shutdown run while the sink still exists.
  EXPECT_TRUE(DrainNetworkTimers());
  for (int fd : many) close(fd);
  close(s1);
  close(s2);
}

TEST(TransportUdp, ChainIsOneDatagramAndOversizedInputKeepsTheTransport) {
  TraceCapture trace;
  Sink sink;
  uint16_t peerPort = 0;
  const int peer = beamora::testing::LoopbackUdpSocket(0, &peerPort);
  CCmTransportUdp* transport = nullptr;
  uint16_t port = 0;
  ASSERT_EQ(CM_OK, OnNetwork([&] {
              ICmReactor* reactor = CCmThreadManager::Instance()->GetThreadReactor(CCmThreadManager::TT_NETWORK);
              transport = new CCmTransportUdp(reactor, CCmInetAddr("127.0.0.1", peerPort));
              transport->AddReference();
              // The socket is opened before OpenWithSink, which then starts delivery on it.
              if (transport->GetPeer().Open(CCmInetAddr("127.0.0.1", 0)) != 0) return CM_ERROR_FAILURE;
              port = LocalPort(transport->GetHandle());
              return transport->OpenWithSink(&sink);
            }));
  CmResultCode sendResult = -1;
  OnNetwork([&] {
    CCmMessageBlock a(3), b(4), c(5);
    a.Write("abc", 3);
    b.Write("defg", 4);
    c.Write("hijkl", 5);
    // Links a, b and c into a chain of 3 + 4 + 5 = 12 bytes.
    a.Append(&b);
    b.Append(&c);
    CCmTransportParameter para;
    sendResult = transport->SendData(a, &para);
    // Success also means that the chain was consumed: all 12 bytes are reported as sent and none
    // remain readable from a.
    return para.m_dwHaveSent == 12 && a.GetChainedLength() == 0 ? CM_OK : CM_ERROR_FAILURE;
  });
  EXPECT_EQ(CM_OK, sendResult);
  char buf[64];
  pollfd pfd{peer, POLLIN, 0};
  ASSERT_EQ(1, poll(&pfd, 1, 2000));
  EXPECT_EQ(12, recv(peer, buf, sizeof(buf), 0));
  EXPECT_EQ("abcdefghijkl", std::string(buf, 12));
  SendTo(peer, port, std::string(2048, 'z'));
  // Sent after the oversized datagram, so its arrival as the first delivery shows that the
  // overflow was dropped and the transport kept reading.
  SendTo(peer, port, "still here");
  ASSERT_TRUE(WaitUntil([&] { return sink.ReceivedCount() == 1; }));
  EXPECT_EQ("still here", sink.received[0].second);
  EXPECT_TRUE(trace.Contains("OnInput recved overflow, recvlen=2048"));
  EXPECT_EQ(0, sink.disconnect.load());
  OnNetwork([&] {
    int open = -1;
    // While the transport is open this option yields 0, replacing the -1. After Disconnect the
    // call itself must return CM_ERROR_NOT_INITIALIZED.
    transport->GetOption(CM_OPT_TRANSPORT_IS_OPEN, &open);
    int kind = 0;
    transport->GetOption(CM_OPT_TRANSPORT_KIND, &kind);
    transport->Disconnect(0);
    const CmResultCode closed = transport->GetOption(CM_OPT_TRANSPORT_IS_OPEN, &open);
    transport->ReleaseReference();  // deleted by a zero-delay timer on this thread
    return open == 0 && kind == 2 && closed == CM_ERROR_NOT_INITIALIZED ? CM_OK : CM_ERROR_FAILURE;
  });
  // The deletion is still waiting on a timer at this point; draining completes it before the sink
  // goes out of scope.
  EXPECT_TRUE(DrainNetworkTimers());
  close(peer);
}

// A caller's descriptor wrapped as a transport stays the caller's.
TEST(TransportUdp, CallerDescriptorWrapIsNotClosed) {
  Sink sink;
  uint16_t port = 0, peerPort = 0;
  const int fd = beamora::testing::LoopbackUdpSocket(0, &port);
  const int peer = beamora::testing::LoopbackUdpSocket(0, &peerPort);
  CCmComAutoPtr<ICmTransport> wrap;
  ASSERT_EQ(CM_OK, OnNetwork([&] {
              // The wrap works on the descriptor as passed in, already bound, so the peer can send
              // to the port returned with it.
              CmResultCode rv = com::IUdpSocketFdApi::CreateTrptWrap(wrap, CCmInetAddr("127.0.0.1", peerPort), fd);
              if (CM_SUCCEEDED(rv)) rv = wrap->OpenWithSink(&sink);
              // A second open only replaces the sink.
              if (CM_SUCCEEDED(rv)) rv = wrap->OpenWithSink(&sink);
              return rv;
            }));
  SendTo(peer, port, "to the wrap");
  ASSERT_TRUE(WaitUntil([&] { return sink.ReceivedCount() == 1; }));
  EXPECT_EQ("to the wrap", sink.received[0].second);
  EXPECT_EQ(CM_OK, OnNetwork([&] {
              TraceCapture trace;
              CCmMessageBlock empty(4);
              const CmResultCode sent = wrap->SendData(empty);  // nothing to send: asserted, not an error
              // Disconnected before the wrap is destroyed, so both steps get their chance to close
              // the descriptor.
              wrap->Disconnect(0);
              com::IUdpSocketFdApi::DestroyTrptWrap(wrap);
              return sent == CM_OK && trace.Contains("Assert failed: dwFill > 0") ? CM_OK : CM_ERROR_FAILURE;
            }));
  EXPECT_TRUE(DrainNetworkTimers());
  // Checked after the drain, so that a close delayed to a timer would show up too; F_GETFD returns
  // -1 for a closed descriptor.
  EXPECT_NE(-1, fcntl(fd, F_GETFD));  // still open: the caller owns it
  close(fd);
  close(peer);
}

}  // namespace
