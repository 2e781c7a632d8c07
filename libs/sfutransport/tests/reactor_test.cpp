// The epoll reactor on a thread of its own: posted events, handles, stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "CmReactor.h"
#include "CmThreadTask.h"
#include "beamora/testing/udp_ports.h"
#include "child_run.h"
#include "beamora/testing/wait.h"
#include "net_support.h"
#include "trace_capture.h"

namespace {

using beamora::testing::WaitUntil;
using sfutest::TraceCapture;

using sfutest::FnEvent;

// These tests run a real epoll loop on its own thread and check what it does with events,
// descriptors and shutdown. The fixture starts the loop before each test, and OnLoop sends a
// function to it and returns the function's result, so handlers are registered and removed on the
// loop's thread. PairHandler logs the callbacks it gets there, while the test's thread waits on
// atomics or reads a copy of the log. Later tests use the handler table and the pipe without a
// loop, signal the library's network thread, and change descriptor limits in child processes.
class ReactorThread : public ::testing::Test {
 protected:
  void SetUp() override {
    CCmThreadManager* manager = CCmThreadManager::Instance();
    ASSERT_NE(nullptr, manager);
    m_pReactor = new CCmReactorEpoll;
    ASSERT_EQ(CM_OK, manager->CreateReactorThread(manager->GetAndIncreamUserType(), m_pReactor, m_pThread));
  }
  void TearDown() override {
    // A test that stops and destroys the thread itself sets the pointer to null, which keeps this
    // from doing it a second time.
    if (m_pThread) {
      m_pThread->Stop(nullptr);
      // Join waits for the loop to finish, so the thread object is destroyed only after nothing
      // runs on it.
      m_pThread->Join();
      m_pThread->Destory(0);
    }
  }
  // Runs aFn on the loop's thread and answers its result.
  CmResultCode OnLoop(std::function<CmResultCode()> aFn) { return m_pReactor->SendEvent(new FnEvent(std::move(aFn))); }

  CCmReactorEpoll* m_pReactor = nullptr;
  ACmThread* m_pThread = nullptr;
};

TEST_F(ReactorThread, BurstOfSevenPostsWritesOneWakeUpAndFiresFivePlusTwo) {
  // The first event signals `entered` and then holds the loop at `gate`, so the seven posts pile
  // up with nobody taking them out.
  CCmEventThread gate(0, 0), entered(0, 0);
  m_pReactor->PostEvent(new FnEvent([&] {
    entered.Signal();
    gate.Wait(nullptr);
    return CM_OK;
  }));
  // From here the loop is known to sit inside the first event, and the write count taken next is a
  // stable base.
  entered.Wait(nullptr);
  const unsigned long before = m_pReactor->GetNotifyWritesForTesting();
  std::mutex mutex;
  std::vector<uint32_t> pendingSeen;
  std::atomic<int> fired{0};
  for (int i = 0; i < 7; ++i) {
    m_pReactor->PostEvent(new FnEvent([&] {
      std::lock_guard<std::mutex> lock(mutex);
      pendingSeen.push_back(m_pReactor->GetPendingEventsCount());
      // Raised after the push, so a test that reads 7 can compare the vector without taking the
      // lock.
      ++fired;
      return CM_OK;
    }));
  }
  // Seven posts to a busy loop cost one wake-up write in total, not one each.
  EXPECT_EQ(before + 1, m_pReactor->GetNotifyWritesForTesting());
  gate.Signal();
  ASSERT_TRUE(WaitUntil([&] { return fired.load() == 7; }));
  // The first five run in one pass while two wait; the loop drains the rest
  // on its next pass without another wake-up record.
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 2, 2, 2, 0, 0}), pendingSeen);
  EXPECT_EQ(before + 1, m_pReactor->GetNotifyWritesForTesting());
}

// Logs each callback by name. By default it reads what is there and returns 0, or returns -1 at
// end of stream or on a failed read, which makes the reactor remove it.
class PairHandler : public ACmEventHandler {
 public:
  explicit PairHandler(int aFd) : m_fd(aFd) {}
  int GetHandle() const override { return m_fd; }
  int OnInput(int) override {
    char buf[64];
    // Reads without waiting, because a blocking recv here would stall the whole loop.
    const ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
    Note(n > 0 ? "input" : "input-eof");
    if (m_forcedResult != 99) return m_forcedResult;
    return n > 0 ? 0 : -1;
  }
  int OnOutput(int) override {
    Note("output");
    if (m_onOutput) m_onOutput();
    return 0;
  }
  int OnClose(int, long aMask) override {
    m_closeMask = aMask;
    Note("close");
    return 0;
  }
  void Note(const std::string& aWhat) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(aWhat);
  }
  // Returns a copy made under the lock, since the loop may append while the test compares.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }

  int m_fd;
  // 99 means no forced result. The field is a plain int, so a test sets it before registering the
  // handler with the loop.
  int m_forcedResult = 99;
  // Stays 0 until OnClose has run, which lets tests wait for the close or prove that there was
  // none.
  std::atomic<long> m_closeMask{0};
  std::function<void()> m_onOutput;
  std::mutex m_mutex;
  std::vector<std::string> m_log;
};

