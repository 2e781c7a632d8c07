/*
 * Translates what the capture module and the engine deliver into the library's own records, and
 * maps format, cursor and colour codes between the numbering schemes. Captured pictures can be
 * copied into a pool block with side data or merely referenced, engine pictures are referenced,
 * and cursor images of both origins are copied into the pool through FillCursor. Channel
 * statistics take a separate path: FillChannelFigures copies the raw figures, and the two Classify
 * wrappers grade them with their own loss limits.
 */
#include "marl/video/frame/frame_conversion.h"

#include <libyuv.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "marl/base/json/json_helper.h"
#include "marl/video/frame/frame_block.h"
#include "zrtc/video_engine.h"
#include "zrtc/video_frame.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

namespace {

constexpr int32_t kOk = 900200;
constexpr int32_t kInvalid = 900400;
constexpr int32_t kPoolFull = 902814;
constexpr int32_t kAllocFailed = 900599;
constexpr int32_t kPackedPlane = 5;

long long Address(const void* pointer) { return static_cast<long long>(reinterpret_cast<intptr_t>(pointer)); }

// Maps the pool's answer to the result codes above; a full level keeps its own code, and other
// failures share one.
int32_t PoolCode(int32_t result) {
  if (result == kMemoryAllocLevelFull) return kPoolFull;
  return result == kMemoryAllocOk ? kOk : kAllocFailed;
}

// The planes a delivered frame carries: plane 5 alone for the packed 32-bit
// format, else planes 0 to count - 1.
std::vector<int32_t> DeliveredPlanes(PixelFormat format, const zrtc::zxcapture::VideoDeliveryFrame& frame) {
  if (format == PixelFormat::Rgb32) return {kPackedPlane};
  std::vector<int32_t> planes;
  for (int32_t i = 0; i < frame.GetPlaneCount(); ++i) planes.push_back(i);
  return planes;
}

// Shared by capture and engine cursors, whose info types offer the same getters. The cursor record
// is written only after the allocation succeeds, so a failed call leaves it as it was. On success
// its frameId is the pool handle of the image copy.
template <typename Info>
int32_t FillCursor(CursorFrame& cursor, const Info& info, PixelFormat format,
                   const std::shared_ptr<VideoFrameMemoryPool>& pool) {
  if (info.GetMonitorWidth() < 0 || info.GetMonitorHeight() < 0) return kInvalid;
  const int32_t length = info.GetDataSize();
  uint8_t* buffer = nullptr;
  int64_t handle = 0;
  // A length of zero or less, or a missing pool, counts as a failed allocation without asking the
  // pool; the cast to unsigned would otherwise turn -1 into about 4 GB.
  const int32_t result = length > 0 && pool ? pool->Alloc(static_cast<uint32_t>(length), &buffer, &handle)
                                            : kMemoryAllocFailed;
  if (result != kMemoryAllocOk || buffer == nullptr) return result == kMemoryAllocLevelFull ? kPoolFull : kAllocFailed;
  cursor.frameId = handle;
  cursor.format = format;
  cursor.data = {Address(buffer), length};
  cursor.left = info.GetLeft();
  cursor.right = info.GetRight();
  cursor.top = info.GetTop();
  cursor.bottom = info.GetBottom();
  cursor.monitorWidth = info.GetMonitorWidth();
  cursor.monitorHeight = info.GetMonitorHeight();
  cursor.visible = info.IsVisible();
  cursor.shapeChange = info.IsShapeChanged();
  cursor.hotSpotX = info.GetHotSpotX();
  cursor.hotSpotY = info.GetHotSpotY();
  // A cursor that reports a size but no data still succeeds, with an image of zeros instead of
  // whatever the block held before.
  if (info.GetData() != nullptr) std::memcpy(buffer, info.GetData(), static_cast<std::size_t>(length));
  else std::memset(buffer, 0, static_cast<std::size_t>(length));
  return kOk;
}

// Keeps a value inside the inclusive range and replaces others with the fallback instead of
// clamping to the nearer end: Kept(9, 1, 3, 0) is 0, not 3.
int32_t Kept(int32_t value, int32_t low, int32_t high, int32_t otherwise) {
  return value >= low && value <= high ? value : otherwise;
}

}  // namespace

