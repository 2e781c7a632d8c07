/*
 * Gets figures of a process from /proc, and the output of shell commands. Failures are logged and
 * give empty or zero results.
 */
#include "info_probe/process_info_probe.h"

#include <dirent.h>

#include <QFile>
#include <cstdio>
#include <memory>
#include <string>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "infocollector";
}

std::string executeCmdline(const char* cmdline) {
  std::string result;
  // pclose runs when the function returns and waits for the command to end; it isn't called for a
  // null pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmdline, "r"), pclose);
  if (!pipe) {
    MARLUI_LOG_INFO(kTag, "execute cmdline failed:{}", cmdline);
    return result;
  }
  char buffer[128];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) result += buffer;
  return result;
}

int getProcessHandleCount(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (!dir) {
    MARLUI_LOG_INFO(kTag, "[Get Process Handle Info][Failed]");
    return 0;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    // Skips the . and .. entries. When pid is the calling process, the descriptor that opendir
    // holds is counted too.
    if (entry->d_name[0] != '.') ++count;
  }
  return count;
}

QString getProcessThreadsInfo(int pid) {
  // /proc files report no size: read to the end, never test atEnd first.
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Threads:")) {
        bool ok = false;
        // 8 is the length of the label: "Threads:", a tab and "12" leave 12, answered as "12" plus
        // a newline.
        const int threads = line.mid(8).trimmed().toInt(&ok);
        if (ok) return QString::number(threads) + QLatin1Char('\n');
        break;
      }
    }
  }
  MARLUI_LOG_INFO(kTag, "[Get Process Threads Info][Failed]");
  return QString();
}
