#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "beamora/os/os_export.h"

namespace beamora::os {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Pixel-buffer types (first character in the most significant byte).
constexpr uint32_t kPixelBGRA = MakeFourCC('B', 'G', 'R', 'A');
constexpr uint32_t kPixelRGBA = MakeFourCC('R', 'G', 'B', 'A');
constexpr uint32_t kPixelABGR = MakeFourCC('A', 'B', 'G', 'R');
constexpr uint32_t kPixelARGB = 32;
constexpr uint32_t kPixel420v = MakeFourCC('4', '2', '0', 'v');
constexpr uint32_t kPixel420f = MakeFourCC('4', '2', '0', 'f');
constexpr uint32_t kPixel444v = MakeFourCC('4', '4', '4', 'v');
constexpr uint32_t kPixel444f = MakeFourCC('4', '4', '4', 'f');
constexpr uint32_t kPixely420 = MakeFourCC('y', '4', '2', '0');
constexpr uint32_t kPixelf420 = MakeFourCC('f', '4', '2', '0');
constexpr uint32_t kPixely408 = MakeFourCC('y', '4', '0', '8');
constexpr uint32_t kPixelv408 = MakeFourCC('v', '4', '0', '8');
constexpr uint32_t kPixelYU24 = 0x59553234;
constexpr uint32_t kPixelL008 = MakeFourCC('L', '0', '0', '8');

// Pixel memory with a plane table: 64-byte aligned rows in one allocation.
// Planar types (420v/420f, 444v/444f, y420/f420, YU24) have one entry per
// plane; the others are one plane. Rows are never stored bottom-up.
class BEAMORA_OS_EXPORT PixelBuffer {
 public:
  struct Plane {
    uint8_t* data = nullptr;
    int width = 0;  // samples
    int height = 0;
    int bytes_per_row = 0;
    int bytes_per_sample = 0;
  };

  // Null for an unknown type or a non-positive size.
  static std::shared_ptr<PixelBuffer> Create(int width, int height, uint32_t type);
  static bool IsKnownType(uint32_t type);

  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  uint32_t type() const { return type_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool planar() const { return planar_; }
  int plane_count() const { return plane_count_; }
  const Plane& plane(int i) const { return planes_[i]; }
  uint8_t* base() const { return planes_[0].data; }
  int bytes_per_row() const { return planes_[0].bytes_per_row; }
  size_t size() const { return size_; }
  bool flipped() const { return false; }

  // Colour standard attachment: 0 none, 1 BT.709, 2 BT.601, 6 BT.2020.
  int color_standard() const { return color_standard_; }
  void set_color_standard(int s) { color_standard_ = s; }

  // Base-address lock, counted; always succeeds for memory buffers.
  bool Lock() {
    ++locks_;
    return true;
  }
  void Unlock() { --locks_; }
  int lock_count() const { return locks_.load(); }

 private:
  PixelBuffer() = default;

  uint32_t type_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool planar_ = false;
  int plane_count_ = 0;
  Plane planes_[3];
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
  int color_standard_ = 0;
  std::atomic<int> locks_{0};
};

}  // namespace beamora::os
