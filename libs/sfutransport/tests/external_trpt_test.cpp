// The external transport: its receive thread hands datagrams to the network
// thread, a chain goes out as one datagram, and after DeInit nothing comes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "CmInetAddr.h"
#include "CmThread.h"
#include "ExternalSocket.h"
#include "P2PExternalTrpt.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "net_support.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using beamora::testing::WaitUntil;

// Collects what the transport delivers. The network thread appends while the test thread polls
// Count, so both take the mutex.
class Sink : public p2p::IP2PExtTransportSink {
 public:
  void OnExtNetRecvData(CCmMessageBlock& data) override {
    std::lock_guard<std::mutex> lock(mutex);
    // One delivery on a wrong thread clears the flag for good, so checking it once at the end
    // covers every delivery.
    onNetwork = onNetwork && pthread_equal(pthread_self(), networkTid);
    // Flatten copies the bytes out, so the test can read them after the callback has returned.
    received.push_back(sfutest::Flatten(data));
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
  std::mutex mutex;
  std::vector<sfutest::Bytes> received;
  pthread_t networkTid{};
  bool onNetwork = true;
};

// The room's socket at `port`, connected to the channel's at port - 1.
int Room(uint16_t port) {
  // Connecting the socket lets the tests use plain send and recv without an address. The channel's
  // port is one below, matching the order in which the pair is handed out.
  const int fd = sfutest::LoopbackUdp(port);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port - 1));
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return fd;
}

TEST(ExternalTransport, DatagramsBothWaysOnTheNetworkThread) {
  const uint16_t ports = beamora::testing::FreePortPair();
  ASSERT_NE(0, ports);
  const int room = Room(static_cast<uint16_t>(ports + 1));
  ASSERT_GE(room, 0);
  p2p::ExternalSocket sock;
  ASSERT_EQ(0, sock.Open(CCmInetAddr("127.0.0.1", ports), CCmInetAddr("127.0.0.1", static_cast<uint16_t>(ports + 1))));
  Sink sink;
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt;
  ASSERT_EQ(0, p2p::IP2PExtTransport::CreateInstance(trpt));
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    // The thread id is stored before Init, since datagrams may be delivered from the moment the
    // transport is running.
    sink.networkTid = pthread_self();
    p2p::P2PExtTrptInitParam param;
    param.extptr = &sock;
    param.sink = &sink;
    EXPECT_EQ(0, trpt->Init(param));
    EXPECT_EQ(0, trpt->Init(param)) << "a second Init changes nothing";
    return CM_OK;
  }));
  ::send(room, "\x23\x12\x34\x01", 4, 0);
  ::send(room, "\x23\x12\x34\x02", 4, 0);
  // Delivery crosses two threads, so the test polls for both datagrams. Nothing more is sent
  // before the reads below, which is why they can do without the lock.
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(sink.onNetwork);
  EXPECT_EQ(sfutest::FromHex("23123401"), sink.received[0]);

  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    // Cuts at offsets 3 and 6 give pieces of 3, 3 and 13 bytes, together the 19 bytes that room
    // must read in a single recv.
    CCmMessageBlock* chain = sfutest::ChainOf(sfutest::FromHex("231234 0c0006 0000000100000001 03169f 0100"), {3, 6});
    EXPECT_EQ(0, trpt->SendData(*chain));
    chain->DestroyChained();
    std::vector<size_t> cuts;
    // 63 cuts, at offsets 1 to 63, split the 64 bytes into 64 blocks of one byte. The assert wants
    // a count strictly below its cap, so this chain is refused as a whole.
    for (size_t i = 1; i < 64; ++i) cuts.push_back(i);
    CCmMessageBlock* tooLong = sfutest::ChainOf(sfutest::Bytes(64, 1), cuts);
    sfutest::TraceCapture capture;
    EXPECT_EQ(10001, trpt->SendData(*tooLong)) << "64 pieces do not fit";
    EXPECT_TRUE(capture.Contains("Assert failed: vnum < VECCAP&& vnum > 0"));
    tooLong->DestroyChained();
    return CM_OK;
  }));
  char buf[64];
  EXPECT_EQ(19, ::recv(room, buf, sizeof(buf), 0));
  EXPECT_EQ(sfutest::FromHex("2312340c00060000000100000001 03169f0100"), sfutest::Bytes(buf, buf + 19));

  // DeInit runs on the network thread, like Init and SendData. The datagram sent after it must
  // leave the count at 2.
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] { return trpt->DeInit(); }));
  ::send(room, "\x23\x12\x34\x03", 4, 0);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sink.Count() > 2; }, std::chrono::milliseconds(100)));
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    sfutest::TraceCapture capture;
    CCmMessageBlock* mb = sfutest::ChainOf({1});
    EXPECT_EQ(10001, trpt->SendData(*mb));
    // Calls the delivery step directly, in the place of a datagram that was queued before DeInit
    // and reaches the network thread after it. It must be dropped with a trace.
    static_cast<p2p::P2PExternalTrpt*>(trpt.Get())->OnRecvMediaDataU(*mb);
    EXPECT_TRUE(capture.Contains("[PPEXTT]:OnRecvMediaDataU stopped"));
    mb->DestroyChained();
    return CM_OK;
  }));
  trpt = nullptr;
  ::close(room);
}

TEST(ExternalTransport, FailingSocketParksTheThreadUntilStopped) {
  // A socket that fails every receive: the round pauses and goes on; DeInit
  // still joins at once.
  class Broken : public p2p::IExternalSocket {
   public:
    int Recv(char*, int, int) override {
      // The count is atomic because the transport's receive thread raises it while the test thread
      // reads it.
      ++calls;
      return -1;
    }
    int Send(const char*, int) override { return -1; }
    int SendVector(const p2p::SocketBufferArr&) override { return -1; }
    std::atomic<int> calls{0};
  } broken;
  Sink sink;
  CCmComAutoPtr<p2p::IP2PExtTransport> trpt;
  p2p::IP2PExtTransport::CreateInstance(trpt);
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    p2p::P2PExtTrptInitParam param;
    param.extptr = &broken;
    param.sink = &sink;
    return trpt->Init(param);
  }));
  // One failure could also have ended the loop; three calls show that it keeps trying.
  ASSERT_TRUE(WaitUntil([&] { return broken.calls.load() >= 3; }, std::chrono::seconds(5)));
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    CCmMessageBlock* mb = sfutest::ChainOf({1, 2});
    sfutest::TraceCapture capture;
    // Both send methods of this socket fail, so the result is 10001 whichever of them the
    // transport uses.
    EXPECT_EQ(10001, trpt->SendData(*mb));
    EXPECT_TRUE(capture.Contains("[PPEXTT]:SendData send failed"));
    mb->DestroyChained();
    return trpt->DeInit();
  }));
  // The count is read only after DeInit has returned. With the thread joined no further call may
  // be made, so any rise in the next 50 ms means it is still running.
  const int after = broken.calls.load();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return broken.calls.load() > after; }, std::chrono::milliseconds(50)));
  trpt = nullptr;
}

}  // namespace
