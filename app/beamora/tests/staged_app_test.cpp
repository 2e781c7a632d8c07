// The staged program end to end under Xvfb: start, window, activation,
// signals and the shutdown order.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDataStream>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "staged_app.h"

namespace fs = std::filesystem;
using beamora::testing::StagedApp;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Log lines end in "false" or "true" right after this prefix. Tests append one of the two to count
// that kind of activation, or use the prefix alone to count both.
constexpr char kActivateLine[] = "activeAppFrameWindow start bActiveWithoutShared:";

// Gives each test its own StagedApp, so display, folders and log start fresh per test. Within one
// test the starts share a data home and therefore one log, which is why log checks there work with
// counts.
class StagedAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_app = StagedApp::Create(&error);
    if (!m_app) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb: " + error);
  }

  // Starts the program and waits until its window is there (the log file
  // goes on from earlier runs of the same data home).
  pid_t StartShown(const std::vector<std::string>& args = {}) {
    // The count must be taken before the start. On a second run it is 1 and the wait is for 2;
    // waiting for 1 would succeed at once on the earlier run's line.
    const int before = m_app->LogCount("App Init window over");
    const pid_t pid = m_app->Start(args);
    // EXPECT instead of ASSERT, since a fatal assertion returns without a value and cannot be used
    // in a function that returns a pid.
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(m_app->WaitLog("App Init window over", before + 1)) << m_app->Log();
    return pid;
  }

  // The last non-empty line of the log, empty for an empty log. Call it after WaitExit: while the
  // program runs it may still append, and the result proves nothing about what was logged last.
  std::string LastLine() const {
    std::istringstream lines(m_app->Log());
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    return last;
  }

  std::unique_ptr<StagedApp> m_app;
};

// The names after "module started: " / "module stopped: ", in log order.
std::vector<std::string> Modules(const std::string& log, const std::string& what) {
  std::vector<std::string> names;
  // The capture runs to the end of the line, so names with spaces stay whole. The regex is a named
  // object because the iterators keep a pointer to it during the loop.
  const std::regex line("module " + what + ": ([^\\n]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Serialises a string list as QDataStream does: a 32-bit count, then for each string a 32-bit byte
// length and its UTF-16 text. The single text "corvane.active.mainwindow" has 25 characters, so it
// becomes 4 + 4 + 50 = 58 bytes.
QByteArray Message(const QStringList& texts) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream << texts;
  return bytes;
}

// Connects to `path` as a raw peer and writes `bytes`; true when written.
bool SendRaw(const fs::path& path, const QByteArray& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the last byte is left out of the copy, so the path stays terminated.
  // It has to fit in sun_path less that byte.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // A failed socket call leaves fd at -1, which makes connect fail and the result false.
  // MSG_NOSIGNAL turns a peer that has closed into an error return; otherwise SIGPIPE would end
  // the whole test process. A partial send counts as not written.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
  ::close(fd);
  return ok;
}

// The activation socket's name computed independently: the key of the
// program's real path, the user id and the data home.
fs::path ChannelPath(const fs::path& runtimeDir, const fs::path& dataHome) {
  // Resolving symbolic links gives one name for the program however it is started, which the start
  // through a link in SecondStartsActivateTheFirstAndEnd relies on. The order of the three key
  // parts matters, as they are joined before hashing.
  const std::string real = fs::canonical(StagedApp::Program()).string();
  return runtimeDir /
         ("com.CorvanePod." + StagedApp::Key({real, std::to_string(::getuid()), fs::absolute(dataHome).string()}));
}

// The cross-process singleton's scope: the key of the user id and the data home.
std::string SingletonScope(const fs::path& dataHome) {
  // Unlike the socket's key, this one leaves out the program's path: two copies of the program
  // with the same user and data home share the singleton but not the socket.
  return StagedApp::Key({std::to_string(::getuid()), fs::absolute(dataHome).string()});
}

// This user's sub role semaphore of the program run on `dataHome`.
fs::path SubSemaphore(const fs::path& dataHome) { return StagedApp::Semaphore("Beamora", ::getuid(), dataHome); }

}  // namespace

