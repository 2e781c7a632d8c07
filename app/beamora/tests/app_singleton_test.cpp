// The cross-process singleton between real processes (app_singleton_probe),
// with names and a lock file of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace fs = std::filesystem;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Reads the whole file afresh on each call, so a polling caller sees output written since its last
// look. A file that can't be opened yields an empty string, which callers treat as "nothing said
// yet".
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs real probe processes and judges them by the text each writes to its own output and by the
// semaphore names visible in /dev/shm. Those names are machine-wide, so every test works with
// names and a directory of its own.
class SingletonProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid separates test binaries running at once, the counter separates tests within one:
    // process 4321 uses "4321_1", then "4321_2".
    const std::string id = std::to_string(::getpid()) + "_" + std::to_string(++s_count);
    m_main = "BeamoraTestMain_" + id;
    m_sub = "BeamoraTestSub_" + id;
    m_root = fs::temp_directory_path() / ("singleton_" + id);
    fs::create_directories(m_root);
    m_lock = (m_root / "lockfile").string();
  }
  void TearDown() override {
    // Children go first, so that none still uses the names, the lock or the output files removed
    // below. A killed probe can't clean up after itself, hence the unlinking here.
    for (pid_t pid : m_pids) beamora::testing::StopChild(pid, 3000ms);
    ::sem_unlink(("/" + m_main).c_str());
    ::sem_unlink(("/" + m_sub).c_str());
    for (const auto& file : Semaphores(m_main)) fs::remove(file);
    for (const auto& file : Semaphores(m_sub)) fs::remove(file);
    fs::remove_all(m_root);
  }

  // The semaphores of `name` in any scope ("/dev/shm/sem.<name>.<scope>").
  static std::vector<fs::path> Semaphores(const std::string& name) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a directory that can't be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
      // The closing dot keeps "…_1" from matching "…_10.x"; it also leaves out the name without a
      // scope, which TearDown unlinks separately.
      if (entry.path().filename().string().rfind("sem." + name + ".", 0) == 0) files.push_back(entry.path());
    }
    return files;
  }

  struct Probe {
    pid_t pid;
    fs::path out;
  };
  // `prefix` runs the probe through another program (another user); a
  // `scope` is passed on, with the environment `env`.
  Probe Start(const char* role, const std::string& lock = {}, const std::string& scope = {},
              const std::vector<std::string>& prefix = {}, const std::vector<std::string>& env = {}) {
    const fs::path out = m_root / ("probe" + std::to_string(m_pids.size()) + ".out");
    std::vector<std::string> argv = prefix;
    // The order is the probe's own: role, main name, sub name, lock. A scope may only follow as
    // the last argument, and is left out when empty because the probe tells the two forms apart by
    // argument count.
    for (const std::string& arg : {std::string(BEAMORA_SINGLETON_PROBE), std::string(role), m_main, m_sub,
                                   lock.empty() ? m_lock : lock}) {
      argv.push_back(arg);
    }
    if (!scope.empty()) argv.push_back(scope);
    const pid_t pid = beamora::testing::SpawnLogged(argv, out.string(), env);
    EXPECT_GT(pid, 0);
    m_pids.push_back(pid);
    // Returning only after the result line means the start has been decided, so successive Start
    // calls take effect in the order written and tests can check the result without waiting.
    EXPECT_TRUE(WaitUntil([&] { return Read(out).find("result ") != std::string::npos; })) << Read(out);
    return {pid, out};
  }
  static bool Says(const Probe& probe, const std::string& text) {
    return Read(probe.out).find(text) != std::string::npos;
  }
  static bool WaitSays(const Probe& probe, const std::string& text) {
    return WaitUntil([&] { return Says(probe, text); });
  }
  // Gives the exit status, or -1 on a timeout. An ended child leaves m_pids so that TearDown
  // doesn't signal a pid the system may have reused; after a timeout it stays listed and is
  // stopped there.
  int WaitEnd(const Probe& probe) {
    int status = 0;
    if (!beamora::testing::WaitForExit(probe.pid, 5000ms, &status)) return -1;
    std::erase(m_pids, probe.pid);
    return status;
  }

  // Static because gtest builds a new fixture object for each test; a plain member would start
  // from 0 every time.
  static inline int s_count = 0;
  std::string m_main, m_sub, m_lock;
  fs::path m_root;
  std::vector<pid_t> m_pids;
};

}  // namespace

