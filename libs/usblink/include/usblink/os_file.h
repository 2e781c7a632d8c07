#pragma once
// A C stdio file. Every operation on a file that is not open answers 0 or
// false and does nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "usblink/usblink_export.h"

inline constexpr uint32_t kOSFileBegin = 0x80000000;
inline constexpr uint32_t kOSFileCurrent = 0x80000001;
inline constexpr uint32_t kOSFileEnd = 0x80000002;

class USBLINK_EXPORT OSFile {
 public:
  OSFile() = default;
  OSFile(const char* path, const char* mode);
  OSFile(const OSFile&) = delete;
  OSFile& operator=(const OSFile&) = delete;
  virtual ~OSFile();
  // Closes an open file first; '\\' in the path becomes '/'. A path over
  // 511 characters is refused.
  virtual bool Open(const char* path, const char* mode);
  virtual bool Open(const wchar_t* path, const wchar_t* mode);
  virtual bool Close();
  // kOSFileBegin from the start, kOSFileEnd to the end (offset ignored),
  // anything else from the current position. fseek's result.
  virtual int Seek(uint32_t origin, long offset);
  virtual int Skip(long offset);
  virtual size_t Read(void* buffer, size_t count);
  virtual size_t Write(const void* data, size_t count);
  virtual bool ReadLine(char* buffer, int size);
  virtual int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual long Size();
  virtual long Tell();
  virtual bool Flush();
  virtual OSFile& operator<<(const char* text);
  // One line, at most 4096 bytes with the terminator.
  virtual OSFile& operator>>(char* buffer);

  bool IsOpen() const { return m_file != nullptr; }

 private:
  FILE* m_file = nullptr;
};
