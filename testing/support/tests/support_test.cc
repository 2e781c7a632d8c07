/*
 * Checks the test helpers against real threads, child processes, sockets and /proc entries. Timed
 * checks wait for a condition under a generous limit, and assert lower bounds on elapsed time, so
 * that a slow machine does not break them. Children that would run on are stopped and reaped
 * within their test. Log lines come from the program's real loggers, and the files used lie in
 * temporary folders under names of their own.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "beamora/testing/desktop_handler.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

TEST(WaitUntil, AnswersWhenAnotherThreadMakesThePredicateHold) {
  std::atomic<bool> done{false};
  std::thread setter([&] { done = true; });
  // The predicate is looked at on this thread while the other one sets the flag, hence the atomic.
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5s));
  setter.join();
}

TEST(WaitUntil, GivesUpAfterTheLimitAndPumpsBetweenLooks) {
  int pumped = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([] { return false; }, 30ms, [&] { ++pumped; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // How often the pump runs depends on the machine's load, so no exact count is expected.
  EXPECT_GT(pumped, 0);
}

TEST(WaitUntil, APumpCanMakeThePredicateHold) {
  int pumped = 0;
  EXPECT_TRUE(WaitUntil([&] { return pumped >= 3; }, 5s, [&] { ++pumped; }));
  // Exactly 3, since WaitUntil looks before it pumps: the looks at 0, 1 and 2 fail and pump, and
  // the look at 3 succeeds.
  EXPECT_EQ(pumped, 3);
}

TEST(StaysFalse, HoldsForTheSpanAndFailsAsSoonAsThePredicateHolds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(beamora::testing::StaysFalse([] { return false; }, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::atomic<bool> happened{false};
  std::thread doer([&] { happened = true; });
  // The 5 s are an upper bound; the call should end as soon as the flag is seen.
  EXPECT_FALSE(beamora::testing::StaysFalse([&] { return happened.load(); }, 5s));
  doer.join();
}

TEST(Framework, RunsFreshExecutorsAfterADestroyAndStopsThemAtItsEnd) {
  using marl::base::threading::Fiber;
  marl::entry2::Entry2::Destroy();  // as a test before may have done
  // The starting point matters: with executors still running, the checks below would hold without
  // the framework having renewed anything.
  ASSERT_TRUE(Fiber::GetLogicExecutor()->Stopped());
  {
    // The inner block ends the framework's life before the executors are looked at again.
    beamora::testing::Framework framework;
    for (const auto& executor : {Fiber::GetLogicExecutor(), Fiber::GetCallbackExecutor(), Fiber::GetWorkerExecutor()}) {
      EXPECT_FALSE(executor->Stopped());
      beamora::testing::Drain(executor);
    }
  }
  for (const auto& executor : {Fiber::GetLogicExecutor(), Fiber::GetCallbackExecutor(), Fiber::GetWorkerExecutor()}) {
    EXPECT_TRUE(executor->Stopped());
  }
}

TEST(LogCapture, KeepsLinesOfEveryLoggerWhileItLives) {
  auto logger = marl::base::log::LogManager::GetCommonLogger("beamora.test.capture");
  // Written before the capture exists, so it must be missing from it below.
  logger->Info("before {}", 1);
  {
    LogCapture captured;
    logger->Info("first {} line", "captured");
    marl::base::log::LogManager::GetCommonLogger("beamora.test.capture.other")->Warn("second line");
    EXPECT_EQ(captured.Count("captured line"), 1);
    EXPECT_EQ(captured.Count({"beamora.test.capture.other", "second"}), 1);
    // The words of a list must stand in the same line. "first" and "second" were logged in
    // different lines, so none counts.
    EXPECT_EQ(captured.Count({"first", "second"}), 0);
    EXPECT_FALSE(captured.Contains("before 1"));
    ASSERT_EQ(captured.Lines().size(), 2u);
    // The joined text adds nothing between the lines.
    EXPECT_EQ(captured.All(), captured.Lines()[0] + captured.Lines()[1]);
    captured.Clear();
    EXPECT_TRUE(captured.Lines().empty());
  }
  LogCapture later;
  logger->Info("after");
  // A new capture starts empty and does not see what an earlier one kept.
  EXPECT_EQ(later.Lines().size(), 1u);
}

TEST(LogCapture, AFilteredCaptureKeepsItsLinePastTheCapacity) {
  auto logger = marl::base::log::LogManager::GetCommonLogger("beamora.test.capture");
  // Room for two lines, and a filter. If the ten noise lines took up room, they would push the
  // wanted line out.
  LogCapture once(2, "asked once");
  logger->Info("asked once");
  for (int i = 0; i < 10; ++i) logger->Info("noise {}", i);
  ASSERT_EQ(once.Lines().size(), 1u);
  EXPECT_EQ(once.Count("asked once"), 1);
  logger->Info("asked once again");
  logger->Info("asked once more");
  // Three lines have matched by now, and two are kept.
  EXPECT_EQ(once.Lines().size(), 2u) << "the capacity still holds";
}

TEST(LogCapture, WaitForWakesAtALineFromAnotherThread) {
  LogCapture captured;
  // Nothing writes this line, so the wait has to end by its limit.
  EXPECT_FALSE(captured.WaitFor("never written", 20ms));
  std::thread writer([] {
    marl::base::log::LogManager::GetCommonLogger("beamora.test.capture")->Info("written by {}", "thread");
  });
  // The thread may log before or after this wait begins; both must be answered.
  EXPECT_TRUE(captured.WaitFor({"written by", "thread"}, 5s));
  writer.join();
}

TEST(LogCapture, KeepsOnlyTheNewestLinesUpToItsCapacity) {
  LogCapture captured(3);
  auto logger = marl::base::log::LogManager::GetCommonLogger("beamora.test.capture");
  for (int i = 0; i < 5; ++i) logger->Info("line {}", i);
  const auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("line 2"), std::string::npos);
  EXPECT_NE(lines[2].find("line 4"), std::string::npos);
}

namespace {

// Runs `script` in a shell without waiting for it; the caller must reap the child. The scripts
// here use what is built into the shell, so the returned id is that of the process doing the work,
// and a signal sent to it reaches the loop itself. The child gets no environment.
pid_t StartShell(const char* script) {
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), nullptr), 0);
  return pid;
}

}  // namespace

TEST(ChildProcess, WaitForExitReapsWithTheStatusAndGivesUpAtTheLimit) {
  int status = 0;
  const pid_t quick = StartShell("exit 3");
  ASSERT_TRUE(beamora::testing::WaitForExit(quick, 5s, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // `status` still holds the exit with 3 from the first wait. The check after this one shows that
  // the second call replaced it with something that is not a normal exit.
  EXPECT_TRUE(beamora::testing::WaitForExit(quick, 0ms, &status)) << "reaped already: nothing to wait for";
  EXPECT_FALSE(WIFEXITED(status));

  // A loop that does not end by itself, so the short wait must run into its limit and leave the
  // child alive for StopChild.
  const pid_t slow = StartShell("while :; do :; done");
  EXPECT_FALSE(beamora::testing::WaitForExit(slow, 20ms));
  const int stopped = beamora::testing::StopChild(slow, 5s);
  EXPECT_TRUE(WIFSIGNALED(stopped));
  // SIGTERM and not SIGKILL: the child ended within the grace period, before the harder signal was
  // needed.
  EXPECT_EQ(WTERMSIG(stopped), SIGTERM);
}

// The same process, not its id: a zombie has ended, and an id that came
// round again (another start time) is another process.
TEST(ChildProcess, StillRunsKnowsTheProcessNotOnlyItsId) {
  const pid_t child = StartShell("while :; do :; done");
  const auto seen = beamora::testing::LookAtProcess(child);
  EXPECT_TRUE(beamora::testing::StillRuns(seen));
  auto other = seen;
  // Same id, start time one tick later: this is how a reused id would look, without having to wait
  // for the system to reuse one.
  other.startTime += 1;
  EXPECT_FALSE(beamora::testing::StillRuns(other)) << "an id given to a later process";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Nobody has reaped the child yet, so its id and stat file remain, and its state becomes "Z"
  // once the kill takes effect.
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::StillRuns(seen); })) << "a zombie, not yet reaped";
  // Signal 0 delivers nothing and just tests whether the id exists, which it does for a zombie.
  EXPECT_EQ(::kill(child, 0), 0) << "the zombie is still there";
  beamora::testing::WaitForExit(child, 5s);
  EXPECT_FALSE(beamora::testing::StillRuns(seen));
  // Looking at an id that is gone yields no start time, and such a record does not count as
  // running.
  EXPECT_FALSE(beamora::testing::StillRuns(beamora::testing::LookAtProcess(child)));
}

TEST(ChildProcess, StopChildKillsWhatIgnoresTheTermination) {
  const std::string ready = ::testing::TempDir() + "stubborn-" + std::to_string(::getpid());
  // A file left from an earlier run would make the wait below succeed before the trap is set.
  std::filesystem::remove(ready);
  // The trap comes before the file, so the file's existence proves that SIGTERM is ignored. A
  // signal sent earlier would end the shell and the test would see SIGTERM.
  const std::string script = "trap '' TERM; : > " + ready + "; while :; do :; done";
  const pid_t stubborn = StartShell(script.c_str());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }));
  std::filesystem::remove(ready);
  const auto start = std::chrono::steady_clock::now();
  const int stopped = beamora::testing::StopChild(stubborn, 100ms);
  // The full grace period must pass between the request to end and the kill.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_TRUE(WIFSIGNALED(stopped));
  EXPECT_EQ(WTERMSIG(stopped), SIGKILL);
}

// A child spawned from a thread that blocks its termination signals (to
// take them with sigtimedwait) does not inherit the block: SIGTERM ends it.
TEST(ChildProcess, AChildOfAThreadThatBlocksSignalsEndsOnTheTermination) {
  pid_t child = -1;
  // A thread of its own takes the blocked mask, so this test's thread keeps its mask. The join
  // comes at once, and `child` is set when it returns.
  std::thread([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    child = beamora::testing::SpawnLogged({"/bin/sleep", "30"}, "");
  }).join();
  ASSERT_GT(child, 0);
  const int stopped = beamora::testing::StopChild(child, 2s);
  ASSERT_TRUE(WIFSIGNALED(stopped));
  // With the mask inherited, SIGTERM would stay pending and the child would end by SIGKILL after
  // the 2 s.
  EXPECT_EQ(WTERMSIG(stopped), SIGTERM) << "killed only after the grace";
}

// A busy child's CPU time grows and its peak memory is read; this process's
// peak grows with memory it touches.
TEST(ProcessUsage, CpuTimeAndPeakResidentSetOfAChildAndOfThisProcess) {
  const pid_t busy = StartShell("while :; do :; done");
  // CPU time advances in clock ticks, so the test waits for a few of them instead of a fixed time.
  EXPECT_TRUE(WaitUntil([&] { return beamora::testing::CpuSeconds(busy) >= 0.05; }, 10s));
  EXPECT_GT(beamora::testing::PeakRssKb(busy), 0);
  beamora::testing::StopChild(busy, 5s);
  EXPECT_EQ(beamora::testing::CpuSeconds(busy), -1) << "reaped: nothing to read";

  const double before = beamora::testing::CpuSeconds();
  const long peak = beamora::testing::PeakRssKb();
  ASSERT_GT(peak, 0);
  // Sized from the peak, not from current use, which may be lower: a peak of 20480 KiB gives 20480
  // + 65536 = 86016 KiB. Filling it with ones touches the pages, so they become resident.
  std::vector<char> touched(static_cast<size_t>(peak + 64 * 1024) * 1024, 1);
  volatile char sink = 0;
  // One read per 4096 bytes through a volatile sink keeps the compiler from dropping the unused
  // buffer.
  for (size_t i = 0; i < touched.size(); i += 4096) sink = static_cast<char>(sink + touched[i]);
  EXPECT_GE(beamora::testing::PeakRssKb(), peak + 64 * 1024);
  EXPECT_GT(beamora::testing::CpuSeconds(), before);

  // One thread's CPU time, found by its name (cut to 15 characters).
  EXPECT_EQ(beamora::testing::ThreadNamed("usage_no_such_thread"), 0);
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    // Setting a longer name would fail, so it is given already cut; the lookup below uses the full
    // name.
    pthread_setname_np(pthread_self(), "usage_spinner_t");  // the system keeps 15
    while (!stop.load()) {
    }
  });
  pid_t tid = 0;
  // The thread names itself some time after it starts, so its name may not be there at first.
  EXPECT_TRUE(WaitUntil([&] { return (tid = beamora::testing::ThreadNamed("usage_spinner_thread")) != 0; }));
  // The main thread's id equals the process id; another value shows that a different thread was
  // found.
  EXPECT_NE(tid, ::getpid());
  const pid_t waiting = static_cast<pid_t>(::gettid());
  const double waited = beamora::testing::ThreadCpuSeconds(waiting);
  // Measured against this thread's own time plus 0.1 s. If the process's time were read instead,
  // both figures would be the same and the comparison after this one would fail.
  EXPECT_TRUE(WaitUntil([&] { return beamora::testing::ThreadCpuSeconds(tid) >= waited + 0.1; }, 10s));
  EXPECT_LT(beamora::testing::ThreadCpuSeconds(waiting), beamora::testing::ThreadCpuSeconds(tid))
      << "the spinner's time is its own, not the process's";
  stop = true;
  spinner.join();
  EXPECT_EQ(beamora::testing::ThreadNamed("usage_spinner_thread"), 0) << "ended";
  EXPECT_EQ(beamora::testing::ThreadCpuSeconds(tid), -1) << "ended: nothing to read";
}

// A port is bound "here" only while a socket of this process holds it; a
// port another process holds is bound, but not here.
TEST(UdpPorts, APortIsBoundHereOnlyWhileThisProcessHoldsIt) {
  uint16_t port = 0;
  const int mine = beamora::testing::LoopbackUdpSocket(0, &port);
  ASSERT_GE(mine, 0);
  EXPECT_TRUE(beamora::testing::UdpPortBound(port));
  EXPECT_TRUE(beamora::testing::UdpPortBoundHere(port));
  ::close(mine);
  EXPECT_FALSE(beamora::testing::UdpPortBoundHere(port));
  // The child reports through this pipe, so the parent knows that the bind was tried without
  // sleeping.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Binds the same port, says so, and holds it until it is stopped.
    const int theirs = beamora::testing::LoopbackUdpSocket(port);
    const char bound = theirs >= 0 ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(ready[1], &bound, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char bound = 0;
  // The parent has closed its own writing end, so a child that dies without a word gives end of
  // file here instead of a read that blocks.
  const bool told = ::read(ready[0], &bound, 1) == 1;
  ::close(ready[0]);
  // The checks make sense only if the child really holds the port; otherwise the last expectation
  // reports it.
  if (told && bound == 'y') {
    EXPECT_TRUE(beamora::testing::UdpPortBound(port));
    EXPECT_FALSE(beamora::testing::UdpPortBoundHere(port));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Asserted after the child is killed and reaped, because a failed ASSERT leaves the test at
  // once.
  ASSERT_TRUE(told);
  EXPECT_EQ(bound, 'y') << "the child could not bind the released port " << port;
}

// Once settled, the collector holds every datagram sent to its port, in order.
// A bound local socket has its file but does not listen yet.
TEST(LocalSockets, ListeningIsReadFromTheKernelNotFromTheFile) {
  const std::string path = ::testing::TempDir() + "listens-" + std::to_string(::getpid()) + ".sock";
  std::filesystem::remove(path);
  EXPECT_FALSE(beamora::testing::LocalSocketListens(path));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit into the fixed array that the copy below fills.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(beamora::testing::LocalSocketListens(path)) << "bound only";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(beamora::testing::LocalSocketListens(path));
  // The whole path has to match; a listening socket whose path is a mere prefix does not count.
  EXPECT_FALSE(beamora::testing::LocalSocketListens(path + "x"));
  ::close(fd);
  // Closing the socket does not delete its file, so the file's existence says nothing about a
  // listener.
  EXPECT_FALSE(beamora::testing::LocalSocketListens(path)) << "closed, its file left";
  std::filesystem::remove(path);
}

TEST(UdpCollector, SettledItHoldsEveryDatagramSentInOrder) {
  beamora::testing::UdpCollector collector;
  ASSERT_NE(collector.Port(), 0);
  std::vector<std::vector<uint8_t>> sent;
  // Lengths run from 1 to 1 + 299 * 5 = 1496 bytes, each different, so a lost or swapped datagram
  // shows. None is empty, as the collector does not keep empty ones. The fill byte wraps after
  // 255.
  for (int i = 0; i < 300; ++i) sent.emplace_back(static_cast<size_t>(1 + i * 5), static_cast<uint8_t>(i));
  ASSERT_TRUE(beamora::testing::SendPaced(collector.Port(), sent));
  // Sending returns before the last datagrams are necessarily read, so the list is compared after
  // settling.
  ASSERT_TRUE(collector.Settle());
  EXPECT_EQ(collector.Datagrams(), sent);
}

// A test reads the recorder's record as soon as it exists: the record must
// come into its folder whole (by a rename, never created and then written),
// a second run's lines after the first's, no other file left beside it.
TEST(RecorderScript, TheRecordAppearsOnlyWithAllItsLines) {
  beamora::testing::TempDir dir("recorder_script");
  const std::filesystem::path script = dir.path / "recorder.sh";
  // The blanks and the apostrophe check that the script quotes its paths.
  const std::filesystem::path folder = dir.path / "the user's records";
  const std::filesystem::path record = folder / "opened.txt";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(beamora::testing::WriteRecorderScript(script, record));
  // Non-blocking, so the reading loop below ends when no event is left instead of waiting for
  // more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is set before the first run, so no step of the record's making is missed.
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
  // What happened to the record's name since the last look, in order.
  const auto recordEvents = [&] {
    std::string seen;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Events for other names are passed over, so a temporary file does not count here; the
        // listing at the end checks that none stays.
        if (event->len > 0 && record.filename() == event->name) {
          seen += event->mask & IN_CREATE ? "created " : event->mask & IN_MODIFY ? "written " : "renamed ";
        }
        // Events vary in length: a fixed header followed by `len` bytes of padded name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  };
  const auto run = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {script.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = beamora::testing::SpawnLogged(argv, "");
    int status = -1;
    // The exit status is looked at only after a start and a wait that succeeded.
    return pid > 0 && beamora::testing::WaitForExit(pid, 10s, &status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(run({"/a path/with 'quotes'.deb", "second"}));
  // One rename and nothing else: a "created " or "written " would mean that a reader could have
  // met a partial record.
  EXPECT_EQ(recordEvents(), "renamed ");
  EXPECT_EQ(beamora::testing::ReadFile(record), "/a path/with 'quotes'.deb\nsecond\n");
  ASSERT_TRUE(run({"third"}));
  // The second run must replace the record by a rename too, carrying the earlier lines over, and
  // not append to it in place.
  EXPECT_EQ(recordEvents(), "renamed ");
  EXPECT_EQ(beamora::testing::ReadFile(record), "/a path/with 'quotes'.deb\nsecond\nthird\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"opened.txt"});
  ::close(watch);
}
