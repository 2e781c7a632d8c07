#pragma once

// The video module's side of the effects framework's frame interfaces: a
// frame of the video library seen as an effects frame, and the frame-buffer
// manager over the frame manager. Every EfxPublicFrame stands for exactly one
// source-3 reference, released by ReleaseFrameBuf.

#include <cstdint>
#include <memory>

#include "marl/video/video_frame_types.h"
#include "videoefx/video_frame_base.h"
#include "videoefx/video_frame_buf_manager_base.h"

namespace marl::business::talk::media::video {

class FrameManager;

class EfxPublicFrame final : public videoefx::IVideoFrameBase {
 public:
  explicit EfxPublicFrame(const marl::video::VideoFrame& frame);

  int GetWidth() const override { return m_frame.width; }
  int GetHeight() const override { return m_frame.height; }
  int GetStrideY() const override;
  int GetStrideUV() const override;
  uint8_t* GetDataY() const override;
  uint8_t* GetDataU() const override;
  uint8_t* GetDataV() const override;
  int GetDataSize() const override;
  // A mask of width x height inside the frame's mask area; -1 for a size that
  // is not positive or does not fit.
  int RequestExBuf(int, int, int width, int height) override;
  int GetExBufWidth(int) const override { return m_frame.mask.width; }
  int GetExBufHeight(int) const override { return m_frame.mask.height; }
  int GetExBufStride(int) const override { return m_frame.mask.stride; }
  uint8_t* GetExBufData(int) const override;
  void* GetUserData() const override;
  // Takes over the face regions and the user mask of `source`, bounded by
  // this frame's areas.
  int CopyUserDataResult(const videoefx::IVideoFrameBase& source) override;

  const marl::video::VideoFrame& Frame() const { return m_frame; }

 private:
  uint8_t* Plane(size_t index) const;

  marl::video::VideoFrame m_frame;
  int64_t m_maskCapacity;
};

class EfxVideoFrameManager final : public videoefx::IVideoFrameBufManagerBase {
 public:
  static constexpr int kSource = 3;

  explicit EfxVideoFrameManager(std::shared_ptr<FrameManager> frameManager);

  videoefx::IVideoFrameBase* CreateFrameBuf(uint32_t width, uint32_t height) override;
  void ReleaseFrameBuf(videoefx::IVideoFrameBase* frame) override;
  // A new wrapper of an existing frame, with one more source-3 reference.
  EfxPublicFrame* WrapFrame(const marl::video::VideoFrame& frame);

 private:
  std::shared_ptr<FrameManager> m_frameManager;
};

}  // namespace marl::business::talk::media::video
