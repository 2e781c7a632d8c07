/*
 * Exercises the messaging between applications over Unix sockets in a private temporary folder,
 * where each name that serves has its own socket file. Requests, subscriptions and malformed raw
 * frames are tried first, then the refusal of open folders and foreign users, the typed client
 * layer over a scripted peer, and finally application states and the shared profile. Callbacks run
 * on other threads, so they record under a mutex and the tests wait for a visible effect before
 * they go on. Subscriptions must be confirmed before anything is published, or the messages would
 * have no receiver.
 */
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fstream>
#include <map>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_communication.h"
#include "marl/app_communication/app_helper.h"
#include "marl/app_communication/ipc_client.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/thread_pool_executor.h"

using namespace std::chrono_literals;
using beamora::testing::AppPeer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::app_communication::AppHelper;
using marl::app_communication::Reply;
using marl::app_communication::detail::MakeAppHelper;
using marl::base::exception::MarlException;

namespace {

using TempFolder = beamora::testing::IpcFolder;

// The code and text of the MarlException `call` throws; {0, ""} when it returns.
template <typename F>
std::pair<int, std::string> Failure(F&& call) {
  try {
    // Only MarlException is turned into a pair; another exception type passes through and fails
    // the test.
    call();
  } catch (const MarlException& e) {
    return {e.Code(), e.what()};
  }
  return {0, ""};
}

// A raw client of a helper's socket: what another program would do.
int RawConnect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts a path that is too long and still ends it with a NUL, so the fixed array is not
  // overrun.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // On success the caller owns the descriptor and must close it; on failure it is closed here and
  // -1 is returned.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A frame is the text's byte count as four big-endian bytes, then the text: "[1,2]" is sent as 00
// 00 00 05 and five characters.
std::string Frame(const std::string& text) {
  std::string frame;
  marl::base::algorithm::AppendBigEndian32(frame, static_cast<std::uint32_t>(text.size()));
  return frame + text;
}

// True when the peer closes `fd` within a few seconds (end of stream, or a
// reset when it closed with our bytes unread).
bool ClosedByPeer(int fd) {
  // A peer that keeps the connection open makes the read fail after five seconds with an error
  // other than ECONNRESET, so the result is false and the test does not hang.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char byte;
  const ssize_t n = ::read(fd, &byte, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class AppHelperTest : public ::testing::Test {
 protected:
  // Declared first, so the folder outlives both helpers, whose sockets lie in it.
  TempFolder folder;
  std::shared_ptr<AppHelper> server = MakeAppHelper("srv", folder.Path());
  std::shared_ptr<AppHelper> client = MakeAppHelper("cli", folder.Path());
};

TEST_F(AppHelperTest, RequestsReachTheLongestPrefixAndAnswerOrFail) {
  std::vector<std::string> seen;
  std::mutex mutex;
  // One handler plays every outcome, chosen by the path: a framework exception, a foreign one, an
  // explicit failure, a dropped reply and a normal answer. The requests below expect a different
  // result for each.
  server->RegisterHandler("/a/", [&](const std::string& body, std::shared_ptr<Reply> reply) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(reply->Path() + " " + body);
    }
    if (reply->Path() == "/a/Throw") throw MarlException("thrown", 123);
    if (reply->Path() == "/a/Foreign") throw std::runtime_error("foreign");
    if (reply->Path() == "/a/Fail") return reply->Fail(456, "failed");
    if (reply->Path() == "/a/Drop") return;  // released unanswered
    reply->Send("reply:" + body);
    reply->Send("second");  // ignored
  });
  // This prefix also falls under "/a/", so "/a/b/Op" matches both handlers and must reach this
  // one.
  server->RegisterHandler("/a/b/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("longer"); });

  EXPECT_EQ(client->Request("srv", "/a/Op", "{\"x\":\"é\"}"), "reply:{\"x\":\"é\"}");
  EXPECT_EQ(client->Request("srv", "/a/Op", ""), "reply:");
  EXPECT_EQ(client->Request("srv", "/a/b/Op", "null"), "longer");
  // 1 MiB, well inside the 16 MiB frame limit.
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(client->Request("srv", "/a/Big", big), "reply:" + big);
  EXPECT_EQ(Failure([&] { client->Request("srv", "/a/Throw", "null"); }), (std::pair<int, std::string>{123, "thrown"}));
  // Only the code is checked for a foreign exception, while a MarlException carries both its code
  // and its text to the requester.
  EXPECT_EQ(Failure([&] { client->Request("srv", "/a/Foreign", "null"); }).first, 900400);
  EXPECT_EQ(Failure([&] { client->Request("srv", "/a/Fail", "null"); }), (std::pair<int, std::string>{456, "failed"}));
  // The handler returned without answering, so releasing the last reference to the reply must
  // itself produce this error; otherwise the requester would wait for the timeout.
  EXPECT_EQ(Failure([&] { client->Request("srv", "/a/Drop", "null"); }),
            (std::pair<int, std::string>{900599, "unfinished task handle!"}));
  EXPECT_EQ(Failure([&] { client->Request("srv", "/other/Op", "null"); }),
            (std::pair<int, std::string>{902006, "function not support"}));
  EXPECT_EQ(Failure([&] { client->Request("nobody", "/a/Op", "null"); }),
            (std::pair<int, std::string>{900400, "app communication target not reachable"}));
  // The server's own name is its socket; the client never listened.
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/srv.sock"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/cli.sock"));

