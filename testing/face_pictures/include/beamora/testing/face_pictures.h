#pragma once
// Pictures with and without faces for the face-detection tests, made from the
// public-domain pictures Debian's python3-skimage ships, as I420.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::testing {

struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  I420Picture() = default;
  // Black.
  I420Picture(int w, int h);
  int UvStride() const { return (width + 1) / 2; }
  bool Empty() const { return width == 0; }
};

// The folder of the packaged pictures ("astronaut.png", "brick.png").
std::string PackagedPicturePath(const std::string& name);
// The packaged picture `name`; an empty picture when it cannot be read.
I420Picture LoadPackagedPicture(const std::string& name);
// `portrait` scaled 1.5x and pasted at (300, 100) into a black 1280x720
// frame, cut at the frame's bottom.
I420Picture PastedPortrait(const I420Picture& portrait);
I420Picture Mirrored(const I420Picture& picture);

}  // namespace beamora::testing
