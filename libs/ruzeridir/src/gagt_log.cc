// The library's log: ten areas with a level each, one output (the system
// log socket, standard output or a rotated file), lines of at most 383
// characters written with one write call each.

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "gg_internal.h"

namespace {

constexpr long long kRotateBytes = 10485760;
constexpr int kLineLen = 384;

const char* const kAreaNames[10] = {"ANY ", "MEM ", "DEV ", "APP ", "NET ", "USB ", "CRE ", "WRK ", "MIS ", "EVT "};
const char* const kLevelNames[10] = {"<0+emerg >", "<1+alert >", "<2+crit  >", "<3+error >", "<4+warnin>",
                                     "<5+notice>", "<6+info  >", "<7+debug >", "<8+qelvor>", "<9+anydbg>"};

// Lines from many threads; the lock guards the descriptor and the rotation
// state only, so each line is still a single write.
struct LogState {
  std::mutex mutex;
  char tag[5] = "????";
  int kind = 1;
  int fd = -1;
  bool timeField = false;
  std::atomic<uint8_t> levels[10];
  std::string base;
  std::string name;
  int index = 0;
  long long written = 0;
  bool truncate = false;
  LogState() {
    for (auto& l : levels) l = 4;
  }
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every thread that may log at exit
  return *state;
}

// "<base>-N<ext>": the extension is the part from the last '.' with no
// separator after it.
std::string RotatedName(const std::string& base, int n) {
  const size_t dot = base.find_last_of('.');
  const size_t sep = base.find_last_of("/\\");
  if (dot != std::string::npos && (sep == std::string::npos || sep < dot)) {
    return base.substr(0, dot) + "-" + std::to_string(n) + base.substr(dot);
  }
  return base + "-" + std::to_string(n);
}

void CloseLocked(LogState& s) {
  if (s.fd > 2) ::close(s.fd);
  s.fd = -1;
}

void OpenFileLocked(LogState& s, bool truncate) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  s.fd = ::open(s.name.c_str(), flags, 0600);
  s.written = 0;
}

void OpenLocked(LogState& s) {
  CloseLocked(s);
  if (s.kind == 3) {
    if (s.base.empty()) return;
    if (s.name.empty()) {
      int chosen = -1;
      for (int n = 0; n < 10 && chosen < 0; ++n) {
        struct stat st {};
        const std::string candidate = RotatedName(s.base, n);
        if (::stat(candidate.c_str(), &st) != 0 || st.st_size <= kRotateBytes) chosen = n;
      }
      if (chosen < 0) {
        chosen = 0;
        s.truncate = true;
      }
      s.index = chosen;
      s.name = RotatedName(s.base, chosen);
    }
    OpenFileLocked(s, s.truncate);
    s.truncate = false;
  } else if (s.kind == 2) {
    s.fd = 1;
  } else if (s.kind == 1) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/dev/log");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return;
    }
    s.fd = fd;
  }
}

void RotateLocked(LogState& s) {
  if (s.written < kRotateBytes) return;
  s.index = (s.index + 1) % 10;
  s.name = RotatedName(s.base, s.index);
  CloseLocked(s);
  OpenFileLocked(s, true);
}

}  // namespace

extern "C" {

GG_API int gagt_log_exit(void) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  CloseLocked(s);
  for (auto& l : s.levels) l = 4;
  s.kind = 1;
  s.timeField = false;
  s.base.clear();
  s.name.clear();
  return 0;
}

GG_API int gagt_log_init(const char* tag, int kind, int flags, const char* path) {
  gagt_log_exit();
  LogState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.kind = kind;
    s.timeField = (flags & 1) != 0;
    std::memset(s.tag, ' ', 4);
    s.tag[4] = 0;
    if (!tag) {
      std::memcpy(s.tag, "????", 4);
    } else {
      std::memcpy(s.tag, tag, strnlen(tag, 4));
    }
    s.base = path ? path : "";
    OpenLocked(s);
  }
  gagt_log(0, 0, "%s log :type=%d,time=%d,E=%d,W=%d,N=%d,I=%d,D=%d", s.tag, kind, s.timeField ? 1 : 0, 3, 4, 5, 6, 7);
  return 0;
}

