#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/room_host.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/profile/profile.h"
#include "login_impl.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/rpc_client/tests/module_release.h"
#include "rpc_client_impl.h"

namespace marl::rpc_client {
namespace {

using beamora::testing::RoomHost;
using namespace std::chrono_literals;

// Joins the threads a test started, also when an assertion ends it early.
struct JoinAtExit {
  std::vector<std::thread>& threads;
  ~JoinAtExit() {
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
};

// Waits until the host printed at least `count` lines beginning with
// `prefix`, taking lines as they come.
bool WaitForCount(RoomHost& host, const std::string& prefix, int count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (host.Count(prefix) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    host.WaitFor(prefix, left);
  }
  return true;
}

RoomHost::Options WithArgs(std::vector<std::string> args) {
  RoomHost::Options options;
  options.extraArgs = std::move(args);
  return options;
}

// Records the module's events, in arrival order, as text lines.
class EventLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_cond.notify_all();
  }
  // Waits until a line equal to `line` arrived after position `from`;
  // answers its position + 1, or 0 on time-out.
  size_t WaitFor(const std::string& line, std::chrono::milliseconds timeout, size_t from = 0) {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t found = 0;
    m_cond.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < m_lines.size(); ++i) {
        if (m_lines[i] == line) {
          found = i + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
  }
  int Count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& l : m_lines) n += l == line ? 1 : 0;
    return n;
  }
  std::string Dump() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& l : m_lines) text += l + "\n";
    return text;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<std::string> m_lines;
};

class RoomHostSession : public ::testing::Test {
 protected:
  beamora::testing::RoomTrustScope m_trust;
  void SetUp() override {
    module = std::make_shared<RpcClientImpl>();
    module->OnStart();
    auto& s = module->GetRpcClientSignals();
    connections.emplace_back(s.onLoginStateChanged.Connect(
        [this](ConnectState state, int code) {
          events.Add(std::string("login ") + ConnectStateText(state) + " " + std::to_string(code));
        },
        executor, "test"));
    connections.emplace_back(s.onCastTransportStateChanged.Connect(
        [this](ConnectState state) { events.Add(std::string("cast ") + ConnectStateText(state)); }, executor,
        "test"));
    connections.emplace_back(s.castStart.Connect(
        [this](int session) { events.Add("castStart " + std::to_string(session)); }, executor, "test"));
    connections.emplace_back(s.castSessionInit.Connect(
        [this](int req, int session, const MediaInfo& info) {
          events.Add("castSessionInit " + std::to_string(req) + " " + std::to_string(session) + " " +
                     info.video.codes.key + " " + (info.video.codes.keyPresent ? "key" : "nokey") + " " +
                     (info.video.codes.rtcpkeyPresent ? "rtcpkey" : "nortcpkey") + " " +
                     std::to_string(info.video.codes.width));
        },
        executor, "test"));
  }

  void TearDown() override {
    connections.clear();
    module->OnStop();
    test::ReleaseModule(module);
  }

  // Logs in to `host` and waits for Connected.
  void Login(RoomHost& host) {
    ASSERT_TRUE(module->Connect(host.Address()));
    ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 10s)) << events.Dump();
  }

  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.events", 1);
  std::shared_ptr<RpcClientImpl> module;
  EventLog events;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
};

