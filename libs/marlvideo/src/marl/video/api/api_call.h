#pragma once

// What the video client API gives the shared call frames: its tag and the
// frame of one operation, named by the operation's token.

#include <chrono>

#include "marl/client_api/client_api_call.h"

namespace marl::video::detail {

inline constexpr char kApiTag[] = "marl.video";

// The bound of the limited synchronous functions (the test hook may shorten it).
std::chrono::nanoseconds SyncCallLimit() noexcept;

}  // namespace marl::video::detail
