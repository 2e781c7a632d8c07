#pragma once

// Test-only: lets a test stand in for the engines IVideoEngine::Create builds.

#include <functional>
#include <memory>

#include "zrtc/video_engine.h"

namespace zrtc::testing {

using VideoEngineFactory = std::function<std::shared_ptr<IVideoEngine>(const VideoEngineConfig&)>;

// From now on IVideoEngine::Create answers what `factory` returns (an empty
// factory puts the real engines back). The factory runs on Create's thread.
ZRTC_EXPORT void SetVideoEngineFactory(VideoEngineFactory factory);

}  // namespace zrtc::testing
