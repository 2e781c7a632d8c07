/*
 * Presents frames and cursors to the RTC engine by translating stored fields on request, without
 * copying any pixels. The video wrapper prepares its face regions once, in the constructor, and
 * reads everything else from its own copy of the frame record when asked. Clone and Release are a
 * pair working through the shared FrameManager: one takes a reference and creates a new wrapper,
 * the other gives the reference back and destroys the wrapper. The two cursor adapters differ in
 * their source: one reads a copied record, the other forwards to a capture-module object that may
 * be absent.
 */
#include "marl/video/frame/zrtc_frame_wrappers.h"

#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/stream/face_search.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

namespace {
// Passed to both AcquireFrame and ReleaseFrame, so that a reference is given back under the same
// source it was taken under.
constexpr int kEngineSource = 2;
// The logger is looked up on the first call and kept in a function-local static, whose
// initialisation is thread-safe.
std::shared_ptr<marl::base::log::Logger> VideoLogger() {
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.video");
  return logger;
}
}  // namespace

ZrtcVideoFrameWrapper::ZrtcVideoFrameWrapper(const marl::video::VideoFrame& frame,
                                             std::shared_ptr<FrameManager> manager)
    : m_frame(frame), m_manager(std::move(manager)) {
  // The reserve is required, not just a saving: each roi keeps a c_str() pointer into this vector.
  // If emplace_back had to grow it, the strings would move, and a short text stored inside its
  // string object would leave the earlier pointers dangling.
  m_nameplates.reserve(m_frame.faceInfos.size());
  for (const auto& face : m_frame.faceInfos) {
    zrtc::LocalRoi roi;
    // Edges become origin plus size: left 100 and right 180 give x 100 and width 80.
    roi.x = face.faceRoi.left;
    roi.y = face.faceRoi.top;
    roi.width = face.faceRoi.right - face.faceRoi.left;
    roi.height = face.faceRoi.bottom - face.faceRoi.top;
    roi.identify = face.faceId;
    // Faces get a nameplate only while nameplates are on; one without any text has none.
    if (!(face.nameplate == marl::video::Nameplate{})) {
      const std::string& text = m_nameplates.emplace_back(NameplateToJson(face.nameplate));
      roi.nameplate = text.c_str();
      roi.nameplate_length = static_cast<int32_t>(text.size());
      VideoLogger()->Debug("ZrtcVideoFrameWrapper add nameplate {} ", text);
    }
    // Added with or without a nameplate, so the rois match faceInfos in number and order.
    m_localRois.push_back(roi);
  }
  auto logger = VideoLogger();
  // Checked once up front, so the loop over the rois is skipped when debug logging is off.
  if (logger->ShouldLog(marl::base::log::Level::kDebug)) {
    logger->Debug("ZrtcVideoFrameWrapper frameId={} rois={}", m_frame.frameId, m_localRois.size());
    for (const auto& roi : m_localRois) {
      logger->Debug("identify {} start_x {} start_y {} rect_width {} rect_height {}", roi.identify, roi.x, roi.y,
                    roi.width, roi.height);
    }
  }
}

ZrtcVideoFrameWrapper::~ZrtcVideoFrameWrapper() = default;

// Clone and Release both test this, so a frame that cannot be cloned is never released through its
// wrapper either.
bool ZrtcVideoFrameWrapper::IsPackedMemoryFrame() const {
  return m_frame.frameType == marl::video::FrameType::Memory && m_frame.format == marl::video::PixelFormat::Rgb32;
}

// Common guard of the plane getters: null for a frame outside plain memory and for an index below
// 0 or past the last plane, which they turn into 0 or a null pointer.
const marl::video::VideoPlane* ZrtcVideoFrameWrapper::Plane(int32_t plane) const {
  if (m_frame.frameType != marl::video::FrameType::Memory || plane < 0 ||
      plane >= static_cast<int32_t>(m_frame.planes.size())) {
    return nullptr;
  }
  return &m_frame.planes[static_cast<std::size_t>(plane)];
}

int32_t ZrtcVideoFrameWrapper::GetBufferType() const {
  return m_frame.frameType == marl::video::FrameType::HardwareBuffer ? zrtc::kBufferTypeHardwareTexture
                                                                      : zrtc::kBufferTypeMemory;
}

int32_t ZrtcVideoFrameWrapper::GetPixelFormat() const { return PixelFormatToEngine(m_frame.format); }

int32_t ZrtcVideoFrameWrapper::GetPlaneCount() const {
  return m_frame.frameType != marl::video::FrameType::Memory ? 0 : static_cast<int32_t>(m_frame.planes.size());
}

int32_t ZrtcVideoFrameWrapper::GetPlaneLength(int32_t plane) const {
  const auto* p = Plane(plane);
  return p ? p->len : 0;
}

int32_t ZrtcVideoFrameWrapper::GetPlaneStride(int32_t plane) const {
  const auto* p = Plane(plane);
  return p ? p->stride : 0;
}

// The frame stores addresses as integers. The pointer leads to the frame's own memory, so it is
// usable only while the frame is held.
uint8_t* ZrtcVideoFrameWrapper::GetPlaneData(int32_t plane) const {
  const auto* p = Plane(plane);
  return p ? reinterpret_cast<uint8_t*>(static_cast<intptr_t>(p->data)) : nullptr;
}

void* ZrtcVideoFrameWrapper::GetHardwareBuffer() const {
  if (m_frame.frameType == marl::video::FrameType::Memory) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(m_frame.hardwareBuffer));
}