// Follows one run from start to end. The window, the screenshot and the files are checked while
// the program lives; the log order is checked after its exit, when the log is complete.
TEST_F(StagedAppTest, StartsShowsItsWindowAndQuitsCleanlyOnSigterm) {
  const pid_t pid = StartShown();
  EXPECT_TRUE(m_app->WaitLog("App start, marl entry start success.")) << m_app->Log();
  EXPECT_TRUE(m_app->WaitWindow(pid, true)) << m_app->Log();
  const std::string shot = std::string(BEAMORA_SCREENSHOT_DIR) + "/beamora_start.png";
  fs::create_directories(BEAMORA_SCREENSHOT_DIR);
  // The path is in single quotes because std::system hands the line to a shell. One frame is
  // taken, and the display must be at least 1920x1080 for x11grab to accept the area.
  const std::string grab = "ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + m_app->Display() +
                           " -frames:v 1 '" + shot + "'";
  EXPECT_EQ(std::system(grab.c_str()), 0) << grab;

  EXPECT_TRUE(fs::exists(SubSemaphore(m_app->DataHome())));
  EXPECT_TRUE(fs::exists(m_app->ProfileFolder() / "profile.db"));
  // Data belongs under Corvane/Beamora in the data home. A Beamora folder directly in it would
  // come from a path built without the Corvane level.
  EXPECT_FALSE(fs::exists(m_app->DataHome() / "Beamora"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << m_app->Log();
  EXPECT_NE(LastLine().find("App exec uninit over"), std::string::npos) << LastLine();
  const std::string log = m_app->Log();
  auto started = Modules(log, "started");
  auto stopped = Modules(log, "stopped");
  // Needed beside the comparison below, since two empty lists would also be equal.
  EXPECT_FALSE(started.empty());
  // Modules must stop in the reverse order of their start: started A, B, C and stopped C, B, A
  // gives equal lists once reversed. A module that never stopped, or stopped twice, also breaks
  // the equality.
  std::reverse(stopped.begin(), stopped.end());
  EXPECT_EQ(started, stopped);
  // If "App Uninit start" is missing, find returns npos, the largest value, and the comparison
  // fails. A missing "module stopped: " is already ruled out by the two checks on the lists.
  EXPECT_LT(log.find("App Uninit start"), log.find("module stopped: "));
}

TEST_F(StagedAppTest, SigintQuitsThroughTheFullShutdown) {
  const pid_t pid = StartShown();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << m_app->Log();
  // Exactly one line shows that the signal led into the shutdown once and did not run it a second
  // time.
  EXPECT_EQ(m_app->LogCount("App Uninit start"), 1);
  EXPECT_NE(LastLine().find("App exec uninit over"), std::string::npos) << LastLine();
}

TEST_F(StagedAppTest, SecondStartsActivateTheFirstAndEnd) {
  const pid_t first = StartShown();
  const fs::path link = m_app->Root() / "beamora-link";
  fs::create_symlink(StagedApp::Program(), link);
  struct Case {
    std::vector<std::string> args;
    fs::path program;
    const char* shared;
  };
  // An empty program means the staged one. The link case must reach the same first instance as the
  // direct start, and "active_daemon" is the case whose activation is logged with "true".
  const Case cases[] = {
      {{}, {}, "false"},
      {{}, link, "false"},
      {{"active_daemon"}, {}, "true"},
  };
  // Indexed by the bool: [0] counts "false" lines, [1] counts "true" lines. The three cases wait
  // for false 1, false 2 and true 1 in turn, so an earlier case's line cannot satisfy a later one.
  int expected[2] = {0, 0};
  for (const auto& c : cases) {
    const pid_t second = m_app->Start(c.args, c.program);
    EXPECT_EQ(m_app->WaitExit(second, 5s), 0) << c.program;
    const bool shared = std::string(c.shared) == "true";
    ++expected[shared];
    EXPECT_TRUE(m_app->WaitLog(std::string(kActivateLine) + c.shared, expected[shared])) << m_app->Log();
  }
  EXPECT_EQ(::kill(first, 0), 0);
}

TEST_F(StagedAppTest, ActivationSocketIsOwnerOnlyAndSurvivesJunk) {
  const pid_t pid = StartShown();
  const fs::path channel = ChannelPath(m_app->RuntimeDir(), m_app->DataHome());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(channel); })) << channel;
  struct stat info {};
  ASSERT_EQ(::stat(channel.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask covers the group and other permission bits, all of which must be clear: 0600 and 0700
  // pass, while 0660 leaves 060 and fails.
  EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;

  // Read in the layout of Message, these four bytes announce 2147483647 strings and nothing
  // follows, so a reader must not allocate or wait on the strength of the count.
  const QByteArray junk = QByteArray::fromHex("7fffffff");
  EXPECT_TRUE(SendRaw(channel, junk));
  // The result is not checked, because the peer may close before the whole 1 MiB is sent, and then
  // the send fails.
  SendRaw(channel, QByteArray(1 << 20, 'x'));  // refused part way
  EXPECT_TRUE(SendRaw(channel, Message({QStringLiteral("corvane.active.mainwindow")})));
  EXPECT_TRUE(m_app->WaitLog(std::string(kActivateLine) + "false")) << m_app->Log();
  EXPECT_EQ(::kill(pid, 0), 0);
  // Checked after the valid message's line has arrived, so the count of 1 also says that neither
  // junk message caused an activation.
  EXPECT_EQ(m_app->LogCount(kActivateLine), 1);
}

TEST_F(StagedAppTest, ShutdownTraceLinesAreAppendedRunAfterRun) {
  m_app->SetProfile("general.ui_uninit_log_save", "true");
  const std::vector<std::string> lines = {"App Uninit modules over.", "App Uninit zx router service over",
                                          "App Uninit rpc over",      "App Uninit monitor over",
                                          "App Uninit logic over",    "App Uninit write log over",
                                          "UnInit_After_Other",       "g_SlowlyDetectLoginfo.WriteLog"};
  // Grows by the eight lines with each run: 8 after the first and 16 after the second. Comparing
  // the whole file thus catches a run that truncates it, as well as missing, extra or reordered
  // lines.
  std::vector<std::string> expected;
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = StartShown();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(m_app->WaitExit(pid, 20s, &status), 0) << status << "\n" << m_app->Log();
    expected.insert(expected.end(), lines.begin(), lines.end());
    // Read after WaitExit, since the lines are written during the shutdown and an earlier read
    // could see only some of them.
    std::ifstream in(m_app->AppData() / "marl" / "log" / "uninit_exit.log");
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);) written.push_back(line);
    EXPECT_EQ(written, expected) << "run " << run;
  }
}