PixelFormat ToPixelFormat(int32_t captureFormat) {
  // The index is the capture code and the entry is the PixelFormat number, so code 11 gives 1 and
  // code 6 gives 10. PixelFormatToEngine holds the opposite mapping for these codes, so a change
  // here needs the matching change there.
  static constexpr int32_t kTable[] = {0, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 1, 2, 9};
  if (captureFormat < 0 || captureFormat >= static_cast<int32_t>(std::size(kTable))) return PixelFormat::Unknown;
  return static_cast<PixelFormat>(kTable[captureFormat]);
}

PixelFormat ToCursorPixelFormat(int32_t cursorFormat) {
  switch (cursorFormat) {
    case 0: return PixelFormat::Cursor32;
    case 1: return PixelFormat::Rgb24;
    case 2: return PixelFormat::I420;
    case 3: return PixelFormat::Nv12;
    default: return PixelFormat::Unknown;
  }
}

int32_t ConvertZrtcVideoFrame(VideoFrame& frame, const zrtc::zxcapture::VideoDeliveryFrame& delivered,
                              const std::shared_ptr<VideoFrameMemoryPool>& pool) {
  const int32_t width = delivered.GetWidth();
  const int32_t height = delivered.GetHeight();
  // The product is formed in 64 bits so that large sides cannot overflow before the comparison.
  // 4096 x 4096 is exactly the limit and passes, while 4097 x 4096 is refused.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxFramePixels) return kInvalid;
  frame.width = width;
  frame.height = height;
  frame.format = ToPixelFormat(static_cast<int32_t>(delivered.GetFormat()));
  const auto planes = DeliveredPlanes(frame.format, delivered);
  std::vector<std::size_t> sizes;
  int64_t planeBytes = 0;
  // Sizes come from the delivered frame, not from width and height, so row padding is included. A
  // single plane may be empty as long as the sum is above zero; a negative size ends the
  // conversion before it could become a huge unsigned number.
  for (int32_t plane : planes) {
    const int32_t size = delivered.GetPlaneSize(plane);
    if (size < 0) return kInvalid;
    sizes.push_back(static_cast<std::size_t>(size));
    planeBytes += size;
  }
  if (planeBytes <= 0) return kInvalid;
  const auto layout = ComputeFrameBlockLayout(width, height, sizes);
  // The pool takes a 32-bit size, so a larger total has to be refused before the cast would cut it
  // down.
  if (layout.total > UINT32_MAX || !pool) return kAllocFailed;
  uint8_t* block = nullptr;
  int64_t handle = 0;
  const int32_t result = pool->Alloc(static_cast<uint32_t>(layout.total), &block, &handle);
  // Success with a null block is turned into a failure first, since PoolCode would otherwise
  // report 900200 for a frame without memory.
  if (result != kMemoryAllocOk || block == nullptr) return PoolCode(result == kMemoryAllocOk ? kMemoryAllocFailed : result);
  // Must be set before LayOutFrameSideData, which copies the id into the effect user data.
  frame.frameId = handle;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const uint8_t* source = delivered.GetPlaneData(planes[i]);
    if (source != nullptr) source += delivered.GetPlaneOffset(planes[i]);
    // Copies the plane as a single row of sizes[i] bytes, padding included, which is why the
    // strides passed can be 0 and the delivered stride stays right for the copy. A plane without
    // data is zeroed so that old block contents do not show in the picture.
    if (source != nullptr) libyuv::CopyPlane(source, 0, block + offset, 0, static_cast<int>(sizes[i]), 1);
    else std::memset(block + offset, 0, sizes[i]);
    frame.planes.push_back({Address(block + offset), static_cast<int>(sizes[i]), delivered.GetPlaneStride(planes[i])});
    offset += sizes[i];
  }
  LayOutFrameSideData(frame, block, layout);
  return kOk;
}

