#pragma once

#include <cstdint>
#include <vector>

#include "zrtc/video_engine.h"

namespace zrtc {

// One spatial layer the SVC encoder may send.
struct SvcLayer {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 0;  // bit/s
  float fps = 30.0f;

  bool operator==(const SvcLayer&) const = default;
};

struct SvcLayerPlan {
  std::vector<SvcLayer> layers;  // smallest first; the spatial id is the index
  int32_t temporalLayers = 2;
};

inline constexpr int32_t kMaxSpatialLayers = 3;

// The layers of `config` for a link of `bandwidth` bit/s (0: unlimited):
// the engine's ladder with the configuration's bitrate settings over it,
// within the maximum size, without disabled sizes; the largest
// kMaxSpatialLayers sizes, the largest dropped while their sum exceeds the
// bandwidth (the smallest always stays); of each non-coexistence group only
// its largest member that stays in that fit (else its smallest). Two
// temporal layers, three from 60 fps. `fps` is the stream's frame rate,
// capped per size by the frame-rate settings and the configuration's maximum.
SvcLayerPlan PlanSvcLayers(const VideoConfig& config, float fps, int64_t bandwidth);

}  // namespace zrtc
