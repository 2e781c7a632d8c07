// Writes the picture a paused share shows: a dark field with a pause sign.
#include <cstdio>
#include <cstdlib>

#include "jpeg_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.jpg>\n", argv[0]);
    return 2;
  }
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  const auto pixel = [](int x, int y) -> uint32_t {
    const int dx = x - kWidth / 2;
    const int dy = y - kHeight / 2;
    const bool bar = std::abs(dy) < 120 && ((dx > -90 && dx < -30) || (dx > 30 && dx < 90));
    return bar ? 0xd0d0d0u : 0x202428u;
  };
  if (!marlvideo_tools::WriteJpeg(argv[1], kWidth, kHeight, pixel)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
