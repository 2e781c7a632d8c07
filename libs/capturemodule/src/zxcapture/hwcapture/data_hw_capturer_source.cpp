#include "zxcapture/hwcapture/data_hw_capturer_source.h"

#include <libyuv/convert_from_argb.h>

#include <vector>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/hwcapture/hw_log.h"

namespace zrtc::zxcapture {

using hwcapture::Frame;

namespace {

const hwcapture::MemoryBuffer* AsMemory(const hwcapture::GraphicBuffer* f) {
  return f && f->type == 1 ? static_cast<const hwcapture::MemoryBuffer*>(f) : nullptr;
}

}  // namespace

int32_t VideoDeliveryHwFrameImpl::GetMemoryType() const {
  switch (frame_ ? frame_->type : 0) {
    case 2:
      return 2000;
    case 3:
      return 2004;
    case 4:
      return 2002;
    default:
      return 1000;
  }
}

VideoRawDataType VideoDeliveryHwFrameImpl::GetFormat() const {
  switch (frame_ ? frame_->format : 0) {
    case hwcapture::kFormatAR24:
      return kVideoBGRA;
    case hwcapture::kFormatBA24:
      return kVideoARGB;
    case hwcapture::kFormatNV12:
      return static_cast<VideoRawDataType>(11);
    case hwcapture::kFormatNV21:
      return static_cast<VideoRawDataType>(12);
    case hwcapture::kFormatYU12:
      return kVideoI420;
    case hwcapture::kFormatYV12:
      return static_cast<VideoRawDataType>(1);
    default:
      return kVideoUnknown;
  }
}

int32_t VideoDeliveryHwFrameImpl::GetPlaneCount() const {
  if (const auto* m = AsMemory(frame_.get())) return m->planeCount;
  if (beamora::os::PixelBuffer* pb = hwcapture::PixelBufferOf(frame_.get())) return pb->plane_count();
  return 1;
}

int VideoDeliveryHwFrameImpl::PlaneIndex(int32_t plane) const {
  const VideoRawDataType f = GetFormat();
  int index = plane;
  if (f == kVideoARGB || f == kVideoBGRA) {
    index = plane == kPlanePacked ? 0 : plane;
  } else if (f == 11 || f == 12) {
    index = plane == kPlaneUV ? 1 : 0;
  }
  return index >= 0 && index < GetPlaneCount() ? index : -1;
}

int32_t VideoDeliveryHwFrameImpl::GetPlaneSize(int32_t plane) const {
  const int i = PlaneIndex(plane);
  if (i < 0) return 0;
  if (const auto* m = AsMemory(frame_.get())) return m->planes[i].size;
  if (beamora::os::PixelBuffer* pb = hwcapture::PixelBufferOf(frame_.get()))
    return pb->plane(i).height * pb->plane(i).bytes_per_row;
  return 0;
}

int32_t VideoDeliveryHwFrameImpl::GetPlaneStride(int32_t plane) const {
  const int i = PlaneIndex(plane);
  if (i < 0) return 0;
  if (const auto* m = AsMemory(frame_.get())) return m->planes[i].stride;
  if (beamora::os::PixelBuffer* pb = hwcapture::PixelBufferOf(frame_.get())) return pb->plane(i).bytes_per_row;
  return 0;
}

const uint8_t* VideoDeliveryHwFrameImpl::GetPlaneData(int32_t plane) const {
  const int i = PlaneIndex(plane);
  if (i < 0) return nullptr;
  if (const auto* m = AsMemory(frame_.get())) return m->planes[i].data;
  if (beamora::os::PixelBuffer* pb = hwcapture::PixelBufferOf(frame_.get())) return pb->plane(i).data;
  return nullptr;
}

void* VideoDeliveryHwFrameImpl::GetNativeHandle() const {
  if (!frame_ || frame_->type < 2 || frame_->type > 4) return nullptr;
  return hwcapture::PixelBufferOf(frame_.get());
}

const uint8_t* CursorDeliveryHwframeImpl::GetData() const {
  const auto* m = AsMemory(image.get());
  return m && m->planeCount > 0 ? m->planes[0].data : nullptr;
}

int32_t CursorDeliveryHwframeImpl::GetDataSize() const {
  const auto* m = AsMemory(image.get());
  return m && m->planeCount > 0 ? m->planes[0].size : 0;
}

uint32_t DataHWCapturerSource::FormatForRawType(int32_t rawType) {
  switch (rawType) {
    case 0:
    case 4:
      return 0x59553132;
    case 1:
      return 0x59563132;
    case 2:
      return 0x59555956;
    case 3:
      return 0x55595659;
    case 5:
      return 0x42413234;
    case 6:
      return 0x52473234;
    case 7:
      return 0x52473136;
    case 8:
      return 0x41523132;
    case 9:
      return 0x41523135;
    case 11:
      return 0x4E563132;
    case 12:
      return 0x4E563231;
    case 13:
      return 0x41523234;
    default:
      return 0;
  }
}

hwcapture::CaptureConfig DataHWCapturerSource::ConfigFor(const VideoCaptureSourceInfo& info) {
  hwcapture::CaptureConfig c;
  c.type = 1 + 2 * (info.format.hardware ? 1 : 0);
  c.format = FormatForRawType(info.format.rawType);
  c.name.clear();
  c.handle = info.screen.target;
  c.width = info.format.width;
  c.height = info.format.height;
  c.frameRate = info.format.frameRate;
  c.poolSize = 5;
  c.repeatIntervalMs = 300;
  c.dataSpace = 0;
  c.showsCursor = !info.screen.cursorSplit;
  c.secondFlag = false;
  return c;
}

DataHWCapturerSource::DataHWCapturerSource(SessionFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return std::make_unique<hwcapture::CaptureSession>(); };
}