// Leak detection switched on in the profile: the program, linked with the
// detector, reports what is still allocated when it quits, with the stacks.
TEST_F(StagedAppTest, LeakDetectionReportsTheLiveBlocksAtQuit) {
#if !BEAMORA_LEAK_DETECTOR
  GTEST_SKIP() << "leak detector not built into sanitized builds";
#endif
  const fs::path reports = m_app->AppData() / "leaks";
  // Profile values are written before the start, as SetProfile requires. The report folder lies in
  // this test's own data home, so it holds no sets from other tests.
  m_app->SetProfile("general.leakdetect.open", "true");
  m_app->SetProfile("general.leakdetect.path", reports.string());
  const pid_t pid = StartShown();
  ASSERT_TRUE(m_app->WaitLog("leakdetect opened")) << m_app->Log();
  EXPECT_NE(m_app->Log().find("leakdetect start bMemleakStarted:1 bFdleakStarted:1 iRetStartMemLeak:0 "
                              "iRetStartFdLeak:0"),
            std::string::npos)
      << m_app->Log();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(m_app->WaitExit(pid, 30s, &status), 0) << status << "\n" << m_app->Log();
  std::vector<fs::path> sets;
  for (const auto& entry : fs::directory_iterator(reports)) sets.push_back(entry.path());
  // Fatal on a mismatch, because the code below reads sets[0].
  ASSERT_EQ(sets.size(), 1u);  // the one report at quit
  std::ifstream report(sets[0] / "leak_detect_report");
  int blocks = 0;
  int productFrames = 0;
  const std::regex frame("0x[0-9a-f]+, lib(marl|ui|Qt5)[A-Za-z0-9_.]*\\.so[.0-9]*, \\(\\?\\?\\?\\)");
  for (std::string line; std::getline(report, line);) {
    // Blocks are separated by blank lines, so counting those counts the blocks without parsing
    // them.
    if (line.empty()) ++blocks;
    if (std::regex_match(line, frame)) ++productFrames;
  }
  EXPECT_GT(blocks, 100);
  EXPECT_GT(productFrames, 10);
  std::ifstream info(sets[0] / "app_info");
  std::stringstream text;
  text << info.rdbuf();
  // The leading newline ties limit_size to the start of a line, and the single string requires the
  // three settings to follow one another directly.
  EXPECT_NE(text.str().find("\nlimit_size = 32\nstack_depth = 12\nplatform = linux\n"), std::string::npos) << text.str();
  EXPECT_TRUE(fs::exists(sets[0] / "leak_detect_fd_report"));
}

