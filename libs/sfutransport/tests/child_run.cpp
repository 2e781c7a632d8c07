/*
 * Starts this same program again as a child limited to one disabled test, waits up to 30 seconds
 * and hands back its exit code and log.
 */
#include "child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"

namespace sfutest {

int RunChildTest(const std::string& aSuite, const std::string& aTest, const std::vector<std::string>& aEnv,
                 std::string* aOutput) {
  char self[4096];
  // readlink writes no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  beamora::testing::TempDir dir("sfutransport_child");
  const std::string log = (dir.path / "child.log").string();
  const pid_t pid = beamora::testing::SpawnLogged(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + aSuite + ".DISABLED_" + aTest}, log, aEnv);
  if (pid < 0) return -1;
  int status = 0;
  if (!beamora::testing::WaitForExit(pid, std::chrono::seconds(30), &status)) {
    beamora::testing::StopChild(pid, std::chrono::seconds(1));
    return -1;
  }
  // Reached once the child has ended; after a timeout aOutput stays untouched.
  if (aOutput) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    *aOutput = ss.str();
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace sfutest