TEST_F(RoomHostSession, LoginExchangeThenProjectionBothWaysOnOneConnection) {
  RoomHost host({});
  Login(host);
  // A first connection presents the default client name and our version.
  EXPECT_EQ(host.WaitFor("CLIENTINFO", 1s), "CLIENTINFO gmqmkpi_Qxecjegli_Ylifm 1.0.0.2");
  const HostInfo info = module->GetHostInfo();
  EXPECT_EQ(info.ip, host.Address());
  EXPECT_EQ(info.token, "tok-1");
  EXPECT_EQ(info.services, (std::vector<int>{64302, 64304, 64305}));
  EXPECT_EQ(info.host_version.sn, "SN1");
  EXPECT_FALSE(host.WaitFor("PING", 3s).empty());
  EXPECT_TRUE(module->IsSupportProjection());
  EXPECT_TRUE(module->IsSupportPositionVersion());
  EXPECT_EQ(module->GetUpgradeIdInfo("hw").swUpgradeId, 22);
  EXPECT_EQ(module->RequestDownload(DownloadRequestInfo{0, 0, 5, "v"}).port, 7005);
  ClientLoadingInfo loading;
  loading.deviceInfo.hardwareVersion = "hw9";
  const ClientBootInfo boot = module->GetBootInfo(loading);
  EXPECT_EQ(boot.hardwareVersion, "hw9");
  EXPECT_TRUE(boot.hardwareVersionPresent);

  // Requests before the projection connection are dropped.
  module->CastStop(1);
  ASSERT_TRUE(module->CastConnect());
  EXPECT_EQ(host.WaitFor("VERIFY", 10s), "VERIFY tok-1 ok");
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  EXPECT_EQ(module->GetCastTransportState(), ConnectState::Connected);

  MediaInfo media;
  media.video.codes.width = 1280;
  module->CastRequest(7, media);
  module->CastStop(7);
  module->SetResolution(ResolutionType::RT_720P, 30);
  const std::string request = host.WaitFor("CALL projectionRequest", 5s);
  EXPECT_NE(request.find("[7, {"), std::string::npos) << request;
  EXPECT_NE(request.find("\"width\": 1280"), std::string::npos) << request;
  EXPECT_EQ(host.WaitFor("CALL projectionStop", 5s), "CALL projectionStop [7]");
  EXPECT_EQ(host.WaitFor("CALL setResolution", 5s), "CALL setResolution [2, 30]");
  EXPECT_EQ(host.Count("CALL projectionStop"), 1);  // the early one never left

  host.Command("notify projectionStart [5]");
  host.Command(
      R"(notify projectionSessionInit [3, 4, {"ip": "10.1.1.1", "video": {"codes": {"key": "vk", "width": 800}}}])");
  EXPECT_TRUE(events.WaitFor("castStart 5", 5s)) << events.Dump();
  // The host sent the codec key but no rtcpkey.
  EXPECT_TRUE(events.WaitFor("castSessionInit 3 4 vk key nortcpkey 800", 5s)) << events.Dump();

  // Keep-alive once a second while idle.
  EXPECT_FALSE(host.WaitFor("KEEPALIVE", 3s).empty());
  EXPECT_FALSE(host.WaitFor("KEEPALIVE", 3s).empty());

  EXPECT_TRUE(module->Disconnect());
  EXPECT_TRUE(events.WaitFor("cast ConnectState::Disconnected", 5s)) << events.Dump();
  EXPECT_TRUE(events.WaitFor("login ConnectState::Disconnected 900200", 5s)) << events.Dump();
}

TEST_F(RoomHostSession, NewClientPresentsTheFixedNameWhateverTheProfileHolds) {
  const std::string key = "rpc_client.login_default_client_name";
  ASSERT_TRUE(marl::base::profile::ProfileSet(key, std::string("another_client")));
  struct Restore {
    std::string key;
    ~Restore() { marl::base::profile::ProfileDelete(key); }
  } restore{key};
  RoomHost host({});
  Login(host);
  EXPECT_EQ(host.WaitFor("CLIENTINFO", 1s), "CLIENTINFO gmqmkpi_Qxecjegli_Ylifm 1.0.0.2");
}