GG_API int gagt_log_open(int kind, const char* path) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (kind < 1 || kind > 3 || kind == s.kind) return 0;
  s.kind = kind;
  s.base = path ? path : "";
  s.name.clear();
  OpenLocked(s);
  return 0;
}

GG_API int gagt_log_set(int area, int level) {
  if (area < 0 || area > 9) return -1;
  gagt_log(0, 0, "%s=%d", kAreaNames[area], level);
  LogState& s = State();
  if (area == 0) {
    for (auto& l : s.levels) l = static_cast<uint8_t>(level);
    return 0;
  }
  return s.levels[area].exchange(static_cast<uint8_t>(level));
}

GG_API int gagt_log_set2(const char* area, int level) {
  if (!area) return -1;
  char word[6] = {};
  for (int i = 0; i < 5 && area[i] && area[i] != ' '; ++i) word[i] = area[i];
  for (int a = 0; a < 10; ++a) {
    char name[5] = {};
    std::memcpy(name, kAreaNames[a], 3);
    if (strcasecmp(word, name) == 0) return gagt_log_set(a, level);
  }
  return -1;
}

GG_API int gagt_log_get(int area) { return area < 0 || area > 9 ? -1 : State().levels[area].load(); }

GG_API const char* gagt_log_name(int area) { return area < 0 || area > 9 ? nullptr : kAreaNames[area]; }

GG_API void gagt_vlog(int area, int level, const char* format, va_list args) {
  if (area < 0 || area > 9 || level < 0 || level > 9 || !format) return;
  LogState& s = State();
  if (s.levels[area].load() < level) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd < 0) {
    // Brings back the socket and standard output; a file stays closed until
    // the output is opened again.
    if (s.kind != 3) OpenLocked(s);
    return;
  }
  char line[kLineLen];
  int n = 0;
  auto add = [&](int wrote) {
    if (wrote > 0) n = std::min(n + wrote, kLineLen - 1);
  };
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm local{};
  ::localtime_r(&tv.tv_sec, &local);
  if (s.kind == 1) {
    char ct[32];
    ::asctime_r(&local, ct);  // "Www Mmm dd hh:mm:ss yyyy\n"
    add(std::snprintf(line + n, sizeof line - n, "<%d>%.15s ", level | 128, ct + 4));
  }
  add(std::snprintf(line + n, sizeof line - n, "%02d-%02d %02d:%02d:%02d.%03d ", local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000)));
  add(std::snprintf(line + n, sizeof line - n, "%s", s.tag));
  const int fromThread = n;
  add(std::snprintf(line + n, sizeof line - n, "[%d,%8lx]: ", static_cast<int>(::getpid()),
                    static_cast<unsigned long>(::syscall(SYS_gettid))));
  add(std::snprintf(line + n, sizeof line - n, "%s%s ", kAreaNames[area], kLevelNames[level]));
  if (s.timeField) {
    add(std::snprintf(line + n, sizeof line - n, "%03d.%03d.%03d:", static_cast<int>(tv.tv_sec % 1000),
                      static_cast<int>(tv.tv_usec / 1000), static_cast<int>(tv.tv_usec % 1000)));
  }
  va_list copy;
  va_copy(copy, args);
  add(std::vsnprintf(line + n, sizeof line - n - 1, format, copy));
  va_end(copy);
  if (n > kLineLen - 2) n = kLineLen - 2;
  line[n++] = '\n';
  ssize_t result;
  if (s.kind == 2) {
    std::string out;
    if (level < 4) out = "\033[1;31m";
    else if (level == 4) out = "\033[1;33m";
    out.append(line + fromThread, static_cast<size_t>(n - fromThread));
    if (level <= 4) out.insert(out.size() - 1, "\033[0m");
    result = ::write(s.fd, out.data(), out.size());
  } else {
    if (s.kind == 3) RotateLocked(s);
    result = s.fd >= 0 ? ::write(s.fd, line, static_cast<size_t>(n)) : -1;
    if (result > 0) s.written += result;
  }
  if (result < 0) CloseLocked(s);
}

GG_API void gagt_log(int area, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gagt_vlog(area, level, format, args);
  va_end(args);
}

}  // extern "C"