// With minimising on close off and the exit question dismissed, the window
// manager's close message quits through the whole shutdown.
TEST_F(StagedAppTest, TheWindowManagersCloseMessageQuits) {
  m_app->SetProfile("general.ui_minimize_on_close", "false");
  m_app->SetProfile("general.ui_minimize_on_close_dismiss_alert", "true");
  const pid_t pid = StartShown();
  // The close message needs a shown main window to go to; without this wait SendCloseMessage could
  // return false merely for being early.
  ASSERT_TRUE(m_app->WaitWindow(pid, true)) << m_app->Log();
  ASSERT_TRUE(m_app->SendCloseMessage(pid));
  int status = 0;
  EXPECT_EQ(m_app->WaitExit(pid, 10s, &status), 0) << status << "\n" << m_app->Log();
  const std::string log = m_app->Log();
  // Each search begins where the last one matched, so the lines must occur in this order, with any
  // other lines allowed between them. "module stopped: " therefore means one logged after "App
  // Uninit, Marl Stop".
  size_t at = 0;
  for (const char* line : {"App Frame Window, Uninit, Begin", "App Frame Window, Uninit, End", "App Uninit start",
                           "App Uninit modules over", "App Uninit, Marl Stop", "module stopped: ",
                           "App Uninit logic over", "App Uninit write log over", "App exec uninit over"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

TEST_F(StagedAppTest, HiddenStartsShowTheWindowOnActivation) {
  struct Case {
    const char* arg;
    bool semaphoreBeforeActivation;
  };
  // With "no_show" the semaphore exists before any activation; with "daemon" it appears only once
  // the window has been asked for.
  const Case cases[] = {{"no_show", true}, {"daemon", false}};
  const fs::path semaphore = SubSemaphore(m_app->DataHome());
  // A semaphore outlasts the process that used it, so each round removes it first. Otherwise the
  // "daemon" round would find the one left by "no_show" and its check for absence would fail.
  for (const auto& c : cases) {
    ::unlink(semaphore.c_str());
    // StartShown works for hidden starts too, since it waits for a log line and not for a window.
    const pid_t pid = StartShown({c.arg});
    EXPECT_TRUE(StaysFalse([&] { return m_app->HasViewableWindow(pid); }, 1s)) << c.arg;
    EXPECT_EQ(fs::exists(semaphore), c.semaphoreBeforeActivation) << c.arg << "\n" << m_app->Log();
    // A plain second start hands over to the hidden instance and ends, and the window that then
    // appears belongs to the first pid.
    const pid_t second = m_app->Start({});
    EXPECT_EQ(m_app->WaitExit(second, 5s), 0);
    EXPECT_TRUE(m_app->WaitWindow(pid, true)) << c.arg << "\n" << m_app->Log();
    EXPECT_TRUE(fs::exists(semaphore)) << c.arg;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << c.arg;
  }
}

TEST_F(StagedAppTest, DaemonStartEndsRunningPodApplications) {
  const fs::path pod = m_app->Root() / "Corvane Pod";
  fs::copy_file("/bin/sleep", pod);
  const pid_t podPid = m_app->Start({"60"}, pod);
  // Until the child has executed the copy, its exe link still names the test program, so the
  // daemon start must wait for the change. The error_code form yields an empty path instead of
  // throwing if the link cannot be read.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(podPid) + "/exe", ec) == pod;
  }));
  StartShown({"daemon"});
  int status = 0;
  // WaitExit returns -1 for a time-out as well as for a signal. The status tells them apart: it is
  // 0 on a time-out, which fails the SIGKILL check.
  EXPECT_EQ(m_app->WaitExit(podPid, 10s, &status), -1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(StagedAppTest, AMainRoleStartQuitsTheApplicationThroughTheFullShutdown) {
  const pid_t pid = StartShown();
  // The program must already be waiting on its semaphore, so that the probe's main role start
  // meets a running wait.
  ASSERT_TRUE(m_app->WaitLog("sem_wait begin.")) << m_app->Log();
  // A pod-mode process of the product's names, user and data home takes the main role.
  const std::string scope = SingletonScope(m_app->DataHome());
  const pid_t probe = m_app->Start({"main", "Corvane_Pod", "Beamora",
                                    (m_app->RuntimeDir() / ("AppSingletonExt_Pod." + scope + ".lockfile")).string(), scope},
                                   BEAMORA_SINGLETON_PROBE);
  // No signal is sent to the program in this test; its exit comes from the probe taking the main
  // role under the same scope.
  EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << m_app->Log();
  const std::string log = m_app->Log();
  EXPECT_NE(log.find("AsyncCallBack m_funcCallBack strResult:Stop by Other"), std::string::npos) << log;
  EXPECT_NE(log.find("SlotQuitSelfAsync"), std::string::npos);
  EXPECT_NE(log.find("App Uninit start"), std::string::npos);
  EXPECT_NE(LastLine().find("App exec uninit over"), std::string::npos) << LastLine();
  ::kill(probe, SIGTERM);
  EXPECT_EQ(m_app->WaitExit(probe, 5s), 0);
}

// Two data homes of one user run side by side, each with its own singleton
// names: the second start neither refuses nor takes over the first's.
TEST_F(StagedAppTest, TwoDataHomesEachRunWithASingletonOfTheirOwn) {
  const pid_t first = StartShown();
  const fs::path firstSemaphore = SubSemaphore(m_app->DataHome());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(firstSemaphore); })) << m_app->Log();
  const fs::path otherHome = m_app->Root() / "data-other";
  fs::create_directories(otherHome);
  // Applies to later starts only, so the first instance keeps its data home. Log() goes on reading
  // the first one's log, which is why the second is followed through Console(2).
  m_app->AddEnvironment("XDG_DATA_HOME=" + otherHome.string());
  const pid_t second = m_app->Start({});
  ASSERT_GT(second, 0);
  const fs::path secondSemaphore = SubSemaphore(otherHome);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(secondSemaphore); }, 20s)) << m_app->Console(2);
  EXPECT_TRUE(StaysFalse([&] { return ::kill(second, 0) != 0; }, 1s)) << "the second start ended\n" << m_app->Console(2);
  EXPECT_TRUE(fs::exists(firstSemaphore)) << "the first's name stays";
  for (const pid_t pid : {second, first}) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << m_app->Console(2);
  }
  fs::remove(secondSemaphore);
}