TEST_F(RoomHostSession, HostDropsTheConnectionsThenLoginAndCastReconnect) {
  RoomHost host({});
  Login(host);
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  const size_t mark = events.Size();
  host.Command("drop");
  // The login session reconnects, presenting the client id it was given; the
  // projection connection waits for CastReconnect.
  ASSERT_TRUE(events.WaitFor("login ConnectState::Reconnecting 900200", 10s, mark)) << events.Dump();
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Reconnecting", 10s, mark)) << events.Dump();
  ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 15s, mark)) << events.Dump();
  EXPECT_FALSE(host.WaitFor("CLIENTINFO tok-1", 1s).empty());
  // CastReconnect tears the current connection down before it returns.
  const size_t beforeReconnect = events.Size();
  const int projections = host.Count("CONN projection");
  EXPECT_TRUE(module->CastReconnect());
  EXPECT_NE(module->GetCastTransportState(), ConnectState::Connected);
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 15s, beforeReconnect)) << events.Dump();
  // The projection connection may have come back by itself after the drop, and
  // its Connected may be the one just seen: the host is to verify the newer
  // connection before it is told to notify.
  ASSERT_TRUE(beamora::testing::WaitUntil(
      [&] {
        const std::string lines = host.Transcript();
        const auto newest = lines.rfind("CONN projection");
        return host.Count("CONN projection") > projections && lines.find("VERIFY", newest) != std::string::npos;
      },
      15s))
      << host.Transcript();
  host.Command("notify projectionStart [8]");
  EXPECT_TRUE(events.WaitFor("castStart 8", 5s)) << events.Dump() << host.Transcript();
}

TEST_F(RoomHostSession, ProjectionConnectionReconnectsByItselfWhenOnlyItBreaks) {
  RoomHost host({});
  Login(host);
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  EXPECT_FALSE(host.WaitFor("VERIFY", 5s).empty());
  const size_t mark = events.Size();
  host.Command("dropcast");
  // The notify thread's transport failure is seen within 500 ms and reconnects.
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Reconnecting", 5s, mark)) << events.Dump();
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s, mark)) << events.Dump();
  EXPECT_EQ(host.WaitFor("VERIFY", 5s), "VERIFY tok-1 ok");
  EXPECT_EQ(module->GetLoginState(), ConnectState::Connected);
  host.Command("notify projectionStart [3]");
  EXPECT_TRUE(events.WaitFor("castStart 3", 5s)) << events.Dump() << host.Transcript();
}

TEST_F(RoomHostSession, HostRestartIsFollowedByANewLogin) {
  RoomHost host({});
  Login(host);
  const size_t mark = events.Size();
  host.Restart();
  ASSERT_TRUE(events.WaitFor("login ConnectState::Reconnecting 900200", 10s, mark)) << events.Dump();
  ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 20s, mark)) << events.Dump();
}

TEST_F(RoomHostSession, SilentHostIsLeftAfterFiveSecondsAndRejoined) {
  RoomHost host({});
  Login(host);
  const size_t mark = events.Size();
  host.Command("silence");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(events.WaitFor("login ConnectState::Reconnecting 900200", 9s, mark)) << events.Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  host.Command("resume");
  ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 15s, mark)) << events.Dump();
}

TEST_F(RoomHostSession, VersionMismatchEndsTheSessionForGood) {
  RoomHost host(WithArgs({"--protocol-version", "1.0.0.3"}));
  ASSERT_TRUE(module->Connect(host.Address()));
  ASSERT_TRUE(events.WaitFor("login ConnectState::Disconnected 900200", 10s)) << events.Dump();
  EXPECT_EQ(events.Count("login ConnectState::Connected 900200"), 0);
  EXPECT_TRUE(module->Connect(host.Address()));  // refused for the rest of the session's life
  EXPECT_FALSE(host.WaitFor("CLIENTINFO", 1s).empty());
  EXPECT_TRUE(host.WaitFor("CLIENTINFO", 1s).empty());
  EXPECT_EQ(host.Count("CLIENTINFO"), 1);
  EXPECT_EQ(module->GetLoginState(), ConnectState::Disconnected);
  // The refusal holds for that host only: another room is reached.
  RoomHost other(WithArgs({}));
  ASSERT_TRUE(module->Connect(other.Address()));
  ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 10s)) << events.Dump() << other.Transcript();
}