// Closes both ends on leaving scope. A test that closes an end itself must set it to -1, or the
// destructor would close that number again, perhaps after it was reused.
struct SocketPair {
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST_F(ReactorThread, RegisteringTwiceKeepsOneRegistration) {
  TraceCapture trace;
  SocketPair pair;
  PairHandler handler(pair.fds[0]);
  EXPECT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RegisterHandler(&handler, ACmEventHandler::READ_MASK); }));
  // Repeating the same mask is accepted and only traced, while a different mask for a registered
  // handler is refused with CM_ERROR_FOUND below.
  EXPECT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RegisterHandler(&handler, ACmEventHandler::READ_MASK); }));
  EXPECT_TRUE(trace.Contains("CCmReactorBase::RegisterHandler, mask is equal. aEh="));
  EXPECT_EQ(CM_ERROR_FOUND, OnLoop([&] {
              return m_pReactor->RegisterHandler(&handler, ACmEventHandler::READ_MASK | ACmEventHandler::WRITE_MASK);
            }));
  EXPECT_EQ(CM_ERROR_INVALID_ARG, OnLoop([&] { return m_pReactor->RegisterHandler(&handler, 0); }));
  // Removing one of two bits keeps it; the last bit goes without OnClose.
  EXPECT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RemoveHandler(&handler, ACmEventHandler::WRITE_MASK); }));
  EXPECT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RemoveHandler(&handler, ACmEventHandler::READ_MASK); }));
  // The second removal finds nothing, which proves that the handler left the table although
  // OnClose was not called.
  EXPECT_EQ(CM_ERROR_NOT_FOUND, OnLoop([&] { return m_pReactor->RemoveHandler(&handler, ACmEventHandler::READ_MASK); }));
  EXPECT_EQ(0, handler.m_closeMask.load());
}

TEST_F(ReactorThread, FailingInputRemovesTheHandlerWouldBlockKeepsIt) {
  SocketPair pair;
  PairHandler failing(pair.fds[0]);
  // The byte does arrive and is read, so the removal can only come from the returned -1 and not
  // from a closed peer.
  failing.m_forcedResult = -1;
  ASSERT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RegisterHandler(&failing, ACmEventHandler::READ_MASK); }));
  ASSERT_EQ(1, send(pair.fds[1], "x", 1, MSG_NOSIGNAL));
  ASSERT_TRUE(WaitUntil([&] { return failing.m_closeMask.load() != 0; }));
  EXPECT_EQ(ACmEventHandler::READ_MASK, failing.m_closeMask.load());
  EXPECT_EQ(CM_ERROR_NOT_FOUND, OnLoop([&] { return m_pReactor->RemoveHandler(&failing, ACmEventHandler::READ_MASK); }));

  SocketPair other;
  PairHandler blocking(other.fds[0]);
  // A result of -2 comes back as CM_ERROR_WOULD_BLOCK and leaves the handler registered, which the
  // successful removal at the end confirms.
  blocking.m_forcedResult = -2;
  EXPECT_EQ(CM_ERROR_WOULD_BLOCK, OnLoop([&] {
              m_pReactor->RegisterHandler(&blocking, ACmEventHandler::READ_MASK);
              // Dispatch directly: nothing is readable, so the loop stays quiet.
              return m_pReactor->ProcessHandleEvent(other.fds[0], ACmEventHandler::READ_MASK, 0, 0);
            }));
  EXPECT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RemoveHandler(&blocking, ACmEventHandler::READ_MASK); }));
}

TEST_F(ReactorThread, PeerCloseWithUnreadDataGivesInputThenClose) {
  SocketPair pair;
  PairHandler handler(pair.fds[0]);
  ASSERT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RegisterHandler(&handler, ACmEventHandler::READ_MASK); }));
  ASSERT_EQ(4, send(pair.fds[1], "data", 4, MSG_NOSIGNAL));
  // Closing right after the send leaves four unread bytes and the end of the stream pending
  // together. The data must still reach OnInput before the handler is closed.
  close(pair.fds[1]);
  pair.fds[1] = -1;
  ASSERT_TRUE(WaitUntil([&] { return handler.m_closeMask.load() != 0; }));
  const auto log = handler.Log();
  // Only the first and last entries are fixed, because an "input-eof" may or may not come between
  // them.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("input", log.front());
  EXPECT_EQ("close", log.back());
}

