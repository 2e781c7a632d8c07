// Writes the pictures the virtual camera shows while the room's camera is
// muted: "720.yuv" (1280 x 720) and "360.yuv" (640 x 360), I420 without
// padding, a dark field with a camera sign struck through.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The sign in coordinates relative to the picture's height, centred.
bool Sign(double x, double y) {
  const bool body = std::abs(x + 0.04) < 0.16 && std::abs(y) < 0.11;
  const double lensX = x - 0.12;
  const bool lens = lensX > 0 && lensX < 0.12 && std::abs(y) < 0.03 + lensX * 0.6;
  const bool strike = std::abs(x + y) < 0.018 && std::abs(x) < 0.26;
  const bool cut = std::abs(x + y) < 0.045 && std::abs(x) < 0.26;  // the gap around the stroke
  return strike || ((body || lens) && !cut);
}

bool Write(const std::string& path, int width, int height) {
  std::vector<unsigned char> picture(static_cast<std::size_t>(width) * height * 3 / 2, 128);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const double x = (column + 0.5 - width / 2.0) / height;
      const double y = (row + 0.5 - height / 2.0) / height;
      picture[static_cast<std::size_t>(row) * width + column] = Sign(x, y) ? 200 : 40;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  if (!Write(folder + "/720.yuv", 1280, 720) || !Write(folder + "/360.yuv", 640, 360)) {
    std::fprintf(stderr, "cannot write the mute pictures into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
