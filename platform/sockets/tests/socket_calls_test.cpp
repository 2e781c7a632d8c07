/*
 * Runs BsdCalls, SendAll, AcceptNext and LocalAddress against real loopback sockets. Each test
 * binds to port 0, lets the kernel choose a free port and reads it back through LocalAddress, so
 * tests can run side by side without agreeing on ports. The stream test needs a second thread as
 * the receiving end; the others run on one thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "beamora/sockets/socket_calls.h"

namespace beamora::sockets {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The address is in network byte order, as Endpoint expects; port 0 asks the kernel for a free
// one.
const Endpoint kLoopback{htonl(INADDR_LOOPBACK), 0};

TEST(BsdCalls, DatagramsCarryTheirSenderBothWays) {
  auto calls = BsdCalls();
  const int a = calls->Open(SocketCalls::Kind::kDatagram);
  const int b = calls->Open(SocketCalls::Kind::kDatagram);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(calls->Bind(a, kLoopback), 0);
  ASSERT_EQ(calls->Bind(b, kLoopback), 0);
  Endpoint atA, atB;
  ASSERT_TRUE(LocalAddress(*calls, a, &atA));
  ASSERT_TRUE(LocalAddress(*calls, b, &atB));
  EXPECT_EQ(atA.addr, kLoopback.addr);
  // The real port must have replaced the 0 that was bound.
  EXPECT_NE(atA.port, 0);
  char buffer[16];
  EXPECT_EQ(calls->RecvFrom(b, buffer, sizeof buffer, nullptr, true), -1);  // nothing yet, no wait
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  ASSERT_EQ(calls->SendTo(a, "hello", 5, atB), 5);
  // Waiting first lets the non-blocking receive below count on the datagram being there.
  ASSERT_EQ(calls->WaitReadable(b, 2000), 1);
  Endpoint from;
  ASSERT_EQ(calls->RecvFrom(b, buffer, sizeof buffer, &from, true), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Sender address and port must match what `a` reports about itself, which checks the conversion
  // in both directions.
  EXPECT_EQ(from, atA);
  // The only datagram has been read, so a zero timeout must answer 0 at once.
  EXPECT_EQ(calls->WaitReadable(b, 0), 0);
  calls->Close(a);
  calls->Close(b);
}

TEST(BsdCalls, StreamsConnectAcceptAndSendEverything) {
  auto calls = BsdCalls();
  const int listener = calls->Open(SocketCalls::Kind::kStream);
  ASSERT_EQ(calls->SetReuseAddress(listener), 0);
  ASSERT_EQ(calls->Bind(listener, kLoopback), 0);
  ASSERT_EQ(calls->Listen(listener, 4), 0);
  Endpoint server;
  ASSERT_TRUE(LocalAddress(*calls, listener, &server));

  // 8 << 20 is 8,388,608 bytes, so SendAll has to keep going while the peer drains the connection.
  const std::string big(8 << 20, 'x');  // more than the socket buffers hold
  std::atomic<std::size_t> received{0};
  std::atomic<bool> closed{false};
  Endpoint accepted;
  // The reader must run beside the sender: with nobody receiving, the blocking sends would fill
  // the buffers and never return.
  std::thread peer([&] {
    const int fd = AcceptNext(*calls, listener, closed, &accepted);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    for (;;) {
      const ssize_t n = calls->Recv(fd, buffer, sizeof buffer, false);
      // 0 is the end of the stream, reached once the client has shut down and all data has been
      // read.
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
    calls->Close(fd);
  });
  const int client = calls->Open(SocketCalls::Kind::kStream);
  ASSERT_EQ(calls->Connect(client, server, 2000), 0);
  Endpoint local, remote;
  ASSERT_TRUE(LocalAddress(*calls, client, &local));
  ASSERT_EQ(calls->PeerName(client, &remote), 0);
  EXPECT_EQ(remote, server);
  EXPECT_TRUE(SendAll(*calls, client, big.data(), big.size()));
  // Ends the peer's receive loop; without it the join below would wait forever.
  calls->Shutdown(client);
  peer.join();
  EXPECT_EQ(received.load(), big.size());
  // `accepted` is a plain variable written by the peer thread, so it may be read only after the
  // join.
  EXPECT_EQ(accepted, local);
  std::atomic<bool> stop{true};
  EXPECT_FALSE(SendAll(*calls, client, "x", 1, &stop));  // a set stop flag sends nothing
  calls->Close(client);

  // A closed listener ends the accept loop.
  closed = true;
  // The flag is checked before Accept, so this returns at once although no client is waiting.
  EXPECT_EQ(AcceptNext(*calls, listener, closed), -1);
  calls->Close(listener);
}

// A listener whose accept queue is full drops the SYN: the connect runs
// into its bound and reports ETIMEDOUT, not much later.
TEST(BsdCalls, ConnectKeepsItsBound) {
  auto calls = BsdCalls();
  const int listener = calls->Open(SocketCalls::Kind::kStream);
  ASSERT_EQ(calls->Bind(listener, kLoopback), 0);
  // On Linux a backlog of 0 still leaves room for one finished connection, which `filler` takes
  // up.
  ASSERT_EQ(calls->Listen(listener, 0), 0);
  Endpoint server;
  ASSERT_TRUE(LocalAddress(*calls, listener, &server));
  const int filler = calls->Open(SocketCalls::Kind::kStream);
  // Succeeds without anyone accepting, because the kernel completes the handshake by itself.
  ASSERT_EQ(calls->Connect(filler, server, 2000), 0);

  const int late = calls->Open(SocketCalls::Kind::kStream);
  const auto start = Clock::now();
  EXPECT_EQ(calls->Connect(late, server, 300), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  const auto took = Clock::now() - start;
  std::printf("measured bounded connect: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // The kernel's connect runs on real time: above, the bound only tells the
  // 300 ms from the kernel's own retries (minutes), however loaded the machine.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 10s);
  for (int fd : {late, filler, listener}) calls->Close(fd);
}

}  // namespace
}  // namespace beamora::sockets