  // Requests of several threads at once each get their own answer.
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 8; ++i) {
    // launch::async forces a thread for each request. With the default policy they might run one
    // after another inside get() and prove nothing about concurrency.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return client->Request("srv", "/a/Op", std::to_string(i));
    }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i].get(), "reply:" + std::to_string(i));
}

TEST_F(AppHelperTest, RequestTimesOutAfterTenSecondsOfFrameworkTime) {
  // The promise keeps the reply alive. If the handler let it go, the request would end at once
  // with the unfinished-handle error and never reach its timeout.
  std::promise<std::shared_ptr<Reply>> held;
  server->RegisterHandler("/slow/", [&](const std::string&, std::shared_ptr<Reply> reply) { held.set_value(reply); });
  marl::base::threading::FakeClock clock;
  auto request = std::async(std::launch::async, [&] {
    return Failure([&] { client->Request("srv", "/slow/Op", "null"); });
  });
  auto reply = held.get_future().get();
  // The wait must be on the fake clock before time moves. Armed after the first Advance, its
  // deadline would lie 9999 ms later and the final 1 ms would not end it.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  clock.Advance(9999ms);
  // At 9999 ms one millisecond is still missing; the 50 ms of real time give a premature timeout
  // the chance to show.
  EXPECT_EQ(request.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1ms);
  EXPECT_EQ(request.get(), (std::pair<int, std::string>{902007, "Sync call timeout"}));
  reply->Send("late");  // the requester is gone: nothing happens
}

TEST_F(AppHelperTest, SubscriptionsDeliverInOrderOnOneThreadAndSurviveThrowingCallbacks) {
  LogCapture log;
  std::mutex mutex;
  std::vector<std::string> watched;
  // The publisher's callback reports each path as it gains or loses a subscriber, recorded as
  // "+path" or "-path".
  auto publisher = MakeAppHelper("pub", folder.Path(), [&](const std::string& path, bool subscribed) {
    std::lock_guard<std::mutex> lock(mutex);
    watched.push_back((subscribed ? "+" : "-") + path);
  });
  publisher->Publish("/warm", "nobody listens yet");  // opens the listening socket

  std::vector<std::string> received;
  std::set<std::thread::id> threads;
  auto handle = client->Subscribe("pub", "/p/GetSignals", [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    // The message is recorded before the callback throws, so the two throwing messages still
    // appear in the received list.
    threads.insert(std::this_thread::get_id());
    received.push_back(message);
    if (message == "throw") throw std::runtime_error("secret text");
    if (message == "throw marl") throw MarlException("secret", 777);
  });
  auto other = client->Subscribe("pub", "/p/Other", [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back("other:" + message);
  });
  // Zero stands for no subscription.
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, other);
  // Publishing starts only when the publisher knows both subscriptions; messages sent earlier
  // would be missing from the list.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return watched.size() == 2;
  }));

  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // Messages 50 and 51 make the callback throw, and 52 to 199 show that the subscription goes on
    // after either kind of exception.
    const std::string message = i == 50 ? "throw" : i == 51 ? "throw marl" : std::to_string(i);
    publisher->Publish("/p/GetSignals", message);
    expected.push_back(message);
  }
  publisher->Publish("/p/Other", "x");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // 200 messages for the first path and one for the other.
    return received.size() == expected.size() + 1;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase(received, "other:x");
    EXPECT_EQ(received, expected);
    // Only the first callback records thread ids: 200 calls must leave a single one, and it must
    // not be the test's own thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  }
  // One line for each throwing message. The line names the path, while the text of the exception
  // must stay out of the log.
  EXPECT_EQ(log.Count({"[marl.app_communication]", "notification of path:[/p/GetSignals] dropped"}), 2) << log.All();
  EXPECT_FALSE(log.Contains("secret"));

  // Zero, an unknown handle and a second removal must all be harmless; the wait below expects
  // exactly one "-" report for the path.
  client->Unsubscribe(0);
  client->Unsubscribe(9999);
  client->Unsubscribe(handle);
  client->Unsubscribe(handle);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(watched.begin(), watched.end(), "-/p/GetSignals") == 1;
  }));
  publisher->Publish("/p/GetSignals", "after");
  // Published after "after" as a marker: delivery keeps the order, so once "y" has arrived, an
  // unwanted "after" would have arrived too.
  publisher->Publish("/p/Other", "y");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received.back() == "other:y";
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(std::count(received.begin(), received.end(), "after"), 0);
}

