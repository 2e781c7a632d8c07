/*
 * Exercises both ends of a message link over loopback sockets: notifications, calls, resume after
 * a cut, deadlines, TLS checks and USB-key answers. TestServer and TestClient wrap the two ends
 * and turn callbacks into text lines in a Recorder, so a test acts and then waits for the line
 * that proves the effect. RawPeer and ScriptedServer write the wire format by hand in place of one
 * end, to break it or to choose where the stream is cut. CuttableTransport, SlowConnectTransport
 * and StalledListener work below the library and make a path fail, go silent or connect slowly.
 * Callbacks and test bodies run on different threads, so what they share is guarded by mutexes or
 * atomics. A custom transport has to be registered before a client that names its socket type
 * connects.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/test_pki.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "msglink/client.h"
#include "msglink/log.h"
#include "msglink/server.h"
#include "msglink/transport.h"
#include "wire.h"

using namespace std::chrono_literals;
using beamora::testing::TestPki;

namespace msglink {
namespace {

using Clock = std::chrono::steady_clock;

// The library runs on the real clock over real sockets, so its time rules are
// seen on real time. Their upper bounds only tell a hang or a rule not applied
// from a slow machine: they stay far above the rule and print the figure.
constexpr auto kHang = 10s;

// Returns the span unchanged, so the call can sit inside an expectation. The cast cuts to whole
// milliseconds for the printout alone: 150.9 ms prints as 150 but is compared in full.
Clock::duration Logged(const char* what, Clock::duration span) {
  std::printf("measured %s: %lld ms\n", what,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
  return span;
}

// Built on first use and kept until the process ends, so the paths taken from it stay valid for
// every test. C++ makes the initialisation of a local static safe against two threads arriving
// together.
TestPki& Certs() {
  static TestPki certs;
  return certs;
}

// Collects events as text lines and lets a test wait for one.
class Recorder {
 public:
  // Notifies after the lock is given up, so a woken waiter can take the mutex at once instead of
  // blocking on it again.
  void Add(std::string line) {
    {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::move(line));
    }
    m_cv.notify_all();
  }
  // The condition is checked before the first sleep and lines are never removed, so a line added
  // before the call counts too. For the same reason a second wait for the same text returns at
  // once; to see a repeat, use WaitForCount.
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return CountLocked(line) > 0; });
  }
  // Waits until `line` was added at least `count` times.
  bool WaitForCount(const std::string& line, int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    // The count runs over the whole life of the recorder. After a connect and one reconnect, for
    // example, "open" is there twice, so a test waits for 2 and not for 1.
    return m_cv.wait_for(lock, limit, [&] { return CountLocked(line) >= count; });
  }
  // A snapshot without waiting. To show that something did not happen, call it after a later event
  // that would have followed it.
  int Count(const std::string& line) {
    std::lock_guard lock(m_mutex);
    return CountLocked(line);
  }
  // Hands out a copy, so the caller can walk the lines without the lock while callbacks go on
  // adding.
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  // The caller holds m_mutex; locking here again would deadlock, as std::mutex is not recursive.
  // Whole lines are compared, so counting "open" leaves out "open new" and "open resumed".
  int CountLocked(const std::string& line) const {
    int n = 0;
    for (const auto& l : m_lines) n += l == line;
    return n;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

// Captures library log lines for the lifetime of the object.
class LogCapture {
 public:
  // The handler is one global setting and holds a pointer to this object, so keep one capture
  // alive at a time. Declare it ahead of the servers and clients in a test: it is then destroyed
  // after them and also sees what they log while closing.
  LogCapture() {
    SetLogLevel(LogLevel::kDebug);
    SetLogHandler([this](LogLevel, const std::string& line) {
      {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
      }
      m_cv.notify_all();
    });
  }
  ~LogCapture() {
    // The handler goes first, before the mutex and the lines it writes to are destroyed. The level
    // is then set to kInfo, whatever it was before the capture.
    SetLogHandler(nullptr);
    SetLogLevel(LogLevel::kInfo);
  }
  std::string All() {
    std::lock_guard lock(m_mutex);
    return AllLocked();
  }
  // Waits until the log holds `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    // Searches the joined text again at every wake-up, so a line logged before the call also
    // satisfies the wait.
    return m_cv.wait_for(lock, limit, [&] { return AllLocked().find(text) != std::string::npos; });
  }

 private:
  // The caller holds m_mutex. Each line ends in a newline, so a search text without a newline
  // cannot match across the end of one line and the start of the next.
  std::string AllLocked() const {
    std::string all;
    for (const auto& l : m_lines) all += l + "\n";
    return all;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

// How the two ends identify themselves: not at all, the server by certificate, or both by
// certificate. ServerTls and ClientTls turn a value into options for their end, and the two must
// be given the same value to fit together.
enum class Security { kPlain, kTls, kMutualTls };

// These names also become the suffixes of the parameterised tests, where GoogleTest accepts
// letters, digits and underscores, so a new name must keep to those. The return after the switch
// covers a value outside the enumerators.
const char* SecurityName(Security s) {
  switch (s) {
    case Security::kPlain: return "Plain";
    case Security::kTls: return "Tls";
    case Security::kMutualTls: return "MutualTls";
  }
  return "?";
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter
// in failure messages, which is why it must stay in the namespace of Security.
void PrintTo(Security s, std::ostream* os) { *os << SecurityName(s); }

// For kPlain the default options are returned before Certs() is touched, so plain tests do not
// cause the certificates to be made.
TlsOptions ServerTls(Security s) {
  TlsOptions tls;
  if (s == Security::kPlain) return tls;
  tls.enabled = true;
  tls.certificateFile = Certs().Server().certificate;
  tls.privateKeyFile = Certs().Server().privateKey;
  if (s == Security::kMutualTls) {
    // Asking for a client certificate needs something to check it against, so the anchors and the
    // requirement are set together. The anchor is the CA that ClientTls also trusts.
    tls.trustAnchorsFile = Certs().CaCertificate();
    tls.requireClientCertificate = true;
  }
  return tls;
}

// With kTls the client checks the server and shows nothing of its own; with kMutualTls it adds the
// certificate that ServerTls demands.
TlsOptions ClientTls(Security s) {
  TlsOptions tls;
  if (s == Security::kPlain) return tls;
  tls.enabled = true;
  tls.trustAnchorsFile = Certs().CaCertificate();
  if (s == Security::kMutualTls) {
    tls.certificateFile = Certs().Client().certificate;
    tls.privateKeyFile = Certs().Client().privateKey;
  }
  return tls;
}

// Short limits, so that tests which let a default run out finish quickly. The 300 ms of
// defaultCall and usbKeyAnswer are lower bounds or expected figures in later tests; changing them
// here means changing those tests.
Timeouts Fast() {
  Timeouts t;
  t.connect = 2000ms;
  t.defaultCall = 300ms;
  t.usbKeyAnswer = 300ms;
  return t;
}

// A server whose events go to a recorder; "/echo" requests are answered 200
// with the body, "/slow" not at all (their ids are kept), anything else 404.
struct TestServer {
  // The callbacks capture this, so the object must stay at its address. The Server is made last,
  // when the events it receives are complete.
  explicit TestServer(ServerOptions options) {
    ServerEvents events;
    // The handle is stored before the "open" line is added. A test that has seen the line can rely
    // on finding the handle in the list.
    events.onOpen = [this](Handle h) {
      {
        std::lock_guard lock(mutex);
        handles.push_back(h);
      }
      handlesCv.notify_all();
      events_.Add("open " + std::to_string(h));
    };
    events.onReconnect = [this](Handle h) { events_.Add("reconnect " + std::to_string(h)); };
    events.onClose = [this](Handle h) { events_.Add("close " + std::to_string(h)); };
    // Control order matters here: ids are kept first, then the event is recorded, then paths with
    // special behaviour are picked out, and what is left gets an ordinary reply.
    events.onMessage = [this](Handle h, const Message& m) {
      if (m.isRequest && m.path == "/slow") {
        std::lock_guard lock(mutex);
        // Kept before the event is recorded, so a test that waits for the "request /slow" line can
        // then read the id from slowIds.
        slowIds.push_back(m.requestId);
      }
      // Recorded ahead of any reply: once a client holds an answer, the request's line is already
      // in the recorder.
      events_.Add((m.isRequest ? "request " : "notify ") + m.path + " " + m.body);
      if (m.path == "/hold") {
        // Stops reading until the test releases it: the peer's socket fills.
        std::unique_lock lock(mutex);
        // The five seconds keep a failed test from blocking this handler for good. Once released,
        // the flag stays set, so a later "/hold" on the same server passes straight through.
        replyCv.wait_for(lock, 5s, [this] { return replyReleased; });
        return;
      }
      // A notification has no caller waiting for an answer, and "/slow" leaves its caller waiting
      // on purpose.
      if (!m.isRequest || m.path == "/slow") return;
      if (m.path == "/notify-then-reply") {
        // Notifications first, the answer once the test releases it, from
        // another thread.
        std::thread([this, h, id = m.requestId] {
          // One thread sends all three, so their order on the link is fixed. The handle and the id
          // were copied into the thread because the message is just a reference that belongs to
          // the callback.
          for (const char* n : {"1", "2", "3"}) server->Send(h, "/n", n);
          {
            std::unique_lock lock(mutex);
            replyCv.wait_for(lock, 5s, [this] { return replyReleased; });
          }
          // Carries the id of the request it answers, although it is sent long after the callback
          // returned and from a different thread; that id is what leads it back to the waiting
          // call.
          server->Reply(h, 200, id, "/notify-then-reply", "done");
        }).detach();
        return;
      }
      if (m.path == "/echo") {
        server->Reply(h, 200, m.requestId, m.path, m.body);
      } else {
        server->Reply(h, 404, m.requestId, m.path, "{\"error\":\"not found\"}");
      }
    };
    // Records the request first, so a test can tell whether the handler was asked at all. The
    // shared answer is moved on to the hook, which may complete it after this callback has
    // returned; with no hook set it is let go uncompleted.
    events.onUsbKeyRequest = [this](Handle, const Message& m, std::shared_ptr<UsbKeyAnswer> answer) {
      events_.Add("usbkey " + m.body);
      if (usbKeyAnswer) usbKeyAnswer(m, std::move(answer));
    };
    server = std::make_unique<Server>(std::move(options), std::move(events));
  }
  // Port 0 lets the kernel choose a free port, which keeps tests from colliding; Port() tells
  // which one it became. A fixed port is passed only to take over the address of an earlier
  // server.
  ErrorCode Listen(std::uint16_t port = 0) { return server->Listen("127.0.0.1", port); }
  // Lets both "/hold" and "/notify-then-reply" go on. Setting the flag under the mutex means a
  // waiter cannot check it, miss the change and then sleep through the notification. Nothing
  // resets the flag.
  void ReleaseReply() {
    {
      std::lock_guard lock(mutex);
      replyReleased = true;
    }
    replyCv.notify_all();
  }
  std::uint16_t Port() const { return server->LocalPort(); }
  Handle LastHandle() {
    std::lock_guard lock(mutex);
    return handles.empty() ? 0 : handles.back();
  }
  // The handle of the count-th opened connection (0 if it did not open in time).
  Handle WaitHandle(std::size_t count) {
    std::unique_lock lock(mutex);
    handlesCv.wait_for(lock, 5s, [&] { return handles.size() >= count; });
    // The size is tested again because the wait may have ended at its limit instead of by an
    // opening. Returning 0 lets a test compare against it.
    return handles.size() >= count ? handles[count - 1] : 0;
  }
  // Counts openings and not live connections: entries are never removed, and a resumed session
  // adds none because it arrives through onReconnect. A count still at 1 after a cut therefore
  // shows that no second session was opened.
  std::size_t HandleCount() {
    std::lock_guard lock(mutex);
    return handles.size();
  }

  Recorder events_;
  std::mutex mutex;
  std::condition_variable handlesCv;
  std::condition_variable replyCv;
  bool replyReleased = false;
  std::vector<Handle> handles;
  std::vector<std::string> slowIds;  // request ids of "/slow", in arrival order
  // Set it while no key request is under way, as the callback reads it without taking the mutex.
  std::function<void(const Message&, std::shared_ptr<UsbKeyAnswer>)> usbKeyAnswer;
  // Declared last and so destroyed first, while the recorder, mutex and condition variables its
  // callbacks use still exist.
  std::unique_ptr<Server> server;
};

// The client's counterpart of TestServer, with the same rule that callbacks hold this and the
// wrapped object is created last. It also answers requests, since the server may call the client.
struct TestClient {
  explicit TestClient(ClientOptions options) {
    ClientEvents events;
    events.onOpen = [this](Handle, bool resumed) {
      // The kind first: whoever waits for "open" finds it recorded.
      events_.Add(resumed ? "open resumed" : "open new");
      events_.Add("open");
    };
    events.onReconnecting = [this](Handle) { events_.Add("reconnecting"); };
    events.onClose = [this](Handle) { events_.Add("close"); };
    events.onMessage = [this](Handle, const Message& m) {
      if (m.isRequest) {
        // The server's requests: "/echo" answered with the body, others 404.
        events_.Add("request " + m.path + " " + m.body);
        // The client pointer is already set here, since requests cannot arrive before the test
        // calls Connect. An unknown path gets a 404 with an empty body, so the calling server sees
        // a completed call with a failing status.
        client->Reply(m.path == "/echo" ? 200 : 404, m.requestId, m.path, m.path == "/echo" ? m.body : "");
        return;
      }
      events_.Add("notify " + m.path + " " + m.body);
    };
    events.onUsbKeyRequest = [this](Handle, const Message& m, std::shared_ptr<UsbKeyAnswer> answer) {
      events_.Add("usbkey " + m.body);
      if (usbKeyAnswer) usbKeyAnswer(m, std::move(answer));
    };
    client = std::make_unique<Client>(std::move(options), std::move(events));
  }
  Recorder events_;
  // Like the server's hook: read without a lock, so replace it between requests and not during
  // one.
  std::function<void(const Message&, std::shared_ptr<UsbKeyAnswer>)> usbKeyAnswer;
  // Last member, first destroyed, so callbacks raised while the client shuts down still find the
  // recorder.
  std::unique_ptr<Client> client;
};

// Gives a server that fits MakeClientOptions of the same Security value. Tests take the result and
// change the single limit they are about.
ServerOptions MakeServerOptions(Security s) {
  ServerOptions o;
  o.tls = ServerTls(s);
  o.timeouts = Fast();
  return o;
}

ClientOptions MakeClientOptions(Security s) {
  ClientOptions o;
  o.tls = ClientTls(s);
  o.timeouts = Fast();
  // Retries start after 50 ms and are held to 200 ms, so a reconnect takes little test time. Tests
  // that must see no reconnect wait 400 ms or more, which is beyond both figures.
  o.reconnect.initialDelay = 50ms;
  o.reconnect.maxDelay = 200ms;
  return o;
}

// A peer that speaks raw bytes (optionally inside TLS) to break the format.
class RawPeer {
 public:
  // The SSL object is freed before its context and the socket last. SSL_set_fd does not hand over
  // ownership of the descriptor, so it has to be closed separately.
  ~RawPeer() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_ctx) SSL_CTX_free(m_ctx);
    if (m_fd >= 0) ::close(m_fd);
  }
  // Opens TCP and, unless s is kPlain, completes a TLS handshake. Passing kPlain for a TLS server
  // is allowed and gives a peer that never starts the handshake.
  bool Connect(std::uint16_t port, Security s) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // 0 s plus 100000 µs, so a blocked read gives up after 100 ms. The reading loops need this to
    // look at their own deadline between reads.
    timeval tv{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (s == Security::kPlain) return true;
    m_ctx = SSL_CTX_new(TLS_client_method());
    // This peer tests the framing and not the certificates, so it accepts whatever the server
    // shows.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
    // A server set up for mutual TLS demands a certificate, so without one the peer would be
    // turned away before it could send its bytes.
    if (s == Security::kMutualTls) {
      SSL_CTX_use_certificate_file(m_ctx, Certs().Client().certificate.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(m_ctx, Certs().Client().privateKey.c_str(), SSL_FILETYPE_PEM);
    }
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    // A read that times out surfaces as SSL_ERROR_WANT_READ, and the handshake is then continued.
    // With reads of 100 ms, 50 rounds give the server about five seconds.
    for (int i = 0; i < 50; ++i) {
      int rc = SSL_connect(m_ssl);
      if (rc == 1) return true;
      if (SSL_get_error(m_ssl, rc) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
  }
  // True only when all bytes were taken. MSG_NOSIGNAL turns a write to a closed connection into an
  // error; without it SIGPIPE would end the whole test process.
  bool Write(const std::string& bytes) {
    if (m_ssl) return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads whatever arrives within `limit`; true when the peer closed.
  bool ClosedWithin(std::chrono::milliseconds limit, std::string* received = nullptr) {
    const auto end = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < end) {
      // With TLS, WANT_READ is just the 100 ms read limit passing and the loop goes on. Any other
      // failure counts as closed, be it a TLS close, an end of stream or a reset.
      if (m_ssl) {
        int n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n > 0) {
          if (received) received->append(buffer, n);
          continue;
        }
        if (SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ) continue;
        // OpenSSL keeps errors in a queue per thread, and SSL_get_error looks at it. Left in
        // place, this failure could distort the result of the next SSL call on the same thread.
        ERR_clear_error();
        return true;
      }
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (received) received->append(buffer, n);
        continue;
      }
      // An expired read limit or an interrupting signal is no news about the peer. A return of 0
      // or another error, such as a reset, falls through and counts as closed.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return true;
    }
    return false;
  }
  // Sends a hello and waits for the hello-ack.
  bool Hello() {
    std::string hello;
    // In a hello the status field carries the protocol version; path, id and body are empty.
    wire::AppendFrame(hello, wire::FrameType::kHello, wire::kProtocolVersion, {}, {}, {});
    if (!Write(hello)) return false;
    std::string got;
    const auto end = Clock::now() + 2s;
    char buffer[256];
    // Reads until a header and a token have arrived, as TCP may deliver them in pieces. Read
    // time-outs add nothing and simply lead to another round until the two seconds are over.
    while (got.size() < wire::kHeaderSize + wire::kTokenSize && Clock::now() < end) {
      long n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) got.append(buffer, n);
    }
    // Byte 4 of a frame is its type, the same byte that the unknown-type test overwrites. The
    // length is checked first so that the index is valid even when little or nothing arrived.
    return got.size() >= wire::kHeaderSize && static_cast<unsigned char>(got[4]) == 2;
  }

 private:
  int m_fd = -1;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
};

// Runs each of its tests once per Security value on a fresh server and a connected client, so that
// the same behaviour is demanded with and without TLS.
class SecurityTable : public ::testing::TestWithParam<Security> {
 protected:
  // The server listens first because its port is not known before that. The open events of both
  // ends are then awaited, so a test starts with the handle known and the first "open" already
  // recorded.
  void SetUp() override {
    server = std::make_unique<TestServer>(MakeServerOptions(GetParam()));
    ASSERT_EQ(ErrorCode::kOk, server->Listen());
    client = std::make_unique<TestClient>(MakeClientOptions(GetParam()));
    std::string detail;
    ASSERT_EQ(ErrorCode::kOk, client->client->Connect("127.0.0.1", server->Port(), &detail)) << detail;
    ASSERT_TRUE(client->events_.WaitFor("open"));
    ASSERT_TRUE(server->WaitHandle(1) != 0);
  }
  // The client goes first. If the server went first, the client would see its link end and could
  // start reconnecting during the teardown.
  void TearDown() override {
    client.reset();
    server.reset();
  }
  std::unique_ptr<TestServer> server;
  std::unique_ptr<TestClient> client;
};

// Sends one notification each way, then checks what the server reports about its peer and what it
// does with a handle it does not have.
TEST_P(SecurityTable, NotifyBothWaysAndPeerInfo) {
  ASSERT_EQ(ErrorCode::kOk, client->client->Send("/castproxy/v1/capability/report", "{\"a\":1}"));
  EXPECT_TRUE(server->events_.WaitFor("notify /castproxy/v1/capability/report {\"a\":1}"));
  const Handle h = server->WaitHandle(1);
  // The length is given because a C string would end at the zero byte and leave just "b". All
  // three bytes have to arrive, which shows that bodies are not treated as zero-terminated.
  ASSERT_EQ(ErrorCode::kOk, server->server->Send(h, "/share/v1/start", std::string("b\0c", 3)));
  EXPECT_TRUE(client->events_.WaitFor("notify /share/v1/start " + std::string("b\0c", 3)));
  auto peer = server->server->GetPeerInfo(h);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->address, "127.0.0.1");
  // The client's port is chosen by the kernel, so all that can be demanded is that it is set.
  EXPECT_NE(peer->port, 0);
  EXPECT_EQ(peer->tls, GetParam() != Security::kPlain);
  // A handle this server does not have yields no peer information, and sending or replying to it
  // reports kUnknownHandle.
  EXPECT_FALSE(server->server->GetPeerInfo(h + 1000).has_value());
  EXPECT_EQ(ErrorCode::kUnknownHandle, server->server->Send(h + 1000, "/x", ""));
  EXPECT_EQ(ErrorCode::kUnknownHandle, server->server->Reply(h + 1000, 200, "1", "/x", ""));
}

TEST_P(SecurityTable, RequestAnswered200And404) {
  CallResult ok = client->client->Call("/echo", "{\"k\":\"v\"}", 2000ms);
  EXPECT_EQ(ok.error, ErrorCode::kOk);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"k\":\"v\"}");
  EXPECT_TRUE(ok.Succeeded());
  // Being answered and succeeding are separate: a 404 arrives as a completed call with error kOk,
  // and only Succeeded() tells that the status was a failure.
  CallResult missing = client->client->Call("/nowhere", "{}", 2000ms);
  EXPECT_EQ(missing.error, ErrorCode::kOk);
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.Succeeded());
  // Concurrent calls are matched to their own answers.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Unique for each call, such as "2-17" for thread 2 and round 17, so an answer handed to
        // the wrong caller differs from the body sent.
        const std::string body = std::to_string(t) + "-" + std::to_string(i);
        CallResult r = client->client->Call("/echo", body, 2000ms);
        good += r.Succeeded() && r.body == body;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads times 25 calls. One lost, late or swapped answer lowers the sum.
  EXPECT_EQ(good.load(), 100);
}

// Requests go the other way too: the server asks, the client replies with
// the request's id.
TEST_P(SecurityTable, ServerRequestsAreAnsweredByTheClient) {
  const Handle h = server->WaitHandle(1);
  ASSERT_NE(h, 0u);
  CallResult ok = server->server->Call(h, "/echo", "{\"k\":1}", 2000ms);
  EXPECT_EQ(ok.error, ErrorCode::kOk);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"k\":1}");
  CallResult missing = server->server->Call(h, "/nowhere", "{}", 2000ms);
  EXPECT_EQ(missing.error, ErrorCode::kOk);
  EXPECT_EQ(missing.status, 404);
  // An unknown handle is reported as such and not as a time-out, so the 100 ms limit is not what
  // decides this result.
  EXPECT_EQ(server->server->Call(h + 1000, "/echo", "", 100ms).error, ErrorCode::kUnknownHandle);
}

TEST_P(SecurityTable, NotificationsArriveInOrderWhileACallWaits) {
  std::atomic<bool> returned{false};
  CallResult r;
  // The call needs a thread of its own, since the test body has to watch for notifications while
  // it blocks.
  std::thread caller([&] {
    r = client->client->Call("/notify-then-reply", "{}", 3000ms);
    returned = true;
  });
  // Raised while the call still waits for its answer.
  EXPECT_TRUE(client->events_.WaitFor("notify /n 3"));
  // The server's reply waits for ReleaseReply, so the call cannot have succeeded yet. The flag is
  // atomic because two threads use it; r is read only after the join.
  EXPECT_FALSE(returned.load());
  server->ReleaseReply();
  caller.join();
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.body, "done");
  std::vector<std::string> notes;
  for (const auto& line : client->events_.Lines()) {
    // rfind with position 0 looks at the start of the line alone, which makes it a test for the
    // prefix.
    if (line.rfind("notify /n ", 0) == 0) notes.push_back(line);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"notify /n 1", "notify /n 2", "notify /n 3"}));
}

// Bodies far larger than the socket's buffer: each frame leaves partly from
// the caller's strings and the rest from the queue, cut anywhere (header,
// path or body); every byte arrives once, in order.
TEST_P(SecurityTable, BodiesLargerThanTheSocketBufferArriveWhole) {
  constexpr int kFrames = 2;  // queued bytes stay below the bound that makes senders wait
  // Body i has 3145728 + i * 4099 bytes, so the three sizes differ. The pattern starts 0, 13, 26
  // for body 0 and 7, 20, 33 for body 1 and repeats every 251 bytes. A block of 4096 bytes is no
  // multiple of that, so a lost or repeated block shifts the pattern and shows up in the
  // comparison.
  auto body = [](int i) {
    std::string b(3 * 1024 * 1024 + i * 4099, '\0');
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<char>((i * 7 + j * 13) % 251);
    return b;
  };
  // The handler for "/hold" keeps the server from reading on. The big frames that follow then meet
  // a full socket, which is the situation under test.
  ASSERT_EQ(ErrorCode::kOk, client->client->Send("/hold", "{}"));
  ASSERT_TRUE(server->events_.WaitFor("notify /hold {}"));
  // Both sends have to return kOk while the server is still held, so they cannot wait for it to
  // take the data.
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(ErrorCode::kOk, client->client->Send("/big/" + std::to_string(i), body(i)));
  server->ReleaseReply();
  // The echo carries a third large body both ways. It also serves as a marker: it was sent after
  // the big notifications, so once it is answered, those have been recorded and need no wait.
  CallResult echoed = client->client->Call("/echo", body(kFrames), 10000ms);
  EXPECT_TRUE(echoed.Succeeded());
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes of binary data on a failure.
  EXPECT_TRUE(echoed.body == body(kFrames)) << "echo of " << echoed.body.size() << " bytes differs";
  std::vector<std::string> got;
  for (const auto& line : server->events_.Lines()) {
    if (line.rfind("notify /big/", 0) == 0) got.push_back(line);
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_TRUE(got[i] == "notify /big/" + std::to_string(i) + " " + body(i)) << "frame " << i;
  }
}

TEST_P(SecurityTable, CallTimesOutAndZeroMeansDefault) {
  auto start = Clock::now();
  CallResult r = client->client->Call("/slow", "{}", 150ms);
  auto took = Logged("150 ms call", Clock::now() - start);
  EXPECT_EQ(r.error, ErrorCode::kTimeout);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, kHang);  // "/slow" never answers
  // The second measurement starts afresh. Its lower bound of 300 ms is the defaultCall set in
  // Fast(), so a zero taken as "do not wait" would fail it.
  start = Clock::now();
  r = client->client->Call("/slow", "{}", 0ms);  // the default (300 ms here), never unbounded
  took = Logged("default call", Clock::now() - start);
  EXPECT_EQ(r.error, ErrorCode::kTimeout);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, kHang);
  // Answers after the time-out go to no call; nor do answers whose id only
  // reads like the number of a waiting call: that call gets its own answer.
  CallResult waited;
  // This third call stays open while wrong answers are sent. Its limit of 5 s leaves time for them
  // to arrive first.
  std::thread caller([&] { waited = client->client->Call("/slow", "{\"n\":3}", 5000ms); });
  EXPECT_TRUE(server->events_.WaitFor("request /slow {\"n\":3}"));
  std::vector<std::string> ids;
  {
    std::lock_guard lock(server->mutex);
    ids = server->slowIds;
  }
  // Two ids from the calls that timed out and one from the call still waiting. The size is checked
  // before indexing, so a lost request gives a failed expectation instead of a read past the end,
  // and the thread is still joined.
  EXPECT_EQ(ids.size(), 3u);
  if (ids.size() == 3) {
    const Handle h = server->WaitHandle(1);
    for (const auto& late : {ids[0], ids[1]}) EXPECT_EQ(ErrorCode::kOk, server->server->Reply(h, 200, late, "/slow", "late"));
    // If the id were "7", these would be "07", "7 " and "+7", which a lenient number parser reads
    // as 7. Matching must go by the exact text of the id.
    for (const auto& forged : {"0" + ids[2], ids[2] + " ", "+" + ids[2]}) {
      EXPECT_EQ(ErrorCode::kOk, server->server->Reply(h, 200, forged, "/slow", "forged"));
    }
    // Sent last on the same link, so the forged answers arrive before it. Had one of them been
    // accepted, the body would read "forged" instead of "own".
    EXPECT_EQ(ErrorCode::kOk, server->server->Reply(h, 200, ids[2], "/slow", "own"));
  }
  caller.join();
  EXPECT_TRUE(waited.Succeeded());
  EXPECT_EQ(waited.body, "own");
  // The link is still fine afterwards.
  EXPECT_TRUE(client->client->Call("/echo", "x", 2000ms).Succeeded());
}

TEST_P(SecurityTable, OversizedFrameRefused) {
  // Refused locally: nothing is sent and the link stays.
  ClientOptions small = MakeClientOptions(GetParam());
  // With 1024 as the limit, a body of 2000 bytes is too large before anything is added to it,
  // while "small" fits easily.
  small.maxFrameSize = 1024;
  TestClient limited(small);
  ASSERT_EQ(ErrorCode::kOk, limited.client->Connect("127.0.0.1", server->Port()));
  EXPECT_EQ(ErrorCode::kFrameTooLarge, limited.client->Send("/big", std::string(2000, 'x')));
  EXPECT_EQ(ErrorCode::kFrameTooLarge, limited.client->Call("/echo", std::string(2000, 'x'), 1000ms).error);
  EXPECT_TRUE(limited.client->Call("/echo", "small", 2000ms).Succeeded());

  // Refused by the receiver: a frame above its limit closes that connection
  // only, without resume.
  ServerOptions strict = MakeServerOptions(GetParam());
  // 64 KiB is 65536 bytes, and the frame sent below has a body of 102400. The client keeps its own
  // larger limit, so the frame really leaves and the server has to refuse it.
  strict.maxFrameSize = 64 * 1024;
  TestServer strictServer(strict);
  ASSERT_EQ(ErrorCode::kOk, strictServer.Listen());
  TestClient big(MakeClientOptions(GetParam()));
  TestClient bystander(MakeClientOptions(GetParam()));
  ASSERT_EQ(ErrorCode::kOk, big.client->Connect("127.0.0.1", strictServer.Port()));
  ASSERT_EQ(ErrorCode::kOk, bystander.client->Connect("127.0.0.1", strictServer.Port()));
  // kOk here means that the client accepted the frame for sending; the refusal shows later as the
  // closed connection.
  EXPECT_EQ(ErrorCode::kOk, big.client->Send("/big", std::string(100 * 1024, 'x')));
  EXPECT_TRUE(big.events_.WaitFor("close"));
  // A reconnect would be of no use here: the same frame would be refused again. So the client has
  // to go straight to "close".
  EXPECT_EQ(big.events_.Count("reconnecting"), 0);
  EXPECT_EQ(strictServer.events_.Count("notify /big " + std::string(100 * 1024, 'x')), 0);
  // The bystander shares the server but not the connection, and must not notice the other one
  // being closed.
  EXPECT_TRUE(bystander.client->Call("/echo", "still here", 2000ms).Succeeded());
}

TEST_P(SecurityTable, BadMagicOrUnknownTypeClosesThatConnectionOnly) {
  struct Case {
    const char* name;
    bool helloFirst;
    std::string bytes;
  };
  std::string unknownType;
  wire::AppendFrame(unknownType, wire::FrameType::kNotify, 0, "/p", {}, "b");
  // Byte 4 holds the type. The rest stays a well-formed notification, so the type is the single
  // reason for refusing the frame.
  unknownType[4] = 42;
  const Case cases[] = {
      {"garbage instead of hello", false, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad magic after hello", true, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
      {"unknown type after hello", true, unknownType},
  };
  // Each case uses a new peer, since the one before has been closed. After each, the fixture's own
  // client makes a call to show that its connection was left alone.
  for (const auto& c : cases) {
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(server->Port(), GetParam())) << c.name;
    // Without the hello the bytes meet a server that still expects one; with it they meet an
    // established session. Both states have to reject them.
    if (c.helloFirst) {
      ASSERT_TRUE(raw.Hello()) << c.name;
    }
    ASSERT_TRUE(raw.Write(c.bytes)) << c.name;
    EXPECT_TRUE(raw.ClosedWithin(3s)) << c.name;
    EXPECT_TRUE(client->client->Call("/echo", c.name, 2000ms).Succeeded()) << c.name;
  }
  EXPECT_TRUE(client->client->IsConnected());
  EXPECT_EQ(client->events_.Count("reconnecting"), 0);
}

// The last argument names each run after its parameter, giving for example
// "Msglink/SecurityTable.OversizedFrameRefused/Tls" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Msglink, SecurityTable,
                         ::testing::Values(Security::kPlain, Security::kTls, Security::kMutualTls),
                         [](const auto& info) { return std::string(SecurityName(info.param)); });

// Returns the frame as a string of its own, so that tests can join frames or cut them at chosen
// bytes. AppendFrame adds to the buffer it is given, hence the empty start.
std::string EncodedFrame(wire::FrameType type, std::int32_t status, const std::string& path, const std::string& id,
                         const std::string& body) {
  std::string bytes;
  wire::AppendFrame(bytes, type, status, path, id, body);
  return bytes;
}

// A server peer that writes the wire format itself: it answers the hello and
// the first request plainly, then each later request with the pieces a
// script makes of the answer, so that
// what comes before or after the answer, and where the stream is cut, is
// the test's. Other frames it receives are recorded by type name.
class ScriptedServer {
 public:
  // What to do with each answer after the first. The order of the fields matters, as the test
  // table fills them by position.
  struct Script {
    // Gets the complete encoded answer and returns the byte strings to write, one after another.
    // It may put other frames around the answer, cut it, or return nothing so that no answer is
    // sent.
    std::function<std::vector<std::string>(const std::string& answer)> pieces;
    bool pauseBetween = false;  // each piece reaches the client's side before the next is written
    bool closeAfter = false;
  };
  // The listener exists before the thread starts, so Port() is valid as soon as the constructor
  // returns and a client can connect even before accept is reached.
  explicit ScriptedServer(Script script) : m_script(script) {
    m_listener = beamora::testing::LoopbackTcpListener(&m_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    // Shutting the sockets down wakes the thread from a blocked accept or recv without giving up
    // the descriptor. Closing waits until after the join; otherwise the number could be reused
    // while Run still uses it.
    const int fd = m_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    m_thread.join();
    if (fd >= 0) ::close(fd);
    ::close(m_listener);
  }
  std::uint16_t Port() const { return m_port; }
  Recorder received;

 private:
  // Serves a single connection and ends when the peer closes, when the destructor shuts the socket
  // down, or after a script with closeAfter. The descriptor is left for the destructor to close.
  void Run() {
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    m_fd = fd;
    // Switches off the kernel's delaying of small writes, so that each piece goes out when it is
    // written and a cut stays a cut.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto write = [fd](const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); };
    std::string in;
    char buffer[4096];
    int requests = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
      wire::Frame frame;
      std::size_t used = 0;
      // One read may hold several frames or part of one. Whole frames are taken off the front of
      // the buffer; an incomplete rest stays until more bytes arrive.
      while (wire::Decode(in.data(), in.size(), kDefaultMaxFrameSize, frame, used) == wire::DecodeStatus::kFrame) {
        in.erase(0, used);
        if (frame.type == wire::FrameType::kHello) {
          write(EncodedFrame(wire::FrameType::kHelloAck, wire::kHelloNewSession, {}, {},
                             std::string(wire::kTokenSize, 't')));
        } else if (frame.type == wire::FrameType::kRequest) {
          const std::string answer = EncodedFrame(wire::FrameType::kResponse, 200, frame.path, frame.requestId, "done");
          // Requests count from 1, and the first is answered in one plain write. The script
          // applies from the second one on.
          if (++requests == 1) {
            write(answer);
            continue;
          }
          const auto pieces = m_script.pieces(answer);
          for (std::size_t i = 0; i < pieces.size(); ++i) {
            write(pieces[i]);
            // No wait follows the last piece, since nothing comes after it that would have to be
            // kept apart.
            if (m_script.pauseBetween && i + 1 < pieces.size()) {
              // Acknowledged by the client's side: nothing of it is left
              // in this socket's send queue.
              beamora::testing::WaitUntil([fd] {
                int unsent = 0;
                // SIOCOUTQ reports the bytes the other side has not yet acknowledged, so 0 means
                // that all of the piece has reached the client's kernel.
                return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
              });
            }
          }
          if (m_script.closeAfter) {
            ::shutdown(fd, SHUT_RDWR);
            // Ends the thread with the connection shut down. What was written before still reaches
            // the client, followed by the end of the stream.
            return;
          }
        } else {
          received.Add(wire::FrameTypeName(frame.type));
        }
      }
    }
  }

  Script m_script;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  // Set by the server thread and read by the destructor, hence atomic; -1 means that nobody has
  // connected yet.
  std::atomic<int> m_fd{-1};
  std::thread m_thread;
};

// Whatever shares the stream with a call's answer, and however the stream is
// cut, the answer reaches its call and everything else the client's thread,
// in stream order.
TEST(Msglink, AnswersAndWhatSharesTheirStreamReachTheirOwners) {
  // Both frames are encoded once and captured by reference in the scripts below, so they have to
  // outlive the table.
  const std::string after = EncodedFrame(wire::FrameType::kNotify, 0, "/after", {}, "x");
  const std::string before = EncodedFrame(wire::FrameType::kNotify, 0, "/before", {}, "x");
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    ErrorCode error;
    const char* clientEvent;    // an event the client raises
    bool eventBeforeReturn;     // raised before the call returns
    const char* serverReceives;  // a frame type the client sends on its own
  };
  // The inner braces fill Script: pieces, then pauseBetween, then closeAfter, so {f, false, true}
  // closes without pausing. The answer cut in three consists of bytes 0 to 6, bytes 7 to 24 (18 of
  // them) and the rest from 25 on. A null clientEvent or serverReceives skips that check.
  const Case cases[] = {
      {"a notification right behind the answer", {[&](const std::string& a) { return std::vector{a + after}; }},
       ErrorCode::kOk, "notify /after x", false, nullptr},
      {"a notification right before the answer", {[&](const std::string& a) { return std::vector{before + a}; }},
       ErrorCode::kOk, "notify /before x", true, nullptr},
      {"a ping right behind the answer",
       {[](const std::string& a) { return std::vector{a + EncodedFrame(wire::FrameType::kPing, 0, {}, {}, {})}; }},
       ErrorCode::kOk, nullptr, false, "pong"},
      {"goodbye right behind the answer",
       {[](const std::string& a) { return std::vector{a + EncodedFrame(wire::FrameType::kBye, wire::kByeNormal, {}, {}, {})}; }},
       ErrorCode::kOk, "close", false, nullptr},
      {"the answer cut in its header and in its body",
       {[](const std::string& a) { return std::vector{a.substr(0, 7), a.substr(7, 18), a.substr(25)}; }}, ErrorCode::kOk,
       nullptr, false, nullptr},
      {"the answer cut, its rest after a pause",
       {[&](const std::string& a) { return std::vector{a.substr(0, 20), a.substr(20) + after}; }, true},
       ErrorCode::kOk, "notify /after x", false, nullptr},
      {"the end of the stream right behind the answer", {[](const std::string& a) { return std::vector{a}; }, false, true},
       ErrorCode::kOk, "close", false, nullptr},
      {"the end of the stream instead of the answer",
       {[](const std::string&) { return std::vector<std::string>{}; }, false, true}, ErrorCode::kClosed, "close", false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    ASSERT_NE(server.Port(), 0);
    ClientOptions options = MakeClientOptions(Security::kPlain);
    // Without reconnection the end of the stream shows up as "close" on the client; otherwise it
    // would try to connect again.
    options.reconnect.enabled = false;
    TestClient client(options);
    ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
    // A first call: from the next one on, a caller may read its answer itself.
    ASSERT_TRUE(client.client->Call("/first", "{}", kHang).Succeeded());
    // Long enough that only a hang reaches it: a lost answer shows as kTimeout.
    const CallResult r = client.client->Call("/ask", "{}", kHang);
    // Puts a marker among the client's own events, so the order of the recorder's lines shows
    // whether an event came before or after the return of the call.
    client.events_.Add("returned");
    EXPECT_EQ(r.error, c.error);
    if (c.error == ErrorCode::kOk) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "done");
    }
    if (c.clientEvent) {
      EXPECT_TRUE(client.events_.WaitFor(c.clientEvent));
    }
    if (c.eventBeforeReturn) {
      const auto lines = client.events_.Lines();
      // A missing event makes the first search return the end, which is not less than the position
      // of "returned", so absence fails the check as well.
      EXPECT_LT(std::find(lines.begin(), lines.end(), c.clientEvent), std::find(lines.begin(), lines.end(), "returned"));
    }
    if (c.serverReceives) {
      EXPECT_TRUE(server.received.WaitFor(c.serverReceives));
    }
  }
}

// Streams of a test socket type: TCP streams the test can cut or freeze at
// will, and connects it can send elsewhere.
class CuttableTransport final : public Transport {
 public:
  // Passes calls on to a real stream, with a gate in front that Freeze shuts and Shutdown opens
  // for good.
  class Stream final : public ByteStream {
   public:
    explicit Stream(std::unique_ptr<ByteStream> inner) : m_inner(std::move(inner)) {}
    long Read(void* b, std::size_t n) override {
      // The gate comes before the inner read, so a freeze takes hold from the next Read on. After
      // Shutdown the result is -1 without touching the inner stream.
      if (!WaitThawed()) return -1;
      return m_inner->Read(b, n);
    }
    bool WriteAll(const void* d, std::size_t n) override { return WaitThawed() && m_inner->WriteAll(d, n); }
    long TryWrite(const void* d, std::size_t n) override {
      // Reports that no bytes were taken instead of waiting, so the caller gets control back even
      // on a frozen path.
      if (Frozen()) return 0;
      return m_inner->TryWrite(d, n);
    }
    // Two kinds of waiters have to be woken: those held at the gate, by the flag and the
    // notification, and those blocked in the inner stream, by its own Shutdown. The lock is
    // released before either, as a woken thread needs it.
    void Shutdown() override {
      {
        std::lock_guard lock(m_mutex);
        m_shut = true;
      }
      m_cv.notify_all();
      m_inner->Shutdown();
    }
    PeerInfo Peer() const override { return m_inner->Peer(); }
    // Nothing passes either way any more, as on a path that went dead; only
    // Shutdown ends the waits.
    void Freeze() {
      std::lock_guard lock(m_mutex);
      m_frozen = true;
    }

   private:
    bool Frozen() {
      std::lock_guard lock(m_mutex);
      return m_frozen;
    }
    // Returns false once the stream is shut, frozen or not. Nothing thaws a frozen stream, so a
    // waiting caller leaves only through Shutdown.
    bool WaitThawed() {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_frozen || m_shut; });
      return !m_shut;
    }
    std::unique_ptr<ByteStream> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_frozen = false;
    bool m_shut = false;
  };

  std::unique_ptr<ByteStream> Connect(const std::string& address, std::uint16_t port,
                                      std::chrono::milliseconds timeout, std::string& error) override {
    // A local object that nobody else can reach, so a connect made this way cannot be cancelled
    // and ends by result or time-out.
    ConnectCancel never;
    return ConnectCancellable(address, port, timeout, never, error);
  }
  std::unique_ptr<ByteStream> ConnectCancellable(const std::string& address, std::uint16_t port,
                                                 std::chrono::milliseconds timeout, const ConnectCancel& cancel,
                                                 std::string& error) override {
    {
      // The attempt is counted and announced before the connect starts, so WaitForAttempts returns
      // even when that connect then hangs. The redirect is read in the same step and applies to
      // this attempt as a whole.
      std::lock_guard lock(mutex);
      ++attempts;
      if (redirectPort != 0) port = redirectPort;
    }
    cv.notify_all();
    if (refuse) {
      error = "refused by test";
      return nullptr;
    }
    // Made without holding the mutex. A connect can take as long as its time-out, and the test has
    // to be able to call Attempts or WaitForAttempts meanwhile.
    auto inner = FindTransport(kSocketTypeTcp)->ConnectCancellable(address, port, timeout, cancel, error);
    if (!inner) return nullptr;
    auto stream = std::make_unique<Stream>(std::move(inner));
    std::lock_guard lock(mutex);
    // A plain pointer to the newest stream; the caller owns the object. It is valid only as long
    // as the library keeps that stream.
    last = stream.get();
    ++connects;
    return stream;
  }
  std::unique_ptr<StreamListener> Listen(const std::string& address, std::uint16_t port,
                                         std::string& error) override {
    return FindTransport(kSocketTypeTcp)->Listen(address, port, error);
  }
  // Needs a connect that has succeeded and whose stream still exists. After a reconnect it acts on
  // the new stream and not on the one cut before.
  void CutLast() {
    std::lock_guard lock(mutex);
    last->Shutdown();
  }
  // Has the same precondition as CutLast. Unlike a cut, this gives the library no error to notice,
  // so silence is all it can go by.
  void FreezeLast() {
    std::lock_guard lock(mutex);
    last->Freeze();
  }
  // Applies to connects that start after the call; an existing stream keeps its peer. Port 0 means
  // no redirect.
  void RedirectTo(std::uint16_t port) {
    std::lock_guard lock(mutex);
    redirectPort = port;
  }
  // Waits until `count` connects have been started in all.
  bool WaitForAttempts(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    // The total includes the client's first connect, so to wait for the next attempt, read
    // Attempts() first and add 1.
    return cv.wait_for(lock, limit, [&] { return attempts >= count; });
  }
  int Attempts() {
    std::lock_guard lock(mutex);
    return attempts;
  }

  std::mutex mutex;
  std::condition_variable cv;
  Stream* last = nullptr;
  int connects = 0;
  int attempts = 0;
  std::uint16_t redirectPort = 0;
  // Atomic because tests flip it without the mutex while the client's connects read it.
  std::atomic<bool> refuse{false};
};

// A loopback listener whose accept queue is full: the kernel drops the SYNs
// of further connects, so they hang in the connect until their time-out, or
// until Release accepts the queued one and a retransmitted SYN (after about
// a second) gets through.
class StalledListener {
 public:
  // Port 0 lets the kernel pick one, and getsockname then reads it back. On a failure m_port ends
  // up as 0, which is what tests check before using the listener.
  StalledListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // On Linux a backlog of 0 still has room for one finished connection. The filler below takes
    // that place, and from then on the queue is full.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    m_port = ntohs(addr.sin_port);
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If the filler did not get in, the queue is not full and later connects would succeed at
    // once, so the listener is reported as unusable.
    if (::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) m_port = 0;
  }
  // Closes just the sockets opened here. A descriptor returned by AcceptNext belongs to its
  // caller.
  ~StalledListener() {
    for (int fd : {m_fd, m_filler, m_accepted}) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::uint16_t Port() const { return m_port; }
  // Accepts the queued connection, making room for one more.
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      // The filler is already in the queue, so this returns without waiting. The descriptor is
      // kept for the destructor; call Release once per listener, as there is room for one.
      m_accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      m_released = true;
    }
    m_cv.notify_all();
  }
  // The next connection after Release (a blocking accept with `limit`); -1
  // if none came.
  int AcceptNext(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(m_mutex);
      // Accepting before Release would take the filler itself and not the connection under test.
      // The limit applies to this wait and again to the poll below, so 4 s can become nearly 8 s
      // in all.
      if (!m_cv.wait_for(lock, limit, [this] { return m_released; })) return -1;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) != 1) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int m_fd = -1;
  int m_filler = -1;
  int m_accepted = -1;
  std::uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
};

// The key under which ResumeTest registers its transport. A client gets that transport by setting
// socketType to this number; SlowConnectTransport uses a different one.
constexpr int kCuttable = 9;

// Gives each test its own CuttableTransport, so attempt counts, redirects and refusals do not
// carry over to the next test.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport = std::make_shared<CuttableTransport>();
    RegisterTransport(kCuttable, transport);
  }
  // Registering null takes the entry out again, so a later test cannot pick up this fixture's
  // transport by accident.
  void TearDown() override { RegisterTransport(kCuttable, nullptr); }
  std::shared_ptr<CuttableTransport> transport;
};

// A cut connection has to come back as the same session: the server keeps its handle and raises a
// reconnect, and the client is told that it was resumed.
TEST_F(ResumeTest, CutSocketResumesWithTheSameHandle) {
  for (Security s : {Security::kPlain, Security::kTls}) {
    SCOPED_TRACE(SecurityName(s));
    TestServer server(MakeServerOptions(s));
    ASSERT_EQ(ErrorCode::kOk, server.Listen());
    ClientOptions options = MakeClientOptions(s);
    // Only the client goes through the cuttable transport; the server listens over its normal one
    // and sees an ordinary connection end.
    options.socketType = kCuttable;
    TestClient client(options);
    ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
    const Handle h = server.WaitHandle(1);
    ASSERT_TRUE(server.events_.WaitFor("open " + std::to_string(h)));

    transport->CutLast();
    EXPECT_TRUE(client.events_.WaitFor("reconnecting"));
    EXPECT_TRUE(server.events_.WaitFor("reconnect " + std::to_string(h)));
    EXPECT_TRUE(server.events_.WaitFor("close " + std::to_string(h)));
    // The first "open" came from Connect and the second from the reconnect. The exact counts after
    // it then rule out a third open or a second resume.
    EXPECT_TRUE(client.events_.WaitForCount("open", 2));
    EXPECT_EQ(client.events_.Count("open"), 2);
    EXPECT_EQ(client.events_.Count("open resumed"), 1);  // the owner knows its session state survived
    EXPECT_EQ(server.HandleCount(), 1u);  // no second open
    EXPECT_TRUE(client.client->Call("/echo", "after resume", 2000ms).Succeeded());
    // Sent to the handle from before the cut, which shows that an owner need not look up a new one
    // after a resume.
    EXPECT_EQ(ErrorCode::kOk, server.server->Send(h, "/after", "resume"));
    EXPECT_TRUE(client.events_.WaitFor("notify /after resume"));
  }
}

TEST_F(ResumeTest, LateReconnectGetsANewSession) {
  ServerOptions serverOptions = MakeServerOptions(Security::kPlain);
  // The server keeps a lost session for 100 ms while the client waits 500 ms before its first
  // retry, so the session is gone when the client returns.
  serverOptions.timeouts.resumeWindow = 100ms;
  TestServer server(serverOptions);
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  ClientOptions options = MakeClientOptions(Security::kPlain);
  options.socketType = kCuttable;
  options.reconnect.initialDelay = 500ms;
  TestClient client(options);
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  const Handle first = server.WaitHandle(1);
  transport->CutLast();
  ASSERT_TRUE(client.events_.WaitFor("reconnecting"));
  
  // Waits for a second opening on the server. Where a resume would raise the reconnect event for
  // the old handle, a new session gets a handle of its own.
  const Handle second = server.WaitHandle(2);
  EXPECT_NE(second, first);
  EXPECT_TRUE(server.events_.WaitFor("open " + std::to_string(second)));
  EXPECT_EQ(server.events_.Count("reconnect " + std::to_string(first)), 0);
  EXPECT_FALSE(server.server->GetPeerInfo(first).has_value());
  EXPECT_TRUE(client.events_.WaitForCount("open new", 2));  // a new session is not told as a resume
  EXPECT_EQ(client.events_.Count("open resumed"), 0);
  EXPECT_TRUE(client.client->Call("/echo", "new session", 2000ms).Succeeded());
}

// Reconnection has to give up after maxAttempts, report the close, and leave the client fit for a
// new Connect.
TEST_F(ResumeTest, ReconnectionIsBoundedThenCloses) {
  TestServer server(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  ClientOptions options = MakeClientOptions(Security::kPlain);
  options.socketType = kCuttable;
  options.reconnect.initialDelay = 10ms;
  options.reconnect.maxDelay = 20ms;
  options.reconnect.maxAttempts = 3;
  TestClient client(options);
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  // Set before the cut, so that not even the first retry can get through.
  transport->refuse = true;
  transport->CutLast();
  EXPECT_TRUE(client.events_.WaitFor("reconnecting"));
  // Three attempts with delays of at most 20 ms are over well within this limit.
  EXPECT_TRUE(client.events_.WaitFor("close", 3s));
  EXPECT_FALSE(client.client->IsConnected());
  EXPECT_EQ(client.client->Call("/echo", "x", 100ms).error, ErrorCode::kNotConnected);
  transport->refuse = false;
  // A later Connect works again.
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  EXPECT_TRUE(client.client->Call("/echo", "x", 2000ms).Succeeded());
}

TEST(Msglink, DisconnectStartsNoReconnection) {
  TestServer server(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  TestClient client(MakeClientOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  const Handle h = server.WaitHandle(1);
  client.client->Disconnect();
  EXPECT_TRUE(client.events_.WaitFor("close"));
  EXPECT_TRUE(server.events_.WaitFor("close " + std::to_string(h)));
  // To show that something does not happen, the wait has to run its full length. The 400 ms exceed
  // both the first retry delay of 50 ms and the largest of 200 ms.
  EXPECT_FALSE(client.events_.WaitFor("reconnecting", 400ms));
  EXPECT_EQ(client.events_.Count("open"), 1);
  EXPECT_EQ(server.HandleCount(), 1u);
  EXPECT_FALSE(client.client->IsConnected());
  EXPECT_EQ(ErrorCode::kNotConnected, client.client->Send("/x", ""));
  // After a cut the server would keep the session for a while. After a deliberate Disconnect it is
  // gone at once, and so is its handle.
  EXPECT_FALSE(server.server->GetPeerInfo(h).has_value());  // a goodbye ends the session
  client.client->Disconnect();  // idempotent
  EXPECT_EQ(client.events_.Count("close"), 1);
}

// A client has to survive its server going away and another one taking the same port. It must not
// report a close, and it must say that the session is new.
TEST(Msglink, ServerRestartIsReconnectedAsANewSession) {
  auto first = std::make_unique<TestServer>(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, first->Listen());
  // Saved while the first server still exists, because the second has to listen at the same
  // address for the client to find it.
  const std::uint16_t port = first->Port();
  TestClient client(MakeClientOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", port));
  const Handle old = first->WaitHandle(1);
  first->server->Stop();  // says "server stopping" to every client
  EXPECT_TRUE(first->events_.WaitFor("close " + std::to_string(old)));
  ASSERT_TRUE(client.events_.WaitFor("reconnecting"));
  // Destroys the stopped server before the second one takes over its port. The client keeps trying
  // in between.
  first.reset();

  TestServer second(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, second.Listen(port));
  EXPECT_TRUE(client.events_.WaitForCount("open new", 2));
  // The second server holds no record of the session the first one had, so there is nothing to
  // resume.
  EXPECT_EQ(client.events_.Count("open resumed"), 0);
  EXPECT_EQ(client.events_.Count("close"), 0);
  const Handle fresh = second.WaitHandle(1);
  EXPECT_NE(fresh, 0);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(client.client->Call("/echo", "after restart", 2000ms).Succeeded());
}

// Makes its own TCP connects: the SYN goes out into a full accept queue and
// is dropped, the queue is emptied, and the SYN the kernel sends again about
// a second later connects. A connect that takes a second, as on a lossy path.
class SlowConnectTransport final : public Transport {
 public:
  // Keeps a reference, so the listener has to outlive the transport.
  explicit SlowConnectTransport(StalledListener& stalled) : m_stalled(stalled) {}

  // A minimal stream that owns a connected, blocking socket. Its destructor closes the descriptor,
  // while Shutdown just wakes a blocked Read.
  class FdStream final : public ByteStream {
   public:
    explicit FdStream(int fd) : m_fd(fd) {}
    ~FdStream() override { ::close(m_fd); }
    long Read(void* b, std::size_t n) override { return ::recv(m_fd, b, n, 0); }
    bool WriteAll(const void* d, std::size_t n) override {
      return ::send(m_fd, d, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    void Shutdown() override { ::shutdown(m_fd, SHUT_RDWR); }
    PeerInfo Peer() const override { return {}; }

   private:
    int m_fd;
  };

  std::unique_ptr<ByteStream> Connect(const std::string&, std::uint16_t port, std::chrono::milliseconds timeout,
                                      std::string& error) override {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is done by
    // poll, with room for the call to Release in between.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // errno is read directly after connect, before another call can overwrite it.
    connectTookPlace = rc == 0 || errno == EINPROGRESS;
    pollfd pfd{fd, POLLOUT, 0};
    // The queue is full, so the SYN cannot get in; once it has surely been
    // dropped, make room for the one sent again.
    if (::poll(&pfd, 1, 200) != 0) connectTookPlace = false;
    // Empties the queue. From here on the connect depends on the kernel sending its SYN again,
    // which is what makes it slow.
    m_stalled.Release();
    int soError = 0;
    socklen_t length = sizeof soError;
    // A failed connect also makes the socket writable, so the poll alone proves nothing; SO_ERROR
    // has to be 0 as well.
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
      error = "slow connect failed";
      ::close(fd);
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The stream reads and writes with plain blocking calls, hence the flag was cleared first. The
    // test uses this time to split TCP connect from hello.
    connected = Clock::now();
    return std::make_unique<FdStream>(fd);
  }
  std::unique_ptr<StreamListener> Listen(const std::string&, std::uint16_t, std::string& error) override {
    error = "not here";
    return nullptr;
  }

  // True when the connect was under way and stayed unanswered for the first 200 ms. The test
  // demands it, because a connect that got in at once would not have tested the slow path.
  bool connectTookPlace = false;
  Clock::time_point connected{};

 private:
  StalledListener& m_stalled;
};

// Timeouts::connect is one deadline from the start of Connect over TCP
// connect, TLS and hello together, whatever the outcome.
TEST(Msglink, ConnectKeepsOneDeadlineBothWays) {
  constexpr int kSlow = 10;
  // Longer than the second or so the repeated SYN takes, so the TCP connect succeeds and about 500
  // ms remain for the hello.
  constexpr auto kBound = 1500ms;
  struct Case {
    const char* name;
    bool peerAnswers;
    ErrorCode expect;
  };
  // The mute peer uses up the whole time and has to fail near the bound. The answering one shows
  // that a slow TCP connect inside the bound is no failure.
  const Case cases[] = {{"mute peer", false, ErrorCode::kIoError}, {"answering peer", true, ErrorCode::kOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StalledListener stalled;
    ASSERT_NE(stalled.Port(), 0);
    auto transport = std::make_shared<SlowConnectTransport>(stalled);
    RegisterTransport(kSlow, transport);
    std::thread peer([&] {
      const int fd = stalled.AcceptNext(4s);
      if (fd < 0) return;
      timeval limit{4, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // A hello has no path, id or body, so its size is known in advance and the peer can read
      // exactly that much.
      std::string hello(wire::EncodedSize(0, 0, 0), '\0');
      std::size_t got = 0;
      // TCP may deliver the hello in pieces, so the reads go on until it is complete, the peer
      // ends or the four seconds pass.
      while (got < hello.size()) {
        const ssize_t n = ::recv(fd, hello.data() + got, hello.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (c.peerAnswers && got == hello.size()) {
        std::string ack;
        wire::AppendFrame(ack, wire::FrameType::kHelloAck, wire::kHelloNewSession, {}, {},
                          std::string(wire::kTokenSize, 't'));
        ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
      }
      char sink[256];
      // Keeps the connection open until the client closes it. If the mute peer closed early,
      // Connect would fail for that reason and not by its deadline.
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      ::close(fd);
    });
    ClientOptions options = MakeClientOptions(Security::kPlain);
    options.socketType = kSlow;
    options.timeouts.connect = kBound;
    // Keeps a failed or ended connection from leading to further attempts against this listener.
    options.reconnect.enabled = false;
    TestClient client(options);
    std::string detail;
    const auto start = Clock::now();
    EXPECT_EQ(c.expect, client.client->Connect("127.0.0.1", stalled.Port(), &detail)) << detail;
    const auto took = Logged("connect", Clock::now() - start);
    EXPECT_TRUE(transport->connectTookPlace);
    // Linux sends an unanswered SYN again after about one second, so half a second separates the
    // intended path from a direct connect.
    EXPECT_GT(Logged("tcp connect", transport->connected - start), 500ms);  // the TCP connect itself was slow
    // A deadline of its own for the hello would end no sooner than the slow
    // TCP connect plus a whole bound; one deadline ends near the bound.
    EXPECT_LT(took, (transport->connected - start) + kBound);
    // Ends the peer's draining loop by closing the connection; without it the join would wait for
    // the peer's read limit.
    client.client->Disconnect();
    peer.join();
    RegisterTransport(kSlow, nullptr);
  }
}

// A reconnect attempt stuck in its TCP connect does not hold Disconnect up.
TEST_F(ResumeTest, DisconnectInterruptsAReconnectInItsTcpConnect) {
  TestServer server(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  StalledListener stalled;
  ASSERT_NE(stalled.Port(), 0);
  ClientOptions options = MakeClientOptions(Security::kPlain);
  options.socketType = kCuttable;
  // Thirty seconds, against the ten the test allows. A Disconnect that waited for the connect
  // would therefore fail clearly, even on a slow machine.
  options.timeouts.connect = 3 * kHang;  // what a Disconnect held up by the connect would wait
  options.reconnect.initialDelay = 1ms;
  TestClient client(options);
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  // Set before the cut, so the first retry already runs into the full queue. The attempts are
  // counted before the cut for the same reason.
  transport->RedirectTo(stalled.Port());
  const int before = transport->Attempts();
  transport->CutLast();
  ASSERT_TRUE(client.events_.WaitFor("reconnecting"));
  // Returns when the retry has started its connect, so Disconnect meets it under way and not in
  // the delay before it.
  ASSERT_TRUE(transport->WaitForAttempts(before + 1));
  const auto start = Clock::now();
  client.client->Disconnect();
  EXPECT_LT(Logged("disconnect", Clock::now() - start), kHang);
  EXPECT_TRUE(client.events_.WaitFor("close"));
  EXPECT_FALSE(client.client->IsConnected());
}

// When pings go unanswered, a new connection resumes the session before the
// silence rule would end the old one. (Plain only: over TLS the keeper thread
// encrypts the pings, and LeakSanitizer reports OpenSSL's state of that
// thread at exit; resuming over TLS is covered by the cut test.)
TEST_F(ResumeTest, UnansweredPingsResumeOnANewConnectionInParallel) {
  for (Security s : {Security::kPlain}) {
    SCOPED_TRACE(SecurityName(s));
    Timeouts timeouts = Fast();
    // The link counts as idle after 100 ms and a ping as unanswered after another 200, so the new
    // connection is expected from about 300 ms on, while the silence rule would need 30 s.
    timeouts.idlePing = 100ms;
    timeouts.unansweredPing = 200ms;
    timeouts.dead = 3 * kHang;  // the silence rule, far off
    ServerOptions serverOptions = MakeServerOptions(s);
    serverOptions.timeouts = timeouts;
    TestServer server(serverOptions);
    ASSERT_EQ(ErrorCode::kOk, server.Listen());
    ClientOptions options = MakeClientOptions(s);
    options.socketType = kCuttable;
    options.timeouts = timeouts;
    TestClient client(options);
    ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
    const Handle h = server.WaitHandle(1);

    const auto start = Clock::now();
    transport->FreezeLast();  // the path goes dead; TCP itself notices nothing
    ASSERT_TRUE(client.events_.WaitFor("open resumed", kHang));
    EXPECT_LT(Logged("resume", Clock::now() - start), timeouts.dead);  // before the silence rule
    // One reconnect and no close: the replacement has to look to the owner like a single
    // interruption of the same session.
    EXPECT_EQ(client.events_.Count("reconnecting"), 1);
    EXPECT_EQ(client.events_.Count("close"), 0);
    EXPECT_TRUE(server.events_.WaitFor("reconnect " + std::to_string(h)));
    EXPECT_EQ(server.HandleCount(), 1u);
    EXPECT_TRUE(client.client->Call("/echo", "after the cut", 2000ms).Succeeded());
    EXPECT_EQ(ErrorCode::kOk, server.server->Send(h, "/after", "cut"));
    EXPECT_TRUE(client.events_.WaitFor("notify /after cut"));
  }
}

TEST(Msglink, HandlesAreUniqueAcrossServersAndClientsFromTwoToTheThirtyTwo) {
  TestServer a(MakeServerOptions(Security::kPlain));
  TestServer b(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, a.Listen());
  ASSERT_EQ(ErrorCode::kOk, b.Listen());
  // Keeps all clients alive to the end, so that their handles exist side by side while they are
  // compared.
  std::vector<std::unique_ptr<TestClient>> clients;
  std::set<Handle> seen;
  for (int i = 0; i < 3; ++i) {
    for (TestServer* s : {&a, &b}) {
      clients.push_back(std::make_unique<TestClient>(MakeClientOptions(Security::kPlain)));
      ASSERT_EQ(ErrorCode::kOk, clients.back()->client->Connect("127.0.0.1", s->Port()));
      // insert reports false in second when the value was already there, so each handle is checked
      // against all earlier ones from both kinds of ends.
      EXPECT_TRUE(seen.insert(clients.back()->client->GetHandle()).second);
    }
  }
  for (TestServer* s : {&a, &b}) {
    for (std::size_t n = 1; n <= 3; ++n) EXPECT_TRUE(seen.insert(s->WaitHandle(n)).second);
  }
  // Three clients on each of two servers make six links, and each link has one handle at either
  // end, so twelve in all.
  EXPECT_EQ(seen.size(), 12u);
  // Also catches an opening that did not happen in time, for which WaitHandle returns 0.
  for (Handle h : seen) EXPECT_GE(h, kFirstHandle);
}

TEST(Msglink, ListenAndConnectFailuresAreReported) {
  TestServer first(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, first.Listen());
  TestServer second(MakeServerOptions(Security::kPlain));
  std::string detail;
  EXPECT_EQ(ErrorCode::kIoError, second.server->Listen("127.0.0.1", first.Port(), &detail));
  // The detail text has to name the step that failed, since kIoError alone covers many causes.
  EXPECT_NE(detail.find("bind"), std::string::npos) << detail;
  EXPECT_EQ(ErrorCode::kAlreadyStarted, first.server->Listen("127.0.0.1", 0));

  // Neither of these socket types has a transport registered in this test. Both ends have to say
  // so and not fall back to TCP.
  for (int type : {kSocketTypeVirtualNetwork, kSocketTypeUsbTunnel}) {
    ServerOptions so = MakeServerOptions(Security::kPlain);
    so.socketType = type;
    Server server(so, {});
    EXPECT_EQ(ErrorCode::kTransportUnavailable, server.Listen("127.0.0.1", 0, &detail));
    ClientOptions co = MakeClientOptions(Security::kPlain);
    co.socketType = type;
    Client client(co, {});
    EXPECT_EQ(ErrorCode::kTransportUnavailable, client.Connect("127.0.0.1", first.Port(), &detail));
  }
  // TLS is switched on without certificate or key, which has to fail in Listen and not at the
  // first client.
  ServerOptions noIdentity;
  noIdentity.tls.enabled = true;
  Server tlsWithout(noIdentity, {});
  EXPECT_EQ(ErrorCode::kTlsError, tlsWithout.Listen("127.0.0.1", 0));

  // Nobody listens on a port that was just released.
  std::uint16_t freePort;
  {
    // Its destructor at the end of the block frees the port, so the connect below is refused at
    // once instead of timing out.
    Server probe(MakeServerOptions(Security::kPlain), {});
    ASSERT_EQ(ErrorCode::kOk, probe.Listen("127.0.0.1", 0));
    freePort = probe.LocalPort();
  }
  Client lonely(MakeClientOptions(Security::kPlain), {});
  EXPECT_EQ(ErrorCode::kIoError, lonely.Connect("127.0.0.1", freePort));
  EXPECT_EQ(ErrorCode::kNotConnected, lonely.Send("/x", ""));
}

TEST(MsglinkTls, ClientVerifiesTheServerByDefault) {
  LogCapture log;
  // Each case starts from matching TLS options for both ends and changes them through setup, so
  // the first, empty one is the control for all others.
  struct Case {
    const char* name;
    std::function<void(ServerOptions&, ClientOptions&)> setup;
    ErrorCode expect;
  };
  const Case cases[] = {
      {"trusted", [](ServerOptions&, ClientOptions&) {}, ErrorCode::kOk},
      {"name matches IP", [](ServerOptions&, ClientOptions& c) { c.tls.expectedPeerName = "127.0.0.1"; },
       ErrorCode::kOk},
      {"name matches DNS", [](ServerOptions&, ClientOptions& c) { c.tls.expectedPeerName = "localhost"; },
       ErrorCode::kOk},
      {"name differs", [](ServerOptions&, ClientOptions& c) { c.tls.expectedPeerName = "example.org"; },
       ErrorCode::kTlsError},
      {"untrusted server",
       [](ServerOptions& s, ClientOptions&) {
         // Replaces the server's identity by one that the CA trusted by the client does not vouch
         // for. Two cases use it: one has to fail, and the other passes because verification is
         // off.
         s.tls.certificateFile = Certs().Untrusted().certificate;
         s.tls.privateKeyFile = Certs().Untrusted().privateKey;
       },
       ErrorCode::kTlsError},
      {"untrusted server, verification off",
       [](ServerOptions& s, ClientOptions& c) {
         s.tls.certificateFile = Certs().Untrusted().certificate;
         s.tls.privateKeyFile = Certs().Untrusted().privateKey;
         c.tls.verifyPeer = false;
       },
       ErrorCode::kOk},
      {"mutual: no client certificate",
       [](ServerOptions& s, ClientOptions&) {
         // In TLS 1.3 a client can finish its part of the handshake before the server rejects the
         // missing certificate. Connect still has to report kTlsError, even if the refusal arrives
         // that late.
         s.tls.trustAnchorsFile = Certs().CaCertificate();
         s.tls.requireClientCertificate = true;
       },
       ErrorCode::kTlsError},
      {"mutual: untrusted client certificate",
       [](ServerOptions& s, ClientOptions& c) {
         s.tls.trustAnchorsFile = Certs().CaCertificate();
         s.tls.requireClientCertificate = true;
         c.tls.certificateFile = Certs().Untrusted().certificate;
         c.tls.privateKeyFile = Certs().Untrusted().privateKey;
       },
       ErrorCode::kTlsError},
      {"encrypted server key",
       [](ServerOptions& s, ClientOptions&) {
         s.tls.privateKeyFile = Certs().EncryptedServerKey();
         s.tls.privateKeyPassword = TestPki::KeyPassword();
       },
       ErrorCode::kOk},
      {"PEM text instead of files",
       [](ServerOptions& s, ClientOptions& c) {
         s.tls.certificatePem = TestPki::ReadFile(Certs().Server().certificate);
         s.tls.privateKeyPem = TestPki::ReadFile(Certs().Server().privateKey);
         // The paths lead nowhere on purpose. The case can pass only if the PEM text is used in
         // preference to the files.
         s.tls.certificateFile = s.tls.privateKeyFile = "/nonexistent";
         c.tls.trustAnchorsPem = TestPki::ReadFile(Certs().CaCertificate());
         c.tls.trustAnchorsFile.clear();
       },
       ErrorCode::kOk},
  };
  for (const auto& c : cases) {
    ServerOptions so = MakeServerOptions(Security::kTls);
    ClientOptions co = MakeClientOptions(Security::kTls);
    c.setup(so, co);
    TestServer server(so);
    ASSERT_EQ(ErrorCode::kOk, server.Listen()) << c.name;
    TestClient client(co);
    std::string detail;
    EXPECT_EQ(c.expect, client.client->Connect("127.0.0.1", server.Port(), &detail)) << c.name << ": " << detail;
    if (c.expect == ErrorCode::kOk) {
      // A working call shows that the link is usable and not merely that Connect returned kOk.
      EXPECT_TRUE(client.client->Call("/echo", "x", 2000ms).Succeeded()) << c.name;
    }
  }
  // A wrong password has to be noticed by Listen. The text is distinctive so that the search below
  // can find it if an error message repeats it.
  ServerOptions wrong = MakeServerOptions(Security::kTls);
  wrong.tls.privateKeyFile = Certs().EncryptedServerKey();
  wrong.tls.privateKeyPassword = "wrong-secret-pass";
  Server refused(wrong, {});
  EXPECT_EQ(ErrorCode::kTlsError, refused.Listen("127.0.0.1", 0));
  EXPECT_EQ(log.All().find("wrong-secret-pass"), std::string::npos);
}

// A client limited to `maxVersion`; true when the TLS handshake completed.
bool HandshakeWithMaxVersion(std::uint16_t port, int maxVersion) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{3, 0};
  // Keeps SSL_connect from blocking for good if the server stays silent.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // At its usual security levels OpenSSL may itself refuse to offer the old versions. The
    // failure would then be the client's and say nothing about the server, so the level is lowered
    // here and in the cipher list.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // Removes the errors of a refused handshake from this thread's queue, so they do not affect
    // later OpenSSL calls in the same thread.
    ERR_clear_error();
  }
  ::close(fd);
  return ok;
}

TEST(MsglinkTls, ServerRefusesBelowTls12) {
  LogCapture log;
  TestServer server(MakeServerOptions(Security::kTls));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  // The control: the helper does complete a handshake with TLS 1.2, so its failure with 1.1 comes
  // from the version.
  EXPECT_TRUE(HandshakeWithMaxVersion(server.Port(), TLS1_2_VERSION));
  EXPECT_FALSE(HandshakeWithMaxVersion(server.Port(), TLS1_1_VERSION));
  // The refusal is the server's: it saw the hello and rejected the version.
  EXPECT_TRUE(log.WaitFor("unsupported protocol")) << log.All();
}

// Checks the certificates with an independent client, the openssl command, so that a mistake
// shared by both ends of the library would not go unseen.
TEST(MsglinkTls, OpensslClientVerifiesWithTheTestCa) {
  for (bool trusted : {true, false}) {
    ServerOptions so = MakeServerOptions(Security::kTls);
    if (!trusted) {
      so.tls.certificateFile = Certs().Untrusted().certificate;
      so.tls.privateKeyFile = Certs().Untrusted().privateKey;
    }
    TestServer server(so);
    ASSERT_EQ(ErrorCode::kOk, server.Listen());
    // By default s_client reports a verification failure and carries on. With -verify_return_error
    // it stops, so its exit code tells the two cases apart.
    auto result = beamora::testing::RunCommand(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-CAfile",
         Certs().CaCertificate(), "-verify_return_error", "-brief"},
        "", 15s);
    EXPECT_FALSE(result.timedOut);
    if (trusted) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_NE(result.output.find("Verification: OK"), std::string::npos) << result.output;
    } else {
      EXPECT_NE(result.exitCode, 0) << result.output;
    }
  }
}

TEST(Msglink, UsbKeyAnswersAreBounded) {
  for (Security s : {Security::kPlain, Security::kTls}) {
    SCOPED_TRACE(SecurityName(s));
    TestServer server(MakeServerOptions(s));
    ASSERT_EQ(ErrorCode::kOk, server.Listen());
    ClientOptions co = MakeClientOptions(s);
    // Without this flag the client's key handler is not asked, as the last part of the test shows.
    co.usbKeyAuth = true;
    TestClient client(co);
    ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
    const Handle h = server.WaitHandle(1);

    // Answered later from another thread, as a worker job would.
    client.usbKeyAnswer = [](const Message& m, std::shared_ptr<UsbKeyAnswer> answer) {
      // The thread takes its own copies of the shared answer and the body, as both may be gone
      // from the callback by the time it runs.
      std::thread([answer, body = m.body] {
        const std::string text = "verified:" + body;
        // The bytes go into the buffer first, and Complete then states their number:
        // "verified:tls-info" gives 9 + 8 = 17.
        std::memcpy(answer->Buffer(), text.data(), text.size());
        answer->Complete(text.size());
      }).detach();
    };
    CallResult r = server.server->RequestUsbKey(h, "/usbkey/verify", "tls-info", 2000ms);
    EXPECT_EQ(r.error, ErrorCode::kOk);
    EXPECT_EQ(r.body, "verified:tls-info");

    // Never answered: empty answer after the bound (300 ms), not later.
    std::vector<std::shared_ptr<UsbKeyAnswer>> kept;
    client.usbKeyAnswer = [&](const Message&, std::shared_ptr<UsbKeyAnswer> answer) { kept.push_back(answer); };
    auto start = Clock::now();
    // The caller would wait 30 s, but the answering side has its own limit of 300 ms. The result
    // is a completed call with an empty body and not a time-out.
    r = server.server->RequestUsbKey(h, "/usbkey/verify", "nobody", 3 * kHang);
    EXPECT_EQ(r.error, ErrorCode::kOk);
    EXPECT_EQ(r.body, "");
    EXPECT_LT(Logged("unanswered key", Clock::now() - start), kHang);  // the bound, not the caller's limit
    ASSERT_EQ(kept.size(), 1u);
    // The empty answer has already gone out, so Complete has to refuse and say so by returning
    // false.
    EXPECT_FALSE(kept[0]->Complete(1));  // too late, ignored

    // Longer than the buffer: refused, empty answer.
    client.usbKeyAnswer = [](const Message&, std::shared_ptr<UsbKeyAnswer> answer) {
      // One byte more than the buffer holds. The refused length must not count as an answer, so
      // the caller gets the empty one.
      EXPECT_FALSE(answer->Complete(answer->Capacity() + 1));
    };
    r = server.server->RequestUsbKey(h, "/usbkey/verify", "long", 3000ms);
    EXPECT_EQ(r.body, "");

    // The link survived all of it.
    EXPECT_TRUE(client.client->Call("/echo", "x", 2000ms).Succeeded());
  }
  // Without the USB-key flag the handler is not asked.
  TestServer server(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  TestClient client(MakeClientOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
  CallResult r = server.server->RequestUsbKey(server.WaitHandle(1), "/usbkey/verify", "off", 2000ms);
  // Not being set up for keys is no transport error: the call completes with an empty body, the
  // same as for a key that gave no answer.
  EXPECT_EQ(r.error, ErrorCode::kOk);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(client.events_.Count("usbkey off"), 0);

  // And the other direction: a server with the flag answers a client.
  ServerOptions so = MakeServerOptions(Security::kPlain);
  so.usbKeyAuth = true;
  TestServer keyServer(so);
  // Set before Listen, so that no request can arrive while the hook is being assigned.
  keyServer.usbKeyAnswer = [](const Message&, std::shared_ptr<UsbKeyAnswer> answer) {
    std::memcpy(answer->Buffer(), "ok", 2);
    answer->Complete(2);
  };
  ASSERT_EQ(ErrorCode::kOk, keyServer.Listen());
  TestClient asking(MakeClientOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, asking.client->Connect("127.0.0.1", keyServer.Port()));
  EXPECT_EQ(asking.client->RequestUsbKey("/usbkey/verify", "q", 2000ms).body, "ok");
}

TEST(Msglink, IdleLinksArePingedAndSilentPeersDropped) {
  ServerOptions so = MakeServerOptions(Security::kPlain);
  so.timeouts.idlePing = 100ms;
  // Four idle periods of 100 ms fit into the 400 ms of allowed silence, so a peer that answers has
  // several chances before it is dropped.
  so.timeouts.dead = 400ms;
  TestServer server(so);
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  ClientOptions co = MakeClientOptions(Security::kPlain);
  co.timeouts.idlePing = 100ms;
  co.timeouts.dead = 400ms;
  TestClient client(co);
  ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));

  // A peer that completes the hello and then never answers pings.
  RawPeer silent;
  ASSERT_TRUE(silent.Connect(server.Port(), Security::kPlain));
  ASSERT_TRUE(silent.Hello());
  const auto start = Clock::now();
  // ClosedWithin reads the server's pings and throws them away, so this peer stays connected but
  // sends nothing back.
  EXPECT_TRUE(silent.ClosedWithin(3s));
  // Less than the full 400 ms, because the server may have begun to count before this clock was
  // started.
  EXPECT_GE(Clock::now() - start, 300ms);

  // Meanwhile the real client stays up on pings alone, past the silence rule.
  EXPECT_FALSE(client.events_.WaitFor("reconnecting", 500ms));
  EXPECT_TRUE(client.client->IsConnected());
  EXPECT_TRUE(client.client->Call("/echo", "alive", 2000ms).Succeeded());
}

TEST(Msglink, HandshakeDeadlineDropsMutePeers) {
  TestServer server(MakeServerOptions(Security::kTls));
  ServerOptions so = MakeServerOptions(Security::kTls);
  // The limit that applies here is the server's own, for a peer that has connected but not
  // finished its handshake.
  so.timeouts.connect = 300ms;
  TestServer strict(so);
  ASSERT_EQ(ErrorCode::kOk, strict.Listen());
  RawPeer mute;  // TCP only: never starts TLS
  ASSERT_TRUE(mute.Connect(strict.Port(), Security::kPlain));
  EXPECT_TRUE(mute.ClosedWithin(3s));
}

TEST(Msglink, SecretsAndBodiesStayOutOfTheLog) {
  LogCapture log;
  {
    TestServer server(MakeServerOptions(Security::kMutualTls));
    ASSERT_EQ(ErrorCode::kOk, server.Listen());
    TestClient client(MakeClientOptions(Security::kMutualTls));
    ASSERT_EQ(ErrorCode::kOk, client.client->Connect("127.0.0.1", server.Port()));
    // The echo sends the token in both directions, so the logging of received and of sent bodies
    // is covered on either end.
    EXPECT_TRUE(client.client->Call("/echo", "{\"token\":\"TOKEN-1234\"}", 2000ms).Succeeded());
    client.client->Send("/castproxy/v1/auth/report", "{\"pincode\":\"PIN-5678\"}");
    EXPECT_TRUE(server.events_.WaitFor("notify /castproxy/v1/auth/report {\"pincode\":\"PIN-5678\"}"));
  }
  const std::string all = log.All();
  // Searching an empty log would find no secrets either, so the capture first has to show that it
  // caught something.
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(all.find("TOKEN-1234"), std::string::npos);
  EXPECT_EQ(all.find("PIN-5678"), std::string::npos);
}

TEST(Msglink, HandlersMayDisconnectAndThrow) {
  TestServer server(MakeServerOptions(Security::kPlain));
  ASSERT_EQ(ErrorCode::kOk, server.Listen());
  // The handler needs the client, but the client is made from the events that hold the handler.
  // The pointer is filled in afterwards and is atomic because the handler runs on another thread.
  std::atomic<Client*> self{nullptr};
  Recorder events;
  ClientEvents ev;
  ev.onMessage = [&](Handle, const Message& m) {
    // An exception from a handler must not end the process or the link; the call further down
    // shows that both are still there.
    if (m.path == "/throw") throw std::runtime_error("handler failure");
    // Called from inside a callback. If Disconnect waited for the thread that is running this
    // handler, it would wait for itself and never return.
    self.load()->Disconnect();
  };
  ev.onClose = [&](Handle) { events.Add("close"); };
  Client client(MakeClientOptions(Security::kPlain), ev);
  self = &client;
  ASSERT_EQ(ErrorCode::kOk, client.Connect("127.0.0.1", server.Port()));
  const Handle h = server.WaitHandle(1);
  ASSERT_EQ(ErrorCode::kOk, server.server->Send(h, "/throw", ""));
  // The server sent "/throw" before this request, so the exception lies ahead of the answer in the
  // stream.
  EXPECT_TRUE(client.Call("/echo", "x", 2000ms).Succeeded());
  // The path has no meaning of its own; anything but "/throw" makes the handler disconnect.
  ASSERT_EQ(ErrorCode::kOk, server.server->Send(h, "/bye", ""));
  EXPECT_TRUE(events.WaitFor("close"));
  EXPECT_FALSE(client.IsConnected());
}

}  // namespace
}  // namespace msglink
