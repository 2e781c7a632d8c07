#pragma once

// The frame-layout composer: pictures of several sources composed into one
// canvas at a fixed frame rate and handed to a frame sink.

#include <cstdint>
#include <vector>

#include "zrtc/video_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

// Where the pictures of one source go on the canvas (scaled to the rectangle).
struct FrameLayoutPosition {
  int32_t sourceId = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct FrameLayoutConfig {
  std::vector<FrameLayoutPosition> positions;  // drawn in list order
  int32_t count = 0;                           // positions used (at most the list's size)
  int32_t width = 0;                           // canvas
  int32_t height = 0;
  int32_t frameRate = 15;
  IVideoFrameSink* sink = nullptr;             // OnFrame(0, canvas) from the engine's timer thread
};

class IFrameLayoutApi {
 public:
  ZRTC_EXPORT static IFrameLayoutApi* CreateInstance();
  // Stops the composer and deletes it.
  ZRTC_EXPORT static void DestroyInstance(IFrameLayoutApi* api);

  virtual int32_t Start(const FrameLayoutConfig& config) = 0;            // 0
  // No sink call after it returns.
  virtual int32_t Stop() = 0;                                            // 1
  virtual int32_t Update(const FrameLayoutConfig& config) = 0;           // 2
  // The latest picture of a source is kept (by reference or as a copy).
  virtual int32_t PushFrame(int32_t sourceId, IVideoFrame* frame) = 0;  // 3

 protected:
  virtual ~IFrameLayoutApi() = default;
};

}  // namespace zrtc
