// The interposed functions. Each one forwards when its switch is off or the
// thread is inside the detector; otherwise it marks the thread, calls the
// real function, records, unmarks and returns the real result unchanged.
// The malloc family forwards to glibc's __libc_* entry points, so no dlsym
// bootstrap is needed; the rest resolve their originals once.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "config_manager.h"
#include "lorvex.h"

// Declared as the C functions they are, so that forwarding is a tail call.
extern "C" {
void* __libc_malloc(size_t) noexcept;
void* __libc_calloc(size_t, size_t) noexcept;
void* __libc_realloc(void*, size_t) noexcept;
void __libc_free(void*) noexcept;
void* __libc_memalign(size_t, size_t) noexcept;
void* __libc_valloc(size_t) noexcept;
void* __libc_pvalloc(size_t) noexcept;
}

namespace zxleakwatch {

namespace {

// One replaced function: the symbol name to look up and the address found for it. Both members are
// constant-initialised, so a hook called before this library's constructors run sees a null
// function and resolves it then.
template <typename Function>
struct Original {
  const char* name;
  std::atomic<Function> function{nullptr};
};

// One spin lock for all originals. It is taken only while an address is still null, so contention
// ends once the functions are resolved.
std::atomic_flag g_resolving = ATOMIC_FLAG_INIT;

// Returns the next definition of the symbol after this library, looking it up on first use. Later
// calls cost one acquire load. A failed lookup stores null, so the next call tries again.
template <typename Function>
Function Resolve(Original<Function>& original) {
  Function function = original.function.load(std::memory_order_acquire);
  if (function) return function;
  while (g_resolving.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  // Another thread may have resolved it while this one waited. Relaxed is enough here, since
  // taking the flag already ordered this load after that thread's store.
  function = original.function.load(std::memory_order_relaxed);
  if (!function) {
    // dlsym may allocate, which lands in the malloc replacement on this same thread; with guard
    // set, that call only forwards. The old value is put back rather than zero because the caller
    // may itself be inside the detector.
    const int was = guard;
    guard = 1;
    // RTLD_NEXT skips this library's own definition. A default lookup could return the replacement
    // itself, which would then call itself without end.
    function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, original.name));
    guard = was;
    original.function.store(function, std::memory_order_release);
  }
  g_resolving.clear(std::memory_order_release);
  return function;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using Open2Function = int (*)(const char*, int);
using CloseFunction = int (*)(int);
using FopenFunction = FILE* (*)(const char*, const char*);
using FcloseFunction = int (*)(FILE*);
using MmapFunction = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFunction = int (*)(void*, size_t);

// The strings must match the exported names below exactly, as they are what dlsym searches for.
Original<OpenFunction> g_open{"open"};
Original<OpenFunction> g_open64{"open64"};
Original<OpenAtFunction> g_openat{"openat"};
Original<OpenAtFunction> g_openat64{"openat64"};
Original<Open2Function> g_open_2{"__open_2"};
Original<Open2Function> g_open64_2{"__open64_2"};
Original<CloseFunction> g_close{"close"};
Original<FopenFunction> g_fopen{"fopen"};
Original<FopenFunction> g_fopen64{"fopen64"};
Original<FcloseFunction> g_fclose{"fclose"};
Original<MmapFunction> g_mmap{"mmap"};
Original<MunmapFunction> g_munmap{"munmap"};

// Relaxed order is enough because the switch only decides whether to try recording. The detector
// itself is read later through Entered, and a hook acting on a stale switch finds a null pointer
// there and records nothing.
inline bool Armed(const std::atomic<std::uint32_t>& on) { return on.load(std::memory_order_relaxed) != 0 && guard == 0; }
inline bool HookOn() { return Armed(g_hookSwitch); }
inline bool MappingOn() { return Armed(g_mappingSwitch); }
// Either switch (free is watched by both), the thread-local read once.
inline bool EitherOn() {
  return (g_hookSwitch.load(std::memory_order_relaxed) | g_mappingSwitch.load(std::memory_order_relaxed)) != 0 &&
         guard == 0;
}

// The mode argument is there when the flags ask for a file to be created.
inline bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

// Resolves every original up front; Lorvex::start calls it before arming, so the lookups are done
// before recording begins. Only the first call does the work. A hook reached earlier resolves its
// own function, so correctness does not depend on this call.
void registerInlineProxy() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  Resolve(g_open);
  Resolve(g_open64);
  Resolve(g_openat);
  Resolve(g_openat64);
  Resolve(g_open_2);
  Resolve(g_open64_2);
  Resolve(g_close);
  Resolve(g_fopen);
  Resolve(g_fopen64);
  Resolve(g_fclose);
  Resolve(g_mmap);
  Resolve(g_munmap);
}

}  // namespace zxleakwatch

#if ZXLEAKWATCH_INTERPOSE

using namespace zxleakwatch;

// Recording helpers are inlined into each exported function, so that a
// record's stack is [recording operation, exported function, caller, ...].
#define ZXLW_INLINE __attribute__((always_inline)) inline

