// beamora-camera-reader: writes "Corvane Room Camera" as raw UYVY 1280x720 to
// standard output, for example into
//   ffmpeg -f rawvideo -pix_fmt uyvy422 -s 1280x720 -i - ...
//   beamora-camera-reader [--frames N] [--timeout-ms T]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camext_reader.h"

int main(int argc, char** argv) {
  long frames = -1;
  int timeoutMs = 5000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
      timeoutMs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--timeout-ms T]\n", argv[0]);
      return 2;
    }
  }
  CamReader* reader = CamReaderOpen();
  if (!reader) {
    std::fprintf(stderr, "camera not available\n");
    return 1;
  }
  std::vector<unsigned char> picture(1280 * 720 * 2);
  int rc = 0;
  for (long n = 0; frames < 0 || n < frames; ++n) {
    const int got = CamReaderNextFrame(reader, picture.data(), picture.size(), timeoutMs);
    if (got <= 0) {
      std::fprintf(stderr, got == 0 ? "no picture within %d ms\n" : "camera went away\n", timeoutMs);
      rc = 1;
      break;
    }
    if (std::fwrite(picture.data(), 1, picture.size(), stdout) != picture.size()) break;  // the reader's reader left
  }
  std::fflush(stdout);
  CamReaderClose(reader);
  return rc;
}
