/*
 * Checks the TLS helpers and the callback-driven session against real OpenSSL objects. The setup
 * tests run tables of cases and compare the reported failure, count or text with the expected one,
 * building a new context for each case where one is needed. The session test runs an OpenSSL
 * server on a thread at one end of a socket pair and steps the session at the other end through
 * its read and write callbacks. The certificates come from one shared TestPki, and teardown order
 * matters because the server thread blocks on its socket.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "beamora/testing/test_pki.h"
#include "beamora/tls/callback_session.h"
#include "beamora/tls/tls_setup.h"

namespace beamora::tls {
namespace {

using beamora::testing::TestPki;

// Built on first use and kept until the process ends, so the paths it hands out serve every test
// here.
TestPki& Certs() {
  static TestPki certs;
  return certs;
}

std::string Read(const std::string& path) { return TestPki::ReadFile(path); }

TEST(TlsSetup, ReadPemPrefersTextAndNamesAnUnreadableFile) {
  struct Case {
    PemSource source;
    bool ok;
    std::string text;
    std::string error;
  };
  // Inline text wins before the path is looked at: the first case names a missing file and still
  // succeeds. With both empty, the result is success with empty text.
  const Case cases[] = {
      {{"inline", "/nonexistent"}, true, "inline", ""},
      {{"", ""}, true, "", ""},
      {{"", Certs().CaCertificate()}, true, Read(Certs().CaCertificate()), ""},
      {{"", "/nonexistent/ca.pem"}, false, "", "cannot read /nonexistent/ca.pem"},
  };
  for (const auto& c : cases) {
    // The non-empty start value shows that a successful read replaces the text, even with an empty
    // one.
    std::string text = "stale", error;
    EXPECT_EQ(ReadPem(c.source, text, error), c.ok) << c.source.file;
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(PemOrPath("-----BEGIN CERTIFICATE-----\nx").pem, "-----BEGIN CERTIFICATE-----\nx");
  EXPECT_EQ(PemOrPath("/etc/some.pem").file, "/etc/some.pem");
}

TEST(TlsSetup, IdentityLoadsOrSaysWhatFailed) {
  const auto server = Certs().Server();
  const auto client = Certs().Client();
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string password;
    Failure expect;
  };
  // A key that cannot be read or decrypted gives kKey, while a readable key belonging to another
  // certificate gives kKeyMismatch. The garbage certificate has proper PEM markers, so its body is
  // what fails.
  const Case cases[] = {
      {"plain key", Read(server.certificate), Read(server.privateKey), "", Failure::kNone},
      {"chain after the leaf", Read(server.certificate) + Read(Certs().CaCertificate()), Read(server.privateKey), "",
       Failure::kNone},
      {"encrypted key", Read(server.certificate), Read(Certs().EncryptedServerKey()), TestPki::KeyPassword(),
       Failure::kNone},
      {"wrong pass phrase", Read(server.certificate), Read(Certs().EncryptedServerKey()), "wrong", Failure::kKey},
      {"no pass phrase", Read(server.certificate), Read(Certs().EncryptedServerKey()), "", Failure::kKey},
      {"another's key", Read(server.certificate), Read(client.privateKey), "", Failure::kKeyMismatch},
      {"garbage certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       Read(server.privateKey), "", Failure::kCertificate},
      {"garbage key", Read(server.certificate), "not a key", "", Failure::kKey},
  };
  for (const auto& c : cases) {
    std::string error;
    ContextPtr ctx = NewContext(true, MinVersion::kTls12, error);
    ASSERT_TRUE(ctx) << error;
    const Result result = UseIdentity(ctx.get(), c.certificate, c.key, c.password);
    EXPECT_EQ(result.failure, c.expect) << c.name << ": " << result.detail;
    EXPECT_EQ(static_cast<bool>(result), c.expect == Failure::kNone) << c.name;
    if (c.expect != Failure::kNone) {
      EXPECT_FALSE(result.detail.empty()) << c.name;
    } else {
      EXPECT_NE(SSL_CTX_get0_certificate(ctx.get()), nullptr) << c.name;
    }
    // OpenSSL keeps this queue per thread; an entry left here would be taken for an error of a
    // later, unrelated call.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;  // the queue is left empty
  }
}

TEST(TlsSetup, TrustAnchorsCountTheCertificatesAdded) {
  const std::string ca = Read(Certs().CaCertificate());
  struct Case {
    const char* name;
    std::string pem;
    bool withLists;
    int added;
  };
  const Case cases[] = {
      {"one CA", ca, false, 1},
      {"CA twice in one text", ca + Read(Certs().Untrusted().certificate), false, 2},
      {"no PEM at all", "hello", false, 0},
      {"a key is no anchor", Read(Certs().Server().privateKey), false, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    ContextPtr ctx = NewContext(false, MinVersion::kTls12, error);
    ASSERT_TRUE(ctx) << error;
    // Starting at -1 proves the count is written on failure too: text without a certificate must
    // give 0 along with kNoAnchor.
    int added = -1;
    const Result result = AddTrustAnchors(ctx.get(), c.pem, c.withLists, &added);
    EXPECT_EQ(added, c.added) << c.name;
    EXPECT_EQ(result.failure, c.added > 0 ? Failure::kNone : Failure::kNoAnchor) << c.name;
  }
}

TEST(TlsSetup, IpLiteralsAreTold) {
  for (const char* ip : {"127.0.0.1", "::1", "fe80::1", "10.0.0.255"}) EXPECT_TRUE(IsIpLiteral(ip)) << ip;
  // The shortened "127.0.0" and the address with a trailing space must count as names, so the
  // match has to be strict and cover the whole string.
  for (const char* name : {"localhost", "example.org", "127.0.0", "", "1.2.3.4 "}) EXPECT_FALSE(IsIpLiteral(name)) << name;
}

// An OpenSSL server on one end of a socket pair, the session under test on
// the other through its callbacks: the handshake verifies the peer by
// policy and name, and data passes both ways.
struct Peer {
  explicit Peer(const testing::CertificateFiles& identity) {
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, identity.certificate.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, identity.privateKey.c_str(), SSL_FILETYPE_PEM);
  }
  ~Peer() { SSL_CTX_free(ctx); }
  // Accepts on `fd`, echoes one read back, then closes.
  void Serve(int fd) {
    // SSL_set_fd leaves the descriptor's ownership with the caller, so SSL_free does not close it
    // and the test closes it after the join.
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate makes the accept fail, which skips the echo and goes
    // straight to the cleanup.
    if (SSL_accept(ssl) == 1) {
      char buffer[256];
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) SSL_write(ssl, buffer, n);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    ::shutdown(fd, SHUT_RDWR);
  }
  SSL_CTX* ctx;
};

TEST(CallbackSession, HandshakeVerifiesByPolicyAndNameThenCarriesData) {
  struct Case {
    const char* name;
    testing::CertificateFiles identity;
    bool verify;
    std::string peerAddress;
    bool handshakes;
  };
  // The second case has a trusted chain and fails on the address alone. The last two differ in the
  // verify flag alone, so that flag decides their outcome.
  const Case cases[] = {
      {"trusted, address named", Certs().Server(), true, "127.0.0.1", true},
      {"trusted, address not named", Certs().Server(), true, "10.1.2.3", false},
      {"untrusted", Certs().Untrusted(), true, "", false},
      {"untrusted, verification off", Certs().Untrusted(), false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Peer peer(c.identity);
    // The thread uses peer and fds by reference, so it must be joined before this iteration's
    // locals go away.
    std::thread server([&] { peer.Serve(fds[1]); });

    std::string error;
    ContextPtr ctx = NewContext(false, MinVersion::kTls12, error);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(AddTrustAnchors(ctx.get(), Read(Certs().CaCertificate()), false));
    ASSERT_TRUE(ApplyVerifyPolicy(ctx.get(), {c.verify, false, false, false}, true));
    CallbackSession::Io io;
    // MSG_DONTWAIT makes this call non-blocking on an otherwise blocking socket. No data yet
    // becomes kWouldBlock, while 0 for end of stream and -1 for an error pass through.
    io.read = [fd = fds[0]](char* buffer, std::size_t size) -> long {
      const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return CallbackSession::kWouldBlock;
      return n;
    };
    // A partial send counts as failure, and MSG_NOSIGNAL turns a write to a closed peer into an
    // error instead of a SIGPIPE that would end the test process.
    io.writeAll = [fd = fds[0]](const char* data, std::size_t size) {
      return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    };
    auto session = CallbackSession::Create(ctx.get(), io, c.peerAddress, error);
    ASSERT_TRUE(session) << error;
    CallbackSession::Step step;
    // Waiting for input is enough, since writeAll sends in full. If the rounds run out, step is
    // still kWantMore and counts below as a failed handshake.
    for (int i = 0; i < 1000 && (step = session->Handshake()) == CallbackSession::Step::kWantMore; ++i) {
      pollfd pfd{fds[0], POLLIN, 0};
      ::poll(&pfd, 1, 1000);
    }
    EXPECT_EQ(step == CallbackSession::Step::kDone, c.handshakes) << session->LastError();
    if (c.handshakes) {
      ASSERT_TRUE(session->Write("ping", 4));
      std::string echoed;
      char buffer[16];
      for (int i = 0; i < 1000 && echoed.size() < 4; ++i) {
        const long n = session->Read(buffer, sizeof buffer);
        if (n > 0) echoed.append(buffer, static_cast<std::size_t>(n));
        // End of stream and errors stop the loop; kWouldBlock has to differ from 0 and -1 to reach
        // the poll below.
        if (n == 0 || n == -1) break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (n == CallbackSession::kWouldBlock) ::poll(&pfd, 1, 1000);
      }
      EXPECT_EQ(echoed, "ping");
    } else {
      EXPECT_FALSE(session->LastError().empty());
      if (c.verify) {
        EXPECT_FALSE(session->VerifyFailure().empty());
      }
    }
    // The session goes first, while the descriptor its callbacks use is still open. The shutdown
    // then wakes a server still blocked in accept or read, so the join can return, and closing
    // comes last so the thread does not lose its descriptor.
    session.reset();
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace beamora::tls
