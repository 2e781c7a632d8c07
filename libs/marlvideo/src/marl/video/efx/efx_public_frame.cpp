/*
 * Shows a video library frame to the effects framework and manages the references behind such
 * wrappers. EfxVideoFrameManager takes a reference when it creates or wraps a frame, and
 * ReleaseFrameBuf gives it back and deletes the wrapper. Meanwhile an effect reads the planes,
 * asks for room in the mask area or copies results from another frame. The wrapper holds a copy of
 * the frame record, so mask changes to its fields show in Frame() and not in the record it was
 * made from.
 */
#include "marl/video/efx/efx_public_frame.h"

#include <algorithm>
#include <cstring>

#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {

namespace {

template <typename T>
T* FromAddress(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

}  // namespace

// The capacity is fixed here because mask.dataLen is later overwritten with the size in use. After
// a 256x144 request dataLen is 36864, yet a larger mask can still be accepted up to the original
// length. A negative length counts as no room.
EfxPublicFrame::EfxPublicFrame(const marl::video::VideoFrame& frame)
    : m_frame(frame), m_maskCapacity(std::max<int64_t>(frame.mask.dataLen, 0)) {}

uint8_t* EfxPublicFrame::Plane(size_t index) const {
  return index < m_frame.planes.size() ? FromAddress<uint8_t>(m_frame.planes[index].data) : nullptr;
}

int EfxPublicFrame::GetStrideY() const { return m_frame.planes.empty() ? 0 : m_frame.planes[0].stride; }
int EfxPublicFrame::GetStrideUV() const { return m_frame.planes.size() < 2 ? 0 : m_frame.planes[1].stride; }
uint8_t* EfxPublicFrame::GetDataY() const { return Plane(0); }
uint8_t* EfxPublicFrame::GetDataU() const { return Plane(1); }
uint8_t* EfxPublicFrame::GetDataV() const { return Plane(2); }

int EfxPublicFrame::GetDataSize() const {
  int64_t total = 0;
  for (const auto& plane : m_frame.planes) total += plane.len;
  return static_cast<int>(std::clamp<int64_t>(total, 0, INT32_MAX));
}

// For a 1280x720 frame with 921600 mask bytes, a 256x144 request has area 36864, is recorded and
// returns 0. A request for the full 1280x720 is not smaller than the frame, so the mask fields
// stay as they were; with a stride of 1280 it still fits and returns 0.
int EfxPublicFrame::RequestExBuf(int, int, int width, int height) {
  const int64_t area = static_cast<int64_t>(width) * height;
  const int64_t frameArea = static_cast<int64_t>(m_frame.width) * m_frame.height;
  // A non-positive size is not recorded: a negative length in the mask record
  // would send the frame's consumers past its area.
  if (width > 0 && height > 0 && area < frameArea && area <= m_maskCapacity) {
    m_frame.mask.dataLen = static_cast<int>(area);
    m_frame.mask.width = width;
    m_frame.mask.height = height;
    m_frame.mask.stride = width;
    m_frame.mask.hasValidInfo = true;
  }
  // Refused when the plug-in's rows at the mask's stride do not fit the mask
  // area: answering success would let it write past the area.
  if (width > 0 && height > 0) {
    // The last row needs only its width, not a full stride: 4 rows of 10 bytes at stride 16 reach
    // 3 * 16 + 10 = 58 bytes.
    const int64_t extent = static_cast<int64_t>(height - 1) * m_frame.mask.stride + width;
    if (m_frame.mask.data == 0 || m_frame.mask.stride < 0 || extent > m_maskCapacity) return -1;
  }
  return 0;
}

uint8_t* EfxPublicFrame::GetExBufData(int) const { return FromAddress<uint8_t>(m_frame.mask.data); }

void* EfxPublicFrame::GetUserData() const { return FromAddress<void>(m_frame.userDatas.userDatas); }

// Regions and mask are copied independently, each only when both sides have somewhere to read and
// write. The result is 0 even when nothing was copied, so it does not tell the caller whether
// anything arrived.
int EfxPublicFrame::CopyUserDataResult(const videoefx::IVideoFrameBase& source) {
  const auto* from = static_cast<const EfxUserData*>(source.GetUserData());
  if (from == nullptr) return 0;
  auto* holder = FromAddress<RoiHolder>(m_frame.userDatas.roiDatas);
  const RoiResult* fromRoi = from->roi ? from->roi->result : nullptr;
  if (holder && holder->result && holder->result->entries && fromRoi && fromRoi->entries) {
    // A negative source count becomes 0, and a large one is cut to the smaller of kRoiCapacity and
    // this frame's own capacity.
    const int count = std::clamp(fromRoi->count, 0, std::min(kRoiCapacity, holder->result->capacity));
    std::memmove(holder->result->entries, fromRoi->entries, static_cast<size_t>(count) * sizeof(RoiEntry));
    holder->result->count = count;
  }
  auto* mask = FromAddress<UserMask>(m_frame.userDatas.maskData);
  const UserMask* fromMask = from->userMask;
  // A mask longer than the capacity is skipped whole, leaving the earlier mask in place, since a
  // cut one would no longer match its width and height.
  if (mask && mask->data && fromMask && fromMask->data && fromMask->dataLen > 0 &&
      fromMask->dataLen <= m_maskCapacity) {
    if (mask->data != fromMask->data) std::memmove(mask->data, fromMask->data, static_cast<size_t>(fromMask->dataLen));
    mask->dataLen = fromMask->dataLen;
    mask->width = fromMask->width;
    mask->height = fromMask->height;
    mask->stride = fromMask->stride;
    mask->valid = fromMask->valid;
    // The frame record is kept in step with the user mask because the GetExBuf getters read their
    // sizes from it.
    m_frame.mask.dataLen = fromMask->dataLen;
    m_frame.mask.width = fromMask->width;
    m_frame.mask.height = fromMask->height;
    m_frame.mask.stride = fromMask->stride;
    m_frame.mask.hasValidInfo = fromMask->valid != 0;
  }
  return 0;
}

EfxVideoFrameManager::EfxVideoFrameManager(std::shared_ptr<FrameManager> frameManager)
    : m_frameManager(std::move(frameManager)) {}

videoefx::IVideoFrameBase* EfxVideoFrameManager::CreateFrameBuf(uint32_t width, uint32_t height) {
  // Sizes above INT32_MAX are refused because the frame record holds them as int, where they would
  // not fit.
  if (!m_frameManager || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  marl::video::VideoFrame frame;
  frame.format = marl::video::PixelFormat::I420;
  frame.width = static_cast<int>(width);
  frame.height = static_cast<int>(height);
  if (m_frameManager->AllocFrameMemory(frame, m_frameManager->GetMemoryPool()) != kFrameResultOk) return nullptr;
  m_frameManager->AcquireFrame(frame.frameId, kSource);
  m_frameManager->BindFrameData(frame.frameId, FromAddress<EfxUserData>(frame.userDatas.userDatas));
  return new EfxPublicFrame(frame);
}

// The cast is unchecked, so only wrappers made by CreateFrameBuf or WrapFrame may come here, each
// once. The frame id and user data are read from the wrapper before it is deleted.
void EfxVideoFrameManager::ReleaseFrameBuf(videoefx::IVideoFrameBase* frame) {
  auto* owned = static_cast<EfxPublicFrame*>(frame);
  if (owned == nullptr) return;
  if (m_frameManager) m_frameManager->ReleaseFrame(owned->Frame().frameId, owned->GetUserData(), kSource);
  delete owned;
}

EfxPublicFrame* EfxVideoFrameManager::WrapFrame(const marl::video::VideoFrame& frame) {
  if (m_frameManager) m_frameManager->AcquireFrame(frame.frameId, kSource);
  return new EfxPublicFrame(frame);
}

}  // namespace marl::business::talk::media::video
