#include "marl/video/frame/frame_utils.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "marl/video/frame/frame_block.h"

namespace marl::business::talk::media::video {

namespace {

uint8_t* Ptr(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

template <typename T>
T* As(long long address) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(address));
}

bool IsI420(const VideoFrame& frame) {
  return frame.format == PixelFormat::I420 && frame.planes.size() >= 3 && frame.width > 0 && frame.height > 0;
}

const uint8_t* P(const VideoFrame& f, int i) { return Ptr(f.planes[i].data); }
uint8_t* W(VideoFrame& f, int i) { return Ptr(f.planes[i].data); }
int S(const VideoFrame& f, int i) { return f.planes[i].stride; }

libyuv::RotationMode RotationOf(int rotation) {
  switch (rotation) {
    case 1: return libyuv::kRotate90;
    case 2: return libyuv::kRotate180;
    case 3: return libyuv::kRotate270;
    default: return libyuv::kRotate0;
  }
}

}  // namespace

std::size_t GetImageSize(PixelFormat format, int width, int height) {
  std::size_t total = 0;
  for (int plane = 0; plane < GetPlaneNum(format); ++plane) total += GetFormatPlaneSize(format, width, height, plane);
  return total;
}

int GetPlaneNum(PixelFormat format) {
  if (format == PixelFormat::I420) return 3;
  if (format == PixelFormat::Rgb32) return 1;
  return 0;
}

std::size_t GetFormatPlaneSize(PixelFormat format, int width, int height, int plane) {
  if (width <= 0 || height <= 0) return 0;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (format == PixelFormat::I420) {
    if (plane == 0) return w * h;
    if (plane == 1 || plane == 2) return ((w + 1) / 2) * ((h + 1) / 2);
  } else if (format == PixelFormat::Rgb32 && plane == 0) {
    return w * h * 4;
  }
  return 0;
}

int GetFormatPlaneStride(PixelFormat format, int width, int plane) {
  if (format == PixelFormat::I420) {
    if (plane == 0) return width;
    if (plane == 1 || plane == 2) return (width + 1) / 2;
  } else if (format == PixelFormat::Rgb32 && plane == 0) {
    return width * 4;
  }
  return 0;
}

std::pair<int, int> GetRotatedSize(const VideoFrame& frame, int rotation) {
  if (rotation == 1 || rotation == 3) return {frame.height, frame.width};
  return {frame.width, frame.height};
}

void AllocI420Planes(VideoFrame& frame, int width, int height) {
  frame.format = PixelFormat::I420;
  frame.frameType = marl::video::FrameType::Memory;
  frame.width = width;
  frame.height = height;
  frame.planes.clear();
  if (width <= 0 || height <= 0) return;
  for (int plane = 0; plane < 3; ++plane) {
    const std::size_t size = GetFormatPlaneSize(PixelFormat::I420, width, height, plane);
    auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
    frame.planes.push_back({static_cast<long long>(reinterpret_cast<intptr_t>(data)), static_cast<int>(size),
                            GetFormatPlaneStride(PixelFormat::I420, width, plane)});
  }
}

void FreeFramePlanes(VideoFrame& frame) {
  for (auto& plane : frame.planes) std::free(Ptr(plane.data));
  frame.planes.clear();
}

