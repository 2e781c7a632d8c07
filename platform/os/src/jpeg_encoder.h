#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace beamora::os {

// Compresses an I420 picture to a baseline JPEG (4:2:0). Answers false when
// the encoder fails; `out` then holds nothing useful.
bool EncodeI420ToJpeg(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v,
                      int stride_v, int width, int height, int quality, std::vector<uint8_t>* out);

}  // namespace beamora::os
