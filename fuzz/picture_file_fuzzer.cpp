// Picture files: the capture module's JPEG reader over any file content.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/picture/jpeg_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  // The reader opens a path: the input lives in an anonymous file.
  const int fd = ::memfd_create("picture", MFD_CLOEXEC);
  BEAMORA_FUZZ_CHECK(fd >= 0);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    BEAMORA_FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  zrtc::zxcapture::JpegFileReader reader;
  if (reader.Load("/proc/self/fd/" + std::to_string(fd)) == 0) {
    BEAMORA_FUZZ_CHECK(reader.buffer() != nullptr);
    BEAMORA_FUZZ_CHECK(reader.buffer()->width() > 0 && reader.buffer()->height() > 0);
  }
  ::close(fd);
  return 0;
}