namespace {

// Stores a block under its address with the current stack. A null result means a failed allocation
// and leaves no record. The caller must already hold an Inside, because taking the backtrace and
// filling the stores can allocate. Entered keeps the detector alive until the insert returns.
ZXLW_INLINE void RecordAlloc(void* result, std::uint64_t size) {
  if (!result) return;
  Entered entered;
  if (Lorvex* lorvex = entered.get()) lorvex->insert_memory_backtrace(reinterpret_cast<std::uintptr_t>(result), size);
}

ZXLW_INLINE void RecordFree(void* pointer) {
  Entered entered;
  if (Lorvex* lorvex = entered.get()) lorvex->remove_memory_backtrace(reinterpret_cast<std::uintptr_t>(pointer));
}

// A negative descriptor is a failed open and leaves no record.
ZXLW_INLINE void RecordOpen(int fd, const char* path, int flags, int mode) {
  if (fd < 0) return;
  Entered entered;
  if (Lorvex* lorvex = entered.get()) lorvex->insert_fd_backtrace(fd, path, flags, mode);
}

// The key is a descriptor number or a FILE pointer cast to an integer, and it must be formed just
// as in the matching insert.
ZXLW_INLINE void RecordClose(std::intptr_t key) {
  Entered entered;
  if (Lorvex* lorvex = entered.get()) lorvex->remove_fd_backtrace(key);
}

// Streams share the descriptor store, keyed by the address of the FILE. There are no open flags or
// creation mode to report, so both are recorded as zero.
ZXLW_INLINE void RecordFopen(FILE* stream, const char* path) {
  if (!stream) return;
  Entered entered;
  if (Lorvex* lorvex = entered.get())
    lorvex->insert_fd_backtrace(reinterpret_cast<std::intptr_t>(stream), path, 0, 0);
}

// Returns false when the product does not fit. With 64-bit sizes, 0x100000000 times 0x100000000 is
// 2 to the 64th and overflows, while 16 times 32 sets total to 512.
ZXLW_INLINE bool CheckedMultiply(size_t count, size_t size, std::uint64_t& total) {
  return !__builtin_mul_overflow(count, size, &total);
}

// The shapes of the replacements, inlined into each exported function.
template <void* (*Real)(size_t)>
ZXLW_INLINE void* Allocate(size_t size) {
  if (!HookOn()) return Real(size);
  // In memory across the call, not in a saved register: the forwarding path
  // then needs no frame and stays a load and a tail call.
  volatile size_t kept = size;
  // Covers the real call and the recording alike, so allocations made by the stores forward
  // instead of recursing into this hook. The previous guard value returns when the scope ends.
  Inside inside;
  void* result = Real(size);
  RecordAlloc(result, kept);
  return result;
}

ZXLW_INLINE void* AllocateAligned(size_t alignment, size_t size) {
  if (!HookOn()) return __libc_memalign(alignment, size);
  Inside inside;
  void* result = __libc_memalign(alignment, size);
  RecordAlloc(result, size);
  return result;
}

// Serves both mmap and mmap64 through the one original, g_mmap. Mappings go into the same store as
// heap blocks, under their start address, but are governed by the mapping switch rather than the
// hook switch.
ZXLW_INLINE void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  auto real = Resolve(g_mmap);
  if (!MappingOn()) return real(address, length, protection, flags, fd, offset);
  Inside inside;
  void* result = real(address, length, protection, flags, fd, offset);
  // MAP_FAILED is all ones, not null, so the null test in RecordAlloc would let it through as an
  // address.
  if (result != MAP_FAILED) RecordAlloc(result, length);
  return result;
}

// These entry points have no mode argument, so the recorded mode is zero.
ZXLW_INLINE int OpenChecked(Original<Open2Function>& original, const char* path, int flags) {
  auto real = Resolve(original);
  if (!HookOn()) return real(path, flags);
  Inside inside;
  const int fd = real(path, flags);
  RecordOpen(fd, path, flags, 0);
  return fd;
}

ZXLW_INLINE FILE* OpenStream(Original<FopenFunction>& original, const char* path, const char* mode) {
  auto real = Resolve(original);
  if (!HookOn()) return real(path, mode);
  Inside inside;
  FILE* stream = real(path, mode);
  RecordFopen(stream, path);
  return stream;
}

// A power of two has a single bit set, which subtracting one clears: 8 & 7 is 0, but 12 & 11 is 8.
// Zero needs its own test, as it would pass the mask.
bool PowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) noexcept { return Allocate<__libc_malloc>(size); }
__attribute__((visibility("default"))) void* valloc(size_t size) noexcept { return Allocate<__libc_valloc>(size); }
__attribute__((visibility("default"))) void* pvalloc(size_t size) noexcept { return Allocate<__libc_pvalloc>(size); }

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) noexcept {
  if (!HookOn()) return __libc_calloc(count, size);
  Inside inside;
  void* result = __libc_calloc(count, size);
  std::uint64_t total = 0;
  // Records the whole block, count times size. An overflowing request has no meaningful size and
  // is left out.
  if (CheckedMultiply(count, size, total)) RecordAlloc(result, total);
  return result;
}

__attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) noexcept {
  if (!HookOn()) return __libc_realloc(pointer, size);
  Inside inside;
  void* result = __libc_realloc(pointer, size);
  // Drops the old record only when the old block is gone. If growing fails, the result is null
  // with a nonzero size, the old block is still valid and its record stays. A size of zero frees
  // the block in glibc even though the result is null.
  if (pointer && (size == 0 || result)) RecordFree(pointer);
  // Must follow the removal: a block resized in place keeps its address, and removing afterwards
  // would delete the new record. A null result is ignored by RecordAlloc.
  RecordAlloc(result, size);
  return result;
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) noexcept {
  return AllocateAligned(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) noexcept {
  // Rejected before the C library is reached, so nothing is recorded: an alignment of 48 fails
  // because 48 & 47 is 32.
  if (!PowerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return AllocateAligned(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // The error is the return value here, not errno. With 8-byte pointers an alignment of 4 is a
  // power of two but not a multiple of 8 and is refused, while 16 passes. The caller's pointer is
  // written only on success.
  if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* result = AllocateAligned(alignment, size);
  if (!result) return ENOMEM;
  *out = result;
  return 0;
}

__attribute__((visibility("default"))) void free(void* pointer) noexcept {
  if (!pointer || !EitherOn()) return __libc_free(pointer);
  void* volatile kept = pointer;  // as in Allocate
  Inside inside;
  __libc_free(pointer);
  RecordFree(kept);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags, int fd,
                                                  off_t offset) noexcept {
  return Map(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                                                    off_t offset) noexcept {
  return Map(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length) noexcept {
  auto real = Resolve(g_munmap);
  if (!address || !MappingOn()) return real(address, length);
  Inside inside;
  const int result = real(address, length);
  // A failed unmap leaves the mapping in place, so its record stays too.
  if (result == 0) RecordFree(address);
  return result;
}

// Shared body of the four variadic opens. It expects parameters named path and flags in the
// enclosing function; the extra macro arguments are whatever precedes flags, either path alone or
// dir and path. The mode is read only when the flags call for it, since fetching an argument that
// was not passed is undefined. Otherwise zero is forwarded. For the openat pair, the path is
// recorded as given, without the directory it is relative to.
#define ZXLW_OPEN_BODY(original, ...)                                     \
  int mode = 0;                                                           \
  if (TakesMode(flags)) {                                                 \
    va_list arguments;                                                    \
    va_start(arguments, flags);                                           \
    mode = static_cast<int>(static_cast<mode_t>(va_arg(arguments, int))); \
    va_end(arguments);                                                    \
  }                                                                       \
  auto real = Resolve(original);                                          \
  if (!HookOn()) return real(__VA_ARGS__, flags, mode);                   \
  Inside inside;                                                          \
  const int fd = real(__VA_ARGS__, flags, mode);                          \
  RecordOpen(fd, path, flags, mode);                                      \
  return fd;

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) { ZXLW_OPEN_BODY(g_open, path) }
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) { ZXLW_OPEN_BODY(g_open64, path) }
__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  ZXLW_OPEN_BODY(g_openat, dir, path)
}
__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
  ZXLW_OPEN_BODY(g_openat64, dir, path)
}

// glibc's fortified headers call this name, and the 64 form below, for opens without a mode;
// without these two, such opens would go unrecorded.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  return OpenChecked(g_open_2, path, flags);
}
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  return OpenChecked(g_open64_2, path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
  auto real = Resolve(g_close);
  if (!HookOn()) return real(fd);
  Inside inside;
  const int result = real(fd);
  RecordClose(fd);
  return result;
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  return OpenStream(g_fopen, path, mode);
}
__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
  return OpenStream(g_fopen64, path, mode);
}

__attribute__((visibility("default"))) int fclose(FILE* stream) {
  auto real = Resolve(g_fclose);
  if (!HookOn()) return real(stream);
  Inside inside;
  const int result = real(stream);
  RecordClose(reinterpret_cast<std::intptr_t>(stream));
  return result;
}

}  // extern "C"

// This library's own malloc, whatever the process binds "malloc" to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
extern "C" void* zxleakwatch_own_malloc(size_t) noexcept __attribute__((alias("malloc"), visibility("hidden")));
#pragma GCC diagnostic pop

namespace zxleakwatch {
// The default lookup yields the malloc that symbol search order gives the process. The hidden
// alias always names this library's own, so the two differ when the executable or an earlier
// library supplies malloc.
bool IsInterposing() { return ::dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&zxleakwatch_own_malloc); }
}  // namespace zxleakwatch

#else

namespace zxleakwatch {
// Built without the replacements there is nothing to record, and this answer makes Lorvex::start
// refuse.
bool IsInterposing() { return false; }
}  // namespace zxleakwatch

#endif
