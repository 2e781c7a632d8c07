#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// Move-only owner of a std::FILE. Not thread-safe.
class RTCKIT_EXPORT FileWrapper final {
 public:
  // Opens in "rb" mode; the result is not open on failure (see is_open).
  static FileWrapper OpenReadOnly(const char* file_name_utf8);
  static FileWrapper OpenReadOnly(const std::string& file_name_utf8) {
    return OpenReadOnly(file_name_utf8.c_str());
  }

  FileWrapper() = default;
  explicit FileWrapper(std::FILE* file) : file_(file) {}
  FileWrapper(FileWrapper&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  FileWrapper& operator=(FileWrapper&& other) noexcept;
  FileWrapper(const FileWrapper&) = delete;
  FileWrapper& operator=(const FileWrapper&) = delete;
  ~FileWrapper() { Close(); }

  bool is_open() const { return file_ != nullptr; }
  bool Close();

  // Positions, in bytes from the start. False when not open or on failure.
  bool SeekTo(int64_t position);
  bool SeekRelative(int64_t offset);
  bool Rewind() { return SeekTo(0); }
  // Size of the file; leaves the position unchanged. Empty when unknown.
  std::optional<size_t> FileSize();

  // Reads up to `length` bytes; answers the number read (0 at the end, on
  // error, or when not open).
  size_t Read(void* buf, size_t length);
  bool ReadEof() const;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace webrtc
