#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "marl/dpx_device/process_starter.h"

namespace fs = std::filesystem;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

namespace {

class ProcessStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("dpx_starter_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override {
    for (pid_t pid : m_children) beamora::testing::StopChild(pid, std::chrono::milliseconds(2000));
    fs::remove_all(m_root);
  }

  // A script writing its working folder and then each argument on a line
  // of its own into `out`.
  fs::path WriteRecorder(const fs::path& where, const fs::path& out, mode_t mode) {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                         << out.string() << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    ::chmod(where.c_str(), mode);
    return where;
  }

  static std::vector<std::string> ReadLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static mode_t Mode(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
  }

  fs::path m_root;
  std::vector<pid_t> m_children;
};

}  // namespace

TEST_F(ProcessStarterTest, PassesExactlyTheArgumentsAndChangesNoMode) {
  const fs::path out = m_root / "args.txt";
  const fs::path script = WriteRecorder(m_root / "bin" / "recorder", out, 0700);
  LogCapture log;
  marl::dpx_device::StartProcess(script.string(), {L"a b", L"\"q\"", L";"});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); })) << log.All();
  EXPECT_EQ(ReadLines(out), (std::vector<std::string>{(m_root / "bin").string(), "a b", "\"q\"", ";"}));
  EXPECT_EQ(Mode(script), 0700u);
  EXPECT_EQ(log.Count("StartProcess, path:" + script.string() + ", params size:3 "), 1) << log.All();
}

TEST_F(ProcessStarterTest, ABundleFolderStartsItsInnerExecutableWithoutArguments) {
  const fs::path out = m_root / "bundle.txt";
  const fs::path bundle = m_root / "Corvane Pod.app";
  WriteRecorder(bundle / "Contents" / "MacOS" / "Corvane Pod", out, 0755);
  marl::dpx_device::StartProcess(bundle.string(), {});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadLines(out), (std::vector<std::string>{bundle.string()}));
}

TEST_F(ProcessStarterTest, ARecorderTakesTheStartInsteadUntilCleared) {
  const fs::path out = m_root / "recorded.txt";
  const fs::path script = WriteRecorder(m_root / "bin" / "recorder", out, 0700);
  std::vector<std::pair<std::string, std::vector<std::wstring>>> starts;
  marl::dpx_device::SetStartProcessRecorder(
      [&](const marl::base::filesystem::Path& path, const std::vector<std::wstring>& params) {
        starts.emplace_back(path.GetUtf8String(), params);
      });
  LogCapture log;
  marl::dpx_device::StartProcess(script.string(), {L"daemon", L"delay=2"});
  marl::dpx_device::SetStartProcessRecorder({});
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].first, script.string());
  EXPECT_EQ(starts[0].second, (std::vector<std::wstring>{L"daemon", L"delay=2"}));
  EXPECT_EQ(log.Count("StartProcess, path:" + script.string() + ", params size:2 "), 1) << log.All();
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return fs::exists(out); }, std::chrono::milliseconds(300)));
  marl::dpx_device::StartProcess(script.string(), {});
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(out); })) << "cleared: starts again";
}

TEST_F(ProcessStarterTest, NonExecutableOrMissingFilesStartNothing) {
  const fs::path out = m_root / "never.txt";
  const fs::path script = WriteRecorder(m_root / "plain", out, 0644);
  LogCapture log;
  marl::dpx_device::StartProcess(script.string(), {L"daemon"});
  EXPECT_EQ(log.Count("StartProcess not executable:" + script.string()), 1) << log.All();
  EXPECT_EQ(Mode(script), 0644u);
  marl::dpx_device::StartProcess((m_root / "missing").string(), {L"daemon"});
  EXPECT_EQ(log.Count("StartProcess, path:"), 2);
  EXPECT_EQ(log.Count("not executable"), 1);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return fs::exists(out); }, std::chrono::milliseconds(300)));
}

TEST_F(ProcessStarterTest, TerminatorEndsOnlyOwnProcessesOfTheStem) {
  // A stem of this test's own: the application's daemon start (tested
  // elsewhere at the same time) ends every "Corvane Pod" of this user.
  const std::string stem = "Corvane Pod " + std::to_string(::getpid());
  const fs::path pod = m_root / stem;
  fs::copy_file("/bin/sleep", pod);
  ::chmod(pod.c_str(), 0755);
  const pid_t target = beamora::testing::SpawnLogged({pod.string(), "60"}, "");
  const pid_t other = beamora::testing::SpawnLogged({"sleep", "60"}, "");
  ASSERT_GT(target, 0);
  ASSERT_GT(other, 0);
  m_children = {target, other};
  // As root: the same executable run by another user is not ours to end.
  pid_t foreign = -1;
  if (::getuid() == 0) {
    ::chmod(m_root.c_str(), 0755);
    foreign = beamora::testing::SpawnLogged(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", pod.string(), "60"}, "");
    ASSERT_GT(foreign, 0);
    m_children.push_back(foreign);
  }
  // The copy is running as itself once /proc shows its executable.
  auto runsPod = [&](pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == pod;
  };
  ASSERT_TRUE(WaitUntil([&] { return runsPod(target); }));
  if (foreign > 0) {
    ASSERT_TRUE(WaitUntil([&] { return runsPod(foreign); }));
  }

  LogCapture log;
  marl::dpx_device::TerminateRunningApp(stem + ".app");
  int status = 0;
  ASSERT_TRUE(beamora::testing::WaitForExit(target, std::chrono::milliseconds(5000), &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(log.Count("TerminateRunningApp pid:" + std::to_string(target) + " exe:" + pod.string()), 1)
      << log.All();
  EXPECT_EQ(::kill(other, 0), 0);
  if (foreign > 0) {
    EXPECT_EQ(::kill(foreign, 0), 0);
    EXPECT_EQ(log.Count("TerminateRunningApp pid:" + std::to_string(foreign)), 0);
  }

  // The caller is never ended, even when its own executable has the stem. A
  // copy of this program under a name of its own makes the call, so other
  // runs of this program are never matched.
  const fs::path self = m_root / ("self-" + std::to_string(::getpid()));
  fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
  ::chmod(self.c_str(), 0755);
  const pid_t caller = beamora::testing::SpawnLogged(
      {self.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=ProcessStarterSelf.DISABLED_OwnStemEndsNothing"},
      "");
  ASSERT_GT(caller, 0);
  int callerStatus = 0;
  ASSERT_TRUE(beamora::testing::WaitForExit(caller, std::chrono::milliseconds(10000), &callerStatus));
  EXPECT_TRUE(WIFEXITED(callerStatus) && WEXITSTATUS(callerStatus) == 0) << callerStatus;
  marl::dpx_device::TerminateRunningApp("nothing-runs-with-this-name");
  EXPECT_EQ(::kill(other, 0), 0);
}

// Run only by the test above, in a copy of this program.
TEST(ProcessStarterSelf, DISABLED_OwnStemEndsNothing) {
  LogCapture log;
  marl::dpx_device::TerminateRunningApp(fs::read_symlink("/proc/self/exe").filename().string() + ".app");
  EXPECT_EQ(log.Count("TerminateRunningApp pid:" + std::to_string(::getpid())), 0) << log.All();
}
