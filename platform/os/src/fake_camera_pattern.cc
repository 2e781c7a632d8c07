#include <algorithm>
#include <cstring>

#include "beamora/os/fake_camera.h"

namespace beamora::os {

int32_t FakePatternBarWidth(int32_t width) { return std::max(2, (width / 16) & ~1); }

int32_t FakePatternBarStep(int32_t width) { return std::max(2, (width / 64) & ~1); }

int32_t FakePatternBarLeft(int32_t width, uint64_t frame_index) {
  const int32_t span = std::max(2, width & ~1);
  return static_cast<int32_t>((frame_index * static_cast<uint64_t>(FakePatternBarStep(width))) %
                              static_cast<uint64_t>(span)) & ~1;
}

void RenderFakePattern(int32_t width, int32_t height, uint64_t frame_index, uint8_t* y, int stride_y,
                       uint8_t* u, int stride_u, uint8_t* v, int stride_v) {
  if (width <= 0 || height <= 0) return;
  const int32_t half_w = width / 2, half_h = height / 2;
  const int32_t bar_left = FakePatternBarLeft(width, frame_index);
  const int32_t bar_right = std::min(width, bar_left + FakePatternBarWidth(width));
  const int32_t band_top = height / 4, band_bottom = height - height / 4;
  auto color_at = [&](int32_t px, int32_t py) -> const FakePatternColor& {
    if (py >= band_top && py < band_bottom && px >= bar_left && px < bar_right) return kFakePatternBar;
    if (py < half_h) return px < half_w ? kFakePatternTopLeft : kFakePatternTopRight;
    return px < half_w ? kFakePatternBottomLeft : kFakePatternBottomRight;
  };
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<ptrdiff_t>(row) * stride_y;
    for (int32_t col = 0; col < width; ++col) line[col] = color_at(col, row).y;
  }
  const int32_t chroma_w = (width + 1) / 2, chroma_h = (height + 1) / 2;
  for (int32_t row = 0; row < chroma_h; ++row) {
    uint8_t* line_u = u + static_cast<ptrdiff_t>(row) * stride_u;
    uint8_t* line_v = v + static_cast<ptrdiff_t>(row) * stride_v;
    for (int32_t col = 0; col < chroma_w; ++col) {
      const FakePatternColor& c = color_at(col * 2, row * 2);
      line_u[col] = c.u;
      line_v[col] = c.v;
    }
  }
}

}  // namespace beamora::os