TEST_F(AppHelperTest, MalformedFramesCloseOnlyTheirConnection) {
  server->RegisterHandler("/a/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("ok"); });
  const std::string socket = folder.Path() + "/srv.sock";
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string oversized;
  // Only the four length bytes are sent, claiming 16777217 bytes. The server must close on the
  // length alone, since the body never comes.
  marl::base::algorithm::AppendBigEndian32(oversized, (16u << 20) + 1);
  const std::vector<Case> cases{
      {"over 16 MiB", oversized},
      {"not JSON", Frame("{nope")},
      {"top-level array", Frame("[1,2]")},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh connection, because the server closes the one that carried the bad
    // frame.
    const int fd = RawConnect(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd)) << c.name;
    ::close(fd);
    // A regular client is answered after each bad one, so neither the server nor other connections
    // are affected.
    EXPECT_EQ(client->Request("srv", "/a/Op", "null"), "ok") << c.name;
  }
  // Exactly 16 MiB still travels.
  const std::string limit((16u << 20) - 64, 'x');
  // The body is 64 bytes short of 16 MiB, which leaves room in the frame for the JSON around it.
  EXPECT_EQ(client->Request("srv", "/a/Op", limit), "ok");
  // A body over the limit is refused before anything is sent.
  EXPECT_EQ(Failure([&] { client->Request("srv", "/a/Op", std::string(16u << 20, 'x')); }).first, 902003);
}

