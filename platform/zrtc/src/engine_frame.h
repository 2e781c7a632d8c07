/*
 * Declares the engine's own picture type and the handle that keeps a frame alive. A picture starts
 * with one reference, which the creator must release or hand to a FrameRef. The handle works on
 * any IVideoFrame: it takes over a reference without adding one and gives it back when reset,
 * reassigned or destroyed.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "zrtc/video_frame.h"

namespace zrtc {

inline constexpr int32_t kFormatI420 = 0;

// An I420 picture the engine owns, tightly packed, reference counted: Clone
// adds a reference and answers the same object, Release drops one and deletes
// the frame with the last. Created with one reference.
class EngineFrame final : public IVideoFrame {
 public:
  static EngineFrame* Create(int32_t width, int32_t height);

  uint32_t Timestamp() const { return m_timestamp; }
  void SetTimestamp(uint32_t timestamp) { m_timestamp = timestamp; }
  // A result of 1 tells FramePool that only the pool still holds the frame, so its buffer may be
  // reused.
  int32_t References() const { return m_references.load(); }
  uint8_t* Plane(int32_t plane) { return GetPlaneData(plane); }

  int32_t GetBufferType() const override { return kBufferTypeMemory; }
  int32_t GetPixelFormat() const override { return kFormatI420; }
  int32_t GetWidth() const override { return m_width; }
  int32_t GetHeight() const override { return m_height; }
  int32_t GetPlaneCount() const override { return 3; }
  int32_t GetPlaneLength(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  uint8_t* GetPlaneData(int32_t plane) const override;
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  void* GetHardwareBuffer() const override { return nullptr; }
  int32_t Reserved12() const override { return 0; }
  void Reserved13() override {}
  void GetColorAspects(ColorAspects& out) const override { out = ColorAspects{}; }
  void GetLocalRois(LocalRoi** rois, int32_t* count, uint8_t* flag) const override;
  void GetBackgroundMask(BackgroundMask& out) const override { out = BackgroundMask{}; }
  int32_t GetResiduals(ResidualList&) const override { return -1; }
  void GetDeviceInfo(FrameDeviceInfo& out) const override { out = FrameDeviceInfo{}; }
  IVideoFrame* Clone() override;
  void Release() override;
  int32_t Reserved21() const override { return 0; }
  int32_t GetFlags() const override { return 0; }

 private:
  EngineFrame(int32_t width, int32_t height);
  // Private, so outside code can't delete a frame or put one on the stack; its life ends through
  // Release.
  ~EngineFrame() override = default;

  int32_t m_width;
  int32_t m_height;
  // Reuse by the pool doesn't reset this: a recycled frame carries its old timestamp until
  // SetTimestamp is called.
  uint32_t m_timestamp = 0;
  // Mutable because the const GetPlaneData hands out writable pointers. It is never resized after
  // construction, so those pointers stay valid as long as the frame.
  mutable std::vector<uint8_t> m_data;
  std::atomic<int32_t> m_references{1};
};

// Holds one reference of a frame (Clone/Release pairs).
class FrameRef {
 public:
  FrameRef() = default;
  // Takes over the caller's reference without calling Clone, so the caller must not release it as
  // well.
  explicit FrameRef(IVideoFrame* adopted) : m_frame(adopted) {}
  FrameRef(FrameRef&& other) noexcept : m_frame(other.m_frame) { other.m_frame = nullptr; }
  FrameRef& operator=(FrameRef&& other) noexcept {
    // Without this test a self-move would release the frame and leave the handle empty.
    if (this != &other) {
      Reset();
      m_frame = other.m_frame;
      other.m_frame = nullptr;
    }
    return *this;
  }
  // A plain copy would release the same reference twice; to share a frame, adopt the result of
  // Clone.
  FrameRef(const FrameRef&) = delete;
  FrameRef& operator=(const FrameRef&) = delete;
  ~FrameRef() { Reset(); }
  void Reset() {
    if (m_frame != nullptr) m_frame->Release();
    m_frame = nullptr;
  }
  // Borrowed pointer: no reference is added, so it must not outlive the handle unless cloned.
  IVideoFrame* get() const { return m_frame; }
  IVideoFrame* operator->() const { return m_frame; }
  explicit operator bool() const { return m_frame != nullptr; }

 private:
  IVideoFrame* m_frame = nullptr;
};

}  // namespace zrtc