bool ConvertFrameToI420(const VideoFrame& source, VideoFrame& destination) {
  if (!IsI420(destination) || source.planes.empty() || source.width <= 0 || source.height <= 0) return false;
  const int w = source.width;
  const int h = source.height;
  if (destination.width != w || destination.height != h) return false;
  uint8_t* y = W(destination, 0);
  uint8_t* u = W(destination, 1);
  uint8_t* v = W(destination, 2);
  const int sy = S(destination, 0);
  const int su = S(destination, 1);
  const int sv = S(destination, 2);
  const uint8_t* p0 = P(source, 0);
  const int s0 = S(source, 0);
  int result = -1;
  switch (source.format) {
    case PixelFormat::I420:
      if (source.planes.size() < 3) return false;
      result = libyuv::I420Copy(p0, s0, P(source, 1), S(source, 1), P(source, 2), S(source, 2), y, sy, u, su, v, sv,
                                w, h);
      break;
    case PixelFormat::Nv12:
      if (source.planes.size() < 2) return false;
      result = libyuv::NV12ToI420(p0, s0, P(source, 1), S(source, 1), y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Nv21:
      if (source.planes.size() < 2) return false;
      result = libyuv::NV21ToI420(p0, s0, P(source, 1), S(source, 1), y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Yuy2:
      result = libyuv::YUY2ToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Uyvy:
      result = libyuv::UYVYToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Rgb32:
    case PixelFormat::Cursor32:
      result = libyuv::ARGBToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Bgra:
      result = libyuv::BGRAToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Rgb24:
      result = libyuv::RGB24ToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Rgb565:
      result = libyuv::RGB565ToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Argb4444:
      result = libyuv::ARGB4444ToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    case PixelFormat::Argb1555:
      result = libyuv::ARGB1555ToI420(p0, s0, y, sy, u, su, v, sv, w, h);
      break;
    default:
      return false;
  }
  return result == 0;
}

bool RotateI420Frame(const VideoFrame& source, VideoFrame& destination, int rotation) {
  if (!IsI420(source) || !IsI420(destination)) return false;
  const auto mode = RotationOf(rotation);
  const auto [dw, dh] = GetRotatedSize(source, rotation == 1 || rotation == 3 ? rotation : 0);
  if (destination.width != dw || destination.height != dh) return false;
  return libyuv::I420Rotate(P(source, 0), S(source, 0), P(source, 1), S(source, 1), P(source, 2), S(source, 2),
                            W(destination, 0), S(destination, 0), W(destination, 1), S(destination, 1),
                            W(destination, 2), S(destination, 2), source.width, source.height, mode) == 0;
}

bool RotateNV12ToI420(const VideoFrame& source, VideoFrame& destination, int rotation) {
  if (source.format != PixelFormat::Nv12 || source.planes.size() < 2 || !IsI420(destination)) return false;
  const auto [dw, dh] = GetRotatedSize(source, rotation);
  if (destination.width != dw || destination.height != dh) return false;
  const auto mode = RotationOf(rotation);
  return libyuv::NV12ToI420Rotate(P(source, 0), S(source, 0), P(source, 1), S(source, 1), W(destination, 0),
                                  S(destination, 0), W(destination, 1), S(destination, 1), W(destination, 2),
                                  S(destination, 2), source.width, source.height, mode) == 0;
}

bool ConvertNV21ToI420(const VideoFrame& source, VideoFrame& destination) {
  if (source.format != PixelFormat::Nv21 || source.planes.size() < 2 || !IsI420(destination)) return false;
  if (source.width != destination.width && source.height != destination.height) return false;
  const int w = std::min(source.width, destination.width);
  const int h = std::min(source.height, destination.height);
  return libyuv::NV21ToI420(P(source, 0), S(source, 0), P(source, 1), S(source, 1), W(destination, 0),
                            S(destination, 0), W(destination, 1), S(destination, 1), W(destination, 2),
                            S(destination, 2), w, h) == 0;
}

bool ScaleI420Frame(const VideoFrame& source, VideoFrame& destination) {
  if (!IsI420(source) || !IsI420(destination)) return false;
  return libyuv::I420Scale(P(source, 0), S(source, 0), P(source, 1), S(source, 1), P(source, 2), S(source, 2),
                           source.width, source.height, W(destination, 0), S(destination, 0), W(destination, 1),
                           S(destination, 1), W(destination, 2), S(destination, 2), destination.width,
                           destination.height, libyuv::kFilterNone) == 0;
}

void CopyVideoFrameData(VideoFrame& destination, const VideoFrame& source) {
  if (source.frameType != marl::video::FrameType::Memory) return;
  destination.format = source.format;
  destination.hardwareBuffer = source.hardwareBuffer;
  destination.frameType = marl::video::FrameType::Memory;
  destination.height = source.height;
  destination.width = source.width;
  destination.mode = source.mode;
  destination.colorAspects = source.colorAspects;
  destination.renderRect = source.renderRect;
  destination.faceInfos = source.faceInfos;
  destination.productId = source.productId;
  destination.mirror = source.mirror;
  destination.focusMode = source.focusMode;
  destination.flags = source.flags;
  destination.dynamicRegion = source.dynamicRegion;
  destination.residuals = source.residuals;
  destination.deviceDescribes = source.deviceDescribes;

  if (destination.planes.size() == source.planes.size()) {
    for (std::size_t i = 0; i < source.planes.size(); ++i) {
      const auto& from = source.planes[i];
      auto& to = destination.planes[i];
      if (from.data == 0 || to.data == 0 || from.len < 0 || to.len < from.len) continue;
      std::memcpy(Ptr(to.data), Ptr(from.data), static_cast<std::size_t>(from.len));
      to.len = from.len;
      to.stride = from.stride;
    }
  }
  auto* fromMask = As<UserMask>(source.userDatas.maskData);
  auto* toMask = As<UserMask>(destination.userDatas.maskData);
  const bool userMaskValid = fromMask != nullptr && fromMask->valid != 0;
  // Side-data bytes mean something only while flagged valid; copying the
  // rest (two picture-sized buffers per copy) bought nothing.
  const auto copyMask = [](marl::video::MaskInfo& to, const marl::video::MaskInfo& from, bool bytes) {
    if (from.data == 0 || to.data == 0 || from.dataLen < 0 || to.dataLen < from.dataLen) return false;
    if (bytes) std::memcpy(Ptr(to.data), Ptr(from.data), static_cast<std::size_t>(from.dataLen));
    to.hasValidInfo = from.hasValidInfo;
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.dataLen = from.dataLen;
    return bytes;
  };
  const bool maskCopied = copyMask(destination.mask, source.mask, source.mask.hasValidInfo || userMaskValid);
  copyMask(destination.gray, source.gray, source.gray.hasValidInfo);

  auto* fromRoi = As<RoiHolder>(source.userDatas.roiDatas);
  auto* toRoi = As<RoiHolder>(destination.userDatas.roiDatas);
  if (fromRoi != nullptr && toRoi != nullptr && fromRoi->result != nullptr && toRoi->result != nullptr) {
    const int32_t count = std::clamp(fromRoi->result->count, 0, std::max(toRoi->result->capacity, 0));
    if (fromRoi->result->entries != nullptr && toRoi->result->entries != nullptr && count > 0) {
      std::memcpy(toRoi->result->entries, fromRoi->result->entries, static_cast<std::size_t>(count) * sizeof(RoiEntry));
    }
    toRoi->result->count = count;
  }
  if (fromMask != nullptr && toMask != nullptr && fromMask->dataLen >= 0 && toMask->dataLen >= fromMask->dataLen) {
    // A pool frame's user mask is a view of its mask.
    const bool viewOfCopiedMask = maskCopied && fromMask->data == Ptr(source.mask.data) &&
                                  toMask->data == Ptr(destination.mask.data) &&
                                  fromMask->dataLen <= source.mask.dataLen;
    if (userMaskValid && !viewOfCopiedMask && fromMask->data != nullptr && toMask->data != nullptr &&
        toMask->data != fromMask->data) {
      std::memcpy(toMask->data, fromMask->data, static_cast<std::size_t>(fromMask->dataLen));
    }
    toMask->dataLen = fromMask->dataLen;
    toMask->width = fromMask->width;
    toMask->height = fromMask->height;
    toMask->stride = fromMask->stride;
    toMask->valid = fromMask->valid;
  }
}

bool CopyFillsPooledPlanes(const VideoFrame& source) {
  if (source.frameType != marl::video::FrameType::Memory) return false;
  const auto sizes = PooledPlaneSizes(source.format, source.width, source.height);
  if (sizes.empty() || sizes.size() != source.planes.size()) return false;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& plane = source.planes[i];
    if (plane.data == 0 || plane.len < 0 || static_cast<std::size_t>(plane.len) != sizes[i]) return false;
  }
  return true;
}

}  // namespace marl::business::talk::media::video
