/*
 * Checks the TLS client sockets that TlsSocketFactory creates by connecting them to local test
 * servers. open() makes only the TCP connection; the handshake runs with the first write or flush,
 * so refused peers and timeouts show up there. Each socket is also given the listening end of a
 * ListenerPair, through which a test can interrupt its waits. Besides single echoes, the tests
 * cover ending a blocked read from another thread and sharing one connection between a reader and
 * several writers.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <thrift/transport/TTransportException.h>

#include "marl/thrift/transport/tls_exception.h"
#include "marl/thrift/transport/tls_socket_factory.h"
#include "tls_test_support.h"

namespace {

using apache::thrift::transport::TTransportException;
using marl::testing::EchoTestServer;
using marl::testing::ServerTls;
using marl::testing::SharedPki;
using marl::thrift::transport::TlsException;
using marl::thrift::transport::TlsSocket;
using marl::thrift::transport::TlsSocketFactory;
using Clock = std::chrono::steady_clock;

const beamora::testing::CertificateFiles& ServerCertificate() {
  // Created on first use and kept until the process ends, so the pointer handed to each test
  // server stays valid.
  static const beamora::testing::CertificateFiles files = SharedPki().Server();
  return files;
}

// The factory trusts the test authority only. Callers often drop it in the same statement that
// creates the socket, so the socket has to work without the test holding its factory.
std::shared_ptr<TlsSocketFactory> TrustingFactory() {
  auto factory = std::make_shared<TlsSocketFactory>();
  factory->loadTrustedCertificatesContent(SharedPki().CaPem());
  return factory;
}

// Both ends of a socket pair: [0] the socket's listener, [1] the test's end.
struct ListenerPair {
  ListenerPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The socket shares ownership of the descriptor. The deleter closes it when the last owner is
    // gone, which may be later than the end of the pair; the pair's destructor closes only the
    // writing end.
    listener = std::shared_ptr<int>(new int(fds[0]), [](int* fd) {
      ::close(*fd);
      delete fd;
    });
    writer = fds[1];
  }
  ~ListenerPair() { ::close(writer); }
  // Sends one byte that no test reads, so the listening end stays readable and later waits are
  // interrupted too.
  void Fire() const {
    char zero = 0;
    EXPECT_EQ(::send(writer, &zero, 1, MSG_NOSIGNAL), 1);
  }
  std::shared_ptr<int> listener;
  int writer = -1;
};

// Computes the expected fingerprint with OpenSSL directly, independent of the socket's own code.
// Upper-case hex pairs are joined by colons: digest bytes 0a ff would give "SHA-256 0A:FF".
std::string FingerprintOf(const std::string& pemPath) {
  std::string pem = beamora::testing::TestPki::ReadFile(pemPath);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  X509_free(cert);
  BIO_free(bio);
  std::string text = "SHA-256 ";
  for (unsigned int i = 0; i < length; ++i) text += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);
  return text;
}

// One round trip. On a new socket the write also runs the handshake, so TLS failures are thrown
// from here. readAll either fills the buffer or throws, so a returned string has full length.
std::string Echo(TlsSocket& socket, const std::string& text) {
  socket.write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  socket.flush();
  std::string back(text.size(), '\0');
  socket.readAll(reinterpret_cast<uint8_t*>(back.data()), static_cast<uint32_t>(back.size()));
  return back;
}

TEST(TlsSocket, EchoesOverTls13AndLogsThePeerFingerprint) {
  EchoTestServer server(ServerTls::kTls, &ServerCertificate());
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", server.port(), pair.listener);
  socket->setConnTimeout(2000);
  socket->setRecvTimeout(5000);
  socket->open();
  EXPECT_TRUE(socket->isOpen());
  EXPECT_EQ(Echo(*socket, "hello over tls"), "hello over tls");
  EXPECT_EQ(socket->getPeerFingerprint(), FingerprintOf(SharedPki().Server().certificate));
  socket->close();
  EXPECT_FALSE(socket->isOpen());
}

// One row of the peer table. `certificate` is an index into the `files` array of the test, so the
// order there must match the numbers given here.
struct Refusal {
  const char* name;
  ServerTls tls;
  int certificate;  // 0 trusted server, 1 untrusted, 2 other address
  bool trustAnchors;
  bool checkIdentity;
  bool refused;
  int reason;       // expected reason code when refused (0: any TLS failure)
  const char* text; // part of the message when refused
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class TlsSocketPeers : public ::testing::TestWithParam<Refusal> {};

TEST_P(TlsSocketPeers, AcceptsOrRefusesThePeer) {
  const Refusal& c = GetParam();
  const auto& pki = SharedPki();
  const beamora::testing::CertificateFiles files[] = {pki.Server(), pki.Untrusted(), marl::testing::OtherAddressCertificate()};
  EchoTestServer server(c.tls, &files[c.certificate]);
  // A factory without loaded certificates stands for a client that trusts no test authority.
  auto factory = c.trustAnchors ? TrustingFactory() : std::make_shared<TlsSocketFactory>();
  ListenerPair pair;
  auto socket = factory->createSocket("127.0.0.1", server.port(), pair.listener);
  socket->setCheckPeerIdentity(c.checkIdentity);
  socket->setRecvTimeout(5000);
  socket->open();  // TCP only: TLS failures come with the first write
  if (!c.refused) {
    EXPECT_EQ(Echo(*socket, "ping"), "ping");
    return;
  }
  try {
    Echo(*socket, "ping");
    FAIL() << "the peer was accepted";
  } catch (const apache::thrift::transport::TSSLException& e) {
    if (c.reason != 0) {
      EXPECT_EQ(marl::thrift::transport::SslReasonCode(e), c.reason) << e.what();
    }
    // Rows with reason 0 do not fix the code, but it must still be a real TLS reason and not 0.
    EXPECT_NE(marl::thrift::transport::SslReasonCode(e), 0) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
}

// The two OtherAddress rows differ only in checkIdentity, which shows that the address check alone
// refuses the peer. Tls12Server has a trusted certificate and is refused all the same, so there
// the protocol version decides.
INSTANTIATE_TEST_SUITE_P(
    Peers, TlsSocketPeers,
    ::testing::Values(
        Refusal{"TrustedServer", ServerTls::kTls, 0, true, true, false, 0, ""},
        Refusal{"UntrustedCertificate", ServerTls::kTls, 1, true, true, true, 134, "SSL_get_verify_result()"},
        Refusal{"NoTrustAnchors", ServerTls::kTls, 0, false, true, true, 134, "unable to get local issuer"},
        Refusal{"OtherAddress", ServerTls::kTls, 2, true, true, true, 134, "IP address mismatch"},
        Refusal{"OtherAddressUnchecked", ServerTls::kTls, 2, true, false, false, 0, ""},
        Refusal{"Tls12Server", ServerTls::kTls12Only, 0, true, true, true, 0, "SSL_connect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsSocket, ChecksHostNamesAgainstDnsEntries) {
  EchoTestServer server(ServerTls::kTls, &ServerCertificate());
  ListenerPair pair;
  // The test server listens on 127.0.0.1; "localhost" is named by the certificate.
  auto socket = TrustingFactory()->createSocket("localhost", server.port(), pair.listener);
  socket->setRecvTimeout(5000);
  // Only the TCP connect may lead to a skip, for machines where "localhost" resolves elsewhere.
  // The echo stays outside the try, so a refused host name still fails the test.
  try {
    socket->open();
  } catch (const TTransportException&) {
    GTEST_SKIP() << "localhost does not reach 127.0.0.1 here";
  }
  EXPECT_EQ(Echo(*socket, "named"), "named");
}

TEST(TlsSocket, HandshakeEndsAtItsDeadline) {
  marl::testing::SilentListener silent;
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", silent.port(), pair.listener);
  socket->setHandshakeTimeout(300);
  socket->open();
  // The clock starts after open(), so only the handshake is measured.
  const auto start = Clock::now();
  try {
    socket->flush();
    FAIL() << "handshake finished";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::TIMED_OUT) << e.what();
  }
  const auto elapsed = Clock::now() - start;
  // The lower bound shows that the 300 ms were really waited, with 50 ms of slack for timers; the
  // upper one that the deadline ended the wait.
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST(TlsSocket, ConnectFailuresAreTransportErrors) {
  int port = 0;
  {
    // The listener is gone at the end of the block, leaving a port number on which nothing should
    // be listening.
    marl::testing::SilentListener closed;  // a port that was just free
    port = closed.port();
  }
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", port, pair.listener);
  socket->setConnTimeout(1000);
  EXPECT_THROW(socket->open(), TTransportException);
  EXPECT_FALSE(socket->isOpen());
}

TEST(TlsSocket, InterruptListenerEndsABlockedRead) {
  EchoTestServer server(ServerTls::kTls, &ServerCertificate());
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", server.port(), pair.listener);
  socket->open();
  // Finishing the handshake first makes the read below wait for data. The echo server has been
  // sent nothing, so no data is due.
  socket->flush();  // handshake
  auto reader = std::async(std::launch::async, [&] {
    uint8_t byte = 0;
    try {
      socket->read(&byte, 1);
      // A read that returns normally gives -1, which keeps it apart from the exception type the
      // test expects.
      return -1;
    } catch (const TTransportException& e) {
      return static_cast<int>(e.getType());
    }
  });
  const auto start = Clock::now();
  pair.Fire();  // sticky: before or during the read alike
  // Should this fail, the future from std::async still waits for the reader when it is destroyed,
  // so the thread does not outlive the socket.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(reader.get(), TTransportException::INTERRUPTED);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  // Every later wait ends the same way.
  uint8_t byte = 0;
  EXPECT_THROW(socket->read(&byte, 1), TTransportException);
}

TEST(TlsSocket, CloseWakesABlockedReader) {
  EchoTestServer server(ServerTls::kTls, &ServerCertificate());
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", server.port(), pair.listener);
  socket->open();
  socket->flush();
  auto reader = std::async(std::launch::async, [&] {
    uint8_t byte = 0;
    try {
      return static_cast<int>(socket->read(&byte, 1));
    } catch (const TTransportException&) {
      return -1;
    }
  });
  socket->close();  // before or during the read alike
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  // The reader may see the close as an end of stream (0) or as an exception (-1), depending on
  // when it comes; only received data would be wrong.
  EXPECT_LE(reader.get(), 0);
  EXPECT_FALSE(socket->isOpen());
  uint8_t byte = 0;
  EXPECT_THROW(socket->read(&byte, 1), TTransportException);
}

// One reader and several writers on one connection: every record a writer
// sends comes back whole and in its order.
TEST(TlsSocket, OneReaderAndSeveralWritersShareAConnection) {
  EchoTestServer server(ServerTls::kTls, &ServerCertificate());
  ListenerPair pair;
  auto socket = TrustingFactory()->createSocket("127.0.0.1", server.port(), pair.listener);
  socket->setRecvTimeout(10000);
  socket->setSendTimeout(10000);
  // No flush follows, so the handshake is still to be done when the reader and the writers start
  // using the socket together.
  socket->open();
  constexpr int kWriters = 4;
  constexpr int kRecords = 150;
  // Sizes run from 16 to at most 3015 bytes: writer 1 with record 2 gives 16 + (977 + 262) % 3000
  // = 1255. Both sides compute them, so nothing needs to be stored.
  auto recordSize = [](int writer, int seq) { return 16 + (writer * 977 + seq * 131) % 3000; };
  auto payloadByte = [](int writer, int seq, int i) { return static_cast<uint8_t>(writer * 31 + seq * 7 + i); };

  // The reader has to run while the writers send. Everything is echoed, and unread echoes could
  // fill the buffers until the writers block.
  auto reader = std::async(std::launch::async, [&] {
    std::map<int, int> next;
    for (int n = 0; n < kWriters * kRecords; ++n) {
      uint8_t header[12];
      socket->readAll(header, sizeof header);
      int writer, seq, size;
      std::memcpy(&writer, header, 4);
      std::memcpy(&seq, header + 4, 4);
      std::memcpy(&size, header + 8, 4);
      // The writer's range is tested first, so a garbled header neither adds to the map nor sets
      // the size of the buffer below. Order is demanded within each writer only; records of
      // different writers may alternate freely.
      if (writer < 0 || writer >= kWriters || seq != next[writer] || size != recordSize(writer, seq)) return false;
      std::vector<uint8_t> body(static_cast<size_t>(size));
      socket->readAll(body.data(), static_cast<uint32_t>(size));
      for (int i = 0; i < size; ++i) {
        if (body[static_cast<size_t>(i)] != payloadByte(writer, seq, i)) return false;
      }
      ++next[writer];
    }
    return true;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop goes on changing it while the threads run.
    writers.emplace_back([&, w] {
      for (int seq = 0; seq < kRecords; ++seq) {
        const int size = recordSize(w, seq);
        std::vector<uint8_t> record(12 + static_cast<size_t>(size));
        std::memcpy(record.data(), &w, 4);
        std::memcpy(record.data() + 4, &seq, 4);
        std::memcpy(record.data() + 8, &size, 4);
        for (int i = 0; i < size; ++i) record[12 + static_cast<size_t>(i)] = payloadByte(w, seq, i);
        // Header and body go out in a single write. Sent separately, another writer's record could
        // land between them.
        socket->write(record.data(), static_cast<uint32_t>(record.size()));
      }
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  socket->close();
}

TEST(TlsSocketFactory, RefusesTrustTextWithoutCertificates) {
  TlsSocketFactory factory;
  for (const std::string& text : {std::string(), std::string("no certificate here\n")}) {
    try {
      factory.loadTrustedCertificatesContent(text);
      FAIL() << "accepted " << text;
    } catch (const apache::thrift::transport::TSSLException& e) {
      // rfind with position 0 returns 0 only if the message starts with this text; whatever
      // follows it is left open.
      EXPECT_EQ(std::string(e.what()).rfind("loadTrustedCertificatesContent: read PEM_X509_INFO_read_bio failed", 0), 0u)
          << e.what();
    }
  }
  // The same certificate twice in one text must be accepted, so a bundle with duplicates still
  // loads.
  EXPECT_NO_THROW(factory.loadTrustedCertificatesContent(SharedPki().CaPem() + SharedPki().CaPem()));
}

}  // namespace
