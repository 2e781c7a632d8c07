#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marl::cast_transfer::stp {

// Whether a frame of the encode type decodes on its own: H.264 with an IDR
// unit, H.265 with an IRAP unit (types 16..23); every frame of the other
// types (MJPEG, raw pictures) is.
bool IsKeyFrame(uint8_t encodeType, std::span<const uint8_t> frame);

// The frame bytes in fragments (encode types other than H.264).
std::vector<std::vector<uint8_t>> PacketizeGeneric(std::span<const uint8_t> frame, size_t firstBudget,
                                                   size_t budget);

}  // namespace marl::cast_transfer::stp
