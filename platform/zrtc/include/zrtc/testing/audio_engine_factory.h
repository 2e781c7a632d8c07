#pragma once

// Test-only: lets a test stand in for the engines IAudioEngine::CreateInstance
// builds.

#include <functional>

#include "zrtc/audio_engine.h"

namespace zrtc::testing {

// Answers the engine to hand out, or null for a failed creation.
// IAudioEngine::DestroyInstance deletes what it answered.
using AudioEngineFactory = std::function<IAudioEngine*(const AudioEngineConfig&)>;

// From now on CreateInstance answers what `factory` returns (an empty factory
// puts the real engine back); the Global count rule holds either way. The
// factory runs on CreateInstance's thread.
ZRTC_EXPORT void SetAudioEngineFactory(AudioEngineFactory factory);

}  // namespace zrtc::testing