// The instance lock goes at a clean end. A lock file left naming the pid of
// a live process of the same program, running for another data home, is
// left over: the start runs. A running instance of the same data home
// still takes the start over.
TEST_F(StagedAppTest, TheInstanceLockGoesAtACleanEndAndOnlyItsOwnerHoldsIt) {
  // Four starts, numbered for Console: other (1), first (2), again (3) and handed (4). The other
  // instance stays alive throughout, so that the lock file planted later names a living process.
  const fs::path otherHome = m_app->Root() / "data-other";
  fs::create_directories(otherHome);
  const fs::path otherLock = ChannelPath(m_app->RuntimeDir(), otherHome).string() + ".lock";
  m_app->AddEnvironment("XDG_DATA_HOME=" + otherHome.string());
  const pid_t other = m_app->Start({});
  ASSERT_GT(other, 0);
  // StartShown cannot be used here, as this instance logs into its own data home; its lock file
  // shows that it has come up.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(otherLock); }, 20s)) << m_app->Console(1);
  // Puts the test's own data home back, so the following starts compete for its lock and not for
  // the other instance's.
  m_app->AddEnvironment("XDG_DATA_HOME=" + m_app->DataHome().string());

  const fs::path lock = ChannelPath(m_app->RuntimeDir(), m_app->DataHome()).string() + ".lock";
  const pid_t first = StartShown();
  EXPECT_TRUE(fs::exists(lock));
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_EQ(m_app->WaitExit(first, 20s), 0) << m_app->Log();
  EXPECT_FALSE(fs::exists(lock)) << "the lock stays after a clean end";

  // The other instance's own lock lines, as a file of this data home.
  std::ifstream in(otherLock, std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searching backwards from position 0 is a starts-with test. The first line must be exactly the
  // other instance's pid, or the planted file would not describe the case under test.
  ASSERT_EQ(lines.rfind(std::to_string(other) + "\n", 0), 0u) << lines;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next start reads it.
  std::ofstream(lock, std::ios::binary | std::ios::trunc) << lines;
  const pid_t again = StartShown();
  EXPECT_TRUE(m_app->WaitWindow(again, true)) << m_app->Console(3);
  EXPECT_EQ(::kill(again, 0), 0) << m_app->Console(3);

  const pid_t handed = m_app->Start({});
  EXPECT_EQ(m_app->WaitExit(handed, 10s), 0);
  EXPECT_NE(m_app->Console(4).find("Beamora already runs for this user and data home"), std::string::npos)
      << m_app->Console(4);
  for (const pid_t pid : {again, other}) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 20s), 0);
  }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(otherLock));
  fs::remove(SubSemaphore(otherHome));
}

