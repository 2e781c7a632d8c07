#pragma once

#include <cstdint>
#include <memory>

#include "engine_frame.h"

class ISVCDecoder;

namespace zrtc {

// Software H.264 decoding over openh264. Not thread-safe: one decoder thread
// uses it.
class H264Decoder {
 public:
  static std::unique_ptr<H264Decoder> Create();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  enum class Result { kPicture, kNoPicture, kError };
  // Decodes one Annex-B access unit; a picture comes back as a new engine
  // frame (one reference, the caller's).
  Result Decode(const uint8_t* data, size_t size, EngineFrame** picture);

 private:
  H264Decoder() = default;
  ISVCDecoder* m_decoder = nullptr;
};

}  // namespace zrtc