TEST(AppCommunicationFolder, PrivateFolderIsMadeOwnerOnlyAndAnOpenOneIsRefused) {
  LogCapture log;
  TempFolder runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  const std::string folder = marl::app_communication::detail::DefaultIpcFolder();
  EXPECT_EQ(folder, runtime.Path() + "/beamora/ipc");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask keeps the permission bits only; 0700 means that nobody but the owner may enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The framework's helper of "zmk" and one of the empty name ("main") meet there.
  auto main = MakeAppHelper("");
  main->RegisterHandler("/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("main"); });
  EXPECT_TRUE(std::filesystem::exists(folder + "/main.sock"));
  // An empty target name is mapped to "main" in the same way as the helper's own empty name.
  EXPECT_EQ(MakeAppHelper("zmk")->Request("", "/x", "null"), "main");
  // A second helper of the same name does not take the live socket over.
  MakeAppHelper("")->RegisterHandler("/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("2"); });
  // The second helper is a temporary and is destroyed at the end of its statement. The request
  // below shows that neither its attempt to serve nor its end disturbed the live socket.
  EXPECT_TRUE(log.Contains("name:[] is served by another process"));
  EXPECT_EQ(MakeAppHelper("zmk")->Request("", "/x", "null"), "main");

  // A folder that group or others may enter is never used.
  TempFolder open;
  ::chmod(open.Path().c_str(), 0755);
  // Creating a helper on an open folder does not fail; the refusal comes when it starts to serve,
  // as a log line and a missing socket file.
  auto refused = MakeAppHelper("srv", open.Path());
  refused->RegisterHandler("/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("x"); });
  EXPECT_TRUE(log.Contains("name:[srv] not served: no private folder"));
  EXPECT_FALSE(std::filesystem::exists(open.Path() + "/srv.sock"));
  // The requesting side checks the folder too and reports a plain failure to the caller.
  EXPECT_EQ(Failure([&] { MakeAppHelper("c", open.Path())->Request("srv", "/x", "null"); }).first, 900400);
  // The environment belongs to the whole process, so later tests must find the variable as it was,
  // including not set at all.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(AppHelperTest, PeerOfAnotherUserIsClosed) {
  // Only root may take another uid, so without it the test is reported as unavailable and ends
  // here.
  if (::geteuid() != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("a peer of another uid needs root to start it");
    return;
  }
  LogCapture log;
  server->RegisterHandler("/a/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send("ok"); });
  const std::string socket = folder.Path() + "/srv.sock";
  // A well-formed request for a registered path: nothing but the sender's uid can be the reason
  // for refusing it.
  const std::string request = Frame(R"({"body":"null","id":1,"path":"/a/Op","type":"request"})");
  // The child takes uid 65534 for its socket credentials and keeps root's
  // file-system identity only to reach the private folder.
  const pid_t child = ::fork();
  if (child == 0) {
    // seteuid changes the file-system uid as well, so that one is put back to root afterwards. The
    // exit code tells the parent which step failed: 10 changing the uid, 11 connecting, 12 a
    // connection left open, 13 another send error; 0 means refused.
    if (::seteuid(65534) != 0) ::_exit(10);
    ::setfsuid(0);
    const int fd = RawConnect(socket);
    if (fd < 0) ::_exit(11);
    // Refused at once, the write may already find the connection closed.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 13);
    }
    ::_exit(ClosedByPeer(fd) ? 0 : 12);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // The wait is bounded, so a stuck child fails the test rather than blocking it.
  ASSERT_TRUE(beamora::testing::WaitForExit(child, 10s, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log.WaitFor({"[marl.app_communication]", "peer of uid:65534 refused"}));
  // Refusing the stranger must not stop the server from answering its own user.
  EXPECT_EQ(client->Request("srv", "/a/Op", "null"), "ok");
}

TEST(AppPeerProgram, ServesScriptedRepliesRecordsBodiesAndPublishes) {
  TempFolder folder;
  // The fields are the folder, the peer's name, the path prefixes it serves and its scripted
  // replies.
  AppPeer peer({folder.Path(), "peer", {"/marl/test/"}, {{"/marl/test/Get", "5"}, {"/marl/test/Empty", ""}}});
  ASSERT_TRUE(peer.Started());
  auto client = MakeAppHelper("cli", folder.Path());
  EXPECT_EQ(client->Request("peer", "/marl/test/Get", "{\"a\":\"ü\"}"), "5");
  EXPECT_EQ(client->Request("peer", "/marl/test/Empty", "null"), "");
  // A path under a served prefix that has no scripted reply is answered with "null".
  EXPECT_EQ(client->Request("peer", "/marl/test/Unscripted", "null"), "null");
  ASSERT_TRUE(peer.SetReply("/marl/test/Get", "[4,7]"));
  EXPECT_EQ(client->Request("peer", "/marl/test/Get", "1"), "[4,7]");
  // Recorded bodies come back in order of arrival and byte for byte, the non-ASCII letter
  // included.
  EXPECT_EQ(peer.Requests("/marl/test/Get", 2), (std::vector<std::string>{"{\"a\":\"ü\"}", "1"}));

  std::mutex mutex;
  std::vector<std::string> received;
  auto handle = client->Subscribe("peer", "/marl/test/GetSignals", [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(message);
  });
  // Without this wait the peer could publish before it knows of the subscription, and the message
  // would be lost.
  ASSERT_TRUE(peer.WaitForLine("subscribed /marl/test/GetSignals"));
  ASSERT_TRUE(peer.Publish("/marl/test/GetSignals", R"({"signal":"onMute","data":{"mute":true}})"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !received.empty();
  }));
  EXPECT_EQ(received.front(), R"({"signal":"onMute","data":{"mute":true}})");
  client->Unsubscribe(handle);
  EXPECT_TRUE(peer.WaitForLine("unsubscribed /marl/test/GetSignals"));
}

// The subscriber frame over a small signal set.
struct TestSignals {
  // The members cover the shapes the subscriber must fill: a single value, several arguments given
  // as a function type, no argument and a list.
  marl::base::threading::AsyncSignal<bool> onMute;
  marl::base::threading::AsyncSignal<void(int, std::string)> onPair;
  marl::base::threading::AsyncSignal<> onNothing;
  marl::base::threading::AsyncSignal<std::vector<int>> onList;
};

// Each row ties a signal name in the message to a member of TestSignals and lists the data fields
// that supply its arguments, in their order. For onPair, "id" feeds the int and "name" the string.
class TestSubscriber : public marl::app_communication::ipc::SignalSubscriber<TestSubscriber, TestSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  static const std::vector<Row>& Rows() {
    // Built once at the first call and shared afterwards; the language makes this initialization
    // thread-safe.
    static const std::vector<Row> rows{
        Emit("onMute", &TestSignals::onMute, "mute"),
        Emit("onPair", &TestSignals::onPair, "id", "name"),
        Emit("onNothing", &TestSignals::onNothing),
        Emit("onList", &TestSignals::onList, "ids"),
    };
    return rows;
  }
};

class IpcClientFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The typed calls find their AppHelper through the module manager, which is shared by the
    // whole process. Clearing it first removes what an earlier test left, and TearDown does the
    // same for the next one.
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(AppHelper)), helper);
    ASSERT_TRUE(peer.Started());
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }

  // Records each emission as text, on its own executor.
  void Connect(TestSignals& signals) {
    // The lambda is copied into every slot but keeps a plain pointer to the fixture, so the slots
    // must not run after the fixture is gone.
    auto record = [this](std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      emitted.push_back(std::move(text));
    };
    connections.push_back(signals.onMute.Connect([record](bool mute) { record(mute ? "mute true" : "mute false"); },
                                                 executor, "test.onMute"));
    connections.push_back(signals.onPair.Connect(
        [record](int id, const std::string& name) { record("pair " + std::to_string(id) + " " + name); }, executor,
        "test.onPair"));
    connections.push_back(signals.onNothing.Connect([record] { record("nothing"); }, executor, "test.onNothing"));
    connections.push_back(signals.onList.Connect(
        [record](const std::vector<int>& ids) { record("list " + std::to_string(ids.size())); }, executor,
        "test.onList"));
  }
  // Returns a copy taken under the lock, so callers can compare it while the executor goes on
  // recording.
  std::vector<std::string> Emitted() {
    std::lock_guard<std::mutex> lock(mutex);
    return emitted;
  }

  TempFolder folder;
  std::shared_ptr<AppHelper> helper = MakeAppHelper("test", folder.Path());
  AppPeer peer{{folder.Path(), "peer", {"/marl/test/Test/"}, {}}};
  // Declared before the executor: its thread records into them until it is joined.
  std::mutex mutex;
  std::vector<std::string> emitted;
  // A single thread, so the emissions are recorded in the order in which they were posted.
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.ipc", 1);
  // Declared last and so destroyed first, ahead of the executor on which the slots run.
  std::vector<marl::base::threading::SignalConnection> connections;
};

