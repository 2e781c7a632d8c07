#pragma once
// Memory for the detector's stores straight from the kernel, never through
// the interposed allocator or mmap. Pages come zero-filled.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace zxleakwatch {

inline void* RawMap(std::size_t bytes) {
  long result = ::syscall(SYS_mmap, nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0L);
  if (result < 0 && result > -4096) return nullptr;
  return reinterpret_cast<void*>(result);
}

inline void RawUnmap(void* address, std::size_t bytes) {
  if (address) ::syscall(SYS_munmap, address, bytes);
}

}  // namespace zxleakwatch
