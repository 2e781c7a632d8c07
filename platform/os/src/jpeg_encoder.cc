#include "jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace beamora::os {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// A copy of one plane widened to whole 8x8 blocks of its component (edge
// samples repeated), as raw-data input requires.
std::vector<uint8_t> PadPlane(const uint8_t* src, int stride, int width, int height, int padded_width,
                              int padded_height) {
  std::vector<uint8_t> out(static_cast<size_t>(padded_width) * padded_height);
  for (int row = 0; row < padded_height; ++row) {
    const uint8_t* line = src + static_cast<ptrdiff_t>(std::min(row, height - 1)) * stride;
    uint8_t* dst = out.data() + static_cast<size_t>(row) * padded_width;
    std::memcpy(dst, line, static_cast<size_t>(width));
    std::memset(dst + width, line[width - 1], static_cast<size_t>(padded_width - width));
  }
  return out;
}

}  // namespace

bool EncodeI420ToJpeg(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v,
                      int stride_v, int width, int height, int quality, std::vector<uint8_t>* out) {
  if (width <= 0 || height <= 0 || !out) return false;
  // The planes go in as the picture's YCbCr unchanged, so a decoder hands
  // back the same sample values (no RGB round trip).
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const int pw = (width + 15) / 16 * 16, ph = (height + 15) / 16 * 16;
  const std::vector<uint8_t> py = PadPlane(y, stride_y, width, height, pw, ph);
  const std::vector<uint8_t> pu = PadPlane(u, stride_u, cw, ch, pw / 2, ph / 2);
  const std::vector<uint8_t> pv = PadPlane(v, stride_v, cw, ch, pw / 2, ph / 2);

  jpeg_compress_struct cinfo {};
  ErrorManager error {};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = OnJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows_y[16], rows_u[8], rows_v[8];
  JSAMPARRAY planes[3] = {rows_y, rows_u, rows_v};
  for (int top = 0; top < ph; top += 16) {
    for (int i = 0; i < 16; ++i) rows_y[i] = const_cast<JSAMPROW>(py.data() + static_cast<size_t>(top + i) * pw);
    for (int i = 0; i < 8; ++i) {
      rows_u[i] = const_cast<JSAMPROW>(pu.data() + static_cast<size_t>(top / 2 + i) * (pw / 2));
      rows_v[i] = const_cast<JSAMPROW>(pv.data() + static_cast<size_t>(top / 2 + i) * (pw / 2));
    }
    jpeg_write_raw_data(&cinfo, planes, 16);
  }
  jpeg_finish_compress(&cinfo);
  out->assign(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

}  // namespace beamora::os
