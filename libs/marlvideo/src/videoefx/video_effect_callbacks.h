#pragma once

// How the pieces of an effect chain hand frames to each other. Frames travel
// by owning pointer; releasing one returns it to the frame-buffer manager.

#include <memory>

#include "videoefx/video_frame_base.h"

namespace videoefx {

using VideoFramePtr = std::unique_ptr<IVideoFrameBase>;

// How a wrapper hands back a frame, on its worker thread or the group's.
class VideoEffectResultCallbackBase {
 public:
  virtual ~VideoEffectResultCallbackBase() = default;
  virtual void OnWrapperResult(int index, VideoFramePtr frame) = 0;
};

// Takes ownership of each frame a group finishes and hands it back to the
// frame-buffer manager when done.
class IVideoEffectProcessCallback {
 public:
  virtual ~IVideoEffectProcessCallback() = default;
  virtual void OnProcessResult(IVideoFrameBase* frame) = 0;
};

}  // namespace videoefx
