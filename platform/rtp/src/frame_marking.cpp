/*
 * Writes and reads the frame marking header extension: flags and temporal id share the first byte,
 * and the layer id and picture index follow in the long form.
 */
#include "rtp/frame_marking.h"

namespace rtp {

void WriteFrameMarking(const FrameMarking& m, uint8_t* out) {
  out[0] = static_cast<uint8_t>((m.start ? 0x80 : 0) | (m.end ? 0x40 : 0) | (m.independent ? 0x20 : 0) |
                                (m.discardable ? 0x10 : 0) | (m.baseSync ? 0x08 : 0) | (m.temporalId & 0x07));
  out[1] = m.layerId;
  out[2] = m.tl0PicIdx;
}

std::optional<FrameMarking> ParseFrameMarking(const uint8_t* data, size_t size) {
  if (data == nullptr || (size != 1 && size != kFrameMarkingSize)) return std::nullopt;
  FrameMarking m;
  m.start = (data[0] & 0x80) != 0;
  m.end = (data[0] & 0x40) != 0;
  m.independent = (data[0] & 0x20) != 0;
  m.discardable = (data[0] & 0x10) != 0;
  if (size == 1) {
    // The one-byte form has no layer fields, so its low four bits must be zero and those members
    // keep their defaults.
    if ((data[0] & 0x0F) != 0) return std::nullopt;
    return m;
  }
  m.baseSync = (data[0] & 0x08) != 0;
  m.temporalId = data[0] & 0x07;
  m.layerId = data[1];
  m.tl0PicIdx = data[2];
  return m;
}

std::optional<FrameMarking> FindFrameMarking(const ParsedRtp& packet) {
  std::optional<FrameMarking> found;
  bool seen = false;
  packet.ForEachExtension([&](const ExtensionElement& e) {
    if (e.id != kFrameMarkingExtensionId || seen) return;
    // Set before parsing, so a malformed first element gives nullopt even when a valid one
    // follows.
    seen = true;  // a repeated element is ignored, the first one counts
    found = ParseFrameMarking(e.data, e.size);
  });
  return found;
}

}  // namespace rtp
