#pragma once

// For synchronisation ThreadSanitizer cannot see (it lives in an
// uninstrumented library): a release of `address` orders what came before
// it before an acquire of the same address. Nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace marl::base::threading {

inline void SanitizerRelease([[maybe_unused]] void* address) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(address);
#endif
}

inline void SanitizerAcquire([[maybe_unused]] void* address) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(address);
#endif
}

}  // namespace marl::base::threading