TEST_F(ReactorThread, ConnectMaskGivesOneOutputThenInputOnly) {
  TraceCapture trace;
  uint16_t port = 0;
  const int listener = beamora::testing::LoopbackTcpListener(&port);
  ASSERT_GE(listener, 0);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket does not block, so the result is not looked at here: completion is reported through
  // OnOutput.
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  PairHandler handler(fd);
  // A connected socket stays writable, so the handler drops its connect interest inside the first
  // callback to get no further output calls.
  handler.m_onOutput = [&] { m_pReactor->RemoveHandler(&handler, ACmEventHandler::CONNECT_MASK); };
  ASSERT_EQ(CM_OK, OnLoop([&] {
              return m_pReactor->RegisterHandler(&handler, ACmEventHandler::CONNECT_MASK | ACmEventHandler::READ_MASK);
            }));
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // Waiting for the output entry before sending fixes the order of the log that is compared below.
  ASSERT_TRUE(WaitUntil([&] { return !handler.Log().empty(); }));
  ASSERT_EQ(3, send(accepted, "abc", 3, MSG_NOSIGNAL));
  ASSERT_TRUE(WaitUntil([&] { return handler.Log().size() >= 2; }));
  OnLoop([] { return CM_OK; });  // one more pass
  EXPECT_EQ((std::vector<std::string>{"output", "input"}), handler.Log());
  EXPECT_FALSE(trace.Contains("mask not registed"));
  // The handler lives on this stack and the descriptor is about to be closed, so the reactor has
  // to let go of both first.
  OnLoop([&] { return m_pReactor->RemoveHandler(&handler); });
  close(accepted);
  close(fd);
  close(listener);
}

TEST_F(ReactorThread, PostBeforeOpenAndAfterStopIsRefused) {
  TraceCapture trace;
  std::atomic<int> destroyed{0};
  // Counts its own destruction. PostEvent has to destroy an event it refuses, because the caller
  // keeps no pointer to it, and the final count of 2 covers both refusals.
  struct Counted : ICmEvent {
    explicit Counted(std::atomic<int>& a) : d(a) {}
    CmResultCode OnEventFire() override { return CM_OK; }
    void OnDestorySelf() override {
      ++d;
      delete this;
    }
    std::atomic<int>& d;
  };
  // This reactor was never opened, so it has no queue to accept the event.
  CCmReactorEpoll closed;
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, closed.PostEvent(new Counted(destroyed)));
  // Stop from this thread ends the loop's unbounded wait.
  EXPECT_EQ(CM_OK, m_pThread->Stop(nullptr));
  EXPECT_EQ(CM_OK, m_pThread->Join());
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, m_pReactor->PostEvent(new Counted(destroyed)));
  EXPECT_EQ(2, destroyed.load());
  m_pThread->Destory(0);
  m_pThread = nullptr;
}

// Wake-ups from another thread while the loop stops and closes its pipe:
// the stop ends (a sender blocked on a full pipe is released), and once the
// pipe is closed a wake-up is refused instead of written to a descriptor
// number that may already be reused.
TEST_F(ReactorThread, WakeUpsRacingTheLoopsCloseAreRefusedAfterIt) {
  TraceCapture trace;
  std::atomic<bool> closed{false};
  std::atomic<long> sent{0};
  std::atomic<int> refusedAfterClose{0};
  int pair[2] = {-1, -1};
  std::thread poster([&] {
    for (long i = 0; i < 10000000 && !closed.load(); ++i) {
      // Keeps writing wake-ups while the main thread stops and joins the loop, so that some of
      // them meet the closing pipe.
      m_pReactor->NotifyHandler(nullptr, ACmEventHandler::EVENTQUEUE_MASK);
      ++sent;
    }
    for (int i = 0; i < 100; ++i)
      refusedAfterClose += m_pReactor->NotifyHandler(nullptr, ACmEventHandler::EVENTQUEUE_MASK) == CM_ERROR_NOT_INITIALIZED;
  });
  // Makes sure the poster is in full swing before the stop begins.
  ASSERT_TRUE(WaitUntil([&] { return sent.load() > 100; }));
  EXPECT_EQ(CM_OK, m_pThread->Stop(nullptr));
  EXPECT_EQ(CM_OK, m_pThread->Join());
  // A new socket pair takes the numbers the loop's pipe gave back.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair));
  // Set only after the join and after the new pair exists, so the hundred counted calls run while
  // the old descriptor numbers may belong to these sockets.
  closed = true;
  poster.join();
  EXPECT_EQ(100, refusedAfterClose.load());
  char buf[16];
  // The sockets do not block, so -1 means that nothing arrived. A wake-up written to a reused
  // number would show up as data on the other end.
  EXPECT_EQ(-1, recv(pair[0], buf, sizeof(buf), 0));
  EXPECT_EQ(-1, recv(pair[1], buf, sizeof(buf), 0));
  close(pair[0]);
  close(pair[1]);
  m_pThread->Destory(0);
  m_pThread = nullptr;
}

