// The descriptor commands of Km3IfLinux (a remote open/seek/read/write set
// on device paths), the device shell and the directory listing built on
// both.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "km3/km3_if_linux.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kPathField = 256;
constexpr int kChunk = 2048;
constexpr int kFileMs = 2000;
constexpr int kShellText = 1024;
constexpr int kListMax = 10240;
constexpr size_t kNameColumn = 56;
constexpr char kListFile[] = "/tmp/filelist.txt";

// One word for the POSIX shell: '…' with each ' written as '\''.
std::string ShellQuote(const char* text) {
  std::string out = "'";
  for (const char* c = text; *c; ++c) {
    if (*c == '\'') {
      out += "'\\''";
    } else {
      out += *c;
    }
  }
  return out + "'";
}

}  // namespace

bool Km3IfLinux::Shell(int timeoutMs, const char* format, ...) {
  if (!format) return false;
  char text[kShellText];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (n < 0) return false;
  const int length = static_cast<int>(std::strlen(text)) + 1;
  return Run("Shell", Km3Form::kSet, NewDbgWire(0x0216, 0x060A), {.payload = text, .length = length},
             {.sizeRule = Km3Size::kExact}, {.timeoutMs = timeoutMs});
}

bool Km3IfLinux::FileExist(const char* path) {
  if (!path) return false;
  char field[kPathField] = {};
  std::memcpy(field, path, strnlen(path, kPathField - 1));
  return Run("FileExist", Km3Form::kSet, NewDbgWire(0x0200, 0x060B), {.payload = field, .length = kPathField},
             {.sizeRule = Km3Size::kExact}, {.fallbackMs = kFileMs});
}

int Km3IfLinux::FileOpen(const char* path, int* size, int flags, int mode) {
  if (!path) return -1;
  char field[kPathField] = {};
  std::memcpy(field, path, strnlen(path, kPathField - 1));
  int32_t fd = -1;
  uint32_t p3 = 0;
  if (!Run("FileOpen", Km3Form::kSet, NewDbgWire(0x0201, 0x060C),
           {.p2 = static_cast<uint32_t>(flags), .p3 = static_cast<uint32_t>(mode), .payload = field, .length = kPathField},
           {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &fd, .p3Out = &p3},
           {.fallbackMs = kFileMs, .pause = false})) {
    return -1;
  }
  if (size) *size = static_cast<int>(p3);
  return fd;
}

int Km3IfLinux::FileClose(int fd) {
  int32_t result = -1;
  if (!Run("FileClose", Km3Form::kGet, NewDbgWire(0x0202, 0x060D), {.p2 = static_cast<uint32_t>(fd)},
           {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &result},
           {.fallbackMs = kFileMs, .pause = false})) {
    return -1;
  }
  return result;
}

int Km3IfLinux::FileSeek(int fd, long offset, int whence) {
  const int32_t place[2] = {static_cast<int32_t>(offset), whence};
  int32_t result = -1;
  if (!Run("FileSeek", Km3Form::kSet, NewDbgWire(0x0203, 0x060E), {.p2 = static_cast<uint32_t>(fd), .payload = place, .length = 8},
           {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &result},
           {.fallbackMs = kFileMs, .pause = false})) {
    return -1;
  }
  return result;
}

int Km3IfLinux::FileRead(int fd, void* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (!HaveChannel("FileRead") || !Lock()) return -1;
  const Km3Wire wire = NewDbgWire(0x0204, 0x060F);
  auto* out = static_cast<uint8_t*>(buffer);
  uint8_t chunk[kChunk];
  int done = 0;
  bool ok = true;
  while (done < size) {
    const int ask = std::min(size - done, kChunk);
    if (MsgSend(wire.cls, wire.id, 0, static_cast<uint32_t>(fd), static_cast<uint32_t>(ask), nullptr, 0, nullptr) != 0) {
      ok = false;
      break;
    }
    int cls = wire.cls, id = wire.id;
    uint32_t count = 0;
    const int n = MsgRecv(&cls, &id, nullptr, nullptr, &count, chunk, ask, kFileMs, nullptr);
    // The count is bounded by the chunk asked for and the bytes that came.
    const int got = n < 0 ? 0 : std::min({static_cast<int>(std::min<uint32_t>(count, kChunk)), ask, n});
    if (got < 1) {
      ok = false;
      break;
    }
    std::memcpy(out + done, chunk, static_cast<size_t>(got));
    done += got;
  }
  Finish(ok, false);
  return done;
}

int Km3IfLinux::FileWrite(int fd, const void* data, int size) {
  if (!data || size == 0) return 0;
  if (!HaveChannel("FileWrite") || !Lock()) return 0;
  if (size < 0) {
    Finish(true, false);
    return 0;
  }
  const Km3Wire wire = NewDbgWire(0x0205, 0x0610);
  const auto* in = static_cast<const uint8_t*>(data);
  int done = 0;
  bool ok = true;
  while (done < size) {
    const int length = std::min(size - done, kChunk);
    uint32_t session = 0;
    if (MsgSend(wire.cls, wire.id, 0, static_cast<uint32_t>(fd), static_cast<uint32_t>(length), in + done, length, &session) !=
        length) {
      ok = false;
      break;
    }
    int cls = wire.cls, id = wire.id;
    uint32_t count = 0;
    const int n = MsgRecv(&cls, &id, nullptr, nullptr, &count, nullptr, 0, kFileMs, &session);
    const int written = n < 0 ? 0 : static_cast<int>(std::min<uint32_t>(count, static_cast<uint32_t>(length)));
    if (written < 1) {
      ok = false;
      break;
    }
    done += written;
  }
  Finish(ok, false);
  return done;
}

bool Km3IfLinux::FileGetList(std::vector<std::string>& list, const char* directory) {
  // Quoted, and a line break refused: the caller's text must not steer the device's shell.
  if (!directory || std::strpbrk(directory, "\r\n")) return false;
  if (!HaveChannel("FileGetList") || !Lock()) return false;
  if (!Shell(2000, "ls -l %s > %s", ShellQuote(directory).c_str(), kListFile)) {
    USBLINK_LOG(LOG_ERROR, "get file list failed!");
    return Finish(false);
  }
  int size = 0;
  std::string text;
  const int fd = FileOpen(kListFile, &size, 0, 0);
  // A size of 0 is no size given: the listing is read all the same.
  if (fd >= 0 && size < kListMax) {
    FileSeek(fd, 0, 0);
    USBLINK_LOG(LOG_INFO, "open filelist.txt success, file_size:%d!", size);
    text.resize(static_cast<size_t>(kListMax));
    text.resize(static_cast<size_t>(std::max(FileRead(fd, text.data(), kListMax), 0)));
  }
  // Closed on an oversized listing too, which would otherwise leave a descriptor open on the device.
  if (fd >= 0) FileClose(fd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == 't') continue;
    // The type letter, then the name from column 56 (none on a shorter line).
    const size_t name = line.size() > kNameColumn ? line.find_first_not_of(' ', kNameColumn) : std::string::npos;
    list.push_back(line[0] + (name == std::string::npos ? std::string() : line.substr(name)));
  }
  Shell(2000, "rm %s", kListFile);
  return Finish(true);
}

}  // namespace NS_USBLINK