TEST_F(SingletonProbeTest, SubStopsItselfWhileAMainLives) {
  const Probe main = Start("main");
  EXPECT_TRUE(Says(main, "result 1 started 0"));
  const Probe sub = Start("sub");
  EXPECT_TRUE(Says(sub, "result 2"));
  EXPECT_TRUE(WaitSays(sub, "callback Stop by Self")) << Read(sub.out);
  // No signal is sent here: the probe ends by itself after a refused start.
  EXPECT_EQ(WaitEnd(sub), 0);
  EXPECT_FALSE(Says(main, "callback"));
}

TEST_F(SingletonProbeTest, MainStartStopsAWaitingSub) {
  const Probe sub = Start("sub");
  EXPECT_TRUE(Says(sub, "result 1 started 1"));
  const Probe main = Start("main");
  EXPECT_TRUE(Says(main, "result 1"));
  // On this text the probe sends itself SIGTERM, which leads it through StopTaskInfo to the normal
  // exit expected next.
  EXPECT_TRUE(WaitSays(sub, "callback Stop by Other")) << Read(sub.out);
  EXPECT_EQ(WaitEnd(sub), 0);
  // Each ended process takes its own name out of /dev/shm with it.
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + m_sub));
  ASSERT_TRUE(fs::exists("/dev/shm/sem." + m_main));
  ASSERT_EQ(::kill(main.pid, SIGTERM), 0);
  EXPECT_EQ(WaitEnd(main), 0);
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + m_main));
}

// A sub whose name a later sub took over leaves the later one's in place.
TEST_F(SingletonProbeTest, AnEndingSubLeavesALaterSubsSemaphore) {
  const Probe first = Start("sub");
  // The first sub must already be waiting on its semaphore before the second takes the name over.
  ASSERT_TRUE(WaitSays(first, "sem_wait begin."));
  const Probe second = Start("sub");
  ASSERT_TRUE(WaitSays(second, "sem_wait begin."));
  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(WaitEnd(first), 0);
  EXPECT_TRUE(fs::exists("/dev/shm/sem." + m_sub));
  ASSERT_EQ(::kill(second.pid, SIGTERM), 0);
  EXPECT_EQ(WaitEnd(second), 0);
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + m_sub));
}

TEST_F(SingletonProbeTest, AKilledMainLeavesNoLiveClaim) {
  const Probe main = Start("main");
  // SIGKILL can't be handled, so no StopTaskInfo runs and the name stays behind.
  ASSERT_EQ(::kill(main.pid, SIGKILL), 0);
  EXPECT_NE(WaitEnd(main), -1);
  ASSERT_TRUE(fs::exists("/dev/shm/sem." + m_main));  // left behind by the dead process
  const Probe sub = Start("sub");
  // A leftover semaphore alone must not count as a running main, or this sub would be refused.
  EXPECT_TRUE(Says(sub, "result 1 started 1")) << Read(sub.out);
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + m_main));
}

TEST_F(SingletonProbeTest, SecondMainFailsAndLeavesTheFirstsSemaphore) {
  const Probe first = Start("main");
  const Probe second = Start("main");
  EXPECT_TRUE(Says(second, "result 0")) << Read(second.out);
  // The first one's name still leads to its wait: a post stops it.
  sem_t* semaphore = ::sem_open(("/" + m_main).c_str(), O_RDWR);
  ASSERT_NE(semaphore, SEM_FAILED);
  ::sem_post(semaphore);
  ::sem_close(semaphore);
  // Had the second main put a new semaphore under the same name, the open would succeed but the
  // post would never reach the first.
  EXPECT_TRUE(WaitSays(first, "callback Stop by Other")) << Read(first.out);
}

