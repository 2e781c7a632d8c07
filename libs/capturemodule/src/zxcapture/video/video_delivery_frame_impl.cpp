/*
 * Presents a pooled picture, either I420 or 32-bit desktop pixels, through the delivery frame
 * interface without copying pixels. A view shares ownership of its FrameWrapper and looks up
 * sizes, strides and plane pointers there on request, answering 0 or null when the picture is
 * missing. Clone puts a second view of the same wrapper on the heap, and Release ends such a copy.
 * DataBasicFrame provides the pixel memory for a desktop picture.
 */
#include "zxcapture/video/video_delivery_frame_impl.h"

#include <cstring>

namespace zrtc::zxcapture {

VideoDeliveryFrameView::VideoDeliveryFrameView(std::shared_ptr<FrameWrapper> wrapper, const DirtyRegion& region)
    : wrapper_(std::move(wrapper)), region_(region) {}

// Only for heap copies made by Clone, because it ends in delete this; a view on the stack must not
// be released.
void VideoDeliveryFrameView::Release() {
  if (wrapper_) {
    // From here the slot may be reused, so plane pointers taken from this view must no longer be
    // read.
    wrapper_->inUse.exchange(0);
  }
  delete this;
}

VideoDeliveryFrameI420Impl::VideoDeliveryFrameI420Impl(std::shared_ptr<FrameWrapper> wrapper,
                                                       const DirtyRegion& region)
    : VideoDeliveryFrameView(std::move(wrapper), region) {}

const webrtc::I420BufferInterface* VideoDeliveryFrameI420Impl::Buffer() const {
  return wrapper_ ? wrapper_->i420.get() : nullptr;
}

int32_t VideoDeliveryFrameI420Impl::GetWidth() const { return Buffer() ? Buffer()->width() : 0; }

int32_t VideoDeliveryFrameI420Impl::GetHeight() const { return Buffer() ? Buffer()->height() : 0; }

// Sizes count whole strides, padding included: strides 640 and 320 at height 360 give 640 * 360 =
// 230400 for Y and 320 * 180 = 57600 for U.
int32_t VideoDeliveryFrameI420Impl::GetPlaneSize(int32_t plane) const {
  const webrtc::I420BufferInterface* b = Buffer();
  if (b == nullptr) {
    return 0;
  }
  if (plane == kPlaneY) {
    return b->StrideY() * b->height();
  }
  if (plane == kPlaneU) {
    return b->StrideU() * b->ChromaHeight();
  }
  // An index other than Y or U is answered as V, without a range check.
  return b->StrideV() * b->ChromaHeight();
}

int32_t VideoDeliveryFrameI420Impl::GetPlaneStride(int32_t plane) const {
  const webrtc::I420BufferInterface* b = Buffer();
  if (b == nullptr) {
    return 0;
  }
  return plane == kPlaneY ? b->StrideY() : plane == kPlaneU ? b->StrideU() : b->StrideV();
}

const uint8_t* VideoDeliveryFrameI420Impl::GetPlaneData(int32_t plane) const {
  const webrtc::I420BufferInterface* b = Buffer();
  if (b == nullptr) {
    return nullptr;
  }
  return plane == kPlaneY ? b->DataY() : plane == kPlaneU ? b->DataU() : b->DataV();
}

VideoDeliveryFrame* VideoDeliveryFrameI420Impl::Clone() const {
  return new VideoDeliveryFrameI420Impl(wrapper_, region_);
}

VideoDeliveryFrameARGBImpl::VideoDeliveryFrameARGBImpl(std::shared_ptr<FrameWrapper> wrapper,
                                                       const DirtyRegion& region)
    : VideoDeliveryFrameView(std::move(wrapper), region) {}

const webrtc::DesktopFrame* VideoDeliveryFrameARGBImpl::Frame() const {
  return wrapper_ ? wrapper_->desktop.get() : nullptr;
}

int32_t VideoDeliveryFrameARGBImpl::GetWidth() const { return Frame() ? Frame()->size().width() : 0; }

int32_t VideoDeliveryFrameARGBImpl::GetHeight() const { return Frame() ? Frame()->size().height() : 0; }

// There is one packed plane, and other indexes give 0. A stride of 7680 at height 1080 gives
// 8294400 bytes.
int32_t VideoDeliveryFrameARGBImpl::GetPlaneSize(int32_t plane) const {
  const webrtc::DesktopFrame* f = Frame();
  return f != nullptr && plane == kPlanePacked ? f->stride() * f->size().height() : 0;
}

int32_t VideoDeliveryFrameARGBImpl::GetPlaneStride(int32_t plane) const {
  const webrtc::DesktopFrame* f = Frame();
  return f != nullptr && plane == kPlanePacked ? f->stride() : 0;
}

const uint8_t* VideoDeliveryFrameARGBImpl::GetPlaneData(int32_t plane) const {
  const webrtc::DesktopFrame* f = Frame();
  return f != nullptr && plane == kPlanePacked ? f->data() : nullptr;
}

VideoDeliveryFrame* VideoDeliveryFrameARGBImpl::Clone() const {
  return new VideoDeliveryFrameARGBImpl(wrapper_, region_);
}

// The cast comes first so that the product is computed in size_t, not int. The trailing
// parentheses zero the pixels.
DataBasicFrame::DataBasicFrame(webrtc::DesktopSize size)
    : webrtc::DesktopFrame(size, kBytesPerPixel * size.width(),
                           new uint8_t[static_cast<size_t>(kBytesPerPixel) * size.width() * size.height()]()) {}

// The base class does not free the pixels it was given, so the array is deleted here.
DataBasicFrame::~DataBasicFrame() { delete[] data(); }

}  // namespace zrtc::zxcapture
