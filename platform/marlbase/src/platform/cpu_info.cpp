/*
 * Reports the highest CPU clock in MHz and the number of online processors. Both functions have a
 * fallback for systems that do not tell: 0 for the frequency, 1 for the count.
 */
#include "marl/base/platform/cpu_info.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::base::platform {

int GetCpuMaxFrequency() {
  long long largestKhz = 0;
  std::error_code error;
  // With the error code overload a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", error)) {
    const std::string name = entry.path().filename().string();
    // Accepts cpu0 or cpu12 and skips neighbours such as cpufreq and cpuidle.
    if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    std::ifstream file(entry.path() / "cpufreq" / "cpuinfo_max_freq");
    long long khz = 0;
    // Cores can differ in speed, so the largest value counts; a core without a readable file is
    // ignored.
    if (file >> khz) largestKhz = std::max(largestKhz, khz);
  }
  if (largestKhz <= 0) {
    static std::once_flag warned;
    std::call_once(warned, [] {
      log::LogManager::GetCommonLogger("marl.base.platform")->Warn("CPU maximum frequency is not available");
    });
    return 0;
  }
  // The file is in kHz: 3600000 becomes 3600.
  return static_cast<int>(largestKhz / 1000);
}

int GetCpuCounts() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace marl::base::platform
