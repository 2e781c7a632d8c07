/*
 * Works out where each region of a pooled frame block lies, then fills in the side data behind the
 * planes. ComputeFrameBlockLayout turns plane sizes into offsets, and LayOutFrameSideData applies
 * those offsets to a real block, constructing the records in place and writing their addresses
 * into the frame as integers. The EfxUserData object built last copies these addresses back out as
 * typed pointers, so it must be refreshed through SetFrame when the frame's fields change.
 */
#include "marl/video/frame/frame_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace marl::business::talk::media::video {

namespace {
constexpr std::size_t kAlign = 16;
// Rounds up to the next multiple of 16 and leaves exact multiples alone: 17 gives 32 / 16 * 16 =
// 32, and 32 gives 47 / 16 * 16 = 32.
constexpr std::size_t AlignUp(std::size_t value) { return (value + kAlign - 1) / kAlign * kAlign; }
// Holder, result and entries lie back to back with no rounding between them; with 8-byte pointers
// that is 16 + 16 + 10 * 20 = 232 bytes.
constexpr std::size_t kRoiAreaSize = sizeof(RoiHolder) + sizeof(RoiResult) + kRoiCapacity * sizeof(RoiEntry);
}  // namespace

// Chroma sides round up so that odd sizes keep their last column and row: 5 x 3 in I420 gives 15,
// 6 and 6 bytes. A size of zero or less gives an empty list.
std::vector<std::size_t> PooledPlaneSizes(marl::video::PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  switch (format) {
    case marl::video::PixelFormat::I420: {
      const std::size_t chroma = ((w + 1) / 2) * ((h + 1) / 2);
      return {w * h, chroma, chroma};
    }
    case marl::video::PixelFormat::Rgb32:
      return {w * h * 4};
    default:
      return {};
  }
}

// For 1280 x 720 I420 the planes take 1382400 bytes, the mask starts there, gray at 2304000 and
// the ROI area at 3225600. Negative sides count as 0 pixels, which still leaves the minimum mask
// and the records.
FrameBlockLayout ComputeFrameBlockLayout(int width, int height, std::vector<std::size_t> planeSizes) {
  FrameBlockLayout layout;
  const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  layout.planeSizes = std::move(planeSizes);
  for (auto size : layout.planeSizes) layout.planeBytes += size;
  layout.maskOffset = AlignUp(layout.planeBytes);
  layout.maskSize = std::max(kMinMaskSize, pixels);
  layout.grayOffset = AlignUp(layout.maskOffset + layout.maskSize);
  layout.graySize = pixels;
  layout.roiOffset = AlignUp(layout.grayOffset + layout.graySize);
  layout.roiSize = kRoiAreaSize;
  layout.userMaskOffset = AlignUp(layout.roiOffset + layout.roiSize);
  layout.userMaskSize = sizeof(UserMask);
  layout.userDataOffset = AlignUp(layout.userMaskOffset + layout.userMaskSize);
  layout.userDataSize = EfxUserData::Size();
  layout.total = layout.userDataOffset + layout.userDataSize;
  return layout;
}

// The frame's id, format, width and height must be set before the call, because the records copy
// them. Mask and gray get addresses and sizes here, but their bytes are not written.
EfxUserData* LayOutFrameSideData(marl::video::VideoFrame& frame, uint8_t* block, const FrameBlockLayout& layout) {
  const auto address = [](const void* pointer) { return static_cast<long long>(reinterpret_cast<intptr_t>(pointer)); };
  uint8_t* mask = block + layout.maskOffset;
  frame.mask.data = address(mask);
  frame.mask.dataLen = static_cast<int>(layout.maskSize);
  frame.mask.width = frame.width;
  frame.mask.height = frame.height;
  frame.mask.stride = frame.width;

  uint8_t* gray = block + layout.grayOffset;
  frame.gray.data = address(gray);
  frame.gray.dataLen = static_cast<int>(layout.graySize);
  frame.gray.width = frame.width;
  frame.gray.height = frame.height;
  frame.gray.stride = frame.width;

  uint8_t* roiArea = block + layout.roiOffset;
  // Clearing has to come before the constructions; done later it would wipe the entries pointer
  // and the capacity.
  std::memset(roiArea, 0, layout.roiSize);
  auto* holder = new (roiArea) RoiHolder;
  auto* result = new (roiArea + sizeof(RoiHolder)) RoiResult;
  auto* entries = reinterpret_cast<RoiEntry*>(roiArea + sizeof(RoiHolder) + sizeof(RoiResult));
  for (int32_t i = 0; i < kRoiCapacity; ++i) new (entries + i) RoiEntry;
  result->entries = entries;
  result->capacity = kRoiCapacity;
  result->count = 0;
  holder->result = result;
  frame.userDatas.roiDatas = address(holder);

  auto* userMask = new (block + layout.userMaskOffset) UserMask;
  userMask->data = mask;
  userMask->dataLen = frame.mask.dataLen;
  userMask->width = frame.mask.width;
  userMask->height = frame.mask.height;
  userMask->stride = frame.mask.stride;
  userMask->valid = frame.mask.hasValidInfo ? 1 : 0;
  frame.userDatas.maskData = address(userMask);

  auto* userData = new (block + layout.userDataOffset) EfxUserData;
  frame.userDatas.userDatas = address(userData);
  // Comes last because SetFrame reads the mask, gray, ROI and user-mask addresses stored above.
  userData->SetFrame(frame);
  return userData;
}

namespace {
template <typename T>
T* FromAddress(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}
}  // namespace

void* EfxUserData::Get(int kind) {
  switch (kind) {
    case 1:
      return roi != nullptr ? roi->result : nullptr;
    case 2:
      return userMask;
    default:
      return nullptr;
  }
}

// Takes a snapshot: later changes to the frame do not show here until the next call. The pointers
// refer to the frame's memory and are not owned.
void EfxUserData::SetFrame(const marl::video::VideoFrame& frame) {
  frameId = frame.frameId;
  format = static_cast<int32_t>(frame.format);
  width = frame.width;
  height = frame.height;
  mask = FromAddress<uint8_t>(frame.mask.data);
  gray = FromAddress<uint8_t>(frame.gray.data);
  roi = FromAddress<RoiHolder>(frame.userDatas.roiDatas);
  userMask = FromAddress<UserMask>(frame.userDatas.maskData);
}

void SetUserDataFrame(const marl::video::VideoFrame& frame) {
  if (auto* userData = FromAddress<EfxUserData>(frame.userDatas.userDatas)) userData->SetFrame(frame);
}

}  // namespace marl::business::talk::media::video