TEST_F(IpcClientFrameTest, RequestBodiesAreCompactSortedUtf8AndRepliesStartAtDefaults) {
  namespace ipc = marl::app_communication::ipc;
  // B is 7 and not 1, so the body and reply show that the enumeration's value travels and not its
  // position.
  enum class Kind { kA = 0, kB = 7 };
  const std::string path = "/marl/test/Test/Op";
  ASSERT_TRUE(peer.SetReply(path, ""));
  ipc::Call<void>("peer", path);
  ipc::Call<void>("peer", path, ipc::Named("talkId", 3));
  // The arguments are given as zeta, alpha, list, on, and the expected body has them sorted by
  // key, with the enumeration as the integer 7.
  ipc::Call<void>("peer", path, ipc::Named("zeta", std::string("é")), ipc::Named("alpha", Kind::kB),
                  ipc::Named("list", std::vector<int>{1, 2}), ipc::Named("on", true));
  // A lone 0xFF is not UTF-8, so building the body throws before a request is sent. That is why
  // the peer has recorded only three bodies.
  EXPECT_THROW(ipc::Call<void>("peer", path, ipc::Named("file", std::string("\xff"))), nlohmann::json::type_error);
  EXPECT_EQ(peer.Requests(path, 3), (std::vector<std::string>{
                                     "null",
                                     R"({"talkId":3})",
                                     "{\"alpha\":7,\"list\":[1,2],\"on\":true,\"zeta\":\"é\"}",
                                 }));
  // Replies: value, list only from an array, enumeration from its integer.
  ASSERT_TRUE(peer.SetReply(path, "5"));
  EXPECT_EQ(ipc::Call<int>("peer", path), 5);
  ASSERT_TRUE(peer.SetReply(path, "[4,7]"));
  EXPECT_EQ(ipc::Call<std::vector<int>>("peer", path), (std::vector<int>{4, 7}));
  ASSERT_TRUE(peer.SetReply(path, "{}"));
  // "{}" is valid JSON but neither an array nor a number, so the list stays empty and the int
  // stays 0 instead of failing.
  EXPECT_TRUE(ipc::Call<std::vector<int>>("peer", path).empty());
  EXPECT_EQ(ipc::Call<int>("peer", path), 0);
  ASSERT_TRUE(peer.SetReply(path, "7"));
  EXPECT_EQ(ipc::Call<Kind>("peer", path), Kind::kB);
  // An empty reply is the parser's error for a value, nothing for a void operation.
  ASSERT_TRUE(peer.SetReply(path, ""));
  EXPECT_THROW(ipc::Call<bool>("peer", path), nlohmann::json::parse_error);
  EXPECT_NO_THROW(ipc::Call<void>("peer", path));
  // Without the module the lookup's error reaches the caller.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  EXPECT_EQ(Failure([&] { ipc::Call<void>("peer", path); }).first, 902001);
}

