#pragma once
// Shared inside the library: log areas, the little-endian field helpers and
// the guard that keeps exceptions from crossing an export.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ruzeridir/ruzeridir.h"

namespace ruzeridir {

enum Area { kAny = 0, kMem = 1, kDev = 2, kApp = 3, kNet = 4, kUsb = 5, kCre = 6, kWrk = 7, kMis = 8, kEvt = 9 };

inline constexpr int kReportLen = 1024;
inline constexpr int kShortHeader = 16;
inline constexpr int kLongHeader = 24;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most field - 1 characters and always terminates.
inline void PutText(uint8_t* field, size_t fieldLen, const char* text) {
  std::memset(field, 0, fieldLen);
  if (text) std::memcpy(field, text, strnlen(text, fieldLen - 1));
}

const char* TypeName(int type);

// Runs `body`, answering `failure` when it throws.
template <typename R = int, typename F>
R Guard(std::type_identity_t<R> failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The exported configuration words are plain u32 a caller may set from any
// thread; the library reads and writes them with relaxed atomics.
inline uint32_t LoadWord(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
inline void StoreWord(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

// Sleeps on the library's threads; tests never wait on it.
void SleepMs(int ms);

}  // namespace ruzeridir

#define GLOG(area, level, ...) gagt_log((area), (level), __VA_ARGS__)