// Unlike the copying variant, this one checks neither the size nor the planes. A plane without
// data keeps its place in the list with address 0, so plane indexes still match the delivered
// ones.
int32_t ConvertZrtcVideoFrameNoCopy(VideoFrame& frame, const zrtc::zxcapture::VideoDeliveryFrame& retained) {
  frame.width = retained.GetWidth();
  frame.height = retained.GetHeight();
  frame.format = ToPixelFormat(static_cast<int32_t>(retained.GetFormat()));
  for (int32_t plane : DeliveredPlanes(frame.format, retained)) {
    const uint8_t* data = retained.GetPlaneData(plane);
    frame.planes.push_back({data != nullptr ? Address(data + retained.GetPlaneOffset(plane)) : 0,
                            retained.GetPlaneSize(plane), retained.GetPlaneStride(plane)});
  }
  return kOk;
}

int32_t ConvertZrtcCursorFrame(CursorFrame& cursor, const zrtc::zxcapture::CursorDeliveryInfo& info,
                               const std::shared_ptr<VideoFrameMemoryPool>& pool) {
  return FillCursor(cursor, info, ToCursorPixelFormat(info.GetFormat()), pool);
}

// Codes 15 and 16 have the same number on both sides and lie beyond the capture table, so they are
// passed through before the lookup would answer Unknown.
PixelFormat EngineToPixelFormat(int32_t engineFormat) {
  if (engineFormat == 15 || engineFormat == 16) return static_cast<PixelFormat>(engineFormat);
  return ToPixelFormat(engineFormat);
}

int32_t PixelFormatToEngine(PixelFormat format) {
  // Indexed by the PixelFormat number: 1 gives 11 and 10 gives 6. The order of the entries
  // therefore depends on the enum's numeric values.
  static constexpr int32_t kTable[] = {0, 11, 12, 1, 2, 3, 4, 5, 14, 13, 6, 7, 8, 9, 10, 15, 16};
  const auto value = static_cast<int32_t>(format);
  if (value < 0 || value >= static_cast<int32_t>(std::size(kTable))) return 99;
  return kTable[value];
}

// Several formats share a code, so this cannot be undone exactly: Bgra becomes 1, and
// ToCursorPixelFormat reads 1 as Rgb24. Formats not listed become 0, the same code as Cursor32.
int32_t PixelFormatToEngineCursor(PixelFormat format) {
  switch (format) {
    case PixelFormat::I420: return 2;
    case PixelFormat::Nv12: return 3;
    case PixelFormat::Cursor32: return 0;
    case PixelFormat::Bgra:
    case PixelFormat::Rgb24: return 1;
    default: return 0;
  }
}

int32_t CaptureCursorToEngineCursor(int32_t captureFormat) { return Kept(captureFormat, 1, 3, 0); }

marl::video::ColorAspects ColorAspectsFromEngine(const zrtc::ColorAspects& aspects) {
  return {static_cast<marl::video::ColorRange>(Kept(aspects.range, 1, 3, 0)),
          static_cast<marl::video::ColorPrimaries>(Kept(aspects.primaries, 1, 7, 0)),
          static_cast<marl::video::ColorTransfer>(Kept(aspects.transfer, 1, 12, 0)),
          static_cast<marl::video::ColorMatrix>(Kept(aspects.matrixCoeffs, 1, 7, 0))};
}

// The lower bounds differ by component: 0 is kept for range and primaries, so a range of 0 stays 0
// while 4 becomes 2. For transfer and matrix, 0 is the fallback itself.
zrtc::ColorAspects ColorAspectsToEngine(const marl::video::ColorAspects& aspects) {
  return {Kept(static_cast<int32_t>(aspects.range), 0, 3, 2), Kept(static_cast<int32_t>(aspects.primaries), 0, 7, 3),
          Kept(static_cast<int32_t>(aspects.transfer), 1, 12, 0),
          Kept(static_cast<int32_t>(aspects.matrixCoeffs), 1, 7, 0)};
}