TEST_F(RoomHostSession, AnswersWithoutAClientIdEndAfterTenReconnects) {
  RoomHost host(WithArgs({"--empty-token"}));
  ASSERT_TRUE(module->Connect(host.Address()));
  ASSERT_TRUE(events.WaitFor("login ConnectState::Disconnected 900200", 15s)) << events.Dump();
  // The first exchange and ten reconnects, each presenting the default name.
  EXPECT_EQ(host.Count("CLIENTINFO gmqmkpi_Qxecjegli_Ylifm "), 11) << host.Transcript();
  EXPECT_EQ(events.Count("login ConnectState::Connected 900200"), 0);
}

TEST_F(RoomHostSession, NewConnectToASilentCapableHostNotifiesOnceOverTheTlsFallbackPort) {
  RoomHost host(WithArgs({"--silent"}));
  module->SetIsSupportTls(false);
  Login(host);
  EXPECT_FALSE(host.WaitFor("NOTIFYCONNECTED", 5s).empty()) << host.Transcript();
  EXPECT_EQ(host.WaitFor("CONN login", 1s), "CONN login 64301");
  EXPECT_EQ(host.Count("NOTIFYCONNECTED"), 1);
}

struct RefusedCase {
  const char* name;
  bool trusted;
  bool otherAddress;
};

class RefusedCertificate : public RoomHostSession, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCertificate, EndsInConnectFailedWithoutRetry) {
  RoomHost::Options options;
  options.trusted = GetParam().trusted;
  if (GetParam().otherAddress) options.certificateAddress = RoomHost::FreshAddress();
  RoomHost host(options);
  ASSERT_TRUE(module->Connect(host.Address()));
  ASSERT_TRUE(events.WaitFor("login ConnectState::ConnectFailed 902616", 10s)) << events.Dump();
  EXPECT_FALSE(host.WaitFor("CONN login", 1s).empty());
  EXPECT_TRUE(host.WaitFor("CONN login", 2500ms).empty());  // past the retry interval
  EXPECT_EQ(host.Count("CONN login"), 1);
  EXPECT_EQ(host.Count("CLIENTINFO"), 0);
}

