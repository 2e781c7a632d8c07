// The microcontroller's flash log dump.
#include <algorithm>
#include <cstring>

#include "km3/km3_if_mcu.h"
#include "km3/km3_mcu_forms.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kLogChunk = 954;
constexpr int kLogChunkMs = 2000;

}  // namespace

int Km3IfMcu::GetLogDumpSize(int* size) {
  if (!McuSend({.cmd = 0x45})) return -1;
  uint16_t p1 = 0;
  uint8_t answer[4] = {};
  const int n = McuRecv(0x45, &p1, nullptr, answer, sizeof(answer), m_ReplyMs);
  if (n < 0) return -1;
  if (size && n > 0) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value |= static_cast<uint32_t>(answer[i]) << (8 * i);
    *size = static_cast<int>(value);
  }
  return p1;
}

int Km3IfMcu::FlashlogRead(void* buffer, int size, int) {
  if (!buffer || size < 1) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint8_t scratch[kLogChunk];
  int done = 0;
  while (done < size) {
    const int chunk = std::min(kLogChunk, size - done);
    if (!McuSend({.cmd = 0x47, .p1 = static_cast<uint16_t>(chunk)})) break;
    uint16_t p1 = 0;
    const int n = McuRecv(0x47, &p1, nullptr, scratch, sizeof(scratch), kLogChunkMs);
    if (n < 0 || static_cast<int16_t>(p1) < 1) break;
    if (p1 != chunk) Tracer::Instance().Print(LOG_WARNING, "[%s()]:resize and len is different\n", "FlashlogRead");
    // More than asked would run past the caller's buffer: the read ends.
    if (p1 > chunk) break;
    const int copy = std::min(n, chunk);
    std::memcpy(out + done, scratch, static_cast<size_t>(copy));
    done += copy;
    if (copy < chunk) break;
  }
  return done;
}

int Km3IfMcu::GetLogDumpExit(unsigned short& crc) {
  if (!McuSend({.cmd = 0x46})) return -1;
  uint16_t p1 = 0, p2 = 0;
  if (McuRecv(0x46, &p1, &p2, nullptr, 0, m_ReplyMs) < 0) return -1;
  crc = p2;
  OSPrintError("The crc is %d\n", crc);
  return p1;
}

bool Km3IfMcu::LogExport(const char* path, int) {
  if (!MSG_Lock(m_LockMs)) return false;
  const bool ok = mcuforms::ExportLog(path, {.size = [this](int* size) { return GetLogDumpSize(size); },
                                             .read = [this](uint8_t* dump, int size) { return FlashlogRead(dump, size, 0); },
                                             .end = [this](unsigned short& crc) { return GetLogDumpExit(crc); }});
  Settle(ok ? 0 : -1);
  return ok;
}

bool Km3IfMcu::LogExport(const wchar_t* path, int unused) {
  if (!path) return false;
  const std::string narrow = WStringToUtf8(path);
  return !narrow.empty() && LogExport(narrow.c_str(), unused);
}

}  // namespace NS_USBLINK