marl::video::FaceInfo ConvertEngineFaceInfo(const zrtc::LocalRoi& roi) {
  marl::video::FaceInfo face;
  face.faceId = static_cast<int32_t>(roi.identify & 0xFFFFFFFF);
  // The engine gives position and size, while the record holds two corners: x 10 with width 20 is
  // stored as 10 and 30.
  face.faceRoi = {roi.x, roi.y, roi.x + roi.width, roi.y + roi.height};
  if (roi.nameplate != nullptr && roi.nameplate_length != 0 && roi.nameplate[0] != '\0') {
    // Passing false makes malformed text yield a discarded value instead of an exception; the
    // object test then skips it and the nameplate keeps its defaults.
    const auto json = nlohmann::json::parse(roi.nameplate, nullptr, false);
    if (json.is_object()) {
      marl::base::json::GetJsonValue(json, "subjectName", face.nameplate.name);
      marl::base::json::GetJsonValue(json, "groupName", face.nameplate.groupName);
      marl::base::json::GetJsonValue(json, "subjectAccount", face.nameplate.account);
      marl::base::json::GetJsonValue(json, "subjectIntroduction", face.nameplate.introduction);
      marl::base::json::GetJsonValue(json, "subjectId", face.nameplate.subjectId);
    }
  }
  return face;
}

// Plane, residual, mask and hardware-buffer addresses are taken over without copying the bytes, so
// they stay usable only as long as the engine frame's memory does.
// FrameManager::AcquireEngineFrame keeps a clone under the frame's id for that purpose.
void ConvertEngineVideoFrame(VideoFrame& frame, const zrtc::IVideoFrame& engineFrame) {
  zrtc::LocalRoi* rois = nullptr;
  int32_t count = 0;
  uint8_t flag = 0;
  engineFrame.GetLocalRois(&rois, &count, &flag);
  frame.faceInfos.clear();
  for (int32_t i = 0; rois != nullptr && i < count; ++i) frame.faceInfos.push_back(ConvertEngineFaceInfo(rois[i]));
  frame.format = EngineToPixelFormat(engineFrame.GetPixelFormat());
  frame.height = engineFrame.GetHeight();
  frame.width = engineFrame.GetWidth();
  frame.flags = engineFrame.GetFlags();

  zrtc::ResidualList residuals;
  if (engineFrame.GetResiduals(residuals) == 0) {
    frame.residuals.residualsType = static_cast<marl::video::ResidualsType>(residuals.type);
    frame.residuals.residualsPlaneArryNum = residuals.count;
    frame.residuals.residualsInfoArry.clear();
    // At most four entries are copied, while the count above is stored as reported: a count of 6
    // leaves 6 in the number and 4 in the list.
    for (int32_t i = 0; i < std::min<int32_t>(residuals.count, 4); ++i) {
      const auto& entry = residuals.entries[i];
      frame.residuals.residualsInfoArry.push_back({entry.stride, entry.bufferLen, Address(entry.buffer)});
    }
  }
  frame.frameId = NextMemoryHandle(kExternalFrameLevel);
  const int32_t kind = engineFrame.GetBufferType();
  // Hardware frames carry a buffer handle and colour aspects but get no planes; other frames get
  // planes and keep their colour aspects untouched. frameType tells readers which of the two to
  // use.
  if (kind == zrtc::kBufferTypeHardware || kind == zrtc::kBufferTypeHardwareSurface ||
      kind == zrtc::kBufferTypeHardwareTexture) {
    frame.hardwareBuffer = Address(engineFrame.GetHardwareBuffer());
    frame.frameType = marl::video::FrameType::HardwareBuffer;
    zrtc::ColorAspects aspects;
    engineFrame.GetColorAspects(aspects);
    frame.colorAspects = ColorAspectsFromEngine(aspects);
  } else {
    for (int32_t i = 0; i < engineFrame.GetPlaneCount(); ++i) {
      frame.planes.push_back(
          {Address(engineFrame.GetPlaneData(i)), engineFrame.GetPlaneLength(i), engineFrame.GetPlaneStride(i)});
    }
    frame.frameType = marl::video::FrameType::Memory;
  }
  zrtc::FrameDeviceInfo device;
  engineFrame.GetDeviceInfo(device);
  frame.productId = device.productId;
  // Covers the whole picture, so it relies on width and height having been filled above.
  frame.renderRect = {0, 0, frame.width, frame.height};
  zrtc::BackgroundMask mask;
  engineFrame.GetBackgroundMask(mask);
  // Without mask bytes the frame's mask record is left as it was.
  if (mask.dataLen != 0) {
    frame.mask = {mask.valid, Address(mask.data), mask.dataLen, mask.width, mask.height, mask.stride};
  }
}