INSTANTIATE_TEST_SUITE_P(Tls, RefusedCertificate,
                         ::testing::Values(RefusedCase{"Untrusted", false, false},
                                           RefusedCase{"OtherAddress", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failed attempts are retried once the 2 s interval has passed on the
// framework's clock: the login ten times, the projection connection eight
// times; then the state is Disconnected. A handshake refusal other than a
// certificate or handshake-failure alert (a host without TLS 1.3) counts as
// a failed attempt like a refused TCP connect.
struct RetryCase {
  const char* name;
  bool projection;                // the projection context instead of the login
  std::vector<std::string> host;  // room_host.py options; none: nothing listens
  int attempts;
};

class RetryRules : public RoomHostSession, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRules, FailedAttemptsWaitTheIntervalAndEndDisconnected) {
  const RetryCase& c = GetParam();
  std::unique_ptr<RoomHost> host;
  std::string address = RoomHost::FreshAddress();
  if (!c.host.empty()) {
    host = std::make_unique<RoomHost>(WithArgs(c.host));
    address = host->Address();
  }
  beamora::testing::LogCapture log;
  marl::base::threading::FakeClock clock;
  const std::string tag = c.projection ? "marl.rpc_client.cast" : "marl.rpc_client.login";
  auto failures = [&] { return log.Count({tag, "connect failed, retry..."}); };
  std::shared_ptr<ProjectionContext> context;
  if (c.projection) {
    context = std::make_shared<ProjectionContext>("pjnotify", 64302, std::make_shared<ProjectionNotifyServiceProxy>());
    context->SetTarget(address, "tok-1", false);
    context->SetStatus(ConnectState::Connecting);
    ASSERT_TRUE(context->ConnectInner());
  } else {
    ASSERT_TRUE(module->Connect(address));
  }
  for (int attempt = 1; attempt <= c.attempts; ++attempt) {
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return failures() >= attempt; })) << log.All();
    clock.Advance(1999ms);
    EXPECT_EQ(failures(), attempt) << "retried before the interval";
    clock.Advance(1ms);
  }
  if (c.projection) {
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return context->State() == ConnectState::Disconnected; }));
  } else {
    ASSERT_TRUE(events.WaitFor("login ConnectState::Disconnected 900200", 5s)) << events.Dump();
    EXPECT_EQ(events.Count("login ConnectState::ConnectFailed 902616"), 0) << events.Dump();
    EXPECT_EQ(events.Count("login ConnectState::Connected 900200"), 0);
  }
  EXPECT_EQ(failures(), c.attempts);
  if (host) {
    // The host's line for a connection comes through its output, which may
    // reach us after the client has already seen that connection fail.
    const char* conn = c.projection ? "CONN projection" : "CONN login";
    beamora::testing::WaitUntil([&] { return host->Count(conn) >= c.attempts; });
    EXPECT_EQ(host->Count(conn), c.attempts) << host->Transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clock, RetryRules,
    ::testing::Values(RetryCase{"LoginNothingListens", false, {}, 11},
                      RetryCase{"LoginHostWithoutTls13", false, {"--tls12-only"}, 11},
                      RetryCase{"ProjectionNothingListens", true, {}, 9},
                      RetryCase{"ProjectionHostWithoutTls13", true, {"--tls12-only"}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Queries the host never answers hold worker threads; the keep-alive of both
// connections goes on meanwhile, and each query ends at its deadline, the
// session being reconnected.
TEST_F(RoomHostSession, UnansweredQueriesDoNotStopTheKeepAlive) {
  RoomHost host({});
  Login(host);
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  host.Command("silence-queries");
  const size_t mark = events.Size();
  constexpr int kQueries = 9;  // more than the framework's worker pool holds
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  JoinAtExit joiner{callers};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kQueries; ++i) {
    callers.emplace_back([&] {
      module->IsSupportProjection();
      ++finished;
    });
  }
  ASSERT_TRUE(WaitForCount(host, "UNANSWERED isDisableProjection", 2, 3s)) << host.Transcript();
  const int pings = host.Count("PING");
  const int keepAlives = host.Count("KEEPALIVE");
  EXPECT_TRUE(WaitForCount(host, "PING", pings + 2, 3500ms)) << host.Transcript();
  EXPECT_TRUE(WaitForCount(host, "KEEPALIVE", keepAlives + 2, 3500ms)) << host.Transcript();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kQueryDeadline);
  EXPECT_EQ(module->GetLoginState(), ConnectState::Connected);
  EXPECT_EQ(finished.load(), 0);
  // The deadline ends the waits and the session; the login comes back.
  ASSERT_TRUE(events.WaitFor("login ConnectState::Reconnecting 900200", 5s, mark)) << events.Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kQueryDeadline - 500ms);
  host.Command("resume");
  ASSERT_TRUE(events.WaitFor("login ConnectState::Connected 900200", 10s, mark)) << events.Dump();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(finished.load(), kQueries);
}

// OnStop interrupts every connection: a query outstanding on a silent host
// ends at once and both connections close.
TEST_F(RoomHostSession, StopWithAQueryOutstandingOnASilentHostEndsAtOnce) {
  RoomHost host({});
  Login(host);
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  host.Command("silence");
  std::atomic<bool> answered{false};
  std::vector<std::thread> callers;
  JoinAtExit joiner{callers};
  auto& caller = callers.emplace_back([&] {
    try {
      module->IsSupportPositionVersion();
    } catch (...) {
    }
    answered = true;
  });
  ASSERT_FALSE(host.WaitFor("UNANSWERED isSupportPositionerVersion", 5s).empty()) << host.Transcript();
  const auto start = std::chrono::steady_clock::now();
  module->OnStop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(answered.load());
  EXPECT_FALSE(host.WaitFor("CLOSED login", 1s).empty()) << host.Transcript();
  EXPECT_FALSE(host.WaitFor("CLOSED projection", 1s).empty()) << host.Transcript();
}

