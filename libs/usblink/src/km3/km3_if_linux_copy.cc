// Whole files between host and device paths over the descriptor commands,
// under one exchange lock for the whole copy; and the typed file check.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "km3/km3_if_linux.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kPiece = 4096;
constexpr int kCreateFlags = 50;  // the device's create, truncate and write
constexpr int kCreateMode = 484;  // 0744
constexpr int kFileCheckMs = 1000;
constexpr int kFileCheckFailed = 1;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using HostFile = std::unique_ptr<std::FILE, FileCloser>;

void OpenLine(const char* op, const char* path, int size) {
  Tracer::Instance().Print(LOG_INFO, "[%s()]:open device file:%s success, file_size:%d!", op, path, size);
}

// A file of no given size: reads of `chunk` bytes into `host` until a short
// one; whether every byte was written and flushed.
bool ChunksInto(Km3IfLinux& k3, int fd, std::FILE* host, int chunk) {
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int n;
  bool ok = true;
  do {
    n = std::max(k3.FileRead(fd, buffer.data(), chunk), 0);
    if (n > 0 && std::fwrite(buffer.data(), 1, static_cast<size_t>(n), host) != static_cast<size_t>(n)) ok = false;
  } while (ok && n == chunk);
  return std::fflush(host) == 0 && ok;
}

}  // namespace

bool Km3IfLinux::FilePush(const char* hostPath, const char* devicePath) {
  if (!hostPath || !devicePath) return false;
  HostFile host(std::fopen(hostPath, "rb"));
  if (!host) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:host file:%s open faild!\n", "FilePush", hostPath);
    return false;
  }
  if (!HaveChannel("FilePush") || !Lock()) return false;
  int size = 0;
  // Any negative descriptor is the device's refusal, not only -1.
  const int fd = FileOpen(devicePath, &size, kCreateFlags, kCreateMode);
  if (fd < 0) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:open device file:%s failed!", "FilePush", devicePath);
    return Finish(false);
  }
  FileSeek(fd, 0, 0);
  OpenLine("FilePush", devicePath, size);
  uint8_t piece[kPiece];
  bool ok = true;
  for (size_t n; ok && (n = std::fread(piece, 1, sizeof(piece), host.get())) > 0;) {
    if (FileWrite(fd, piece, static_cast<int>(n)) != static_cast<int>(n)) {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Write device:%s failed!\n", "FilePush", devicePath);
      ok = false;
    }
  }
  FileClose(fd);
  return Finish(ok);
}

bool Km3IfLinux::FilePush(const wchar_t* hostPath, const char* devicePath) {
  if (!hostPath) return false;
  const std::string narrow = WStringToUtf8(hostPath);
  return !narrow.empty() && FilePush(narrow.c_str(), devicePath);
}

bool Km3IfLinux::FilePull(const char* hostPath, const char* devicePath) {
  if (!hostPath || !devicePath) return false;
  if (!HaveChannel("FilePull") || !Lock()) return false;
  int size = 0;
  const int fd = FileOpen(devicePath, &size, 0, 0);
  if (fd < 0) return Finish(false);
  FileSeek(fd, 0, 0);
  OpenLine("FilePull", devicePath, size);
  HostFile host(std::fopen(hostPath, "wb"));
  if (!host) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:host file:%s open faild!\n", "FilePull", hostPath);
    FileClose(fd);
    return Finish(false);
  }
  bool ok = false;
  if (size <= 0) {
    ok = ChunksInto(*this, fd, host.get(), kPiece);
  } else if (!AnnouncedSizeTaken("FilePull", size)) {
    // Refused: nothing read, the pull fails.
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    host.reset();
    if (FileRead(fd, bytes.data(), size) != size) {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Read FAILED!", "FilePull");
    } else if (host.reset(std::fopen(hostPath, "wb+")); !host) {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:host_file(%s) open failed!", "FilePull", hostPath);
    } else {
      ok = std::fwrite(bytes.data(), 1, bytes.size(), host.get()) == bytes.size() && std::fflush(host.get()) == 0;
    }
  }
  FileClose(fd);
  return Finish(ok);
}

bool Km3IfLinux::FilePull(const wchar_t* hostPath, const char* devicePath) {
  if (!hostPath) return false;
  const std::string narrow = WStringToUtf8(hostPath);
  return !narrow.empty() && FilePull(narrow.c_str(), devicePath);
}

