/*
 * Turns incoming frames of several pixel formats into I420 pictures of even size within a limit.
 * ToEncodable asks FitWithin for the target size, then either keeps the source by reference or
 * checks its planes and lets libyuv write into a buffer from the pool. Planar sources are copied
 * or scaled in one step; the others are converted first and scaled afterwards if needed. An empty
 * FrameRef reports failure at any stage.
 */
#include "frame_input.h"

#include <algorithm>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace zrtc {
namespace {

// Pixel format codes of IVideoFrame::GetPixelFormat.
enum Format : int32_t {
  kI420 = 0,
  kYv12 = 1,
  kYuy2 = 2,
  kUyvy = 3,
  kIyuv = 4,
  kArgb = 5,  // bytes B, G, R, A
  kRgb24 = 6,
  kRgb565 = 7,
  kNv12 = 11,
  kNv21 = 12,
  kBgra = 13,  // bytes B, G, R, A as well
};

struct Plane {
  const uint8_t* data = nullptr;
  int stride = 0;
};

// Plane `index` holding `rows` rows of at least `rowBytes` bytes, or an empty
// plane when the frame does not provide it so.
Plane PlaneOf(IVideoFrame* f, int32_t index, int rowBytes, int rows) {
  if (index >= f->GetPlaneCount()) return {};
  const uint8_t* data = f->GetPlaneData(index);
  const int stride = f->GetPlaneStride(index);
  const int length = f->GetPlaneLength(index);
  if (data == nullptr || stride < rowBytes) return {};
  // The last row needs no padding: 480 rows of 640 bytes at stride 704 need 704 * 479 + 640 =
  // 337856 bytes. A length of zero or less counts as unknown and skips this check.
  if (length > 0 && static_cast<int64_t>(length) < static_cast<int64_t>(stride) * (rows - 1) + rowBytes) return {};
  return {data, stride};
}

}  // namespace

FramePool::~FramePool() {
  // Drops only the pool's own reference, so a frame still in use elsewhere outlives the pool.
  for (auto* f : m_frames) f->Release();
}

FrameRef FramePool::Acquire(int32_t width, int32_t height) {
  std::lock_guard lock(m_mutex);
  for (auto*& f : m_frames) {
    // With the count at 1 nobody outside can add a reference, and the mutex stops two callers from
    // taking the same buffer.
    if (f->References() != 1) continue;
    if (f->GetWidth() != width || f->GetHeight() != height) {
      // The replacement is created before the old frame is released, so a refused size leaves the
      // slot intact.
      EngineFrame* resized = EngineFrame::Create(width, height);
      if (resized == nullptr) return {};
      f->Release();
      f = resized;
    }
    return FrameRef(f->Clone());
  }
  EngineFrame* frame = EngineFrame::Create(width, height);
  if (frame == nullptr) return {};
  // The clone is the pool's reference and the original goes to the caller. Once kBuffers are
  // stored, further frames are not kept and vanish with their last holder.
  if (m_frames.size() < kBuffers) m_frames.push_back(static_cast<EngineFrame*>(frame->Clone()));
  return FrameRef(frame);
}

void FitWithin(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& outWidth,
               int32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  if (maxWidth > 0 && maxHeight > 0 && (width > maxWidth || height > maxHeight)) {
    // The tighter side decides: 1000x502 within 500x500 gives min(0.5, 0.996) = 0.5, so 500x251,
    // and the masks below make it 500x250.
    const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    // At least 2, so that clearing the low bit can't produce a zero side for very flat or narrow
    // pictures.
    outWidth = std::max(2, static_cast<int32_t>(width * scale));
    outHeight = std::max(2, static_cast<int32_t>(height * scale));
  }
  outWidth &= ~1;
  outHeight &= ~1;
}

