#pragma once

#include "marl/base/log/log_manager.h"

namespace beamora::fuzz {

// Turns the framework's loggers off once per process: parsers log what they
// refuse, and fuzzing refuses millions of inputs.
inline void QuietLogs() {
  static const bool done = [] {
    marl::base::log::LogManager::SetLevel(marl::base::log::Level::kOff);
    return true;
  }();
  (void)done;
}

}  // namespace beamora::fuzz