// Another user of the machine runs the program alongside this user's: its
// start neither fails on this user's singleton nor takes it over.
TEST_F(StagedAppTest, AnotherUserRunsAlongside) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "another user needs root and setpriv";
  // Must match the ids given to setpriv below, since the semaphore's key is computed from this
  // value and not from getuid.
  constexpr uid_t kNobody = 65534;
  const pid_t first = StartShown();
  const fs::path firstSemaphore = SubSemaphore(m_app->DataHome());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(firstSemaphore); })) << m_app->Log();
  // The other user's own folders; no session bus (the test's is this user's).
  fs::permissions(m_app->Root(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path other = m_app->Root() / "other-user";
  fs::create_directories(other);
  // Created by root, so each folder has to be handed over before the other user can write in it.
  // The parent is changed as well as its children.
  ASSERT_EQ(::chown(other.c_str(), kNobody, kNobody), 0);
  for (const char* dir : {"home", "data", "config", "cache", "run", "tmp"}) {
    fs::create_directories(other / dir);
    ASSERT_EQ(::chown((other / dir).c_str(), kNobody, kNobody), 0);
  }
  // Replaces the mode with 0700, as a runtime directory must be open to its owner alone.
  fs::permissions(other / "run", fs::perms::owner_all);
  for (const std::string entry : {"HOME=home", "XDG_DATA_HOME=data", "XDG_CONFIG_HOME=config", "XDG_CACHE_HOME=cache",
                                  "XDG_RUNTIME_DIR=run", "TMPDIR=tmp"}) {
    // The split falls just after the equals sign: for "HOME=home", at is 5, the name part is
    // "HOME=" and the folder is "home", giving HOME=<root>/other-user/home.
    const size_t at = entry.find('=') + 1;
    m_app->AddEnvironment(entry.substr(0, at) + (other / entry.substr(at)).string());
  }
  m_app->AddEnvironment("DBUS_SESSION_BUS_ADDRESS=");
  // setpriv changes the ids and then executes the program in the same process, so this pid is the
  // program's own and the later SIGTERM and WaitExit reach it directly.
  const pid_t second = m_app->Start({"--reuid=65534", "--regid=65534", "--clear-groups", StagedApp::Program().string()},
                                    "/usr/bin/setpriv");
  ASSERT_GT(second, 0);
  const fs::path secondSemaphore = StagedApp::Semaphore("Beamora", kNobody, other / "data");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(secondSemaphore); }, 20s)) << m_app->Console(2);
  EXPECT_TRUE(StaysFalse([&] { return ::kill(second, 0) != 0; }, 1s)) << "the other user's start ended\n"
                                                                        << m_app->Console(2);
  EXPECT_TRUE(fs::exists(firstSemaphore)) << "this user's name stays";
  for (const pid_t pid : {second, first}) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_app->WaitExit(pid, 20s), 0) << m_app->Console(2);
  }
  // A stopped wait closes its semaphore without removing it.
  fs::remove(secondSemaphore);
}
