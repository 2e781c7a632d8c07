/*
 * Collects the helpers the library shares: checksums, a replaceable clock, conversion between
 * UTF-8 and wide strings, and thin wrappers for time, sleep and random numbers. The raw converters
 * work in two modes, counting when the output is null and writing otherwise; the string versions
 * call them once for each. A result of 0 stands for both empty text and a fault.
 */
#include "usblink/os_util.h"

#include <sys/time.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace NS_USBLINK {

// Feed the result back as `previous` to checksum data in pieces. An empty piece returns early,
// because zlib answers a null buffer with its initial value and would lose the running one.
uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
  // zlib's crc32 is this checksum (inverted before and after).
  if (length == 0) return previous;
  return static_cast<uint32_t>(crc32_z(previous, static_cast<const Bytef*>(data), length));
}

// Table-driven, highest bit first, with polynomial 0x1021. The table is built on the first call:
// entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021.
uint16_t Crc16(const void* data, size_t length, uint16_t start) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = start;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFF]);
  // The result is inverted: start 0 and the single byte 0x01 give 0x1021, returned as 0xEFDE. To
  // continue over more data, invert it back before passing it as `start`.
  return static_cast<uint16_t>(~crc);
}

namespace {

// Unaffected by changes to the wall clock. Its zero point is arbitrary, so only differences
// between readings mean something.
class SteadyClock final : public LibClock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SteadyClock g_steady;
std::atomic<LibClock*> g_clock{nullptr};

}  // namespace

LibClock& Clock() {
  LibClock* clock = g_clock.load();
  return clock ? *clock : g_steady;
}

// Null brings back the steady clock. The pointer is stored without taking ownership, so the clock
// has to outlive its use.
void SetClockForTesting(LibClock* clock) { g_clock.store(clock); }

}  // namespace NS_USBLINK

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Halves of UTF-16 pairs, which are not characters by themselves.
bool IsSurrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

}  // namespace

// Returns the number of wide characters and adds no terminator. Zero `inBytes` means the text runs
// to its NUL; with a length given, a NUL still ends it early. Without kUtf8IgnoreErrors the first
// fault gives 0, otherwise faulty bytes are skipped.
size_t Utf8ToWchar(const char* in, size_t inBytes, wchar_t* out, size_t outChars, int flags) {
  if (!in) return 0;
  if (out && outChars == 0) return 0;
  const bool ignore = flags & kUtf8IgnoreErrors;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t end = inBytes;
  if (end == 0) {
    while (bytes[end]) ++end;
  }
  size_t written = 0;
  size_t i = 0;
  while (i < end && bytes[i]) {
    const unsigned char lead = bytes[i];
    // 0xC0 and 0xC1 could only spell ASCII in two bytes, 0xF5 starts values beyond Unicode, and
    // 0xFF starts nothing.
    if (!ignore && (lead == 0xC0 || lead == 0xC1 || lead == 0xF5 || lead == 0xFF)) return 0;
    int length;
    uint32_t value;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
      length = 5, value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
      length = 6, value = lead & 0x01;
    } else {  // a stray continuation byte, 0xFE or 0xFF
      if (!ignore) return 0;
      ++i;
      continue;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // input is not read past it.
    bool complete = i + static_cast<size_t>(length) <= end;
    for (int k = 1; complete && k < length; ++k) {
      const unsigned char next = bytes[i + static_cast<size_t>(k)];
      if ((next & 0xC0) != 0x80) {
        complete = false;
      } else {
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        value = value << 6 | (next & 0x3F);
      }
    }
    if (!complete) {
      if (!ignore) return 0;
      // Skips the lead byte alone, so good text behind it survives: C3 41 still yields 'A'.
      ++i;
      continue;
    }
    i += static_cast<size_t>(length);
    // Values beyond Unicode (5- and 6-byte forms too) are faults: a peer's
    // text must not smuggle them into wide strings.
    if (IsSurrogate(value) || value > kMaxCodePoint) {
      if (!ignore) return 0;
      continue;
    }
    // Dropped wherever it stands, not just at the start.
    if (value == 0xFEFF && (flags & kUtf8DropBom)) continue;
    if (out) {
      if (written >= outChars) return 0;
      out[written] = static_cast<wchar_t>(value);
    }
    ++written;
  }
  return written;
}

// Mirrors Utf8ToWchar, with lengths in bytes on the output side. Surrogate pairs are not joined:
// each half counts as a fault.
size_t WcharToUtf8(const wchar_t* in, size_t inChars, char* out, size_t outBytes, int flags) {
  if (!in) return 0;
  if (out && outBytes == 0) return 0;
  const bool ignore = flags & kUtf8IgnoreErrors;
  size_t written = 0;
  for (size_t i = 0; inChars == 0 || i < inChars; ++i) {
    const auto value = static_cast<uint32_t>(in[i]);
    if (value == 0) break;
    if (IsSurrogate(value) || value > kMaxCodePoint) {
      if (!ignore) return 0;
      continue;
    }
    if (value == 0xFEFF && (flags & kUtf8DropBom)) continue;
    unsigned char encoded[4];
    size_t length;
    if (value < 0x80) {
      encoded[0] = static_cast<unsigned char>(value);
      length = 1;
    } else if (value < 0x800) {
      encoded[0] = static_cast<unsigned char>(0xC0 | value >> 6);
      encoded[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 2;
    } else if (value < 0x10000) {
      // For example 0x20AC becomes E2 82 AC: the top 4 bits, the middle 6, then the low 6.
      encoded[0] = static_cast<unsigned char>(0xE0 | value >> 12);
      encoded[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      encoded[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 3;
    } else {
      encoded[0] = static_cast<unsigned char>(0xF0 | value >> 18);
      encoded[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
      encoded[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      encoded[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 4;
    }
    if (out) {
      // Checked for the whole character, so the output never ends in half a sequence.
      if (written + length > outBytes) return 0;
      for (size_t k = 0; k < length; ++k) out[written + k] = static_cast<char>(encoded[k]);
    }
    written += length;
  }
  return written;
}

// Counts first, then fills a string of exactly that size. Conversion is strict: one bad sequence
// makes the whole result empty.
std::wstring Utf8ToWString(const std::string& text) {
  if (text.empty()) return {};
  const size_t count = Utf8ToWchar(text.c_str(), text.size(), nullptr, 0, 0);
  if (count == 0) return {};
  std::wstring out(count, L'\0');
  return Utf8ToWchar(text.c_str(), text.size(), out.data(), count, 0) == count ? out : std::wstring();
}

std::string WStringToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const size_t count = WcharToUtf8(text.c_str(), text.size(), nullptr, 0, 0);
  if (count == 0) return {};
  std::string out(count, '\0');
  return WcharToUtf8(text.c_str(), text.size(), out.data(), count, 0) == count ? out : std::string();
}

void OSGetTimeOfDay(struct timeval* out) {
  if (out) gettimeofday(out, nullptr);
}

// Read from the wall clock, so it can jump when the system time is set.
uint64_t OSGetTickUs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

void OSSleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void OSSrand(unsigned seed) { std::srand(seed); }

// Shares the C generator with the tracer, which reseeds it for time-stamped lines.
int OSRand() { return std::rand(); }
