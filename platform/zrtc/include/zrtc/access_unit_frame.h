#pragma once

#include <cstdint>
#include <span>

#include "zrtc/video_caps.h"
#include "zrtc/video_frame.h"

namespace zrtc {

// An H.264 access unit over bytes it does not own, shown as an encoded frame
// for the length of a call (the engine's OnEncodedFrame output; test peers).
class AccessUnitFrame final : public IVideoEncodedFrame {
 public:
  AccessUnitFrame(std::span<const uint8_t> data, int32_t width, int32_t height, int32_t codec = kCodecH264)
      : m_data(data), m_width(width), m_height(height), m_codec(codec) {}
  int32_t GetCodecType() const override { return m_codec; }
  int32_t Reserved1() const override { return 0; }
  int32_t GetSampleRate() const override { return 90000; }
  int32_t Reserved3() const override { return 0; }
  int32_t GetWidth() const override { return m_width; }
  int32_t GetHeight() const override { return m_height; }
  int32_t GetDataSize() const override { return static_cast<int32_t>(m_data.size()); }
  const uint8_t* GetData() const override { return m_data.data(); }
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  int32_t Reserved11() const override { return 0; }
  void Reserved12() override {}

 private:
  std::span<const uint8_t> m_data;
  int32_t m_width;
  int32_t m_height;
  int32_t m_codec;
};

}  // namespace zrtc
