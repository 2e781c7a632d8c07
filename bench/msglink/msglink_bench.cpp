// Round trips and one-way throughput of msglink over loopback, each measured
// in the same run as a plain TCP ping-pong / stream doing the same work. The
// counter "ratio" is msglink's rate over plain TCP's (goal: >= 0.8 without TLS).
// With TLS, the same work also runs over a plain OpenSSL TLS 1.3 stream
// (SSL_write/SSL_read on the same loopback, the cipher suite OpenSSL picks
// for both, shown as the label), one SSL_write of a msglink frame's size per
// message so both sides make the same records: "ratio_tls" is
// msglink-over-TLS's rate over it (goal: >= 0.8). Round trips alternate one
// by one between msglink and its anchors.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "beamora/testing/test_pki.h"
#include "msglink/client.h"
#include "msglink/log.h"
#include "msglink/server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRequestSize = 128;        // a small JSON body
constexpr std::size_t kStreamChunk = 16 * 1024;  // one-way message size
constexpr int kRoundTripsPerBatch = 200;
// A msglink frame's bytes besides the body: the 18-byte header, the path and
// (requests) a request id of a few digits.
constexpr std::size_t kRequestFrameSize = kRequestSize + 18 + sizeof "/echo" - 1 + 4;
constexpr std::size_t kStreamFrameSize = kStreamChunk + 18 + sizeof "/stream" - 1;
constexpr int kChunksPerBatch = 256;

beamora::testing::TestPki& Certs() {
  static beamora::testing::TestPki certs;
  return certs;
}

// Plain TCP pair on loopback: `server` is the accepted end.
struct TcpPair {
  int client = -1;
  int server = -1;
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpPair() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }
};

