#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace marlvideo_tools {

// Writes a baseline JPEG of width x height whose pixel (x, y) is
// `pixel(x, y)` as 0xRRGGBB. False when the file cannot be written.
bool WriteJpeg(const std::string& path, int width, int height, const std::function<uint32_t(int, int)>& pixel,
               int quality = 90);

}  // namespace marlvideo_tools
