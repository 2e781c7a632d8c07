#include "jpeg_writer.h"

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace marlvideo_tools {

bool WriteJpeg(const std::string& path, int width, int height, const std::function<uint32_t(int, int)>& pixel,
               int quality) {
  if (width <= 0 || height <= 0) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = pixel(x, y);
      row[3 * x] = static_cast<JSAMPLE>(rgb >> 16);
      row[3 * x + 1] = static_cast<JSAMPLE>(rgb >> 8);
      row[3 * x + 2] = static_cast<JSAMPLE>(rgb);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const bool ok = std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace marlvideo_tools