bool ReadExactly(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A plain OpenSSL TLS stream over a loopback TCP pair, handshaken with the
// same identity and trust as the msglink runs.
struct TlsPair {
  TcpPair tcp;
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  SSL* server = nullptr;
  SSL* client = nullptr;
  std::string cipher;

  TlsPair() {
    SSL_CTX_set_min_proto_version(serverCtx, TLS1_3_VERSION);
    SSL_CTX_set_min_proto_version(clientCtx, TLS1_3_VERSION);
    SSL_CTX_use_certificate_file(serverCtx, Certs().Server().certificate.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(serverCtx, Certs().Server().privateKey.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_load_verify_locations(clientCtx, Certs().CaCertificate().c_str(), nullptr);
    SSL_CTX_set_verify(clientCtx, SSL_VERIFY_PEER, nullptr);
    server = SSL_new(serverCtx);
    client = SSL_new(clientCtx);
    SSL_set_fd(server, tcp.server);
    SSL_set_fd(client, tcp.client);
    std::thread accept([this] { SSL_accept(server); });
    const bool connected = SSL_connect(client) == 1;
    accept.join();
    cipher = connected ? std::string(SSL_get_version(client)) + " " + SSL_get_cipher_name(client) : "no handshake";
  }
  ~TlsPair() {
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
  }
  // Ends the peer thread's reads.
  void Close() { ::shutdown(tcp.client, SHUT_RDWR); }
};

bool TlsReadExactly(SSL* ssl, char* p, std::size_t n) {
  while (n > 0) {
    int r = SSL_read(ssl, p, static_cast<int>(n));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool TlsWriteAll(SSL* ssl, const char* p, std::size_t n) {
  return SSL_write(ssl, p, static_cast<int>(n)) == static_cast<int>(n);
}

msglink::TlsOptions ServerTls(bool tls) {
  msglink::TlsOptions t;
  if (!tls) return t;
  t.enabled = true;
  t.certificateFile = Certs().Server().certificate;
  t.privateKeyFile = Certs().Server().privateKey;
  return t;
}

msglink::TlsOptions ClientTls(bool tls) {
  msglink::TlsOptions t;
  if (!tls) return t;
  t.enabled = true;
  t.trustAnchorsFile = Certs().CaCertificate();
  return t;
}

// A msglink server answering "/echo" and counting one-way bytes.
struct EchoServer {
  std::unique_ptr<msglink::Server> server;
  std::atomic<std::size_t> received{0};

  explicit EchoServer(bool tls) {
    msglink::ServerOptions options;
    options.tls = ServerTls(tls);
    msglink::ServerEvents events;
    events.onMessage = [this](msglink::Handle h, const msglink::Message& m) {
      if (m.isRequest) {
        server->Reply(h, 200, m.requestId, m.path, m.body);
        return;
      }
      received += m.body.size();
    };
    server = std::make_unique<msglink::Server>(options, events);
    server->Listen("127.0.0.1", 0);
  }
  // Waits as the plain TCP side does (yielding), at most 10 s.
  void WaitFor(std::size_t total) {
    const auto deadline = Clock::now() + 10s;
    while (received.load() < total && Clock::now() < deadline) std::this_thread::yield();
  }
};

std::unique_ptr<msglink::Client> Connect(std::uint16_t port, bool tls) {
  msglink::ClientOptions options;
  options.tls = ClientTls(tls);
  auto client = std::make_unique<msglink::Client>(options, msglink::ClientEvents{});
  client->Connect("127.0.0.1", port);
  return client;
}

void ReportRatio(benchmark::State& state, double msglinkRate, double tcpRate, const char* unit) {
  state.counters[std::string("msglink_") + unit] = msglinkRate;
  state.counters[std::string("tcp_") + unit] = tcpRate;
  state.counters["ratio"] = tcpRate > 0 ? msglinkRate / tcpRate : 0;
}

void ReportTlsRatio(benchmark::State& state, double msglinkRate, double tlsRate, const char* unit,
                    const TlsPair& anchor) {
  state.counters[std::string("tls_") + unit] = tlsRate;
  state.counters["ratio_tls"] = tlsRate > 0 ? msglinkRate / tlsRate : 0;
  state.SetLabel(anchor.cipher);
}

void BM_RoundTrips(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  msglink::SetLogLevel(msglink::LogLevel::kWarning);
  EchoServer echo(tls);
  auto client = Connect(echo.server->LocalPort(), tls);

  TcpPair pair;
  std::thread tcpEcho([fd = pair.server] {
    char buffer[kRequestSize];
    while (ReadExactly(fd, buffer, sizeof buffer) && WriteAll(fd, buffer, sizeof buffer)) {
    }
  });

  std::unique_ptr<TlsPair> tlsPair;
  std::thread tlsEcho;
  if (tls) {
    tlsPair = std::make_unique<TlsPair>();
    tlsEcho = std::thread([ssl = tlsPair->server] {
      char buffer[kRequestFrameSize];
      while (TlsReadExactly(ssl, buffer, sizeof buffer) && TlsWriteAll(ssl, buffer, sizeof buffer)) {
      }
    });
  }

  const std::string body(kRequestSize, 'j');
  const std::string tlsMessage(kRequestFrameSize, 'j');
  char buffer[kRequestFrameSize];
  Clock::duration msglinkTime{}, tcpTime{}, tlsTime{};
  long long count = 0, failures = 0;
  // Each round trip of msglink is followed by one of each anchor, so that
  // both meet the same scheduler and clock state.
  for (auto _ : state) {
    for (int i = 0; i < kRoundTripsPerBatch; ++i) {
      const auto t0 = Clock::now();
      failures += !client->Call("/echo", body, 5000ms).Succeeded();
      const auto t1 = Clock::now();
      WriteAll(pair.client, body.data(), body.size());
      ReadExactly(pair.client, buffer, kRequestSize);
      const auto t2 = Clock::now();
      if (tlsPair) {
        failures += !TlsWriteAll(tlsPair->client, tlsMessage.data(), tlsMessage.size());
        failures += !TlsReadExactly(tlsPair->client, buffer, tlsMessage.size());
      }
      const auto t3 = Clock::now();
      msglinkTime += t1 - t0;
      tcpTime += t2 - t1;
      tlsTime += t3 - t2;
    }
    count += kRoundTripsPerBatch;
  }
  ::shutdown(pair.client, SHUT_RDWR);
  tcpEcho.join();
  auto rate = [&](Clock::duration d) { return count / std::chrono::duration<double>(d).count(); };
  ReportRatio(state, rate(msglinkTime), rate(tcpTime), "round_trips_per_s");
  if (tlsPair) {
    tlsPair->Close();
    tlsEcho.join();
    ReportTlsRatio(state, rate(msglinkTime), rate(tlsTime), "round_trips_per_s", *tlsPair);
  }
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_RoundTrips)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

void BM_OneWayThroughput(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  msglink::SetLogLevel(msglink::LogLevel::kWarning);
  EchoServer sink(tls);
  auto client = Connect(sink.server->LocalPort(), tls);

  TcpPair pair;
  std::atomic<std::size_t> tcpReceived{0};
  std::thread tcpSink([fd = pair.server, &tcpReceived] {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      tcpReceived += static_cast<std::size_t>(n);
    }
  });

  std::unique_ptr<TlsPair> tlsPair;
  std::thread tlsSink;
  std::atomic<std::size_t> tlsReceived{0};
  if (tls) {
    tlsPair = std::make_unique<TlsPair>();
    tlsSink = std::thread([ssl = tlsPair->server, &tlsReceived] {
      std::string buffer(64 * 1024, '\0');
      for (;;) {
        int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        tlsReceived += static_cast<std::size_t>(n);
      }
    });
  }

  const std::string chunk(kStreamChunk, 'd');
  const std::string tlsChunk(kStreamFrameSize, 'd');
  Clock::duration msglinkTime{}, tcpTime{}, tlsTime{};
  std::size_t sentMsglink = 0, sentTcp = 0, sentTls = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kChunksPerBatch; ++i) client->Send("/stream", chunk);
    sentMsglink += kChunksPerBatch * kStreamChunk;
    sink.WaitFor(sentMsglink);
    auto t1 = Clock::now();
    for (int i = 0; i < kChunksPerBatch; ++i) WriteAll(pair.client, chunk.data(), chunk.size());
    sentTcp += kChunksPerBatch * kStreamChunk;
    while (tcpReceived.load() < sentTcp) std::this_thread::yield();
    auto t2 = Clock::now();
    if (tlsPair) {
      for (int i = 0; i < kChunksPerBatch; ++i) TlsWriteAll(tlsPair->client, tlsChunk.data(), tlsChunk.size());
      sentTls += kChunksPerBatch * kStreamFrameSize;
      while (tlsReceived.load() < sentTls) std::this_thread::yield();
    }
    auto t3 = Clock::now();
    msglinkTime += t1 - t0;
    tcpTime += t2 - t1;
    tlsTime += t3 - t2;
  }
  ::shutdown(pair.client, SHUT_RDWR);
  tcpSink.join();
  auto rate = [](std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / std::chrono::duration<double>(d).count() / (1024.0 * 1024.0);
  };
  ReportRatio(state, rate(sentMsglink, msglinkTime), rate(sentTcp, tcpTime), "MiB_per_s");
  if (tlsPair) {
    tlsPair->Close();
    tlsSink.join();
    // Rated by body bytes on both sides, as msglink is.
    const std::size_t tlsBodies = sentTls / kStreamFrameSize * kStreamChunk;
    ReportTlsRatio(state, rate(sentMsglink, msglinkTime), rate(tlsBodies, tlsTime), "MiB_per_s", *tlsPair);
  }
}
BENCHMARK(BM_OneWayThroughput)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