void ZrtcVideoFrameWrapper::GetColorAspects(zrtc::ColorAspects& out) const {
  out = ColorAspectsToEngine(m_frame.colorAspects);
}

// Each output is optional. The array stays owned by this wrapper and dies with it; with no faces
// the pointer is null and the count 0.
void ZrtcVideoFrameWrapper::GetLocalRois(zrtc::LocalRoi** rois, int32_t* count, uint8_t* flag) const {
  if (rois != nullptr) *rois = m_localRois.empty() ? nullptr : m_localRois.data();
  if (count != nullptr) *count = static_cast<int32_t>(m_localRois.size());
  if (flag != nullptr) *flag = m_flag;
}

// Without mask data `out` is left exactly as the caller passed it, so the caller must initialise
// it. Otherwise only the pointer to the mask bytes is handed over, not a copy.
void ZrtcVideoFrameWrapper::GetBackgroundMask(zrtc::BackgroundMask& out) const {
  const auto* mask = reinterpret_cast<const UserMask*>(static_cast<intptr_t>(m_frame.userDatas.maskData));
  if (mask == nullptr) {
    VideoLogger()->Debug("GetBackgroundMask mask data = null  frameid{} ", m_frame.frameId);
    return;
  }
  out.valid = mask->valid != 0;
  out.width = mask->width;
  out.height = mask->height;
  out.stride = mask->stride;
  out.data = mask->data;
  out.dataLen = mask->dataLen;
  VideoLogger()->Debug(
      "GetBackgroundMask frameId={} mask.data={} mask.len={} mask.width={} mask.height={} mask.stride={} "
      "mask.valid={} ",
      m_frame.frameId, fmt::ptr(mask->data), mask->dataLen, mask->width, mask->height, mask->stride, mask->valid);
}

void ZrtcVideoFrameWrapper::GetDeviceInfo(zrtc::FrameDeviceInfo& out) const {
  out.productId = m_frame.productId;
  out.mirror = m_frame.mirror;
  out.describeLow = static_cast<int32_t>(m_frame.deviceDescribes.lowPart);
  out.describeHigh = static_cast<int32_t>(m_frame.deviceDescribes.highPart);
}

// The reference is taken before the new wrapper exists, so the clone never lives without one. Its
// rois and nameplates are rebuilt by the constructor and point into its own strings.
zrtc::IVideoFrame* ZrtcVideoFrameWrapper::Clone() {
  if (IsPackedMemoryFrame()) return nullptr;
  if (m_manager) m_manager->AcquireFrame(m_frame.frameId, kEngineSource);
  return new ZrtcVideoFrameWrapper(m_frame, m_manager);
}

// Ends in `delete this`, so for other than packed memory frames it may be called only on a wrapper
// made by Clone, and once.
void ZrtcVideoFrameWrapper::Release() {
  if (IsPackedMemoryFrame()) return;
  if (m_manager) m_manager->ReleaseFrame(m_frame.frameId, kEngineSource);
  delete this;
}

int32_t ZrtcCursorFrameWapper::GetFormat() const { return PixelFormatToEngineCursor(m_cursor.format); }

const uint8_t* ZrtcCursorFrameWapper::GetData() const {
  return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(m_cursor.data.data));
}

// The null test comes before the conversion, so a missing cursor gives 0 without passing through
// the format mapping.
int32_t CaptureCursorFrameWapper::GetFormat() const {
  return m_cursor ? CaptureCursorToEngineCursor(m_cursor->GetFormat()) : 0;
}
int32_t CaptureCursorFrameWapper::GetLeft() const { return m_cursor ? m_cursor->GetLeft() : 0; }
int32_t CaptureCursorFrameWapper::GetRight() const { return m_cursor ? m_cursor->GetRight() : 0; }
int32_t CaptureCursorFrameWapper::GetTop() const { return m_cursor ? m_cursor->GetTop() : 0; }
int32_t CaptureCursorFrameWapper::GetBottom() const { return m_cursor ? m_cursor->GetBottom() : 0; }
int32_t CaptureCursorFrameWapper::GetMonitorWidth() const { return m_cursor ? m_cursor->GetMonitorWidth() : 0; }
int32_t CaptureCursorFrameWapper::GetMonitorHeight() const { return m_cursor ? m_cursor->GetMonitorHeight() : 0; }
const uint8_t* CaptureCursorFrameWapper::GetData() const { return m_cursor ? m_cursor->GetData() : nullptr; }
int32_t CaptureCursorFrameWapper::GetDataSize() const { return m_cursor ? m_cursor->GetDataSize() : 0; }
// The reserved slots are numbered differently on the two interfaces: 9 here is answered by 13
// there.
int32_t CaptureCursorFrameWapper::Reserved9() const { return m_cursor ? m_cursor->Reserved13() : 0; }
bool CaptureCursorFrameWapper::IsVisible() const { return m_cursor && m_cursor->IsVisible(); }
bool CaptureCursorFrameWapper::IsShapeChanged() const { return m_cursor && m_cursor->IsShapeChanged(); }
int32_t CaptureCursorFrameWapper::GetHotSpotX() const { return m_cursor ? m_cursor->GetHotSpotX() : 0; }
int32_t CaptureCursorFrameWapper::GetHotSpotY() const { return m_cursor ? m_cursor->GetHotSpotY() : 0; }

}  // namespace marl::business::talk::media::video