bool Km3IfLinux::FilePushData(char* data, unsigned int length, const char* devicePath) {
  if (!data || length == 0 || !devicePath || length > static_cast<unsigned int>(INT32_MAX)) return false;
  if (!HaveChannel("FilePushData") || !Lock()) return false;
  int size = 0;
  const int fd = FileOpen(devicePath, &size, kCreateFlags, kCreateMode);
  if (fd < 0) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:open device file:%s failed!", "FilePushData", devicePath);
    return Finish(false);
  }
  FileSeek(fd, 0, 0);
  OpenLine("FilePushData", devicePath, size);
  const bool ok = FileWrite(fd, data, static_cast<int>(length)) == static_cast<int>(length);
  if (!ok) Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Write device:%s failed!\n", "FilePushData", devicePath);
  FileClose(fd);
  return Finish(ok);
}

bool Km3IfLinux::FilePullData(char* buffer, unsigned int* length, const char* devicePath) {
  if (!buffer || !length || *length == 0 || !devicePath) return false;
  if (!HaveChannel("FilePullData") || !Lock()) return false;
  int size = 0;
  const int fd = FileOpen(devicePath, &size, 0, 0);
  if (fd < 0) return Finish(false);
  FileSeek(fd, 0, 0);
  OpenLine("FilePullData", devicePath, size);
  const unsigned int capacity = *length;
  bool ok = false;
  if (size > 0) {
    if (static_cast<unsigned int>(size) <= capacity) {
      const int n = std::max(FileRead(fd, buffer, size), 0);
      *length = static_cast<unsigned int>(n);
      ok = n == size;
      if (!ok) Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Read FAILED!", "FilePullData");
    }
  } else {
    // Pieces until a short one; a piece that would fill the buffer to its end fails.
    unsigned int total = 0;
    for (;;) {
      char piece[kPiece];
      const int n = std::max(FileRead(fd, piece, kPiece), 0);
      if (n == 0 || total + static_cast<unsigned int>(n) >= capacity) break;
      std::memcpy(buffer + total, piece, static_cast<size_t>(n));
      total += static_cast<unsigned int>(n);
      if (n < kPiece) {
        ok = true;
        break;
      }
    }
    *length = total;
  }
  FileClose(fd);
  return Finish(ok);
}

bool Km3IfLinux::LogExport(const char* hostPath, int shellTimeoutMs) {
  static constexpr char kArchive[] = "/tmp/log/syslog.tar";
  static constexpr int kLogPiece = 1024;
  if (!hostPath) return false;
  if (!HaveChannel("LogExport") || !Lock()) return false;
  if (!Shell(shellTimeoutMs, "dmesg > /tmp/log/serial.log && tar -cvf %s /tmp/log/* /data/tombstones/*", kArchive)) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:COM_GetLog_HID TAR FAILED!", "LogExport");
    return Finish(false);
  }
  int size = 0;
  const int fd = FileOpen(kArchive, &size, 0, 0);
  bool ok = false;
  if (fd < 0) {
    ok = FilePull(hostPath, kArchive);
    if (!ok) Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Open %s FAILED!", "LogExport", kArchive);
  } else {
    HostFile host(std::fopen(hostPath, "wb+"));
    if (!host) {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:save file:%s open faild!\n", "LogExport", hostPath);
      FileClose(fd);
      return Finish(false);
    }
    FileSeek(fd, 0, 0);
    Tracer::Instance().Print(LOG_INFO, "[%s()]:open %s success, file_size:%d!", "LogExport", kArchive, size);
    if (size <= 0) {
      ok = ChunksInto(*this, fd, host.get(), kLogPiece);
    } else if (!AnnouncedSizeTaken("LogExport", size)) {
      // Refused: nothing read, the export fails.
    } else {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (FileRead(fd, bytes.data(), size) != size) {
        Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Read FAILED!", "LogExport");
      } else {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), host.get()) == bytes.size() && std::fflush(host.get()) == 0;
      }
    }
    FileClose(fd);
  }
  Shell(2000, "rm %s", kArchive);
  return Finish(ok);
}

bool Km3IfLinux::LogExport(const wchar_t* hostPath, int shellTimeoutMs) {
  if (!hostPath) return false;
  const std::string narrow = WStringToUtf8(hostPath);
  return !narrow.empty() && LogExport(narrow.c_str(), shellTimeoutMs);
}

int Km3IfLinux::FileCheck(FileTypeR type, const FileCheckInfo& info, int timeoutMs) {
  int32_t result = kFileCheckFailed;
  if (!Run("FileCheck", Km3Form::kSet, {2, 0x02CD},
           {.p2 = static_cast<uint32_t>(type), .payload = &info, .length = static_cast<int>(sizeof(info))},
           {.p2Out = &result}, {.timeoutMs = timeoutMs, .fallbackMs = kFileCheckMs})) {
    return kFileCheckFailed;
  }
  return result;
}

}  // namespace NS_USBLINK
