// The device clock and log level.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "km3/km3_if_linux.h"

namespace NS_USBLINK {

namespace {

constexpr int kTimeMs = 500;
constexpr int kShellTimeMs = 500;
constexpr int kLogEnv = 17;
constexpr char kLogLevelName[] = "syslog.log_level";

// Nine little-endian 32-bit fields in the order of the C calendar time:
// second, minute, hour, day, month (0-11), years since 1900, weekday,
// day of the year, daylight-saving flag.
struct TimeRecord {
  int32_t field[9];
};
static_assert(sizeof(TimeRecord) == 36);

TimeRecord FromTm(const std::tm& t) {
  return {{t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst}};
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

}  // namespace

bool Km3IfLinux::SyncTime() {
  const std::tm t = LocalNow();
  return Shell(kShellTimeMs, "date -s %02d%02d%02d%02d%04d.%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_year + 1900, t.tm_sec);
}

bool Km3IfLinux::SyncDevTime() {
  const TimeRecord record = FromTm(LocalNow());
  return Run("SyncDevTime", Km3Form::kSet, NewDbgWire(0x02A3, 0x0612), {.payload = &record, .length = sizeof(record)},
             {.sizeRule = Km3Size::kExact}, {.timeoutMs = kTimeMs});
}

bool Km3IfLinux::SetDevTime(int year, int month, int day, int hour, int minute, int second) {
  const TimeRecord record{{second, minute, hour, day, month, year, 0, 0, 0}};
  return Run("SetDevTime", Km3Form::kSet, NewDbgWire(0x02A3, 0x0612), {.payload = &record, .length = sizeof(record)},
             {.sizeRule = Km3Size::kExact}, {.timeoutMs = kTimeMs});
}

bool Km3IfLinux::LogSetLevel(int level) {
  if (!HaveChannel("LogSetLevel") || !Lock()) return false;
  char text[16];
  std::snprintf(text, sizeof(text), "%d", level);
  return Finish(EnvSet(kLogLevelName, text, kLogEnv));
}

bool Km3IfLinux::LogGetLevel(int& level) {
  if (!HaveChannel("LogGetLevel") || !Lock()) return false;
  char text[2016] = {};
  const bool ok = EnvGet(kLogLevelName, text, kLogEnv, -1);
  if (ok) level = std::atoi(text);
  return Finish(ok);
}

}  // namespace NS_USBLINK
