/*
 * Tells whether an encoded frame decodes on its own, and cuts a frame into plain byte fragments
 * that fit given packet budgets.
 */
#include "marl/cast_transfer/stp/frame_payload.h"

#include <algorithm>

#include "rtp/h264_packetizer.h"

namespace marl::cast_transfer::stp {

bool IsKeyFrame(uint8_t encodeType, std::span<const uint8_t> frame) {
  if (encodeType == 0) return rtp::ContainsIdr(frame);
  if (encodeType == 1) {
    for (auto nal : rtp::SplitAnnexB(frame)) {
      // The H.265 unit type sits in bits 1 to 6 of the first byte: 0x26 gives 19, a key type.
      int type = (nal[0] >> 1) & 0x3F;
      if (type >= 16 && type <= 23) return true;
    }
    return false;
  }
  return true;
}

std::vector<std::vector<uint8_t>> PacketizeGeneric(std::span<const uint8_t> frame, size_t firstBudget,
                                                   size_t budget) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  while (pos < frame.size()) {
    // With budgets 1000 and 1200, 2500 bytes become 1000, 1200 and 300; a budget of 0 would never
    // advance pos.
    size_t fragment = std::min(out.empty() ? firstBudget : budget, frame.size() - pos);
    out.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(pos),
                     frame.begin() + static_cast<std::ptrdiff_t>(pos + fragment));
    pos += fragment;
  }
  return out;
}

}  // namespace marl::cast_transfer::stp
