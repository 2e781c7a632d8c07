// The microcontroller's flash log dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "km3/km3_if_mcu.h"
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
  const auto finish = [&](bool ok) {
    Settle(ok ? 0 : -1);
    return ok;
  };
  const auto exitAndFail = [&] {
    unsigned short crc = 0;
    GetLogDumpExit(crc);
    return finish(false);
  };
  int size = 0;
  const int answered = GetLogDumpSize(&size);
  if (answered == -1 || size <= 0) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:MCU_GetLog_Dump_Size FAILED!", "LogExport");
    return answered == -1 ? finish(false) : exitAndFail();
  }
  FILE* probe = path ? std::fopen(path, "wb+") : nullptr;
  if (!probe) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:save file:%s open faild!\n", "LogExport", path ? path : "");
    return exitAndFail();
  }
  std::fclose(probe);
  std::unique_ptr<uint8_t[]> dump(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
  if (!dump) return exitAndFail();
  if (FlashlogRead(dump.get(), size, 0) != size) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Read FAILED!", "LogExport");
    return exitAndFail();
  }
  const uint16_t computed = Crc16(dump.get(), static_cast<size_t>(size), 0);
  FILE* file = std::fopen(path, "wb+");
  if (!file) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:file(%s) open failed!", "LogExport", path);
    return exitAndFail();
  }
  const bool written = std::fwrite(dump.get(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  std::fflush(file);
  std::fclose(file);
  unsigned short received = 0;
  const bool ended = GetLogDumpExit(received) != -1;
  if (!ended || received != computed) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:The crc cal is [%d], the rec crc is [%d]\n!", "LogExport", computed, received);
    return finish(false);
  }
  return finish(written);
}

bool Km3IfMcu::LogExport(const wchar_t* path, int unused) {
  if (!path) return false;
  const std::string narrow = WStringToUtf8(path);
  return !narrow.empty() && LogExport(narrow.c_str(), unused);
}

}  // namespace NS_USBLINK