// Every projection and co-share request as the host reads it, in issue order.
TEST_F(RoomHostSession, EveryProjectionRequestReachesTheHostAsItsCall) {
  RoomHost host({});
  Login(host);
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  MediaInfo media;
  media.ip = "10.0.0.9";
  media.video.ip = "10.0.0.8";
  media.video.rtpPort = 5004;
  media.video.codes.name = "H264";
  media.video.codes.width = 1280;
  media.video.codes.key = "vkey";
  media.video.cursorRtcpPort = 6007;
  media.audio.samplesPerSec = 48000;
  media.audio.forceWlan = true;
  media.rdp.touchPiont = 5;
  media.supportChangeAudioPort = true;
  struct Row {
    std::function<void()> send;
    std::string call;                    // "CALL <method> <arguments>" as the host prints it
    std::vector<std::string> contains;   // for calls with a media struct: what it must carry
  };
  const std::vector<std::string> mediaFields = {
      "\"ip\": \"10.0.0.9\"",      "\"rtpPort\": 5004",  "\"name\": \"H264\"",  "\"width\": 1280",
      "\"key\": \"vkey\"",         "\"cursorRtcpPort\": 6007", "\"samplesPerSec\": 48000",
      "\"forceWlan\": true",        "\"touchPiont\": 5",  "\"supportChangeAudioPort\": true",
      "\"SpecifyResolution\": false"};
  const std::vector<Row> rows = {
      {[&] { module->CastRequest(7, media); }, "CALL projectionRequest [7, {", mediaFields},
      {[&] { module->CastRestart(8, media); }, "CALL projectionRestart [8, {", mediaFields},
      {[&] { module->CastStop(7); }, "CALL projectionStop [7]", {}},
      {[&] { module->EnableHighQuality(true); }, "CALL enableHighQuality [true]", {}},
      {[&] { module->SetResolution(ResolutionType::RT_1080P, 60); }, "CALL setResolution [1, 60]", {}},
      {[&] { module->SetResolution(ResolutionType::RT_720P, 30); }, "CALL setResolution [2, 30]", {}},
      {[&] { module->SetResolution(static_cast<ResolutionType>(9), 15); }, "CALL setResolution [2, 15]", {}},
      {[&] { module->GetStatus(); }, "CALL getStatus []", {}},
      {[&] { module->RecvShare(9, media); }, "CALL recvShare [9, {", mediaFields},
      {[&] { module->StopShare(9); }, "CALL stopShare [9]", {}},
      {[&] { module->RequestOpenCoopshare(); }, "CALL RequestOpenCoopshare []", {}},
      {[&] { module->RequestStopCoopshare(); }, "CALL RequestStopCoopshare []", {}},
      {[&] { module->SyncApInfo(R"({"ssid":"ap"})"); }, R"(CALL syncAPInfo ["{\"ssid\":\"ap\"}"])", {}},
      {[&] { module->DisplayAuthCode(false); }, "CALL showAuthCode [false]", {}},
      {[&] { module->CoopshareAuthenticate(4, "1234"); }, R"(CALL coopshareAuthenticate [4, "1234"])", {}},
      {[&] { module->CoopshareShareFile("f1", CoopshareUploadType::email_share, {"a@x", "b@y"}); },
       R"(CALL coopshareShareFile ["f1", 3, ["a@x", "b@y"]])", {}},
      {[&] { module->SetByod(true); }, "CALL setBYOD [true]", {}},
  };
  for (const auto& row : rows) row.send();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    const std::string line = host.WaitFor("CALL ", 5s);
    if (row.contains.empty()) {
      EXPECT_EQ(line, row.call);
    } else {
      EXPECT_EQ(line.rfind(row.call, 0), 0u) << line;
      for (const auto& field : row.contains) EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
  }
}

