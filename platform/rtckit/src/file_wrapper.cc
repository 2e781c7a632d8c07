/*
 * Wraps C stdio for reading with 64-bit positions, where a null handle means not open and makes
 * reads and seeks fail quietly.
 */
#include "rtckit/rtc_base/system/file_wrapper.h"

namespace webrtc {

FileWrapper FileWrapper::OpenReadOnly(const char* file_name_utf8) {
  if (!file_name_utf8) return FileWrapper();
  return FileWrapper(std::fopen(file_name_utf8, "rb"));
}

FileWrapper& FileWrapper::operator=(FileWrapper&& other) noexcept {
  if (this != &other) {
    // The file held so far must be closed first, or its handle would leak.
    Close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

bool FileWrapper::Close() {
  // Closing twice, or closing a moved-from wrapper, counts as success.
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

bool FileWrapper::SeekTo(int64_t position) {
  if (!file_ || position < 0) return false;
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileWrapper::SeekRelative(int64_t offset) {
  if (!file_) return false;
  return fseeko(file_, static_cast<off_t>(offset), SEEK_CUR) == 0;
}

std::optional<size_t> FileWrapper::FileSize() {
  if (!file_) return std::nullopt;
  const off_t original = ftello(file_);
  if (original < 0) return std::nullopt;
  if (fseeko(file_, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(file_);
  // The size is found by seeking to the end, so the old position is restored before the result is
  // checked.
  fseeko(file_, original, SEEK_SET);
  if (end < 0) return std::nullopt;
  return static_cast<size_t>(end);
}

size_t FileWrapper::Read(void* buf, size_t length) {
  if (!file_ || !buf) return 0;
  return std::fread(buf, 1, length, file_);
}

// The end flag is set by a read that hits the end, not by arriving there: reading exactly the
// remaining bytes may leave it false.
bool FileWrapper::ReadEof() const { return file_ && std::feof(file_) != 0; }

}  // namespace webrtc
