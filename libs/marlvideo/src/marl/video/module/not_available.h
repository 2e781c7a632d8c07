#pragma once

#include <string>

#include "marl/base/exception/marl_exception.h"

namespace marl::business::talk::media::video {

// An operation whose part is not in the library yet.
[[noreturn]] inline void NotAvailable(const char* operation) {
  throw marl::base::exception::MarlException(std::string(operation) + " is not available", 900400);
}

}  // namespace marl::business::talk::media::video
