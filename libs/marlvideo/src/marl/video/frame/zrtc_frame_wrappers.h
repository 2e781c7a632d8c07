#pragma once

// Adapters that present the library's frame and cursor records to the RTC
// engine. A ZrtcVideoFrameWrapper holds a copy of the frame; Clone takes one
// more engine-side (source 2) reference on the frame and Release gives it
// back, so the engine may keep a frame past the call. Callers hold the frame
// themselves while a wrapper lives on their stack.

#include <memory>
#include <string>
#include <vector>

#include "marl/video/frame/frame_manager.h"
#include "marl/video/video_frame_types.h"
#include "zrtc/video_frame.h"

namespace zrtc::zxcapture {
class CursorDeliveryInfo;
}

namespace marl::business::talk::media::video {

class ZrtcVideoFrameWrapper final : public zrtc::IVideoFrame {
 public:
  ZrtcVideoFrameWrapper(const marl::video::VideoFrame& frame, std::shared_ptr<FrameManager> manager);
  ~ZrtcVideoFrameWrapper() override;
  // The rois point into m_nameplates.
  ZrtcVideoFrameWrapper(const ZrtcVideoFrameWrapper&) = delete;
  ZrtcVideoFrameWrapper& operator=(const ZrtcVideoFrameWrapper&) = delete;

  int32_t GetBufferType() const override;
  int32_t GetPixelFormat() const override;
  int32_t GetWidth() const override { return m_frame.width; }
  int32_t GetHeight() const override { return m_frame.height; }
  int32_t GetPlaneCount() const override;
  int32_t GetPlaneLength(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  uint8_t* GetPlaneData(int32_t plane) const override;
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  void* GetHardwareBuffer() const override;
  int32_t Reserved12() const override { return 0; }
  void Reserved13() override {}
  void GetColorAspects(zrtc::ColorAspects& out) const override;
  void GetLocalRois(zrtc::LocalRoi** rois, int32_t* count, uint8_t* flag) const override;
  void GetBackgroundMask(zrtc::BackgroundMask& out) const override;
  int32_t GetResiduals(zrtc::ResidualList&) const override { return -1; }
  void GetDeviceInfo(zrtc::FrameDeviceInfo& out) const override;
  // Null for a memory frame of the packed 32-bit format (the engine must copy
  // it within the call).
  IVideoFrame* Clone() override;
  void Release() override;
  int32_t Reserved21() const override { return -1; }
  int32_t GetFlags() const override { return m_frame.flags; }

 private:
  bool IsPackedMemoryFrame() const;
  const marl::video::VideoPlane* Plane(int32_t plane) const;

  uint8_t m_flag = 0;
  mutable std::vector<zrtc::LocalRoi> m_localRois;
  std::vector<std::string> m_nameplates;  // the rois' texts
  marl::video::VideoFrame m_frame;
  std::shared_ptr<FrameManager> m_manager;
};

// A cursor record as an engine cursor frame.
class ZrtcCursorFrameWapper final : public zrtc::ICursorFrame {
 public:
  explicit ZrtcCursorFrameWapper(const marl::video::CursorFrame& cursor) : m_cursor(cursor) {}
  int32_t GetFormat() const override;
  int32_t GetLeft() const override { return m_cursor.left; }
  int32_t GetRight() const override { return m_cursor.right; }
  int32_t GetTop() const override { return m_cursor.top; }
  int32_t GetBottom() const override { return m_cursor.bottom; }
  int32_t GetMonitorWidth() const override { return m_cursor.monitorWidth; }
  int32_t GetMonitorHeight() const override { return m_cursor.monitorHeight; }
  const uint8_t* GetData() const override;
  int32_t GetDataSize() const override { return m_cursor.data.size; }
  int32_t Reserved9() const override { return 0; }
  bool IsVisible() const override { return m_cursor.visible; }
  bool IsShapeChanged() const override { return m_cursor.shapeChange; }
  int32_t GetHotSpotX() const override { return m_cursor.hotSpotX; }
  int32_t GetHotSpotY() const override { return m_cursor.hotSpotY; }

 private:
  marl::video::CursorFrame m_cursor;
};

// A capture-module cursor (held, not owned) as an engine cursor frame; every
// query answers 0 without one.
class CaptureCursorFrameWapper final : public zrtc::ICursorFrame {
 public:
  explicit CaptureCursorFrameWapper(const zrtc::zxcapture::CursorDeliveryInfo* cursor) : m_cursor(cursor) {}
  int32_t GetFormat() const override;
  int32_t GetLeft() const override;
  int32_t GetRight() const override;
  int32_t GetTop() const override;
  int32_t GetBottom() const override;
  int32_t GetMonitorWidth() const override;
  int32_t GetMonitorHeight() const override;
  const uint8_t* GetData() const override;
  int32_t GetDataSize() const override;
  int32_t Reserved9() const override;
  bool IsVisible() const override;
  bool IsShapeChanged() const override;
  int32_t GetHotSpotX() const override;
  int32_t GetHotSpotY() const override;

 private:
  const zrtc::zxcapture::CursorDeliveryInfo* m_cursor;
};

}  // namespace marl::business::talk::media::video
