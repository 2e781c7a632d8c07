#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ISVCEncoder;

namespace zrtc {

struct H264EncoderConfig {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 2000000;  // bit/s
  float fps = 30.0f;
  bool screenContent = false;   // share: screen-content real time, else camera
  uint32_t intraPeriod = 0;     // frames between IDRs; 0: only when forced
  bool frameSkip = false;
};

// Software H.264 (Constrained Baseline) over openh264, one thread. Not
// thread-safe: one encoder thread uses it.
class H264Encoder {
 public:
  static std::unique_ptr<H264Encoder> Create(const H264EncoderConfig& config);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  const H264EncoderConfig& Config() const { return m_config; }

  // Encodes one I420 picture of the configured size into an Annex-B access
  // unit (`out` cleared first; empty when the rate control skipped it). An
  // IDR when `keyFrame` or the intra period asks. False on an encoder error.
  bool Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
              int64_t timestampMs, bool keyFrame, std::vector<uint8_t>& out, bool* isIdr = nullptr);

  bool SetBitrate(int32_t bitrate);
  bool SetFrameRate(float fps);

 private:
  explicit H264Encoder(const H264EncoderConfig& config) : m_config(config) {}
  H264EncoderConfig m_config;
  ISVCEncoder* m_encoder = nullptr;
};

}  // namespace zrtc