// A socket in error (an ICMP port-unreachable on a connected UDP socket)
// is removed with OnClose.
TEST_F(ReactorThread, HandleInErrorIsRemovedWithOnClose) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int closedPortHolder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname then tells which one it was.
  bind(closedPortHolder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(closedPortHolder, reinterpret_cast<sockaddr*>(&addr), &len);
  close(closedPortHolder);  // nobody listens there any more
  // Connecting a UDP socket sends nothing, so it succeeds without a listener. It is needed so that
  // the later ICMP error is reported on this socket.
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  struct ErrorHandler : PairHandler {
    using PairHandler::PairHandler;
    // A recv here would fetch the pending error and clear it, and the base handler would then
    // return -1, so the removal would have another cause than the error state.
    int OnInput(int) override { return 0; }  // leaves the error pending
  } handler(fd);
  ASSERT_EQ(CM_OK, OnLoop([&] { return m_pReactor->RegisterHandler(&handler, ACmEventHandler::READ_MASK); }));
  ASSERT_EQ(1, send(fd, "x", 1, 0));
  ASSERT_TRUE(WaitUntil([&] { return handler.m_closeMask.load() != 0; }));
  EXPECT_EQ(ACmEventHandler::READ_MASK, handler.m_closeMask.load());
  EXPECT_EQ(CM_ERROR_NOT_FOUND, OnLoop([&] { return m_pReactor->RemoveHandler(&handler); }));
  close(fd);
}