TEST_F(IpcClientFrameTest, SubscriberEmitsWhatItUnderstandsAndTracesIt) {
  LogCapture log;
  const std::string path = "/marl/test/Test/GetSignals";
  auto subscriber = std::make_shared<TestSubscriber>("peer");
  subscriber->Subscribe(path);
  // A handle other than zero means that the helper accepted the subscription.
  ASSERT_NE(subscriber->Handle(), 0u);
  ASSERT_TRUE(peer.WaitForLine("subscribed " + path));

  // Unbound: nothing read, logged or emitted. The unparsable marker behind it
  // on the same connection shows when it has been handled.
  ASSERT_TRUE(peer.Publish(path, R"({"signal":"onMute","data":{"mute":true}})"));
  ASSERT_TRUE(peer.Publish(path, "marker"));
  ASSERT_TRUE(log.WaitFor({"notification of path:[" + path + "] dropped"}));
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]"}), 0);
  auto signals = std::make_shared<TestSignals>();
  Connect(*signals);
  subscriber->SetSignals(signals);

  // 240 letters: with 16 characters before them and 2 after, the data text has 258 and exceeds the
  // 200 that the trace keeps.
  const std::string long250 = std::string(240, 'a');
  // Puts a three-byte character just before the cut: 9 characters of JSON and 189 letters make
  // 198, the euro sign is number 199 and one c is number 200. In bytes that is 9 + 189 + 3 + 1 =
  // 202, the length expected below.
  std::string cut = "{\"name\":\"" + std::string(189, 'b') + "\xe2\x82\xac" + std::string(20, 'c') + "\"}";
  // Ten of the 16 texts lead to an emission. An unknown, missing or non-string signal name,
  // unparsable text and an array give none, and the two onNothing texts give one between them. A
  // field that is absent or of the wrong type becomes its default: "mute":"yes" emits false and
  // "ids":"x" an empty list.
  const std::vector<std::string> texts{
      R"({"signal":"onMute","data":{}})",
      R"({"signal":"onMute","data":{"mute":true}})",
      R"({"signal":"onNothing"})",
      R"({"signal":"onNothing","data":null})",
      R"({"signal":"unknown","data":{}})",
      R"({"data":{}})",
      R"({"signal":"onPair","data":{"id":4,"name":")" + long250 + R"("}})",
      R"({"signal":"onPair","data":)" + cut + "}",
      "not json",
      "[1,2]",
      R"({"signal":5,"data":{}})",
      R"({"signal":"onMute","data":{"mute":"yes"}})",
      R"({"signal":"onList","data":{"ids":[1,2,3]}})",
      R"({"signal":"onList","data":{"ids":"x"}})",
      R"({"signal":"onPair","data":{"name":")" + std::string(1 << 20, 'z') + R"("}})",
      R"({"signal":"onMute","data":{"mute":true}})",
  };
  for (const auto& text : texts) ASSERT_TRUE(peer.Publish(path, text));
  // The last text emits as well, so the tenth emission also means that all texts before it have
  // been handled.
  ASSERT_TRUE(WaitUntil([&] { return Emitted().size() == 10; })) << ::testing::PrintToString(Emitted());
  EXPECT_EQ(Emitted(), (std::vector<std::string>{"mute false", "mute true", "nothing", "pair 4 " + long250,
                                                 "pair 0 " + std::string(189, 'b') + "\xe2\x82\xac" +
                                                     std::string(20, 'c'),
                                                 "mute false", "list 3", "list 0", "pair 0 " + std::string(1 << 20, 'z'),
                                                 "mute true"}));
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onMute={}"}), 1);
  // From the second and the last text. The message published while no signals were set is not
  // traced, or there would be three.
  EXPECT_EQ(log.Count({path + "/onMute={\"mute\":true}"}), 2) << log.All();
  EXPECT_EQ(log.Count({path + "/onNothing=null"}), 1);
  // Cut after 200 characters; the three-byte character counts once and stays whole.
  const std::string longTrace = "{\"id\":4,\"name\":\"" + long250 + "\"}";
  EXPECT_EQ(log.Count({path + "/onPair=" + longTrace.substr(0, 200) + "..."}), 1) << log.All();
  // The cut falls after 200 characters, which are 202 bytes here; cutting at 200 bytes would end
  // the trace inside the euro sign.
  EXPECT_EQ(log.Count({path + "/onPair=" + cut.substr(0, 202) + "..."}), 1) << log.All();
  // The unparsable texts (the marker, "not json") end at the delivery with one
  // line each, naming the path only.
  EXPECT_EQ(log.Count({"[marl.app_communication]", "notification of path:[" + path + "] dropped"}), 2) << log.All();
  EXPECT_FALSE(log.Contains("not json"));
  EXPECT_FALSE(log.Contains("marker"));

  // Destroying the subscriber unsubscribes; the peer sees it.
  subscriber.reset();
  // The subscription ends with the object, without an explicit call.
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + path));
}

