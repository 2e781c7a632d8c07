/*
 * Decodes H.264 access units with openh264 into engine frames. Create hands out an object only
 * once its decoder is initialised, so Decode uses m_decoder without a check.
 */
#include "h264_decoder.h"

#include <wels/codec_api.h>

#include <climits>
#include <cstring>

#include "libyuv/planar_functions.h"

namespace zrtc {

std::unique_ptr<H264Decoder> H264Decoder::Create() {
  std::unique_ptr<H264Decoder> self(new H264Decoder);
  if (WelsCreateDecoder(&self->m_decoder) != 0 || self->m_decoder == nullptr) return nullptr;
  int trace = WELS_LOG_ERROR;
  self->m_decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  SDecodingParam p;
  std::memset(&p, 0, sizeof p);
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // With concealment off, damaged data shows up as an error state and not as a patched picture.
  p.eEcActiveIdc = ERROR_CON_DISABLE;
  if (self->m_decoder->Initialize(&p) != 0) {
    WelsDestroyDecoder(self->m_decoder);
    // Cleared so that the destructor does not destroy the decoder a second time.
    self->m_decoder = nullptr;
    return nullptr;
  }
  return self;
}

H264Decoder::~H264Decoder() {
  if (m_decoder != nullptr) {
    m_decoder->Uninitialize();
    WelsDestroyDecoder(m_decoder);
  }
}

H264Decoder::Result H264Decoder::Decode(const uint8_t* data, size_t size, EngineFrame** picture) {
  *picture = nullptr;
  if (data == nullptr || size == 0 || size > INT_MAX) return Result::kError;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof info);
  DECODING_STATE state = m_decoder->DecodeFrameNoDelay(data, static_cast<int>(size), planes, &info);
  if (state != dsErrorFree) return Result::kError;
  // The data was accepted but completed no picture, as with parameter sets alone.
  if (info.iBufferStatus != 1) return Result::kNoPicture;
  const auto& buffer = info.UsrData.sSystemBuffer;
  // Rounds down to even: 641x481 becomes 640x480.
  EngineFrame* frame = EngineFrame::Create(buffer.iWidth & ~1, buffer.iHeight & ~1);
  if (frame == nullptr) return Result::kError;
  const int w = frame->GetWidth(), h = frame->GetHeight();
  // The planes belong to the decoder and may be reused by its next call, hence the copy.
  libyuv::CopyPlane(planes[0], buffer.iStride[0], frame->Plane(0), frame->GetPlaneStride(0), w, h);
  libyuv::CopyPlane(planes[1], buffer.iStride[1], frame->Plane(1), frame->GetPlaneStride(1), w / 2, h / 2);
  // openh264 reports one stride for both chroma planes, so iStride[1] serves V too.
  libyuv::CopyPlane(planes[2], buffer.iStride[1], frame->Plane(2), frame->GetPlaneStride(2), w / 2, h / 2);
  *picture = frame;
  return Result::kPicture;
}

}  // namespace zrtc
