/*
 * Lets encoded bytes be injected into the engine as a frame object: the getters answer from a
 * borrowed buffer and from a copy of the codec description, and the reserved slots return 0 or do
 * nothing.
 */
#pragma once

#include <cstdint>

#include "marl/video/video_session_types.h"
#include "zrtc/video_frame.h"

namespace marl::business::talk::media::video {

// One encoded frame handed to the engine, over bytes it does not own (valid
// for the engine call).
class EncodedFrameWapper final : public zrtc::IVideoEncodedFrame {
 public:
  // Only the codec is copied; `data` must outlive the wrapper, which suits a stack object built
  // around one call.
  EncodedFrameWapper(const uint8_t* data, int size, const marl::video::VideoCodec& codec)
      : m_data(data), m_size(size), m_codec(codec) {}

  // The match is case exact: "H264" gives 2, "H265" gives 3, and any other spelling, such as
  // "h264", gives -1.
  int32_t GetCodecType() const override { return m_codec.name == "H264" ? 2 : m_codec.name == "H265" ? 3 : -1; }
  int32_t Reserved1() const override { return 0; }
  int32_t GetSampleRate() const override { return m_codec.sampleRate; }
  int32_t Reserved3() const override { return 0; }
  int32_t GetWidth() const override { return m_codec.width; }
  int32_t GetHeight() const override { return m_codec.height; }
  int32_t GetDataSize() const override { return m_size; }
  const uint8_t* GetData() const override { return m_data; }
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  int32_t Reserved11() const override { return 0; }
  void Reserved12() override {}

 private:
  const uint8_t* m_data;
  int m_size;
  marl::video::VideoCodec m_codec;
};

}  // namespace marl::business::talk::media::video