TEST_F(IpcClientFrameTest, SubscriberWithoutHelperOrOwnerFailsQuietlyOrLoudly) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  auto quiet = std::make_shared<TestSubscriber>("peer");
  quiet->Subscribe("/marl/test/Test/GetSignals");
  // With no helper registered, Subscribe gives up without an exception and the handle stays zero.
  EXPECT_EQ(quiet->Handle(), 0u);
  quiet.reset();  // unsubscribing without a helper does not fail
  // An object on the stack has no shared_ptr owner, so the weak reference that Subscribe needs
  // cannot be made. This is a usage error and is raised, unlike a missing helper or target.
  TestSubscriber unowned("peer");
  EXPECT_THROW(unowned.Subscribe("/x"), std::bad_weak_ptr);
  // A target that does not listen: no subscription, no exception.
  marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(AppHelper)), helper);
  auto unreachable = std::make_shared<TestSubscriber>("nobody");
  unreachable->Subscribe("/x");
  EXPECT_EQ(unreachable->Handle(), 0u);
}

TEST_F(IpcClientFrameTest, NotificationsRacingDestructionAndRebindingAreSafe) {
  const std::string path = "/marl/test/Test/GetSignals";
  std::atomic<bool> stop{false};
  // A second thread keeps publishing while the main thread creates, rebinds and destroys
  // subscribers, so notifications can arrive at any point of those steps.
  std::thread storm([&] {
    while (!stop) peer.Publish(path, R"({"signal":"onMute","data":{"mute":true}})", 1s);
  });
  for (int round = 0; round < 20; ++round) {
    auto subscriber = std::make_shared<TestSubscriber>("peer");
    subscriber->Subscribe(path);
    // 20 new signal sets in each of 20 rounds make 400 rebindings; each round ends by destroying
    // its subscriber.
    for (int i = 0; i < 20; ++i) subscriber->SetSignals(std::make_shared<TestSignals>());
  }
  // Set before the join, which would otherwise wait forever for the publishing loop.
  stop = true;
  storm.join();
  // One line for each round: every subscription was ended, and none of them twice.
  EXPECT_TRUE(WaitUntil([&] { return peer.CountLines("unsubscribed " + path) == 20; }));
}

}  // namespace

namespace {

// Started applications are the sockets of the folder that accept this user;
// starts and ends are reported by name from the first GetSignals on.
// Binds a socket at `path` and closes it: the file stays, nobody serves it.
bool LeaveSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  // bind creates the file and fails if the path already exists; closing the descriptor does not
  // remove it.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

TEST(AppCommunicationStates, StartedAppsAndTheirStartsAndEnds) {
  TempFolder folder;
  auto communication = marl::app_communication::detail::MakeAppCommunication(folder.Path());
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> states;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.states", 1);
  // Connected before any application appears, so that none of the starts below is missed.
  auto connection = communication->GetSignals().onAppState.Connect(
      [&](const std::string& name, int state) {
        std::lock_guard<std::mutex> lock(mutex);
        states.emplace_back(name, state);
      },
      executor, "test");
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  };
  // A socket file nobody serves any more, and a file that is no socket.
  ASSERT_TRUE(LeaveSocketFile(folder.Path() + "/gone.sock"));
  std::ofstream(folder.Path() + "/plain.sock") << "x";
  auto mainApp = MakeAppHelper("mainApp", folder.Path());
  auto empty = MakeAppHelper("", folder.Path());
  auto idle = MakeAppHelper("idle", folder.Path());  // serves nothing, never listens
  for (auto& helper : {mainApp, empty}) {
    // Registering a handler is what makes a helper listen. The loop's order decides the order of
    // the two start reports.
    helper->RegisterHandler("/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send(""); });
  }
  // The names come sorted, with the empty one shown as "main". "gone", "plain" and "idle" are
  // absent, because none of them accepts a connection.
  EXPECT_EQ(communication->GetStartedApps(), (std::vector<std::string>{"main", "mainApp"}));
  mainApp.reset();
  EXPECT_EQ(communication->GetStartedApps(), (std::vector<std::string>{"main"}));
  // State 0 is a start and 1 an end; resetting mainApp gives the final entry.
  const std::vector<std::pair<std::string, int>> expected{
      {"gone", 0}, {"mainApp", 0}, {"main", 0}, {"mainApp", 1}};
  EXPECT_TRUE(WaitUntil([&] { return seen().size() >= expected.size(); }));
  // The wait accepts more entries than expected, so this comparison is what catches a surplus
  // report, such as one for plain.sock.
  EXPECT_EQ(seen(), expected);
  connection.Disconnect();
}

// Applications that start and end before the watch reads the folder still
// start and end, each in that order.
TEST(AppCommunicationStates, AnAppGoneBeforeItsStartIsReadStillStartsAndEnds) {
  TempFolder folder;
  auto communication = marl::app_communication::detail::MakeAppCommunication(folder.Path());
  std::mutex mutex;
  std::map<std::string, std::vector<int>> states;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.states", 1);
  auto connection = communication->GetSignals().onAppState.Connect(
      [&](const std::string& name, int state) {
        std::lock_guard<std::mutex> lock(mutex);
        states[name].push_back(state);
      },
      executor, "test");
  constexpr int kApps = 20;
  for (int i = 0; i < kApps; ++i) {
    const std::string path = folder.Path() + "/brief" + std::to_string(i) + ".sock";
    // The file is removed straight after it was made, so the watch may find nothing at the path
    // when it comes to look.
    ASSERT_TRUE(LeaveSocketFile(path));
    ::unlink(path.c_str());
  }
  // A plain file that comes and stays is no application.
  std::ofstream(folder.Path() + "/plain.sock") << "x";
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& [name, seen] : states) n += seen.size();
    return n;
  };
  // 20 applications with one start and one end each: 40 reports.
  EXPECT_TRUE(WaitUntil([&] { return count() >= 2 * kApps; }));
  connection.Disconnect();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(states.size(), static_cast<size_t>(kApps));
  // Only the order within one name is checked; reports of different applications may interleave.
  for (const auto& [name, seen] : states) {
    EXPECT_EQ(seen, (std::vector<int>{0, 1})) << name;
  }
}

