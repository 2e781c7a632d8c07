#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/testing/log_capture.h"
#include "marl/base/platform/cpu_info.h"

namespace {

std::string RunCommand(const char* command) {
  std::string out;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The count is the system's online processors; nproc would give the ones this
// process may run on, which is fewer under a CPU affinity mask or a container's
// CPU set (or OMP_NUM_THREADS).
TEST(CpuInfo, CountsAreTheOnlineProcessors) {
  const std::string online = RunCommand("getconf _NPROCESSORS_ONLN 2>/dev/null");
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(marl::base::platform::GetCpuCounts(), std::stoi(online));
}

TEST(CpuInfo, FrequencyIsTheLargestReportedMaximumOrZeroWithOneWarning) {
  long long largest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", error)) {
    std::ifstream file(entry.path() / "cpufreq" / "cpuinfo_max_freq");
    long long khz = 0;
    if (file >> khz) largest = std::max(largest, khz);
  }
  beamora::testing::LogCapture log;
  const int first = marl::base::platform::GetCpuMaxFrequency();
  const int second = marl::base::platform::GetCpuMaxFrequency();
  EXPECT_EQ(first, static_cast<int>(largest / 1000));
  EXPECT_EQ(second, first);
  const int warnings = log.Count("CPU maximum frequency is not available");
  // The first call of the process warns once when there is no value.
  EXPECT_EQ(warnings, largest > 0 ? 0 : 1);
}

}  // namespace