FrameRef ToEncodable(IVideoFrame* frame, int32_t maxWidth, int32_t maxHeight, FramePool& pool) {
  if (frame == nullptr || frame->GetBufferType() != kBufferTypeMemory) return {};
  const int w = frame->GetWidth(), h = frame->GetHeight();
  if (w < 2 || h < 2 || w > 16384 || h > 16384) return {};
  int32_t tw = 0, th = 0;
  FitWithin(w, h, maxWidth, maxHeight, tw, th);
  const int32_t format = frame->GetPixelFormat();
  const bool planar = format == kI420 || format == kIyuv || format == kYv12;

  // FitWithin returns even sizes, so equality also proves the source is even. YV12 is left out
  // because its chroma planes are in the other order.
  if ((format == kI420 || format == kIyuv) && tw == w && th == h) {
    if (IVideoFrame* kept = frame->Clone()) return FrameRef(kept);
  }
  // Converted at the source size (even), then scaled when above the limit.
  const int cw = w & ~1, ch = h & ~1;
  // Source chroma rounds up while the output rounds down: 641x481 has 321x241 chroma samples but
  // is converted as 640x480.
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  // Compared with the even size, so an odd source within the limit merely loses its last column or
  // row instead of being resampled.
  const bool scale = tw != cw || th != ch;
  FrameRef converted;
  if (planar) {
    Plane y = PlaneOf(frame, 0, w, h), u = PlaneOf(frame, 1, hw, hh), v = PlaneOf(frame, 2, hw, hh);
    if (!y.data || !u.data || !v.data) return {};
    // YV12 stores V before U; swapping the descriptors lets the I420 calls serve both orders.
    if (format == kYv12) std::swap(u, v);
    FrameRef out = pool.Acquire(tw, th);
    if (!out) return {};
    auto* o = static_cast<EngineFrame*>(out.get());
    if (scale) {
      libyuv::I420Scale(y.data, y.stride, u.data, u.stride, v.data, v.stride, cw, ch, o->Plane(0), tw, o->Plane(1),
                        tw / 2, o->Plane(2), tw / 2, tw, th, libyuv::kFilterBox);
    } else {
      libyuv::I420Copy(y.data, y.stride, u.data, u.stride, v.data, v.stride, o->Plane(0), tw, o->Plane(1), tw / 2,
                       o->Plane(2), tw / 2, tw, th);
    }
    return out;
  }
  // When scaling follows, this picture is only an intermediate, so it is allocated outside the
  // pool and freed on return; otherwise it is the result itself.
  converted = scale ? FrameRef(EngineFrame::Create(cw, ch)) : pool.Acquire(cw, ch);
  if (!converted) return {};
  auto* c = static_cast<EngineFrame*>(converted.get());
  uint8_t* dy = c->Plane(0);
  uint8_t* du = c->Plane(1);
  uint8_t* dv = c->Plane(2);
  const int sy = cw, suv = cw / 2;
  int result = -1;
  switch (format) {
    case kNv12:
    case kNv21: {
      Plane y = PlaneOf(frame, 0, w, h);
      Plane uv = PlaneOf(frame, 1, hw * 2, hh);
      if (!y.data) return {};
      // The length must be known here, as it alone proves the chroma is present: 640x480 at stride
      // 640 needs 640 * (480 + 240) = 460800 bytes.
      if (!uv.data && frame->GetPlaneCount() == 1) {  // one buffer, chroma after luma
        const int length = frame->GetPlaneLength(0);
        if (length <= 0 || static_cast<int64_t>(length) < static_cast<int64_t>(y.stride) * (h + hh)) return {};
        uv = {y.data + static_cast<size_t>(y.stride) * h, y.stride};
      }
      if (!uv.data) return {};
      result = format == kNv12
                   ? libyuv::NV12ToI420(y.data, y.stride, uv.data, uv.stride, dy, sy, du, suv, dv, suv, cw, ch)
                   : libyuv::NV21ToI420(y.data, y.stride, uv.data, uv.stride, dy, sy, du, suv, dv, suv, cw, ch);
      break;
    }
    case kYuy2:
    case kUyvy: {
      Plane p = PlaneOf(frame, 0, w * 2, h);
      if (!p.data) return {};
      result = format == kYuy2 ? libyuv::YUY2ToI420(p.data, p.stride, dy, sy, du, suv, dv, suv, cw, ch)
                               : libyuv::UYVYToI420(p.data, p.stride, dy, sy, du, suv, dv, suv, cw, ch);
      break;
    }
    // libyuv names ARGB by its little-endian word, which is B, G, R, A in memory, so both codes
    // share one conversion.
    case kArgb:
    case kBgra: {
      Plane p = PlaneOf(frame, 0, w * 4, h);
      if (!p.data) return {};
      result = libyuv::ARGBToI420(p.data, p.stride, dy, sy, du, suv, dv, suv, cw, ch);
      break;
    }
    case kRgb24: {
      Plane p = PlaneOf(frame, 0, w * 3, h);
      if (!p.data) return {};
      result = libyuv::RGB24ToI420(p.data, p.stride, dy, sy, du, suv, dv, suv, cw, ch);
      break;
    }
    case kRgb565: {
      Plane p = PlaneOf(frame, 0, w * 2, h);
      if (!p.data) return {};
      result = libyuv::RGB565ToI420(p.data, p.stride, dy, sy, du, suv, dv, suv, cw, ch);
      break;
    }
    default:
      // Returning early is enough for cleanup: the handle gives its buffer back to the pool or
      // frees it.
      return {};
  }
  if (result != 0) return {};
  if (!scale) return converted;
  FrameRef out = pool.Acquire(tw, th);
  if (!out) return {};
  auto* o = static_cast<EngineFrame*>(out.get());
  // The box filter averages the source pixels each output pixel covers, which limits aliasing when
  // shrinking.
  libyuv::I420Scale(dy, sy, du, suv, dv, suv, cw, ch, o->Plane(0), tw, o->Plane(1), tw / 2, o->Plane(2), tw / 2, tw,
                    th, libyuv::kFilterBox);
  return out;
}

}  // namespace zrtc
