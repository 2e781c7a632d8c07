#pragma once
// The room's decoded pictures (I420) as the virtual camera takes them:
// always 1280 x 720, packed 4:2:2 in the order U, Y0, V, Y1 (format 3) or
// Y0, U, Y1, V (format 2), scaled when the room's picture has another size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::byod {

inline constexpr int kCameraWidth = 1280;
inline constexpr int kCameraHeight = 720;
inline constexpr std::size_t kCameraFrameBytes = std::size_t{kCameraWidth} * kCameraHeight * 2;

// Converts `frame` into `buffer` (grown when needed, never shrunk) for the
// camera format `format` (2: Y0 U Y1 V; any other: U Y0 V Y1). The format
// the driver holds before the camera first reports (1) gets U Y0 V Y1 too,
// not a planar picture: the camera reads 2 bytes a pixel whatever it is sent. Answers the
// picture's byte count, or 0 when the frame is not three planes of I420 whose
// lengths hold every row at its stride (nothing is read past a plane).
std::size_t ConvertForCamera(const marl::video::VideoFrame& frame, int format, std::vector<std::uint8_t>& buffer);

}  // namespace marl::byod
