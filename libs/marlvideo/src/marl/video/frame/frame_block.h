#pragma once

// The pooled frame block: one pool allocation holding a frame's planes and all
// of its side data, in this order: planes, mask (max(921600, W*H) bytes), gray
// (W*H bytes), the ROI area, the user-mask record and the effect user data.
// Record regions start on 16-byte boundaries. Every reader and writer of mask,
// gray and user mask is bounded by the record's `dataLen`.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "marl/video/video_frame_types.h"
#include "videoefx/efx_public.h"

namespace marl::business::talk::media::video {

// One face region of the ROI area (20 bytes).
struct RoiEntry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t faceId = 0;
  bool operator==(const RoiEntry&) const = default;
};
static_assert(sizeof(RoiEntry) == 20);

struct RoiResult {
  RoiEntry* entries = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};

// `userDatas.roiDatas` points here; the first word holds a flag byte.
struct RoiHolder {
  uint64_t flag = 0;
  RoiResult* result = nullptr;
};

inline constexpr int32_t kRoiCapacity = 10;

// `userDatas.maskData` points here.
struct UserMask {
  uint8_t* data = nullptr;
  int32_t dataLen = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t valid = 0;
};

// The effect framework's per-frame object, constructed in place in the block
// and destroyed (destructor only) by the frame manager when the frame goes.
// It keeps the frame fields effects read, not a whole frame record: a record
// holds vectors, which would allocate for every pooled frame.
struct EfxUserData : videoefxpublic::UserData {
  int64_t frameId = 0;
  int32_t format = -1;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* mask = nullptr;
  uint8_t* gray = nullptr;
  RoiHolder* roi = nullptr;
  UserMask* userMask = nullptr;

  // 1: the ROI result record behind the holder; 2: the user mask record.
  void* Get(int kind) override;
  // Takes the identity, size and side-data addresses of `frame`.
  void SetFrame(const marl::video::VideoFrame& frame);
  static constexpr std::size_t Size() { return sizeof(EfxUserData); }
};

// SetFrame on the user-data object of `frame` with the frame itself; a frame
// without one is left alone.
void SetUserDataFrame(const marl::video::VideoFrame& frame);

inline constexpr std::size_t kMinMaskSize = 921600;

// Byte offsets and sizes of the block regions for a W x H frame whose planes
// take `planeSizes`.
struct FrameBlockLayout {
  std::vector<std::size_t> planeSizes;
  std::size_t planeBytes = 0;
  std::size_t maskOffset = 0;
  std::size_t maskSize = 0;
  std::size_t grayOffset = 0;
  std::size_t graySize = 0;
  std::size_t roiOffset = 0;
  std::size_t roiSize = 0;
  std::size_t userMaskOffset = 0;
  std::size_t userMaskSize = 0;
  std::size_t userDataOffset = 0;
  std::size_t userDataSize = 0;
  std::size_t total = 0;
};

FrameBlockLayout ComputeFrameBlockLayout(int width, int height, std::vector<std::size_t> planeSizes);

// Plane sizes and strides of a pooled frame of `format`: I420 three planes,
// Rgb32 one, any other format none.
std::vector<std::size_t> PooledPlaneSizes(marl::video::PixelFormat format, int width, int height);

// Fills the frame's mask, gray, ROI area, user-mask record and effect user
// data in `block` per `layout` (planes are the caller's); zeroes the ROI area.
// Answers the constructed user-data object.
EfxUserData* LayOutFrameSideData(marl::video::VideoFrame& frame, uint8_t* block, const FrameBlockLayout& layout);

}  // namespace marl::business::talk::media::video
