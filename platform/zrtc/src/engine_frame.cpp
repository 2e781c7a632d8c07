/*
 * Lays out a picture in one buffer, Y then U then V, and hands out plane addresses computed from
 * the size alone, while a reference count decides when the object deletes itself.
 */
#include "engine_frame.h"

namespace zrtc {

EngineFrame* EngineFrame::Create(int32_t width, int32_t height) {
  // Even sides make the quarter-size chroma planes exact, and the cap keeps every length within
  // int32_t.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 16384 || height > 16384) return nullptr;
  return new EngineFrame(width, height);
}

EngineFrame::EngineFrame(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_data(static_cast<size_t>(width) * height * 3 / 2) {}

int32_t EngineFrame::GetPlaneLength(int32_t plane) const {
  if (plane == 0) return m_width * m_height;
  if (plane == 1 || plane == 2) return m_width * m_height / 4;
  return 0;
}

int32_t EngineFrame::GetPlaneStride(int32_t plane) const {
  if (plane == 0) return m_width;
  if (plane == 1 || plane == 2) return m_width / 2;
  return 0;
}

uint8_t* EngineFrame::GetPlaneData(int32_t plane) const {
  const size_t y = static_cast<size_t>(m_width) * m_height;
  if (plane == 0) return m_data.data();
  if (plane == 1) return m_data.data() + y;
  // For 640x480, U starts at 307200, V at 384000 and the buffer ends at 460800.
  if (plane == 2) return m_data.data() + y + y / 4;
  return nullptr;
}

void EngineFrame::GetLocalRois(LocalRoi** rois, int32_t* count, uint8_t* flag) const {
  if (rois) *rois = nullptr;
  if (count) *count = 0;
  if (flag) *flag = 0;
}

IVideoFrame* EngineFrame::Clone() {
  m_references.fetch_add(1);
  return this;
}

void EngineFrame::Release() {
  // fetch_sub returns the previous count, so 1 marks the last holder.
  if (m_references.fetch_sub(1) == 1) delete this;
}

}  // namespace zrtc
