#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/business/talk/media/audio_state/src/audio_sink.h"

namespace marl::audio::test {

// Keeps every frame handed to it (taking it), on any thread; an optional
// hook runs first and may throw.
class RecordingSink : public marl::business::talk::media::audio_state::AudioSink {
 public:
  int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) override {
    if (hook) hook(*frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(frame));
    return 0;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
  }
  std::vector<std::unique_ptr<marl::AudioFrame>> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_frames);
  }

  std::function<void(const marl::AudioFrame&)> hook;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<marl::AudioFrame>> m_frames;
};

}  // namespace marl::audio::test
