#pragma once

// The score sink a speech-quality library reports to. No such library
// exists here: the sink is what a started scorer would hand it, and the
// interface below is ours, shaped as that library's is expected to be.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "marl/base/log/log_manager.h"

namespace nisqa {

// One report of event 1: five scores, then 0 when they are valid.
struct NisqaResult {
  float mos = 0;
  float noisiness = 0;
  float discontinuity = 0;
  float colouration = 0;
  float loudness = 0;
  int32_t status = 0;
};

class ICorvaneNisqaEventSink {
 public:
  // Called on the library's thread; `result` points to a NisqaResult for
  // event 1 and may be null otherwise.
  virtual void audNisqaEventNotify(int32_t eventId, int32_t reserved, const void* result) = 0;
  virtual ~ICorvaneNisqaEventSink() = default;
};

}  // namespace nisqa

namespace marl::business::talk::media::audio_state {

class NisqaEventSink : public nisqa::ICorvaneNisqaEventSink {
 public:
  // Reads "audio.nsiqa.enable" (default false).
  explicit NisqaEventSink(int type);
  ~NisqaEventSink() override;

  // Stores the scores of event 1 with status 0 while enabled.
  void audNisqaEventNotify(int32_t eventId, int32_t reserved, const void* result) override;

  // MOS, noisiness, discontinuity, colouration, loudness; zeros while not enabled.
  std::array<float, 5> Scores() const;
  bool Enabled() const { return m_enabled; }

 private:
  mutable std::mutex m_mutex;
  std::array<float, 5> m_scores{};
  int m_type;
  bool m_enabled = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
