#pragma once

#include <cstdint>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// A point or offset in desktop pixel coordinates.
class RTCKIT_EXPORT DesktopVector {
 public:
  DesktopVector() = default;
  DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  bool is_zero() const { return x_ == 0 && y_ == 0; }
  bool equals(const DesktopVector& other) const { return x_ == other.x_ && y_ == other.y_; }
  void set(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
  }

  DesktopVector add(const DesktopVector& other) const { return {x_ + other.x_, y_ + other.y_}; }
  DesktopVector subtract(const DesktopVector& other) const { return {x_ - other.x_, y_ - other.y_}; }
  DesktopVector operator-() const { return {-x_, -y_}; }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// Width and height in pixels.
class RTCKIT_EXPORT DesktopSize {
 public:
  DesktopSize() = default;
  DesktopSize(int32_t width, int32_t height) : width_(width), height_(height) {}

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  bool equals(const DesktopSize& other) const {
    return width_ == other.width_ && height_ == other.height_;
  }
  void set(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// A rectangle [left, right) x [top, bottom).
class RTCKIT_EXPORT DesktopRect {
 public:
  static DesktopRect MakeSize(const DesktopSize& size) {
    return DesktopRect(0, 0, size.width(), size.height());
  }
  static DesktopRect MakeWH(int32_t width, int32_t height) { return DesktopRect(0, 0, width, height); }
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
    return DesktopRect(x, y, x + width, y + height);
  }
  static DesktopRect MakeLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DesktopRect(left, top, right, bottom);
  }
  static DesktopRect MakeOriginSize(const DesktopVector& origin, const DesktopSize& size) {
    return MakeXYWH(origin.x(), origin.y(), size.width(), size.height());
  }

  DesktopRect() = default;

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  DesktopVector top_left() const { return DesktopVector(left_, top_); }
  DesktopSize size() const { return DesktopSize(width(), height()); }

  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  bool equals(const DesktopRect& other) const {
    return left_ == other.left_ && top_ == other.top_ && right_ == other.right_ &&
           bottom_ == other.bottom_;
  }
  bool Contains(const DesktopVector& point) const {
    return point.x() >= left_ && point.x() < right_ && point.y() >= top_ && point.y() < bottom_;
  }
  bool ContainsRect(const DesktopRect& rect) const {
    return rect.left_ >= left_ && rect.right_ <= right_ && rect.top_ >= top_ &&
           rect.bottom_ <= bottom_;
  }

  // Becomes the intersection with `rect`; an empty result is all zero.
  void IntersectWith(const DesktopRect& rect);
  // Becomes the smallest rectangle holding both; empty rectangles are ignored.
  void UnionWith(const DesktopRect& rect);
  void Translate(int32_t dx, int32_t dy) {
    left_ += dx;
    top_ += dy;
    right_ += dx;
    bottom_ += dy;
  }
  void Translate(const DesktopVector& d) { Translate(d.x(), d.y()); }

 private:
  DesktopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}

  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

}  // namespace webrtc
