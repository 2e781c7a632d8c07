/*
 * Measures CPU time, memory, thread state and liveness of this process, its threads and other
 * processes, chiefly from /proc. The readers of stat files share one parser that drops everything
 * through the command name, so field n of the file sits at index n - 3. Memory figures come from
 * the status file, looked up by label. Failure is told by a value, not an exception: -1 for times
 * and sizes, 0 for a thread id or state.
 */
#include "beamora/testing/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace beamora::testing {

pid_t ThreadNamed(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string comm;
    // The system keeps 15 characters of a thread's name, so a longer `name` is cut alike:
    // "usage_spinner_thread" is sought as "usage_spinner_t". A thread that ended since the listing
    // has no file to read and is passed over.
    if (std::getline(in, comm) && comm == name.substr(0, 15)) {
      found = static_cast<pid_t>(std::atoi(entry->d_name));
      break;
    }
  }
  closedir(tasks);
  return found;
}

namespace {

// The fields of a stat file of /proc from the third (the state) on; empty
// when unreadable. The command name before them may hold blanks and ')'.
std::vector<std::string> StatFields(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return {};
  // Searched from the end: in "7 (a) b) S 1" the last ')' closes the name, and the fields start at
  // "S".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// User plus system CPU seconds from a stat file of /proc; -1 when unreadable.
double StatCpuSeconds(const std::string& path) {
  const auto fields = StatFields(path);
  if (fields.size() < 13) return -1;  // utime and stime are fields 14 and 15
  const long utime = std::atol(fields[11].c_str());
  const long stime = std::atol(fields[12].c_str());
  // Both counts are in clock ticks: at 100 ticks a second, 150 user and 50 system ticks give 2.0
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double CpuSeconds(pid_t pid) {
  if (pid == 0) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

double ThreadCpuSeconds(pid_t tid) { return StatCpuSeconds("/proc/self/task/" + std::to_string(tid) + "/stat"); }

char ThreadState(pid_t tid) {
  const auto fields = StatFields("/proc/self/task/" + std::to_string(tid) + "/stat");
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

namespace {

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The label must start the line. stol skips the blanks after it and stops before the unit
    // "kB".
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

}  // namespace

long PeakRssKb(pid_t pid) { return StatusKb(pid, "VmHWM:"); }

long RssKb(pid_t pid) { return StatusKb(pid, "VmRSS:"); }

RunningProcess LookAtProcess(pid_t pid) {
  RunningProcess process;
  process.pid = pid;
  if (pid <= 0) return process;
  // Field 3 is the state, field 22 the start time.
  const auto fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
  // A zombie ("Z") or dead ("X") process still has a stat file, but gets no start time here, so
  // StillRuns takes it as ended.
  if (fields.size() >= 20 && fields[0] != "Z" && fields[0] != "X") process.startTime = std::stoull(fields[19]);
  return process;
}

bool StillRuns(const RunningProcess& process) {
  // The start time tells a process from a later one with the same id; zero means it was not seen
  // running.
  return process.startTime != 0 && LookAtProcess(process.pid).startTime == process.startTime;
}

}  // namespace beamora::testing
