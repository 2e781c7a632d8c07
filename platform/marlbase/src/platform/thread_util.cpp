/*
 * Names the calling thread, returns kernel thread and process ids, and asks for round-robin
 * scheduling. The naming and scheduling functions act only on the thread that calls them.
 */
#include "marl/base/platform/thread_util.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <unistd.h>

namespace marl::base::platform {

namespace {
constexpr std::size_t kMaxThreadName = 15;  // TASK_COMM_LEN less the terminator
}  // namespace

void SetThreadName(const std::string& name) noexcept {
  std::size_t length = name.size();
  if (length > kMaxThreadName) {
    // name[length] is the first byte cut off. With 14 ASCII bytes and a two-byte character,
    // name[15] is a continuation byte, so the length drops to 14 and the whole character goes.
    length = kMaxThreadName;
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  char buffer[kMaxThreadName + 1] = {};
  name.copy(buffer, length);
  ::pthread_setname_np(::pthread_self(), buffer);
}

// The kernel's thread id, as seen under /proc, not the pthread_t handle.
std::uint64_t GetThreadId() noexcept { return static_cast<std::uint64_t>(::gettid()); }

std::uint64_t GetProcessId() noexcept { return static_cast<std::uint64_t>(::getpid()); }

RoundRobinAnswer RequestRoundRobin() noexcept {
  int policy = 0;
  sched_param param{};
  // The pthread calls return the error code instead of setting errno, so it is passed on directly.
  if (int error = ::pthread_getschedparam(::pthread_self(), &policy, &param); error != 0) {
    return {RoundRobinResult::kRefused, error};
  }
  if (policy == SCHED_RR) return {RoundRobinResult::kAlready, 0};
  // SCHED_OTHER threads read priority 0, which SCHED_RR does not accept.
  param.sched_priority = std::max(param.sched_priority, ::sched_get_priority_min(SCHED_RR));
  // A thread at priority 0 asks for the SCHED_RR minimum, while a SCHED_FIFO thread at 10 keeps
  // 10. On refusal the old policy stays in force.
  if (int error = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param); error != 0) {
    return {RoundRobinResult::kRefused, error};
  }
  return {RoundRobinResult::kSet, 0};
}

}  // namespace marl::base::platform