TEST_F(SingletonProbeTest, ASignalDoesNotEndTheWait) {
  const Probe sub = Start("sub");
  ASSERT_TRUE(WaitSays(sub, "sem_wait begin."));
  // The probe's handler is set without SA_RESTART, so the signal breaks into the wait, which has
  // to be resumed without reporting a stop.
  ASSERT_EQ(::kill(sub.pid, SIGUSR1), 0);
  EXPECT_TRUE(StaysFalse([&] { return Says(sub, "callback"); }, 500ms)) << Read(sub.out);
  EXPECT_EQ(::kill(sub.pid, 0), 0);
}

TEST_F(SingletonProbeTest, ALockPathThatIsALinkIsRefused) {
  const fs::path target = m_root / "target";
  // The target exists, so the refusal comes from the link and not from a missing file.
  std::ofstream(target) << "";
  const fs::path link = m_root / "link";
  fs::create_symlink(target, link);
  const Probe main = Start("main", link.string());
  EXPECT_TRUE(Says(main, "result 0")) << Read(main.out);
  EXPECT_TRUE(Says(main, "open file fail")) << Read(main.out);
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + m_main));
}

TEST_F(SingletonProbeTest, StoppedMainKeepsItsLockAndSemaphoresAreOwnerOnly) {
  const Probe main = Start("main");
  ASSERT_TRUE(WaitSays(main, "sem_wait begin."));
  // Masking with perms::all drops the set-id and sticky bits; what remains must be exactly 0600.
  EXPECT_EQ(fs::status("/dev/shm/sem." + m_main).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::kill(main.pid, SIGUSR2), 0);
  ASSERT_TRUE(WaitSays(main, "stopped"));
  EXPECT_TRUE(WaitSays(main, "callback Stop by Self"));
  // Still the live main role for another process.
  const Probe sub = Start("sub");
  // The main has stopped its task but its process lives on, and that is enough to refuse a sub.
  EXPECT_TRUE(Says(sub, "result 2")) << Read(sub.out);
}

// Two users of one machine, each in the application's own scope (the user
// and the data home, here the same data home): the second user's start
// neither fails on the first's semaphore nor removes it, and a main role of
// the first user stops only the first user's sub role.
TEST_F(SingletonProbeTest, TwoUsersEachRunInTheScopeOfTheirOwn) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "a second user needs root and setpriv";
  const fs::path run = m_root / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (m_root / "data").string(), "TMPDIR=" + m_root.string()};
  std::vector<std::string> rootEnv = env;
  rootEnv.push_back("XDG_RUNTIME_DIR=" + run.string());
  std::vector<std::string> nobodyEnv = env;
  nobodyEnv.push_back("XDG_RUNTIME_DIR=");
  // setpriv replaces itself with the probe, so the spawned pid is the probe's own. Clearing the
  // groups keeps root's supplementary groups from passing on.
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

  const Probe first = Start("sub", "user", "user", {}, rootEnv);
  EXPECT_TRUE(Says(first, "result 1 started 1")) << Read(first.out);
  const Probe second = Start("sub", "user", "user", asNobody, nobodyEnv);
  EXPECT_TRUE(Says(second, "result 1 started 1")) << Read(second.out);
  std::vector<uid_t> owners;
  for (const auto& file : Semaphores(m_sub)) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) owners.push_back(info.st_uid);
  }
  // Directory order is unspecified, so the owners are sorted before comparing. A semaphore shared
  // by both users would give one entry instead of two.
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<uid_t>{0, 65534})) << "a semaphore of each user's own";

  const Probe main = Start("main", "user", "user", {}, rootEnv);
  EXPECT_TRUE(Says(main, "result 1")) << Read(main.out);
  EXPECT_TRUE(WaitSays(first, "callback Stop by Other")) << Read(first.out);
  // Checked only once the first sub has been stopped, so the main's stop has already gone out.
  EXPECT_TRUE(StaysFalse([&] { return Says(second, "callback"); }, 500ms)) << Read(second.out);
  EXPECT_EQ(::kill(second.pid, 0), 0);
}