// An application is announced once it takes connections: a listener of the
// start that asks at once for the started applications finds it among them.
TEST(AppCommunicationStates, AStartedAppIsAmongTheStartedAppsWhenItsStartIsHeard) {
  TempFolder folder;
  auto communication = marl::app_communication::detail::MakeAppCommunication(folder.Path());
  std::mutex mutex;
  std::vector<std::string> heard, missing;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.states", 1);
  auto connection = communication->GetSignals().onAppState.Connect(
      [&](const std::string& name, int state) {
        // Ends are skipped, since an application that has ended is rightly missing from the list.
        if (state != marl::app_communication::AppStateStarted) return;
        // Asked before the mutex is taken, so the test's own lock is not held during a call into
        // the framework.
        const auto started = communication->GetStartedApps();
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(name);
        if (std::find(started.begin(), started.end(), name) == started.end()) missing.push_back(name);
      },
      executor, "test");
  constexpr int kApps = 40;
  std::vector<std::shared_ptr<AppHelper>> apps;
  for (int i = 0; i < kApps; ++i) {
    // Each helper starts to listen while reports of earlier ones are being handled, which gives an
    // announcement that comes too early many chances to show.
    auto app = MakeAppHelper("app" + std::to_string(i), folder.Path());
    app->RegisterHandler("/", [](const std::string&, std::shared_ptr<Reply> reply) { reply->Send(""); });
    apps.push_back(std::move(app));
  }
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size() >= static_cast<size_t>(kApps);
  }));
  connection.Disconnect();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard.size(), static_cast<size_t>(kApps));
  // The message is only evaluated when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " announced before they listened, first " << missing.front();
  // No other file of the folder was announced.
  for (const auto& name : heard) EXPECT_EQ(name.rfind("app", 0), 0u) << name;
}

}  // namespace

// The shared profile: what one application writes the others read as text;
// an unwritten key, or a folder that is not private, gives the default.
TEST(AppCommunicationProfile, AnotherApplicationsValueIsReadFromTheSharedProfile) {
  TempFolder folder;
  auto reader = marl::app_communication::detail::MakeAppCommunication(folder.Path());
  // Read once before anything is written. The same reader must see the new value later, so it may
  // not hold on to this first result.
  EXPECT_EQ(reader->GetAppProfile("general.fusion_transfer.external_storage_path", "none"), "none");
  {
    // The writer is gone before the reader asks again, so the value must come from the folder and
    // not from a living peer.
    auto writer = marl::app_communication::detail::MakeAppCommunication(folder.Path());
    ASSERT_TRUE(writer->SetAppProfile("general.fusion_transfer.external_storage_path", "/srv/share"));
    ASSERT_TRUE(writer->SetAppProfile("other.key", ""));
  }
  EXPECT_EQ(reader->GetAppProfile("general.fusion_transfer.external_storage_path", ""), "/srv/share");
  // An empty value that was written is a value: the result is "" and not the default "d".
  EXPECT_EQ(reader->GetAppProfile("other.key", "d"), "");
  struct stat st {};
  ASSERT_EQ(::stat((folder.Path() + "/shared_profile").c_str(), &st), 0);
  // No permission bit may be set for group or others, whatever the owner's bits are.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  TempFolder open;
  ::chmod(open.Path().c_str(), 0777);
  auto refused = marl::app_communication::detail::MakeAppCommunication(open.Path());
  // An open folder is refused for writing with false, while reading falls back to the default
  // without an error.
  EXPECT_FALSE(refused->SetAppProfile("k", "v"));
  EXPECT_EQ(refused->GetAppProfile("k", "d"), "d");
}
