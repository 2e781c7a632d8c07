#pragma once
// Answer layouts of the microcontroller command set, shared by the links
// that speak it (HID, and the Bluetooth pass-through).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "usblink/os_util.h"
#include "usblink/tracer.h"

#include "km3/km3_if.h"

namespace NS_USBLINK::mcuforms {

// One request frame and what its reply gives back.
struct McuReq {
  uint8_t cmd = 0;
  uint16_t p1 = 0;
  uint16_t p2 = 0;
  const void* payload = nullptr;
  int length = 0;
};
struct McuRsp {
  void* into = nullptr;
  int size = 0;
  uint16_t* p1Out = nullptr;
  uint16_t* p2Out = nullptr;
  int timeoutMs = 0;  // <= 0: the link's reply time-out
};
// A link's exchange: the reply's payload length, or negative.
using McuExchangeFn = std::function<int(const McuReq&, const McuRsp&)>;

inline constexpr int kMtdRecord = 20;     // name[12], addr, size
inline constexpr int kMtdRecordExt = 28;  // the same and four 16-bit version numbers

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The partition list of `n` answer bytes in records of `width`; the entry
// numbers are not written.
inline void FillMtd(MtdInfo& info, const uint8_t* answer, int n, int width) {
  MtdTable& table = info.table;
  std::memcpy(table.name, "MCU", 4);
  std::memcpy(table.type, "MCU", 4);
  table.count = static_cast<uint32_t>(n / width);
  if (table.count > 32) table.count = 32;
  for (uint32_t i = 0; i < table.count; ++i) {
    const uint8_t* record = answer + i * static_cast<uint32_t>(width);
    MtdEntry& entry = table.entries[i];
    char name[13] = {};
    std::memcpy(name, record, 12);
    std::snprintf(entry.name, sizeof(entry.name), "%s", name);
    std::snprintf(entry.alias, sizeof(entry.alias), "%s", name);
    entry.addr = Get32(record + 12);
    entry.size = Get32(record + 16);
    if (width == kMtdRecordExt) {
      std::snprintf(entry.version, sizeof(entry.version), "%d.%d.%d.%d", Get16(record + 20), Get16(record + 22),
                    Get16(record + 24), Get16(record + 26));
    } else {
      std::snprintf(entry.version, sizeof(entry.version), "1.0.0.0");
    }
  }
}

// The first entry named "certificate", or null.
inline const MtdEntry* Certificate(const MtdTable& table) {
  for (uint32_t i = 0; i < std::min<uint32_t>(table.count, 32); ++i) {
    if (std::strncmp(table.entries[i].name, "certificate", sizeof(table.entries[i].name)) == 0) return &table.entries[i];
  }
  return nullptr;
}

inline void PrintEntry(const MtdEntry& entry) {
  OSPrintError("name:%s , size: %d ,addr: %d  id: %d\n", entry.name, static_cast<int>(entry.size),
               static_cast<int>(entry.addr), entry.id);
}

// Set bits as numbers, least significant bit first; at most N.
template <size_t N>
uint32_t UnpackBits(const uint8_t* bitmap, int bytes, uint16_t (&numbers)[N]) {
  uint32_t count = 0;
  for (int i = 0; i < bytes; ++i) {
    for (int b = 0; b < 8; ++b) {
      if ((bitmap[i] >> b & 1) && count < N) numbers[count++] = static_cast<uint16_t>(8 * i + b);
    }
  }
  return count;
}

// Environment values by name: names of up to 16 characters in the 54-byte
// record (a value of 36), longer ones in the variable record (a value of
// at most 128, bounded by what arrived). 1 done, 0 the exchange failed or
// was not echoed, -1 refused (a name or value beyond the record).
inline constexpr int kEnvShortName = 16;
inline constexpr int kEnvRecord = 54;
inline constexpr int kEnvShortValue = 36;
inline constexpr int kEnvLongMax = 128;
inline constexpr int kEnvLongReply = 270;

inline int EnvGetByName(const McuExchangeFn& exchange, const char* name, char* value) {
  const int length = static_cast<int>(strnlen(name, kEnvLongMax + 1));
  if (length <= kEnvShortName) {
    uint8_t record[kEnvRecord] = {};
    std::memcpy(record, name, static_cast<size_t>(length));
    uint8_t answer[kEnvRecord] = {};
    const int n = exchange({.cmd = 0x03, .payload = record, .length = kEnvRecord}, {.into = answer, .size = kEnvRecord});
    if (n < 0) return 0;
    if (value) {
      if (n >= kEnvShortName && std::memcmp(answer, name, static_cast<size_t>(length)) == 0) {
        std::memcpy(value, answer + kEnvShortName, kEnvShortValue);
        value[kEnvShortValue] = 0;
      } else {
        value[0] = 0;  // no stale text for a name the device did not echo
      }
    }
    return 1;
  }
  if (length > kEnvLongMax) return -1;
  uint8_t answer[kEnvLongReply] = {};
  uint16_t p2 = 0;
  const int n = exchange({.cmd = 0x22, .p1 = static_cast<uint16_t>(length), .payload = name, .length = length + 1},
                         {.into = answer, .size = kEnvLongReply, .p2Out = &p2});
  if (n < 0) return 0;
  if (value && n >= length && std::memcmp(answer, name, static_cast<size_t>(length)) == 0) {
    // The device's value length, bounded by what arrived and by the field.
    const int copy = std::min({static_cast<int>(p2), n - length, kEnvLongMax});
    std::memcpy(value, answer + length, static_cast<size_t>(copy));
    value[copy] = 0;
  }
  return 1;
}

inline int EnvSetByName(const McuExchangeFn& exchange, const char* name, const char* value) {
  const int length = static_cast<int>(strnlen(name, kEnvLongMax + 1));
  const int valueLength = value ? static_cast<int>(strnlen(value, kEnvLongMax + 1)) : 0;
  if (length <= kEnvShortName) {
    uint8_t record[kEnvRecord] = {};
    std::memcpy(record, name, static_cast<size_t>(length));
    if (value) std::memcpy(record + kEnvShortName, value, static_cast<size_t>(std::min(valueLength, kEnvShortValue)));
    uint8_t answer[kEnvRecord];
    return exchange({.cmd = 0x04, .payload = record, .length = kEnvRecord}, {.into = answer, .size = kEnvRecord}) >= 0;
  }
  if (length > kEnvLongMax || valueLength > kEnvLongMax) return -1;
  uint8_t request[2 * kEnvLongMax + 1] = {};
  std::memcpy(request, name, static_cast<size_t>(length));
  if (value) std::memcpy(request + length, value, static_cast<size_t>(valueLength));
  uint16_t p1 = 0, p2 = 0;
  if (exchange({.cmd = 0x23, .p1 = static_cast<uint16_t>(length), .p2 = static_cast<uint16_t>(valueLength),
                .payload = request, .length = length + valueLength + 1},
               {.p1Out = &p1, .p2Out = &p2}) < 0) {
    return 0;
  }
  return p1 == length && p2 == valueLength;
}

// The flash log dump into a host file: its size, the dump, the file
// written whole, the dump ended with the device's CRC-16 judged against
// ours. Every failure after a size answer ends the dump exactly once.
struct LogDumpOps {
  std::function<int(int*)> size;                // the answer's p1, or -1
  std::function<int(uint8_t*, int)> read;        // the bytes read
  std::function<int(unsigned short&)> end;      // -1 when it failed
};

inline bool ExportLog(const char* path, const LogDumpOps& ops) {
  constexpr const char* op = "LogExport";
  const auto endAndFail = [&] {
    unsigned short crc = 0;
    ops.end(crc);
    return false;
  };
  int size = 0;
  const int answered = ops.size(&size);
  if (answered == -1 || size <= 0) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:MCU_GetLog_Dump_Size FAILED!", op);
    return answered == -1 ? false : endAndFail();
  }
  if (!AnnouncedSizeTaken(op, size)) return endAndFail();
  FILE* probe = path ? std::fopen(path, "wb+") : nullptr;
  if (!probe) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:save file:%s open faild!\n", op, path ? path : "");
    return endAndFail();
  }
  std::fclose(probe);
  std::unique_ptr<uint8_t[]> dump(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
  if (!dump) return endAndFail();
  if (ops.read(dump.get(), size) != size) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_Read FAILED!", op);
    return endAndFail();
  }
  const uint16_t computed = Crc16(dump.get(), static_cast<size_t>(size), 0);
  FILE* file = std::fopen(path, "wb+");
  if (!file) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:file(%s) open failed!", op, path);
    return endAndFail();
  }
  const bool written = std::fwrite(dump.get(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  std::fflush(file);
  std::fclose(file);
  unsigned short received = 0;
  const bool ended = ops.end(received) != -1;
  if (!ended || received != computed) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:The crc cal is [%d], the rec crc is [%d]\n!", op, computed, received);
    return false;
  }
  return written;
}

}  // namespace NS_USBLINK::mcuforms
