#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "beamora/testing/process.h"
#include "beamora/testing/ui_log.h"
#include "info_probe/process_info_probe.h"

extern char** environ;

namespace {

using beamora::testing::UiLogCapture;

// The probe child with a pipe each way.
class ProbeChild {
 public:
  ProbeChild() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(UIBUSINESS_PROBE_CHILD), nullptr};
    if (posix_spawn(&m_pid, UIBUSINESS_PROBE_CHILD, &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = fdopen(out[0], "r");
  }
  ~ProbeChild() {
    if (m_to) fclose(m_to);
    if (m_pid > 0) beamora::testing::StopChild(m_pid, std::chrono::seconds(5));
    if (m_from) fclose(m_from);
  }
  pid_t pid() const { return m_pid; }
  // Sends one command and waits for its answer.
  bool Do(char command, int count) {
    if (!m_to || !m_from) return false;
    std::fprintf(m_to, "%c %d\n", command, count);
    std::fflush(m_to);
    char answer[8] = {};
    return std::fgets(answer, sizeof answer, m_from) != nullptr && std::string(answer) == "ok\n";
  }

 private:
  pid_t m_pid = -1;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
};

TEST(ProcessInfoProbeTest, CountsFilesAndThreadsOfAChild) {
  ProbeChild child;
  ASSERT_GT(child.pid(), 0);
  // One thread first: a runtime's own helper (the thread sanitizer's) starts
  // with a process's first thread and is counted before the measured ones.
  ASSERT_TRUE(child.Do('t', 1));
  ASSERT_TRUE(child.Do('f', 0));
  const int files = getProcessHandleCount(child.pid());
  const QString threads = getProcessThreadsInfo(child.pid());
  EXPECT_GE(files, 3);  // stdin, stdout, stderr at least
  ASSERT_TRUE(threads.endsWith('\n'));

  ASSERT_TRUE(child.Do('f', 5));
  EXPECT_EQ(getProcessHandleCount(child.pid()), files + 5);
  ASSERT_TRUE(child.Do('t', 3));
  EXPECT_EQ(getProcessThreadsInfo(child.pid()), QString::number(threads.trimmed().toInt() + 3) + "\n");
}

TEST(ProcessInfoProbeTest, DeadProcessAnswersZeroAndNullWithFailureLines) {
  pid_t dead = -1;
  {
    ProbeChild child;
    ASSERT_GT(child.pid(), 0);
    dead = child.pid();
  }  // stopped and reaped: the id names no process now
  UiLogCapture log;
  EXPECT_EQ(getProcessHandleCount(dead), 0);
  const QString threads = getProcessThreadsInfo(dead);
  EXPECT_TRUE(threads.isNull());
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "infocollector", "[Get Process Handle Info][Failed]"), 1);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "infocollector", "[Get Process Threads Info][Failed]"), 1);
}

TEST(ProcessInfoProbeTest, CommandOutputIsReadWhole) {
  const std::string line(300, 'x');
  EXPECT_EQ(executeCmdline(("printf '%s\\n' " + line + "; printf 'second\\n'").c_str()), line + "\nsecond\n");
  EXPECT_EQ(executeCmdline("printf '\\n\\n'"), "\n\n");
  // Only standard output is captured; a failing command answers what it printed.
  EXPECT_EQ(executeCmdline("echo out; echo err >&2; exit 3"), "out\n");
}

}  // namespace
