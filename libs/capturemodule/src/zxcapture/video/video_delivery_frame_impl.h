#pragma once

#include <memory>

#include "rtckit/modules/desktop_capture/desktop_frame.h"
#include "zxcapture/video/frame_pool.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// What both delivered views share: system memory, unpadded planes, the dirty
// region, and the FrameWrapper they keep alive. Release() hands the pool slot
// back (inUse = 0) and deletes this heap copy.
class VideoDeliveryFrameView : public VideoDeliveryFrame {
 public:
  int32_t GetMemoryType() const override { return kMemorySystem; }
  int32_t GetPlaneOffset(int32_t) const override { return 0; }
  void* GetNativeHandle() const override { return nullptr; }
  void Release() override;
  DirtyRegion GetDirtyRegion() const override { return region_; }
  const DirtyRegion* GetDirtyRegionData() const override { return &region_; }
  void GetNativeExtra(uint64_t& word0, uint64_t& word1) const override { word0 = word1 = 0; }

 protected:
  VideoDeliveryFrameView(std::shared_ptr<FrameWrapper> wrapper, const DirtyRegion& region);

  std::shared_ptr<FrameWrapper> wrapper_;
  DirtyRegion region_;
};

// Delivered view of an I420 picture. Constructed on the stack for one
// delivery; Clone() makes a heap copy sharing the FrameWrapper.
class VideoDeliveryFrameI420Impl final : public VideoDeliveryFrameView {
 public:
  VideoDeliveryFrameI420Impl(std::shared_ptr<FrameWrapper> wrapper, const DirtyRegion& region);

  VideoRawDataType GetFormat() const override { return kVideoI420; }
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  int32_t GetPlaneCount() const override { return 3; }
  int32_t GetPlaneSize(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  const uint8_t* GetPlaneData(int32_t plane) const override;
  VideoDeliveryFrame* Clone() const override;

 private:
  const webrtc::I420BufferInterface* Buffer() const;
};

// Delivered view of a 32-bit desktop frame (format ARGB, bytes B, G, R, A).
class VideoDeliveryFrameARGBImpl final : public VideoDeliveryFrameView {
 public:
  VideoDeliveryFrameARGBImpl(std::shared_ptr<FrameWrapper> wrapper, const DirtyRegion& region);

  VideoRawDataType GetFormat() const override { return kVideoARGB; }
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  int32_t GetPlaneCount() const override { return 1; }
  int32_t GetPlaneSize(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  const uint8_t* GetPlaneData(int32_t plane) const override;
  VideoDeliveryFrame* Clone() const override;

 private:
  const webrtc::DesktopFrame* Frame() const;
};

// A desktop frame owning zero-filled pixels, width * 4 bytes per row.
class DataBasicFrame final : public webrtc::DesktopFrame {
 public:
  explicit DataBasicFrame(webrtc::DesktopSize size);
  ~DataBasicFrame() override;
};

}  // namespace zrtc::zxcapture
