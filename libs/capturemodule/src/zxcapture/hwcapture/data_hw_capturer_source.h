#pragma once

#include <memory>
#include <mutex>

#include "zxcapture/hwcapture/capture_session.h"
#include "zxcapture/hwcapture/hw_types.h"
#include "zxcapture/video/video_delivery_wrapper.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// A frame of the hardware path, sharing the session's descriptor. Pixel
// buffer frames (kind 3) also expose their planes, mapped, so that a memory
// consumer can read them.
class VideoDeliveryHwFrameImpl final : public VideoDeliveryFrame {
 public:
  explicit VideoDeliveryHwFrameImpl(hwcapture::Frame frame) : frame_(std::move(frame)) {}

  int32_t GetMemoryType() const override;
  VideoRawDataType GetFormat() const override;
  int32_t GetWidth() const override { return frame_ ? frame_->width : 0; }
  int32_t GetHeight() const override { return frame_ ? frame_->height : 0; }
  int32_t GetPlaneCount() const override;
  int32_t GetPlaneSize(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  const uint8_t* GetPlaneData(int32_t plane) const override;
  int32_t GetPlaneOffset(int32_t) const override { return 0; }
  void* GetNativeHandle() const override;
  VideoDeliveryFrame* Clone() const override { return new VideoDeliveryHwFrameImpl(frame_); }
  void Release() override { delete this; }
  DirtyRegion GetDirtyRegion() const override { return DirtyRegion(); }
  const DirtyRegion* GetDirtyRegionData() const override { return nullptr; }
  void GetNativeExtra(uint64_t& word0, uint64_t& word1) const override { word0 = word1 = 0; }

 private:
  // Plane index of a plane identifier, -1 when out of range.
  int PlaneIndex(int32_t plane) const;

  hwcapture::Frame frame_;
};

class CursorDeliveryHwframeImpl final : public CursorDeliveryInfo {
 public:
  int32_t GetFormat() const override { return 0; }
  int32_t GetLeft() const override { return info.x; }
  int32_t GetRight() const override { return info.x + info.width; }
  int32_t GetTop() const override { return info.y; }
  int32_t GetBottom() const override { return info.y + info.height; }
  int32_t GetMonitorWidth() const override { return info.areaWidth; }
  int32_t GetMonitorHeight() const override { return info.areaHeight; }
  int32_t GetHotSpotX() const override { return info.hotX; }
  int32_t GetHotSpotY() const override { return info.hotY; }
  const uint8_t* GetData() const override;
  int32_t GetDataSize() const override;
  bool IsShapeChanged() const override { return shapeChanged; }
  bool IsVisible() const override { return true; }

  hwcapture::Frame image;
  hwcapture::CursorInfo info;
  bool shapeChanged = true;
};

// The hardware backend: one whole display through a capture session.
class DataHWCapturerSource final : public IVideoCaptureSource, public hwcapture::CaptureCallback {
 public:
  using SessionFactory = std::function<std::unique_ptr<hwcapture::CaptureSession>()>;
  explicit DataHWCapturerSource(SessionFactory factory = nullptr);
  ~DataHWCapturerSource() override;

  int ConnectToDeliverySink(IVideoFrameDeliverySink* sink) override { return delivery_.ConnectSink(sink); }
  int DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) override { return delivery_.DisconnectSink(sink); }
  int Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) override;
  int Stop() override;
  int UpdateCapturedImageOrientation(int32_t) override { return -1; }
  int SetFilterHandles(void**, int) override { return -1; }
  int SetNotFilterHandles(void**, int) override { return -1; }
  int SetNotNecessaryHandles(void**, int) override { return -1; }
  int SetMonitorFilterProcess(unsigned long*, int) override { return -1; }
  int SetAppIncludeProcess(unsigned long*, int) override { return -1; }
  int SetAppWindowClip(int, int, int, int) override { return -1; }
  int UpdateCaptureFrameRate(int frameRate) override;
  int UpdateCapturedMirrorStatus(VideoCaptureMirrorType) override { return -1; }
  int SetScreenDetectDirtyRegion(bool) override { return -1; }
  int PostFrame(const VideoDeliveryFrame&) override { return -1; }

  void OnFrameAvailable(hwcapture::CaptureSession* session) override;
  void OnCursorChanged(hwcapture::CaptureSession* session, bool positionChanged, bool imageChanged) override;
  void OnCaptureStatusChanged(hwcapture::CaptureSession* session, hwcapture::CaptureStatus status) override;
  void OnCaptureAreaChanged(hwcapture::CaptureSession* session, int32_t x, int32_t y, uint32_t width,
                            uint32_t height) override;

  // The session configuration for a start description.
  static hwcapture::CaptureConfig ConfigFor(const VideoCaptureSourceInfo& info);
  static uint32_t FormatForRawType(int32_t rawType);

 private:
  SessionFactory factory_;
  std::mutex lock_;
  VideoDeliveryWrapper delivery_{"hwcapture"};
  std::shared_ptr<CursorDeliveryHwframeImpl> cursor_ = std::make_shared<CursorDeliveryHwframeImpl>();
  std::shared_ptr<hwcapture::CaptureSession> session_;
};

}  // namespace zrtc::zxcapture