// A host message of the size limit arrives; one byte more ends that
// connection, which is then made again.
TEST_F(RoomHostSession, NotificationOverTheMessageLimitEndsTheProjectionConnection) {
  RoomHost host({});
  Login(host);
  connections.emplace_back(module->GetRpcClientSignals().updateVideoCapability.Connect(
      [this](const std::string& param) { events.Add("videoCapability " + std::to_string(param.size())); }, executor,
      "test"));
  ASSERT_TRUE(module->CastConnect());
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s)) << events.Dump();
  ASSERT_FALSE(host.WaitFor("VERIFY", 5s).empty());
  // Message header (4 + 4 + 21 + 4) and argument struct (3 + 4 + text + 1).
  const size_t atTheLimit = static_cast<size_t>(kMaxMessageBytes) - 41;
  host.Command("notify updataVideoCapability [\"" + std::string(atTheLimit, 'v') + "\"]");
  ASSERT_TRUE(events.WaitFor("videoCapability " + std::to_string(atTheLimit), 10s)) << events.Dump();
  const size_t mark = events.Size();
  host.Command("notify updataVideoCapability [\"" + std::string(atTheLimit + 1, 'v') + "\"]");
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Reconnecting", 10s, mark)) << events.Dump();
  ASSERT_TRUE(events.WaitFor("cast ConnectState::Connected", 10s, mark)) << events.Dump();
  EXPECT_EQ(host.WaitFor("VERIFY", 5s), "VERIFY tok-1 ok");
  EXPECT_EQ(events.Count("videoCapability " + std::to_string(atTheLimit + 1)), 0);
  EXPECT_EQ(module->GetLoginState(), ConnectState::Connected);
}

TEST_F(RoomHostSession, HandshakeThatNeverEndsIsAbandoned) {
  RoomHost host(WithArgs({"--hang-handshake"}));
  ASSERT_TRUE(module->Connect(host.Address()));
  ASSERT_FALSE(host.WaitFor("CONN login", 5s).empty());
  // A second Connect while connecting abandons the first attempt; the 5 s
  // limit then covers the new one: it is torn down and tried again.
  ASSERT_TRUE(module->Connect(host.Address()));
  ASSERT_TRUE(events.WaitFor("login ConnectState::Reconnecting 900200", 12s)) << events.Dump();
  EXPECT_GE(host.Count("CONN login"), 2);
  EXPECT_EQ(events.Count("login ConnectState::Connecting 900200"), 1);
  EXPECT_EQ(events.Count("login ConnectState::Connected 900200"), 0);
}

TEST_F(RoomHostSession, EncryptedTextsOpenWithTheRoomSidesKey) {
  const std::string withZero("pass\0word", 9);
  const std::string first = module->Encrypt(withZero);
  const std::string second = module->Encrypt(withZero);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);  // random padding
  EXPECT_EQ(marl::base::algorithm::Base64Decode(first).size(), 256u);
  EXPECT_EQ(beamora::testing::RoomHost::Decrypt(marl::base::algorithm::Base64Decode(first)), withZero);
  EXPECT_EQ(beamora::testing::RoomHost::Decrypt(marl::base::algorithm::Base64Decode(second)), withZero);
  EXPECT_FALSE(module->Encrypt(std::string(245, 'a')).empty());
  EXPECT_TRUE(module->Encrypt(std::string(246, 'a')).empty());
}

TEST_F(RoomHostSession, CastConnectWithoutLoginHasNoConnectId) {
  EXPECT_FALSE(module->CastConnect());
  EXPECT_EQ(module->GetCastTransportState(), ConnectState::Connecting);
  EXPECT_TRUE(module->CastReconnect());
}

}  // namespace
}  // namespace marl::rpc_client
