// The library's own channel socket on loopback: datagrams to and from the
// remote, gathered sends as one datagram, and nothing from a third address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "beamora/testing/udp_ports.h"
#include "net_support.h"
#include "trace_capture.h"

namespace {

using sfutest::LoopbackUdp;

// Sends text as one datagram to a loopback port. Its source is the port fd is bound to, and that
// is what lets the tests play both the remote and a stranger.
void SendTo(int fd, uint16_t port, const std::string& text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// The channel socket takes the first port of the pair and the remote the second. The third socket,
// opened with port 0, has an address that was never given to Open.
TEST(ExternalSocket, OnlyTheRemoteIsHeard) {
  const uint16_t ports = beamora::testing::FreePortPair();
  ASSERT_NE(0, ports);
  const uint16_t local = ports;
  const uint16_t remote = static_cast<uint16_t>(ports + 1);
  const int room = LoopbackUdp(remote);
  ASSERT_GE(room, 0);
  const int third = LoopbackUdp(0);
  ASSERT_GE(third, 0);

  p2p::ExternalSocket sock;
  ASSERT_EQ(0, sock.Open(CCmInetAddr("127.0.0.1", local), CCmInetAddr("127.0.0.1", remote)));
  char buf[2048];
  // The stranger sends first, so without the filter the first Recv would return the 6 bytes of its
  // text instead of the remote's 4.
  SendTo(third, local, "forged");
  SendTo(room, local, "room");
  const int n = sock.Recv(buf, sizeof(buf), 500);
  ASSERT_EQ(4, n);
  EXPECT_EQ("room", std::string(buf, 4));
  EXPECT_EQ(0, sock.Recv(buf, sizeof(buf), 20)) << "the third address's datagram never arrives";

  p2p::SocketBufferArr arr;
  const char* parts[] = {"23", "1234", "0100"};
  for (const char* p : parts) {
    arr.buffers[arr.count] = p;
    arr.lengths[arr.count] = static_cast<int32_t>(strlen(p));
    ++arr.count;
  }
  // The pieces are 2 + 4 + 4 bytes, and the return value is their sum. The plain Send that follows
  // must not be merged with them, so room reads 10 bytes and then 2.
  EXPECT_EQ(10, sock.SendVector(arr));
  EXPECT_EQ(2, sock.Send("ab", 2));
  EXPECT_EQ(10, ::recv(room, buf, sizeof(buf), 0));
  EXPECT_EQ("2312340100", std::string(buf, 10)) << "one datagram";
  EXPECT_EQ(2, ::recv(room, buf, sizeof(buf), 0));

  EXPECT_EQ(0, sock.Close());
  // The capture starts after Close, so the count of 3 covers one assert for each of the three
  // calls below.
  sfutest::TraceCapture capture;
  EXPECT_EQ(-1, sock.Recv(buf, sizeof(buf), 0));
  EXPECT_EQ(-1, sock.Send("x", 1));
  EXPECT_EQ(-1, sock.SendVector(arr));
  EXPECT_EQ(3u, capture.Count("Assert failed: _udp_socket.Get() != nullptr"));
  ::close(room);
  ::close(third);
}

TEST(ExternalSocket, OpenOnABusyPortFails) {
  const uint16_t ports = beamora::testing::FreePortPair();
  const int busy = LoopbackUdp(ports);
  ASSERT_GE(busy, 0);
  p2p::ExternalSocket sock;
  sfutest::TraceCapture capture;
  // The port is already held by the other socket. After the failed Open there is no socket to use,
  // so Recv fails too.
  EXPECT_EQ(-1, sock.Open(CCmInetAddr("127.0.0.1", ports), CCmInetAddr("127.0.0.1", static_cast<uint16_t>(ports + 1))));
  EXPECT_TRUE(capture.Contains("[P2PMYEXT]:Open, open rtp error="));
  char buf[8];
  EXPECT_EQ(-1, sock.Recv(buf, sizeof(buf), 0));
  ::close(busy);
}

}  // namespace