DataHWCapturerSource::~DataHWCapturerSource() {
  std::shared_ptr<hwcapture::CaptureSession> session;
  {
    std::lock_guard<std::mutex> guard(lock_);
    session.swap(session_);
  }
  session.reset();  // joins its work thread outside the lock
}

int DataHWCapturerSource::Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) {
  // The old session stops and is destroyed with the lock released: its
  // callbacks, still running on its work thread, take this lock.
  std::shared_ptr<hwcapture::CaptureSession> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old.swap(session_);
  }
  if (old) {
    old->StopCapture();
    old.reset();
  }
  std::unique_lock<std::mutex> guard(lock_);
  hwcapture::log::Write(3, "Capture create session.");
  std::shared_ptr<hwcapture::CaptureSession> session(factory_().release());
  const hwcapture::CaptureConfig config = ConfigFor(info);
  // A refused session ends with the lock released: ending joins its work
  // thread, where a callback of a refused start may wait for this lock.
  auto refuse = [&] {
    delivery_.ClearEventSink();
    guard.unlock();
    session.reset();
    return -1;
  };
  // The first area report arrives while the start is awaited.
  delivery_.SetEventSink(eventSink);
  if (!session || !session->Init(config, this)) return refuse();
  hwcapture::log::Write(3, "Capture start.");
  if (!session->StartCapture()) return refuse();
  session_ = std::move(session);
  delivery_.ResetFrameCount();
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << delivery_.name() << ") Start";
  return 0;
}

int DataHWCapturerSource::Stop() {
  std::shared_ptr<hwcapture::CaptureSession> session;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!session_) return -1;
    delivery_.ClearEventSink();
    delivery_.ResetFrameCount();
    RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << delivery_.name() << ") Stop";
    session.swap(session_);
  }
  const bool stopped = session->StopCapture();
  session.reset();
  return stopped ? 0 : -1;
}

int DataHWCapturerSource::UpdateCaptureFrameRate(int frameRate) {
  std::shared_ptr<hwcapture::CaptureSession> session;
  {
    std::lock_guard<std::mutex> guard(lock_);
    session = session_;
  }
  if (!session) return -1;
  return session->SetFrameRate(frameRate) ? 0 : -1;
}

void DataHWCapturerSource::OnFrameAvailable(hwcapture::CaptureSession* session) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (session != session_.get()) return;
  }
  Frame frame = session->TakeFrame();
  if (!frame) {
    hwcapture::log::Write(3, "No frame available");
    RTC_LOG(LS_WARNING) << "Capture session notify frame vailable but fail to aquire new frame.";
    return;
  }
  VideoDeliveryHwFrameImpl delivered(std::move(frame));
  delivery_.DeliverFrame(delivered);
}

void DataHWCapturerSource::OnCursorChanged(hwcapture::CaptureSession* session, bool, bool imageChanged) {
  Frame image = session->GetCursorImage();
  // Converted in a copy: the session's descriptor is shared with others.
  Frame converted;
  const auto* m = AsMemory(image.get());
  if (imageChanged && m && m->format == hwcapture::kFormatBA24 && m->planeCount > 0) {
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(m->planes[0].stride) * m->height);
    libyuv::ARGBToABGR(m->planes[0].data, m->planes[0].stride, pixels->data(), m->planes[0].stride, m->width,
                       m->height);
    auto* copy = new hwcapture::MemoryBuffer(*m);
    copy->format = hwcapture::kFormatRA24;
    copy->planes[0].data = pixels->data();
    copy->planes[0].size = static_cast<int32_t>(pixels->size());
    converted = Frame(copy, [pixels](hwcapture::GraphicBuffer* g) { delete static_cast<hwcapture::MemoryBuffer*>(g); });
  } else if (imageChanged) {
    converted = image;
  }
  CursorDeliveryHwframeImpl copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (session != session_.get()) return;
    cursor_->info = session->GetCursorInfo();
    cursor_->shapeChanged = imageChanged && image != nullptr;
    if (cursor_->shapeChanged) cursor_->image = converted;
    copy.image = cursor_->image;
    copy.info = cursor_->info;
    copy.shapeChanged = cursor_->shapeChanged;
  }
  delivery_.DeliverCursor(copy);
}

void DataHWCapturerSource::OnCaptureStatusChanged(hwcapture::CaptureSession* session, hwcapture::CaptureStatus status) {
  std::lock_guard<std::mutex> guard(lock_);
  if (session != session_.get()) return;
  if (status == 1 || status == -1) delivery_.ReportCaptureFailed(-1);
}

void DataHWCapturerSource::OnCaptureAreaChanged(hwcapture::CaptureSession*, int32_t x, int32_t y,
                                                uint32_t width, uint32_t height) {
  // Not matched against the stored session: a report of the session being
  // replaced still describes the display this source captures.
  VideoScreenInfo info;
  info.appRect.left = x;
  info.appRect.right = x + static_cast<int32_t>(width);
  info.appRect.top = y;
  info.appRect.bottom = y + static_cast<int32_t>(height);
  info.appRectInMonitor = info.appRect;
  info.frameWidth = width;
  info.frameHeight = height;
  info.rectChanged = true;
  info.rectValid = true;
  if (IVideoCaptureSourceEventSink* events = delivery_.eventSink()) events->OnCaptureRectChange(info);
  if (IVideoCaptureSourceEventSink* events = delivery_.eventSink()) events->OnWindowRectChangeToUI(info);
}

}  // namespace zrtc::zxcapture
