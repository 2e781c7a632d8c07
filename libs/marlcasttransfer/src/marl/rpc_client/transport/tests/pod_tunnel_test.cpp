/*
 * Exercises the pod tunnel from the bottom up: the entry-point functions, the socket with its
 * block queue, the plain Thrift transport and the TLS transport. GadgetFake plays the gadget
 * library: it records each open with its parameter words and callback, and joins a mapped pod port
 * to a TCP listener on this machine. A port therefore has to be mapped before a test opens a
 * tunnel that should succeed. Tests that open without the fake set the library's init flag
 * themselves, because that flag and the bound entry points are process-wide. Blocking calls run in
 * std::async so that the test thread can interrupt or break them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>

#include "beamora/testing/gadget_fake.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/thrift/loopback.h"
#include "marl/rpc_client/transport/dpx_interface.h"
#include "marl/rpc_client/transport/dpx_ssl_socket_transport.h"
#include "marl/rpc_client/transport/my_socket_transport.h"
#include "marl/rpc_client/transport/socket_dpx5_impl.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/rpc_client/transport/transport_interrupter.h"
#include "marl/schema/HostInfoService.h"
#include "marl/thrift/transport/tls_exception.h"
#include "tls_test_support.h"

namespace {

using apache::thrift::transport::TTransportException;
using beamora::testing::GadgetFake;
using marl::rpc_client::SocketDPX5Impl;
using marl::testing::ServerTls;
using marl::testing::SharedPki;
using Clock = std::chrono::steady_clock;

// The port number on the pod's side. Nothing here listens on it; the fake maps it to whatever port
// the test's listener got.
constexpr int kPodPort = 64304;

// A recording binding of the tunnel entry points, for what the fake hides.
struct RecordingApi {
  // Static because the table holds plain function pointers, which carry no object. Counts survive
  // from one use to the next, so a test clears them first.
  static inline std::atomic<int> creates{0};
  static inline std::atomic<int> sends{0};
  static inline std::atomic<int> destroys{0};
  static int Create(void** handle, const uint32_t*, void*, marl::rpc_client::GadgetRecvCallback) {
    ++creates;
    *handle = reinterpret_cast<void*>(0x1234);
    return 0;
  }
  static int Send(void*, const void*, int, marl::rpc_client::GadgetSendDone) {
    ++sends;
    return 0;
  }
  static void Destroy(void*) { ++destroys; }
  static constexpr marl::rpc_client::GadgetTunnelApi kApi = {Create, Send, Destroy};
};

// With the flag off, create and send answer by themselves and never reach the table, while destroy
// still goes through. That is why the counts end at 0, 0 and 1.
TEST(PodTunnelFunctions, AnswerAsTheLibraryDoesWhileItIsNotInitialised) {
  RecordingApi::creates = RecordingApi::sends = RecordingApi::destroys = 0;
  marl::rpc_client::SetGadgetTunnelApi(&RecordingApi::kApi);
  marl::rpc_client::StoreGadgetLibInitState(false);
  EXPECT_EQ(marl::rpc_client::createDPX5Socket(kPodPort, 0, 1, nullptr, nullptr, false), 0u);
  const uint8_t byte = 1;
  EXPECT_EQ(marl::rpc_client::dpx5Send(0x1234, &byte, 1, kPodPort), -1);
  marl::rpc_client::destroyDPX5Socket(0x1234, kPodPort);
  EXPECT_EQ(RecordingApi::creates, 0);
  EXPECT_EQ(RecordingApi::sends, 0);
  EXPECT_EQ(RecordingApi::destroys, 1);
  // Takes the recording table out again; the binding would otherwise stay in force for later
  // tests.
  marl::rpc_client::SetGadgetTunnelApi(nullptr);
}

TEST(PodTunnelFunctions, TheGadgetLibraryWithoutAPodRefusesOpensAndForeignHandles) {
  marl::rpc_client::SetGadgetTunnelApi(nullptr);
  marl::rpc_client::StoreGadgetLibInitState(true);
  EXPECT_EQ(marl::rpc_client::createDPX5Socket(kPodPort, 0, 1, nullptr, nullptr, false), 0u);
  // The answer differs from the -1 given while the library is not initialised, so this call did
  // get past that check.
  const uint8_t byte = 1;
  // A handle the library never gave out is refused, never read through.
  EXPECT_EQ(marl::rpc_client::dpx5Send(0x1234, &byte, 1, kPodPort), -14);
  marl::rpc_client::destroyDPX5Socket(0x1234, kPodPort);
  marl::rpc_client::StoreGadgetLibInitState(false);
}

// One row of the table: the arguments of an open, then the expected words 0 and 3 of its parameter
// block.
struct Words {
  int kind, priority;
  bool local;
  uint32_t type, socketType;
};

TEST(PodTunnelFunctions, BuildTheFourParameterWords) {
  GadgetFake fake;  // no port mapped: every open is refused but recorded
  // Kind 1 gives type 1, kinds 0 and 2 give type 2, and a priority above zero adds 0x10000000:
  // kind 1 with priority 5 becomes 0x10000001, while priority -1 adds nothing. The socket type is
  // 1 for a local tunnel and 2 otherwise.
  const Words table[] = {{1, 0, false, 1, 2}, {0, 1, false, 0x10000002, 2}, {0, 0, true, 2, 1},
                         {1, 5, true, 0x10000001, 1}, {2, -1, false, 2, 2}};
  for (const Words& w : table) {
    EXPECT_EQ(marl::rpc_client::createDPX5Socket(65000, w.kind, w.priority, nullptr, nullptr, w.local), 0u);
  }
  auto opens = fake.Opens();
  // Has to stop the test on a mismatch, since the loop below uses the same index for both lists.
  ASSERT_EQ(opens.size(), std::size(table));
  for (size_t i = 0; i < opens.size(); ++i) {
    EXPECT_EQ(opens[i].params[0], table[i].type) << i;
    EXPECT_EQ(opens[i].params[1], 65000u) << i;
    EXPECT_EQ(opens[i].params[2], 0u) << i;
    EXPECT_EQ(opens[i].params[3], table[i].socketType) << i;
  }
}

// A tunnel socket whose far end is a TCP peer the test holds.
class TunnelSocket : public ::testing::Test {
 protected:
  void SetUp() override { fake.MapPort(kPodPort, listener.port()); }

  // Opens first and accepts afterwards, because it is the open that makes the fake connect to the
  // listener. The accepted end is kept in peer; a second call replaces it. The open is checked
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<SocketDPX5Impl> OpenSocket(const std::string& host = "10.0.0.5") {
    auto socket = std::make_shared<SocketDPX5Impl>(0);
    socket->SetRemoteAddress(host, kPodPort);
    EXPECT_TRUE(socket->Open());
    peer = listener.Accept(std::chrono::seconds(5), std::chrono::seconds(5));
    return socket;
  }
  // Calls the tunnel's callback as the library would.
  void Deliver(const void* data, int count) {
    // Uses the latest recorded open, which stays available after the socket is closed. The
    // callback runs on the calling thread, so a delivered block is already queued when this
    // returns.
    auto open = fake.Opens().back();
    open.callback(open.context, static_cast<const uint8_t*>(data), count);
  }

  GadgetFake fake;
  beamora::testing::thrift::LoopbackListener listener;
  std::shared_ptr<apache::thrift::transport::TSocket> peer;
};

TEST_F(TunnelSocket, OpenTwiceKeepsTheTunnel) {
  auto socket = OpenSocket();
  EXPECT_TRUE(socket->IsOpen());
  // The refused second open must leave the first tunnel alone and create no other, hence the count
  // of 1.
  EXPECT_FALSE(socket->Open());
  EXPECT_EQ(fake.OpenTunnels(), 1);
  socket->Close();
  EXPECT_FALSE(socket->IsOpen());
  EXPECT_EQ(fake.OpenTunnels(), 0);
}

TEST_F(TunnelSocket, OnlyTheExactLoopbackTextAsksForALocalTunnel) {
  for (const auto& [host, socketType] :
       {std::pair<const char*, uint32_t>{"127.0.0.1", 1}, {"127.0.0.2", 2}, {"localhost", 2}}) {
    auto socket = OpenSocket(host);
    EXPECT_EQ(fake.Opens().back().params[3], socketType) << host;
    socket->Close();
  }
}

TEST_F(TunnelSocket, ReadsTakeQueuedBlocksAcrossBoundaries) {
  auto socket = OpenSocket();
  uint8_t ten[10], twenty[20];
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(100 + i);
  Deliver(ten, 10);
  Deliver(twenty, 20);
  uint8_t out[25];
  // Takes the 10 bytes of the first block and 15 of the second, so out[24] is 100 + 14 = 114. The
  // other 5 bytes, 115 to 119, stay queued with their position kept. The next read returns just
  // those 5 instead of waiting for 25, because read-fully is off.
  ASSERT_EQ(socket->Read(out, 25, 1000), 25);
  EXPECT_EQ(out[9], 9);
  EXPECT_EQ(out[10], 100);
  EXPECT_EQ(out[24], 114);
  ASSERT_EQ(socket->Read(out, 25, 1000), 5);
  EXPECT_EQ(out[0], 115);
  EXPECT_EQ(out[4], 119);
  socket->Close();
}

TEST_F(TunnelSocket, TheEndOfTheStreamStaysAtTheFront) {
  auto socket = OpenSocket();
  uint8_t ten[10] = {};
  Deliver(ten, 10);
  Deliver(nullptr, 0);
  Deliver(ten, 10);  // behind the end mark: never read
  uint8_t out[25];
  EXPECT_EQ(socket->Read(out, 25, 1000), 10);
  // A time-out answers 0 as well, so the clock tells them apart: two time-outs would take 2000 ms,
  // but the end mark answers both reads at once. The mark is not removed by a read, which also
  // keeps the block behind it out of reach.
  const auto start = Clock::now();
  EXPECT_EQ(socket->Read(out, 25, 1000), 0);
  EXPECT_EQ(socket->Read(out, 25, 1000), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  socket->Close();
}

TEST_F(TunnelSocket, ReadFullyCollectsSeveralBlocks) {
  auto socket = OpenSocket();
  // Without this the read would be content with the first block and could return 10. With it the
  // read goes on waiting until the three blocks have filled its 30 bytes, whether they arrive
  // before or after it starts.
  socket->SetReadFully(1);
  auto reader = std::async(std::launch::async, [&] {
    uint8_t out[30];
    return socket->Read(out, 30, 2000);
  });
  uint8_t block[10] = {};
  for (int i = 0; i < 3; ++i) Deliver(block, 10);
  EXPECT_EQ(reader.get(), 30);
  socket->Close();
}

TEST_F(TunnelSocket, AReadTimesOutWithZero) {
  auto socket = OpenSocket();
  uint8_t out[4];
  const auto start = Clock::now();
  EXPECT_EQ(socket->Read(out, 4, 100), 0);
  // The elapsed time shows that the 0 came from waiting and not from an ended stream. The limit is
  // a little under 100 ms to leave room for clock and scheduling differences.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_FALSE(socket->WaitForData(20));
  socket->Close();
}

TEST_F(TunnelSocket, InterruptEndsAnUnboundedRead) {
  auto socket = OpenSocket();
  auto reader = std::async(std::launch::async, [&] {
    uint8_t out[4];
    return socket->Read(out, 4, 0);  // no default time-out either: waits without limit
  });
  // Interrupting first or while the read waits ends it the same way.
  const auto start = Clock::now();
  socket->Interrupt();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(socket->IsOpen());
  // An interruption is final: the socket cannot be opened again, and this holds even before Close.
  EXPECT_FALSE(socket->Open());
  socket->Close();
}

TEST_F(TunnelSocket, CarriesBytesBothWaysAndRejectsLateCallbacks) {
  auto socket = OpenSocket();
  const std::string hello = "hello pod";
  // Write answers the full length or 0, never a part, so there is no loop for the remainder.
  ASSERT_EQ(socket->Write(reinterpret_cast<const uint8_t*>(hello.data()), static_cast<int32_t>(hello.size())),
            static_cast<int32_t>(hello.size()));
  std::string got(hello.size(), '\0');
  peer->readAll(reinterpret_cast<uint8_t*>(got.data()), static_cast<uint32_t>(got.size()));
  EXPECT_EQ(got, hello);
  peer->write(reinterpret_cast<const uint8_t*>("back"), 4);
  peer->flush();
  uint8_t out[4];
  ASSERT_EQ(socket->Read(out, 4, 2000), 4);
  EXPECT_EQ(std::memcmp(out, "back", 4), 0);
  socket->Close();
  // The fake still holds the callback and context of the closed tunnel. The context is looked up
  // when the callback runs, and Close has unregistered it, so the block is dropped without
  // reaching the socket.
  Deliver("late", 4);  // rejected: the context is no longer registered
  EXPECT_EQ(socket->Read(out, 4, 100), 0);
  EXPECT_EQ(socket->Write(out, 4), 0);
}

TEST_F(TunnelSocket, ThePeerClosingEndsTheStream) {
  auto socket = OpenSocket();
  peer->close();
  uint8_t out[4];
  EXPECT_EQ(socket->Read(out, 4, 2000), 0);
  socket->Close();
}

// The plain tunnel transport with a real Thrift server behind the pod.
class HostInfoHandler : public HostInfoService::HostInfoServiceIf {
 public:
  void getWANIp(std::string& out) override { out = "203.0.113.7"; }
  void getPinCode(std::string& out) override { out = "4711"; }
  // Long enough to need at least 15 deliveries when the fake cuts the stream into blocks of 7
  // bytes.
  void getP2PSSID(std::string& out) override { out = std::string(100, 's'); }
};

std::shared_ptr<apache::thrift::TProcessor> HostInfoProcessor() {
  return std::make_shared<HostInfoService::HostInfoServiceProcessor>(std::make_shared<HostInfoHandler>());
}

TEST(GadgetProtocol, CallsAThriftServiceThroughAPlainTunnel) {
  marl::testing::ThriftTestServer server(HostInfoProcessor(), ServerTls::kNone);
  GadgetFake fake;
  fake.MapPort(kPodPort, server.port());
  // With 7 bytes a block, the fields of a Thrift message get split across blocks, so the transport
  // has to put them together again.
  fake.SetDeliveryBlock(7);  // the library may cut blocks anywhere
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  auto protocol = marl::rpc_client::CreateGadgetProtocol("127.0.0.1", kPodPort, 1, 5000, &interrupter);
  ASSERT_TRUE(protocol && interrupter);
  protocol->getTransport()->open();
  HostInfoService::HostInfoServiceClient client(protocol);
  std::string answer;
  client.getWANIp(answer);
  EXPECT_EQ(answer, "203.0.113.7");
  client.getP2PSSID(answer);
  EXPECT_EQ(answer, std::string(100, 's'));
  // Priority 1 adds 0x10000000 to type 2, and the exact loopback host selects socket type 1.
  EXPECT_EQ(fake.Opens().back().params[0], 0x10000002u);
  EXPECT_EQ(fake.Opens().back().params[3], 1u);
  protocol->getTransport()->close();
}

// The connection itself succeeds, so the call gets as far as waiting for its reply. The socket
// answers a time-out with 0 bytes, which the layers above take for the end of the data. Callers
// therefore see END_OF_FILE here and not TIMED_OUT.
TEST(GadgetProtocol, AReadTimeOutEndsTheCallWithEndOfFile) {
  marl::testing::SilentListener silent;  // the kernel accepts, nobody answers
  GadgetFake fake;
  fake.MapPort(kPodPort, silent.port());
  auto protocol = marl::rpc_client::CreateGadgetProtocol("10.0.0.5", kPodPort, 0, 200);
  protocol->getTransport()->open();
  HostInfoService::HostInfoServiceClient client(protocol);
  std::string answer;
  try {
    client.getWANIp(answer);
    FAIL() << "answered";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE);
    EXPECT_STREQ(e.what(), "No more data to read.");
  }
  protocol->getTransport()->close();
}

TEST(GadgetProtocol, TheInterrupterEndsABlockedCall) {
  marl::testing::SilentListener silent;
  GadgetFake fake;
  fake.MapPort(kPodPort, silent.port());
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  // The read limit of 10 seconds is far above the 2 seconds allowed below, so a call that ends in
  // time was ended by the interrupter.
  auto protocol = marl::rpc_client::CreateGadgetProtocol("10.0.0.5", kPodPort, 1, 10000, &interrupter);
  protocol->getTransport()->open();
  auto call = std::async(std::launch::async, [&] {
    HostInfoService::HostInfoServiceClient client(protocol);
    std::string answer;
    try {
      client.getWANIp(answer);
      return false;
    } catch (const TTransportException&) {
      return true;
    }
  });
  interrupter->interrupt();  // before or during the call's wait alike
  ASSERT_EQ(call.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(call.get());
  protocol->getTransport()->close();
  interrupter->interrupt();  // the connection is gone: harmless
}

TEST(GadgetProtocol, FailsHonestlyWithoutTheGadgetLibrary) {
  // No fake is in use here and another test may have left the flag on, so it is cleared
  // explicitly.
  marl::rpc_client::StoreGadgetLibInitState(false);
  auto transport = std::make_shared<marl::rpc_client::MySocketTransport>(kPodPort);
  transport->GetSocket()->SetRemoteAddress("127.0.0.1", kPodPort);
  try {
    transport->open();
    FAIL() << "opened";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::NOT_OPEN);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("socket(): ", 0), 0u) << e.what();
  }
  uint8_t byte = 0;
  try {
    transport->write(&byte, 1);
    FAIL();
  } catch (const TTransportException& e) {
    EXPECT_STREQ(e.what(), "Called write on non-open socket");
  }
  try {
    transport->read(&byte, 1);
    FAIL();
  } catch (const TTransportException& e) {
    EXPECT_STREQ(e.what(), "Called read on non-open socket");
  }
}

TEST(GadgetProtocol, WritesFailWhenTheTunnelRefusesThem) {
  beamora::testing::thrift::LoopbackListener listener;
  GadgetFake fake;
  fake.MapPort(kPodPort, listener.port());
  auto transport = std::make_shared<marl::rpc_client::MySocketTransport>(kPodPort);
  transport->GetSocket()->SetRemoteAddress("10.0.0.5", kPodPort);
  transport->open();
  uint8_t byte = 0;
  // The socket's Write answers 0 on failure, but 0 is also the length asked for here; the
  // transport must not turn that into an exception.
  EXPECT_NO_THROW(transport->write(&byte, 0));
  // Set after the open, so that the refusal meets a tunnel that is already up.
  fake.SetSendResult(-5);
  try {
    transport->write(&byte, 1);
    FAIL();
  } catch (const TTransportException& e) {
    EXPECT_STREQ(e.what(), "Called write failed!");
  }
  transport->close();
}

TEST(TransportInterrupter, SendsOneZeroBytePerCallAndOutlivesItsTransport) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    // Takes over the descriptor and closes it when the scope ends; the test must not close fds[1]
    // itself.
    marl::rpc_client::TransportInterrupterImpl interrupter(fds[1], 64305);
    interrupter.interrupt();
    interrupter.interrupt();
  }  // closes fds[1]
  // Filled with ones so that a zero found later must have come from the socket. The two interrupts
  // sent one byte each, and a stream socket hands both over in a single recv.
  char bytes[4] = {1, 1, 1, 1};
  EXPECT_EQ(::recv(fds[0], bytes, sizeof bytes, 0), 2);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(::recv(fds[0], bytes, sizeof bytes, 0), 0);  // the write end is closed
  ::close(fds[0]);

  marl::rpc_client::TransportInterrupterImpl none(0, 1);
  none.interrupt();  // descriptor 0 counts as none: nothing is sent
  // The interrupters below get weak pointers whose transports died with the scope. They do not
  // keep a connection alive, and interrupting one that is gone has to do nothing.
  std::weak_ptr<marl::rpc_client::MySocketTransport> gone;
  std::weak_ptr<marl::rpc_client::DPXSSLSocketTransport> goneTls;
  {
    auto transport = std::make_shared<marl::rpc_client::MySocketTransport>(1);
    gone = transport;
    auto tls = std::make_shared<marl::rpc_client::DPXSSLSocketTransport>("", 1, 0);
    goneTls = tls;
  }
  marl::rpc_client::TransportInterrupterImpl(gone, 1).interrupt();
  marl::rpc_client::TransportInterrupterImpl(goneTls, 1).interrupt();
}

// TLS through the pod: the equipment CA of the shared PKI is the device
// profile's trust anchor (the process-wide factory reads it once).
class TlsTunnel : public ::testing::Test {
 protected:
  // Has to run before the first TLS transport is made: the factory does not read the profile
  // again, so a later change would have no effect.
  void SetUp() override { marl::testing::UseDeviceProfile({}); }
  beamora::testing::ProfileRestore m_restore;
};

TEST_F(TlsTunnel, CallsAThriftServiceOverTlsThroughThePod) {
  // Passed to the server by pointer, so it is declared first and outlives the server.
  const auto certificate = SharedPki().Server();
  marl::testing::ThriftTestServer server(HostInfoProcessor(), ServerTls::kTls, &certificate);
  GadgetFake fake;
  fake.MapPort(kPodPort, server.port());
  fake.SetDeliveryBlock(100);
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  auto protocol = marl::rpc_client::CreateGadgetTlsProtocol("", kPodPort, 0, &interrupter);
  protocol->getTransport()->open();
  HostInfoService::HostInfoServiceClient client(protocol);
  std::string answer;
  client.getPinCode(answer);
  EXPECT_EQ(answer, "4711");
  client.getWANIp(answer);
  EXPECT_EQ(answer, "203.0.113.7");
  EXPECT_EQ(fake.Opens().back().params[0], 2u);
  EXPECT_EQ(fake.Opens().back().params[3], 2u);
  protocol->getTransport()->close();
  protocol->getTransport()->close();  // twice: nothing more
  EXPECT_EQ(fake.OpenTunnels(), 0);
}

// A certificate made for another address is accepted, since a tunnel has no address to compare it
// with. One from an untrusted issuer is refused, but not by open: the handshake waits for the
// first write, so that is where the exception is expected.
TEST_F(TlsTunnel, NoAddressToCheckButTheChainStillCounts) {
  GadgetFake fake;
  const beamora::testing::CertificateFiles otherAddress = marl::testing::OtherAddressCertificate();
  const beamora::testing::CertificateFiles untrusted = SharedPki().Untrusted();
  for (const auto* certificate : {&otherAddress, &untrusted}) {
    marl::testing::EchoTestServer server(ServerTls::kTls, certificate);
    fake.MapPort(kPodPort, server.port());
    auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0);
    transport->open();
    uint8_t out[4];
    if (certificate == &otherAddress) {
      transport->write(reinterpret_cast<const uint8_t*>("ping"), 4);
      transport->readAll(out, 4);
      EXPECT_EQ(std::memcmp(out, "ping", 4), 0);
    } else {
      try {
        transport->write(reinterpret_cast<const uint8_t*>("ping"), 4);
        FAIL() << "untrusted peer accepted";
      } catch (const apache::thrift::transport::TSSLException& e) {
        EXPECT_EQ(marl::thrift::transport::SslReasonCode(e), 134) << e.what();
      }
    }
    transport->close();
  }
}

TEST_F(TlsTunnel, MovesLargeStreamsInOrder) {
  const auto certificate = SharedPki().Server();
  marl::testing::EchoTestServer server(ServerTls::kTls, &certificate);
  GadgetFake fake;
  fake.MapPort(kPodPort, server.port());
  fake.SetDeliveryBlock(1 << 20);  // big blocks: the local pair takes them in parts
  auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0);
  transport->open();
  std::vector<uint8_t> data(3 * 1024 * 1024);
  // Takes bits 24 to 31 of the product, giving 0, 158, 60 for the first three indexes.
  // Neighbouring bytes differ widely, so lost or swapped parts show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  // Writing and reading have to overlap. The server echoes while data is still coming in, so with
  // 3 MiB and nobody reading, the buffers in both directions would fill and the write could block
  // for good.
  auto writer = std::async(std::launch::async, [&] {
    transport->write(data.data(), static_cast<uint32_t>(data.size()));
  });
  std::vector<uint8_t> back(data.size());
  transport->readAll(back.data(), static_cast<uint32_t>(back.size()));
  writer.get();
  EXPECT_TRUE(back == data);
  transport->close();
}

TEST_F(TlsTunnel, ABrokenTunnelEndsABlockedRead) {
  const auto certificate = SharedPki().Server();
  marl::testing::EchoTestServer server(ServerTls::kTls, &certificate);
  GadgetFake fake;
  fake.MapPort(kPodPort, server.port());
  auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0);
  transport->open();
  // One byte there and back completes the handshake, so the read below waits for data and not for
  // the handshake.
  transport->write(reinterpret_cast<const uint8_t*>("x"), 1);
  uint8_t out[1];
  transport->readAll(out, 1);
  auto reader = std::async(std::launch::async, [&] {
    try {
      return static_cast<int>(transport->read(out, 1));
    } catch (const TTransportException&) {
      return -1;
    }
  });
  fake.BreakTunnels();  // before or during the read alike
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // The break may show as an end of stream, 0, or as an exception, mapped to -1; either counts,
  // but no byte may arrive.
  EXPECT_LE(reader.get(), 0);
  transport->close();
}

TEST_F(TlsTunnel, AFailedTunnelSendInterruptsTheTransport) {
  const auto certificate = SharedPki().Server();
  marl::testing::EchoTestServer server(ServerTls::kTls, &certificate);
  GadgetFake fake;
  fake.MapPort(kPodPort, server.port());
  // Can be set before the open because opening sends nothing through the tunnel; the first send is
  // the handshake that the write starts.
  fake.SetSendResult(-5);
  auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0);
  transport->open();
  const auto start = Clock::now();
  const uint8_t byte = 1;
  EXPECT_THROW(transport->write(&byte, 1), TTransportException);  // the handshake never gets out
  // The handshake would otherwise wait for a reply to bytes that never left. The limit shows that
  // the failed send wakes that wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  transport->close();
}

TEST_F(TlsTunnel, InterruptBeforeOpenFailsEveryOpen) {
  beamora::testing::thrift::LoopbackListener listener;
  GadgetFake fake;
  fake.MapPort(kPodPort, listener.port());
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0, &interrupter);
  interrupter->interrupt();
  // The second attempt shows that a failed open does not use up the interruption; the transport
  // stays unusable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      transport->open();
      FAIL() << "opened";
    } catch (const TTransportException& e) {
      EXPECT_EQ(e.getType(), TTransportException::INTERRUPTED);
      EXPECT_STREQ(e.what(), "socket Interrupt before open ");
    }
  }
  EXPECT_EQ(fake.OpenTunnels(), 0);  // the tunnel it had opened is closed again
}

TEST_F(TlsTunnel, FailsHonestlyWithoutTheGadgetLibrary) {
  marl::rpc_client::StoreGadgetLibInitState(false);
  auto transport = marl::rpc_client::CreateGadgetTlsTransport(kPodPort, 0);
  uint8_t byte = 0;
  try {
    transport->read(&byte, 1);
    FAIL();
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::NOT_OPEN);
    EXPECT_STREQ(e.what(), "Cannot close base TTransport.");
  }
  try {
    transport->open();
    FAIL();
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::NOT_OPEN);
    EXPECT_STREQ(e.what(), "create dpx socket failed ");
  }
  // The failed open must leave the transport closed, and closing it again must not throw.
  EXPECT_FALSE(transport->isOpen());
  transport->close();
}

}  // namespace
