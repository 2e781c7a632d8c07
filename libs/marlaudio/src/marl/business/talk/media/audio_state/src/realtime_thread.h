#pragma once

#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_state {

// Puts the calling thread under SCHED_RR (marl RequestRoundRobin) and tells
// the logger: "<what> is SCHED_RR" when it ran so already, "<what> is set to
// SCHED_RR" when switched; a refusal once per `what` in the process as a
// warning "<what> could not be set to SCHED_RR: <reason>".
void RequestRealtime(marl::base::log::Logger& logger, const std::string& what);

}  // namespace marl::business::talk::media::audio_state
