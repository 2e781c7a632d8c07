#pragma once
// Checksums, UTF-8 / wide-character conversions, time, sleep and random
// functions, and the library's monotonic clock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/time.h>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// IEEE 802.3 CRC-32, continued from `previous` as zlib's crc32 (0 starts).
USBLINK_EXPORT uint32_t Crc32(const void* data, size_t length, uint32_t previous);
// Polynomial 0x1021 MSB first, `start` unchanged, the result inverted
// (start 0: CRC-16/GSM).
USBLINK_EXPORT uint16_t Crc16(const void* data, size_t length, uint16_t start);

// The clock every time rule of the library reads; tests inject their own.
class USBLINK_EXPORT LibClock {
 public:
  virtual ~LibClock() = default;
  virtual int64_t NowUs() = 0;  // monotonic
  virtual void SleepMs(int ms) = 0;
};
USBLINK_EXPORT LibClock& Clock();
// Null returns to the steady clock. The clock must outlive its use.
USBLINK_EXPORT void SetClockForTesting(LibClock* clock);

}  // namespace NS_USBLINK

// Flag bits of the conversions.
inline constexpr int kUtf8IgnoreErrors = 1;  // skip a faulty byte / value and go on
inline constexpr int kUtf8DropBom = 2;       // drop U+FEFF

// Characters (Utf8ToWchar) or bytes (WcharToUtf8) written, or counted when
// `out` is null; 0 on a fault without kUtf8IgnoreErrors or when `out` is too
// small. An input size of 0 reads up to the first NUL; a NUL ends the input.
// Values above 0x10FFFF are faults.
USBLINK_EXPORT size_t Utf8ToWchar(const char* in, size_t inBytes, wchar_t* out, size_t outChars, int flags);
USBLINK_EXPORT size_t WcharToUtf8(const wchar_t* in, size_t inChars, char* out, size_t outBytes, int flags);
// Strict: any fault gives an empty string.
USBLINK_EXPORT std::wstring Utf8ToWString(const std::string& text);
USBLINK_EXPORT std::string WStringToUtf8(const std::wstring& text);

USBLINK_EXPORT void OSGetTimeOfDay(struct timeval* out);
USBLINK_EXPORT uint64_t OSGetTickUs();
USBLINK_EXPORT void OSSleepMs(int ms);
USBLINK_EXPORT void OSSrand(unsigned seed);
USBLINK_EXPORT int OSRand();
