#pragma once
// What a forwarding unit reads of an H.264 stream it does not decode: the
// picture size a sequence parameter set gives (ITU-T H.264 7.3.2.1.1), found
// in an RTP payload of one NAL unit or a STAP-A aggregate.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rtp {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The SPS NAL unit (header byte included); empty when it is cut short or
// holds a value out of its range.
std::optional<PictureSize> ReadSpsSize(const uint8_t* nal, size_t size);

// The size of the first SPS in an RTP payload, if it carries one.
std::optional<PictureSize> FindSpsSize(const uint8_t* payload, size_t size);

}  // namespace rtp
