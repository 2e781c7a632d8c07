#include "usblink/os_file.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kPathSize = 512;
constexpr size_t kWideTextSize = 1024;
constexpr int kLineLimit = 4096;
}  // namespace

OSFile::OSFile(const char* path, const char* mode) { Open(path, mode); }

OSFile::~OSFile() { Close(); }

bool OSFile::Open(const char* path, const char* mode) {
  Close();
  if (!path || !mode) return false;
  const size_t length = std::strlen(path);
  if (length >= kPathSize) return false;
  char copy[kPathSize];
  for (size_t i = 0; i <= length; ++i) copy[i] = path[i] == '\\' ? '/' : path[i];
  m_file = std::fopen(copy, mode);
  return m_file != nullptr;
}

bool OSFile::Open(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return false;
  char narrowPath[kWideTextSize];
  char narrowMode[kWideTextSize];
  const size_t p = std::wcstombs(narrowPath, path, sizeof(narrowPath));
  const size_t m = std::wcstombs(narrowMode, mode, sizeof(narrowMode));
  if (p == static_cast<size_t>(-1) || p >= sizeof(narrowPath) || m == static_cast<size_t>(-1) ||
      m >= sizeof(narrowMode)) {
    Close();
    return false;
  }
  return Open(narrowPath, narrowMode);
}

bool OSFile::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  return true;
}

int OSFile::Seek(uint32_t origin, long offset) {
  if (!m_file) return 0;
  if (origin == kOSFileBegin) return std::fseek(m_file, offset, SEEK_SET);
  if (origin == kOSFileEnd) return std::fseek(m_file, 0, SEEK_END);
  return std::fseek(m_file, offset, SEEK_CUR);
}

int OSFile::Skip(long offset) { return Seek(kOSFileCurrent, offset); }

size_t OSFile::Read(void* buffer, size_t count) { return m_file && buffer ? std::fread(buffer, 1, count, m_file) : 0; }

size_t OSFile::Write(const void* data, size_t count) { return m_file && data ? std::fwrite(data, 1, count, m_file) : 0; }

bool OSFile::ReadLine(char* buffer, int size) {
  return m_file && buffer && size > 0 && std::fgets(buffer, size, m_file) != nullptr;
}

int OSFile::Printf(const char* format, ...) {
  if (!m_file || !format) return 0;
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vfprintf(m_file, format, arguments);
  va_end(arguments);
  return n < 0 ? 0 : n;
}

long OSFile::Size() {
  if (!m_file) return 0;
  const long at = std::ftell(m_file);
  std::fseek(m_file, 0, SEEK_END);
  const long size = std::ftell(m_file);
  std::fseek(m_file, at, SEEK_SET);
  return size;
}

long OSFile::Tell() { return m_file ? std::ftell(m_file) : 0; }

bool OSFile::Flush() { return m_file && std::fflush(m_file) == 0; }

OSFile& OSFile::operator<<(const char* text) {
  if (m_file && text) std::fputs(text, m_file);
  return *this;
}

OSFile& OSFile::operator>>(char* buffer) {
  if (m_file && buffer && !std::fgets(buffer, kLineLimit, m_file)) buffer[0] = '\0';
  return *this;
}
