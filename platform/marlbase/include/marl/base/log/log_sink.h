#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>

#include "marl/base/marlbase_export.h"

namespace marl::base::log {

// Extra sinks receive the lines of every logger, present and future (tests
// use a ring buffer sink to read what was logged).
MARLBASE_EXPORT void AddSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
MARLBASE_EXPORT void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace marl::base::log