TEST(HandlerRepository, TableCodesAndPipeBuffers) {
  TraceCapture trace;
  // The table must be opened before use: until then, and again after Close, calls answer
  // CM_ERROR_NOT_INITIALIZED, unlike the CM_ERROR_NOT_FOUND for an unbound handle.
  CCmEventHandlerRepository repo;
  CCmEventHandlerRepository::CElement ele;
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, repo.Find(3, ele));
  ASSERT_EQ(CM_OK, repo.Open());
  EXPECT_EQ(CM_ERROR_ALREADY_INITIALIZED, repo.Open());
  EXPECT_EQ(CM_ERROR_NOT_FOUND, repo.Find(3, ele));
  EXPECT_EQ(CM_ERROR_INVALID_ARG, repo.Find(-1, ele));
  SocketPair pair;
  PairHandler reader(pair.fds[0]), writer(pair.fds[1]);
  // An element without a handler is refused, so a bound slot always has one.
  EXPECT_EQ(CM_ERROR_INVALID_ARG, repo.Bind(pair.fds[0], CCmEventHandlerRepository::CElement()));
  EXPECT_EQ(CM_OK, repo.Bind(pair.fds[0], {&reader, ACmEventHandler::READ_MASK}));
  EXPECT_EQ(CM_ERROR_FOUND, repo.Bind(pair.fds[0], {&reader, ACmEventHandler::READ_MASK}));
  EXPECT_EQ(CM_OK, repo.Bind(pair.fds[1], {&writer, ACmEventHandler::WRITE_MASK}));
  EXPECT_EQ(CM_OK, repo.Bind(4000, {&writer, ACmEventHandler::READ_MASK}));  // grows past its start size
  // Must go before FillFdSets, as an fd_set on Linux holds only numbers below 1024.
  EXPECT_EQ(CM_OK, repo.UnBind(4000));
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  // Returns the highest bound descriptor, from which a select call gets its first argument by
  // adding one.
  EXPECT_EQ(std::max(pair.fds[0], pair.fds[1]), repo.FillFdSets(r, w, e));
  EXPECT_TRUE(FD_ISSET(pair.fds[0], &r));
  EXPECT_FALSE(FD_ISSET(pair.fds[0], &w));
  EXPECT_TRUE(FD_ISSET(pair.fds[1], &w));
  EXPECT_EQ(CM_OK, repo.UnBind(pair.fds[0]));
  EXPECT_EQ(CM_ERROR_NOT_FOUND, repo.Find(pair.fds[0], ele));
  repo.Close();
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, repo.UnBind(pair.fds[1]));

  CCmPipe pipe;
  // Asks for far more than the pipe grants: the request is cut to 65535, so the size read back is
  // at most 131070.
  ASSERT_EQ(CM_OK, pipe.Open(1048576));
  int size = 0;
  socklen_t len = sizeof(size);
  getsockopt(pipe.GetReadHandle(), SOL_SOCKET, SO_RCVBUF, &size, &len);
  EXPECT_LE(size, 2 * 65535);  // the kernel doubles what it was given
  EXPECT_GE(size, 65535);
  // Close-on-exec keeps the pipe from leaking into programs started by this process.
  EXPECT_TRUE(fcntl(pipe.GetWriteHandle(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(CM_OK, pipe.Close());
  EXPECT_EQ(-1, pipe.GetReadHandle());
}

// Atomic because the signal handler runs on the network thread while the test reads it here.
std::atomic<int> g_usr1{0};
void OnUsr1(int) { g_usr1.fetch_add(1); }

TEST(NetworkThread, HandledSignalDoesNotEndTheLoop) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  // This thread is shared by the whole process and not made for the test, so its signal mask and
  // the old signal action are put back at the end.
  ACmThread* network = manager->GetThread(CCmThreadManager::TT_NETWORK);
  ASSERT_NE(nullptr, network);
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = OnUsr1;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait sees EINTR
  sigaction(SIGUSR1, &action, &old);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ICmEventQueue* queue = network->GetEventQueue();
  // The library's threads block the signal; let this one take it, then wait.
  queue->SendEvent(new FnEvent([&] { return pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr) == 0 ? CM_OK : CM_ERROR_FAILURE; }));
  const int before = g_usr1.load();
  // Aims the signal at this one thread, so it is the loop's own wait that gets interrupted.
  pthread_kill(network->GetThreadId(), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return g_usr1.load() > before; }));
  std::atomic<bool> fired{false};
  // An event posted after the interruption still fires, which shows that the loop went on.
  queue->PostEvent(new FnEvent([&] {
    fired = true;
    return CM_OK;
  }));
  EXPECT_TRUE(WaitUntil([&] { return fired.load(); }));
  queue->SendEvent(new FnEvent([&] { return pthread_sigmask(SIG_BLOCK, &usr1, nullptr) == 0 ? CM_OK : CM_ERROR_FAILURE; }));
  // Restored only after the thread blocks the signal again, because the default action of SIGUSR1
  // ends the process.
  sigaction(SIGUSR1, &old, nullptr);
}

// Limits apply to a whole process, and an unprivileged one cannot raise a lowered hard limit
// again, so each case gets a child. The DISABLED_ prefix keeps the two cases out of a normal run.
TEST(HandlerRepository, DescriptorLimitsInAChild) {
  std::string output;
  EXPECT_EQ(0, sfutest::RunChildTest("LimitChild", "RaisesSoftOnly", {}, &output)) << output;
  EXPECT_EQ(0, sfutest::RunChildTest("LimitChild", "LowHardLimitWarns", {}, &output)) << output;
}


void ExpectLimits(rlim_t aSoft, rlim_t aHard) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(aSoft, limit.rlim_cur);
  EXPECT_EQ(aHard, limit.rlim_max);
}

TEST(LimitChild, DISABLED_RaisesSoftOnly) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raising the hard limit needs privilege, so the case is skipped when it starts below 10240.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 10240) GTEST_SKIP() << "hard limit below 10240";
  limit.rlim_cur = 256;
  limit.rlim_max = 10240;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  int actual = 0;
  // The soft limit rises from 256 to the wanted 2048 and the hard limit stays as it was.
  EXPECT_EQ(CM_OK, CCmEventHandlerRepository::SetRlimit(RLIMIT_NOFILE, 2048, actual));
  EXPECT_EQ(2048, actual);
  ExpectLimits(2048, 10240);
}

TEST(LimitChild, DISABLED_LowHardLimitWarns) {
  TraceCapture trace;
  struct rlimit limit {256, 1024};
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  int actual = 0;
  // 2048 is above the hard limit of 1024. The call still returns CM_OK but changes nothing and
  // reports 256, not the 1024 that would have been possible, so callers must look at `actual`.
  EXPECT_EQ(CM_OK, CCmEventHandlerRepository::SetRlimit(RLIMIT_NOFILE, 2048, actual));
  EXPECT_EQ(256, actual);
  EXPECT_TRUE(trace.Contains("you should use superuser to setrlimit(RLIMIT_NOFILE)!"));
  ExpectLimits(256, 1024);
}

}  // namespace
