#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace marl::dispatcher {

// Largest reply body the dispatcher and the push service take in: a reply is
// outside input, and a broken server's endless body would take all memory.
inline constexpr size_t kMaxReplyBytes = 8u << 20;

// A receive callback appending to `sink` (nothing when it is null); past
// kMaxReplyBytes it answers 0, which ends the transfer (code 23), and lets go
// of what it held: a reply cut short is no reply, and its reader (which may
// parse what a failed transfer left) should not hold it again.
inline std::function<size_t(const char*, int)> BoundedSink(std::shared_ptr<std::string> sink) {
  return [sink = std::move(sink)](const char* data, int size) -> size_t {
    if (size <= 0) return 0;
    const auto count = static_cast<size_t>(size);
    if (!sink) return count;
    if (sink->size() + count > kMaxReplyBytes) {
      std::string().swap(*sink);
      return 0;
    }
    sink->append(data, count);
    return count;
  };
}

}  // namespace marl::dispatcher