int32_t ConvertEngineCursorFrame(CursorFrame& cursor, const zrtc::ICursorFrame& engineCursor,
                                 const std::shared_ptr<VideoFrameMemoryPool>& pool) {
  return FillCursor(cursor, engineCursor, ToCursorPixelFormat(engineCursor.GetFormat()), pool);
}

// Stream kind 5 becomes 2 and other kinds become 1. Flags 1 and 2 become 0 and 1; for another flag
// value data.flag keeps what it held before the call. The image addresses are stored without
// copying.
void ConvertRecVideoData(marl::video::RecVideoData& data, int32_t id, const zrtc::IRecvStreamData& stream) {
  data.id = id;
  data.kind = stream.GetKind() == 5 ? 2 : 1;
  const int32_t flag = stream.GetFlag();
  if (flag == 1) data.flag = 0;
  if (flag == 2) data.flag = 1;
  data.width = stream.GetValue3();
  data.height = stream.GetValue2();
  data.param1 = stream.GetParam1();
  data.param2 = stream.GetParam2();
  data.data = Address(stream.GetData());
  data.dataLen = stream.GetDataLength();
  data.data2 = Address(stream.GetData2());
  data.data2Len = stream.GetData2Length();
}

void ConvertRecCursorData(marl::video::RecCursorData& data, int32_t id, const zrtc::IRecvCursorInfo& cursor) {
  data.id = id;
  data.visible = cursor.IsVisible();
  // Cursor codes 0 to 3 are moved to 30 to 33, and codes outside that range become 30: 2 gives 32,
  // 7 gives 30.
  data.cursorFormat = 30 + Kept(cursor.GetFormat(), 0, 3, 0);
  data.left = cursor.GetLeft();
  data.right = cursor.GetRight();
  data.top = cursor.GetTop();
  data.bottom = cursor.GetBottom();
  data.monitorWidth = cursor.GetMonitorWidth();
  data.monitorHeight = cursor.GetMonitorHeight();
  data.image = Address(cursor.GetImage());
  data.imageLen = cursor.GetImageLength();
}

namespace {
// Tests run from worst to best, and one bad figure is enough to lower the grade. With limits 49
// and 30, a loss of 50 gives 1, 49 gives 2 and 29 gives 3, provided jitter is below 180 and
// predictedRtt below 400.
int Classify(const marl::video::VideoChannelStats& s, int poorLoss, int fairLoss) {
  // An idle channel must be caught first so that stale loss or delay figures do not grade it as
  // poor. User, size and frame rate must all be 0 for this; one non-zero value sends the channel
  // through the tests.
  if (!s.enable || (s.userId == 0 && s.width == 0 && s.height == 0 && s.frameRate == 0)) return 3;
  if (s.jitter > 499 || s.lossRate > poorLoss || s.predictedRtt > 999) return 1;
  if (s.jitter >= 180 || s.predictedRtt >= 400 || s.lossRate >= fairLoss) return 2;
  return 3;
}
}  // namespace

// Bit rate is converted from kilobits to bits per second: 1500 becomes 1500000. The profile is set
// to -1 until an engine's own code fills it. userId and predictedRtt, which Classify also reads,
// are not written here.
void FillChannelFigures(marl::video::VideoChannelStats& stats, const zrtc::ChannelStats& engine) {
  stats.enable = true;
  stats.profile = static_cast<marl::video::ChannelProfile>(-1);
  stats.width = engine.width;
  stats.height = engine.height;
  stats.frameRate = engine.frameRate;
  stats.bitRate = engine.kbps * 1000;
  stats.lossRate = engine.lossFraction;
  stats.totalLossPackets = engine.cumulativeLost;
  stats.jitter = static_cast<int>(engine.jitter);
  stats.rtt = engine.rttMs;
}

int ClassifySvcSignalStrength(const marl::video::VideoChannelStats& stats) { return Classify(stats, 49, 30); }
int ClassifyAvcSignalStrength(const marl::video::VideoChannelStats& stats) { return Classify(stats, 29, 21); }

}  // namespace marl::business::talk::media::video
