/*
 * Writes one report of the computer's memory and this process's memory, open files and threads to
 * the log, between a begin and an end line. The figures come from /proc and the process probes,
 * and sizes are turned into megabytes just before logging.
 */
#include "uibusiness/info_collector/info_collect_action.h"

#include <unistd.h>

#include <cstdint>

#include "beamora/os/system_files.h"
#include "info_probe/process_info_probe.h"
#include "marlui/log.h"

namespace {

constexpr const char* kTag = "infocollector";

QString Megabytes(std::uint64_t bytes) { return QString::number(CInfoCollectAction::DWordLongToDouble(bytes), 'f', 6); }

// A name missing from the table shows up as 0, the same as a real zero.
std::uint64_t Field(const std::map<std::string, std::uint64_t>& table, const char* name) {
  const auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

}  // namespace

// The shift drops a part KiB first: 1572864 bytes become 1536 KiB and then 1.5, while 1023 bytes
// give 0.
double CInfoCollectAction::DWordLongToDouble(unsigned long long bytes) {
  return static_cast<double>(bytes >> 10) * (1.0 / 1024);
}

void CInfoCollectAction::doTask() {
  MARLUI_LOG_INFO(kTag, "[Log Runtime Info][Begin]");
  logProcessInfo();
  MARLUI_LOG_INFO(kTag, "[Log Runtime Info][End]");
}

void CInfoCollectAction::logProcessInfo() {
  const int pid = static_cast<int>(::getpid());
  const auto computer = beamora::os::ReadKiBTable("/proc/meminfo");
  const auto process = beamora::os::ReadKiBTable("/proc/self/status");
  const int handles = getProcessHandleCount(pid);
  // Ends with a newline on success, so the closing bracket of the log entry lands on the next
  // line.
  const QString threads = getProcessThreadsInfo(pid);
  // The virtual figures are those of the swap space.
  MARLUI_LOG_INFO(kTag, "[Get Computer Memory Info][Total Phys:{}M][Avail Phys:{}M][Total Virtual:{}M][Avail Vitrual:{}M]",
                  Megabytes(Field(computer, "MemTotal")), Megabytes(Field(computer, "MemFree")),
                  Megabytes(Field(computer, "SwapTotal")), Megabytes(Field(computer, "SwapFree")));
  MARLUI_LOG_INFO(kTag, "[Get Process Memory Info][ProcessID:{}][Handles:{}][Phys Mem:{}M][Virt Mem:{}M][Threads:{}]",
                  pid, handles, Megabytes(Field(process, "VmRSS")), Megabytes(Field(process, "VmSize")), threads);
}

CProcessHandleInfoHelp* CProcessHandleInfoHelp::getInstance() {
  static CProcessHandleInfoHelp help;
  return &help;
}

CProcessorMemoryInfoHelp* CProcessorMemoryInfoHelp::getInstance() {
  static CProcessorMemoryInfoHelp help;
  return &help;
}
