#pragma once

// Decoder of an MJPEG stream (RFC 2435 RTP/JPEG, SRTP or clear) into frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "zrtc/video_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

struct ByodMjpegConfig {
  int32_t suite = kSrtpNone;       // of the RTP packets; 0 clear (no key bytes)
  std::vector<uint8_t> key;        // master key and salt: 30 bytes (suites 3, 4) or 46 (5, 6)
  IVideoFrameSink* frameSink = nullptr;  // OnFrame(0, I420 frame) from the coder's thread
};

class IByodMjpegCoder {
 public:
  // Null for a malformed key (the engine's key rule) or no sink.
  ZRTC_EXPORT static std::unique_ptr<IByodMjpegCoder> Create(const ByodMjpegConfig& config);
  // One RTP packet; 0 when taken. Packets failing SRTP are dropped.
  virtual int32_t InputRtp(const uint8_t* data, int32_t length) = 0;
  // Ends the decoding thread; no sink call after the destructor returned.
  virtual ~IByodMjpegCoder() = default;
};

}  // namespace zrtc
