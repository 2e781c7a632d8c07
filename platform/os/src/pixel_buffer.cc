#include "beamora/os/pixel_buffer.h"

#include <cstdlib>
#include <cstring>

namespace beamora::os {

namespace {

struct PlaneShape {
  int bytes_per_sample;
  int h_sub;
  int v_sub;
};

// The planes of a type; 0 planes for an unknown type.
int Shapes(uint32_t type, PlaneShape* out, bool* planar) {
  *planar = true;
  switch (type) {
    case kPixel420v:
    case kPixel420f:
      out[0] = {1, 1, 1};
      out[1] = {2, 2, 2};
      return 2;
    case kPixel444v:
    case kPixel444f:
      out[0] = {1, 1, 1};
      out[1] = {2, 1, 1};
      return 2;
    case kPixely420:
    case kPixelf420:
      out[0] = {1, 1, 1};
      out[1] = out[2] = {1, 2, 2};
      return 3;
    case kPixelYU24:
      out[0] = out[1] = out[2] = {1, 1, 1};
      return 3;
    case kPixelBGRA:
    case kPixelRGBA:
    case kPixelABGR:
    case kPixelARGB:
    case kPixely408:
    case kPixelv408:
      *planar = false;
      out[0] = {4, 1, 1};
      return 1;
    case kPixelL008:
      *planar = false;
      out[0] = {1, 1, 1};
      return 1;
    default:
      return 0;
  }
}

int AlignUp(int v) { return (v + 63) & ~63; }

}  // namespace

bool PixelBuffer::IsKnownType(uint32_t type) {
  PlaneShape s[3];
  bool planar;
  return Shapes(type, s, &planar) > 0;
}

std::shared_ptr<PixelBuffer> PixelBuffer::Create(int width, int height, uint32_t type) {
  PlaneShape shapes[3];
  bool planar = false;
  const int n = Shapes(type, shapes, &planar);
  if (n == 0 || width <= 0 || height <= 0) return nullptr;
  std::shared_ptr<PixelBuffer> b(new PixelBuffer());
  b->type_ = type;
  b->width_ = width;
  b->height_ = height;
  b->planar_ = planar;
  b->plane_count_ = n;
  size_t offsets[3];
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    Plane& p = b->planes_[i];
    p.width = (width + shapes[i].h_sub - 1) / shapes[i].h_sub;
    p.height = (height + shapes[i].v_sub - 1) / shapes[i].v_sub;
    p.bytes_per_sample = shapes[i].bytes_per_sample;
    p.bytes_per_row = AlignUp(p.width * p.bytes_per_sample);
    offsets[i] = total;
    total += static_cast<size_t>(p.bytes_per_row) * p.height;
  }
  b->memory_ = static_cast<uint8_t*>(std::aligned_alloc(64, (total + 63) & ~size_t(63)));
  if (!b->memory_) return nullptr;
  std::memset(b->memory_, 0, total);
  b->size_ = total;
  for (int i = 0; i < n; ++i) b->planes_[i].data = b->memory_ + offsets[i];
  return b;
}

PixelBuffer::~PixelBuffer() { std::free(memory_); }

}  // namespace beamora::os
