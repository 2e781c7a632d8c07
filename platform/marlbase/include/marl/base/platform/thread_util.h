#pragma once

#include <cstdint>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::platform {

// Names the calling thread as tools (ps, top, gdb) and the kernel show it. Linux
// keeps at most 15 bytes: a longer name is cut there, back to the start of a
// UTF-8 character. Never fails; a name the kernel refuses is ignored.
MARLBASE_EXPORT void SetThreadName(const std::string& name) noexcept;

// The kernel's id of the calling thread (the id log lines print); unique among
// the threads alive in the system.
MARLBASE_EXPORT std::uint64_t GetThreadId() noexcept;

// The id of this process.
MARLBASE_EXPORT std::uint64_t GetProcessId() noexcept;

// Asks round-robin real-time scheduling (SCHED_RR) for the calling thread at
// max(its current priority, the lowest SCHED_RR priority). kAlready when the
// thread runs SCHED_RR; kRefused with the errno in `error` when the system
// refuses (no privilege or limit). Logs nothing: the caller tells.
enum class RoundRobinResult { kAlready, kSet, kRefused };
struct RoundRobinAnswer {
  RoundRobinResult result = RoundRobinResult::kRefused;
  int error = 0;
};
MARLBASE_EXPORT RoundRobinAnswer RequestRoundRobin() noexcept;

}  // namespace marl::base::platform

namespace marl::base::threading {
using marl::base::platform::GetThreadId;
}  // namespace marl::base::threading
