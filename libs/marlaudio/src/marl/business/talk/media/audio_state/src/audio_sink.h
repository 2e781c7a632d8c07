#pragma once

#include <memory>

#include "marl/business/talk/media/audio_state/src/audio_frame.h"

namespace marl::business::talk::media::audio_state {

// Takes frames. A sink may take the frame (leaving the pointer empty) or only
// read it; a frame left in the pointer stays with the caller. Answers 0 when
// the frame was accepted.
class AudioSink {
 public:
  virtual int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) = 0;
  virtual ~AudioSink() = default;
};

// Gives frames: the next one, or empty when it has none.
class AudioFrameProviderLike {
 public:
  virtual std::unique_ptr<marl::AudioFrame> GetFrame() = 0;
  virtual ~AudioFrameProviderLike() = default;
};

}  // namespace marl::business::talk::media::audio_state
