// The microcontroller's environment values by name and its flash access.
#include <algorithm>
#include <cstring>

#include "km3/km3_if_mcu.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kShortName = 16;
constexpr int kShortRecord = 54;
constexpr int kShortValue = 36;
constexpr int kLongMax = 128;
constexpr int kLongReply = 270;
constexpr int kFlashChunk = 54;
constexpr int kEraseMs = 120000;

bool NameGiven(const char* op, const char* name) {
  if (name) return true;
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:name is null", op);
  return false;
}

uint16_t High(unsigned long addr) { return static_cast<uint16_t>(addr >> 16); }
uint16_t Low(unsigned long addr) { return static_cast<uint16_t>(addr); }

}  // namespace

bool Km3IfMcu::Fail() {
  SetLastError(2);
  return false;
}

bool Km3IfMcu::EnvGet(const char* name, char* value, int, int) {
  if (!NameGiven("EnvGet", name)) return false;
  const int length = static_cast<int>(strnlen(name, kLongMax + 1));
  if (length <= kShortName) {
    uint8_t record[kShortRecord] = {};
    std::memcpy(record, name, static_cast<size_t>(length));
    uint8_t answer[kShortRecord] = {};
    const int n = McuExchange({.cmd = 0x03, .payload = record, .length = kShortRecord}, {.into = answer, .size = kShortRecord});
    if (n < 0) return false;
    if (value) {
      if (n >= kShortName && std::memcmp(answer, name, static_cast<size_t>(length)) == 0) {
        std::memcpy(value, answer + kShortName, kShortValue);
        value[kShortValue] = 0;
      } else {
        value[0] = 0;  // no stale text for a name the device did not echo
      }
    }
    return true;
  }
  if (length > kLongMax) return Fail();
  uint8_t answer[kLongReply] = {};
  uint16_t p2 = 0;
  const int n = McuExchange({.cmd = 0x22, .p1 = static_cast<uint16_t>(length), .payload = name, .length = length + 1},
                            {.into = answer, .size = kLongReply, .p2Out = &p2});
  if (n < 0) return false;
  if (value && n >= length && std::memcmp(answer, name, static_cast<size_t>(length)) == 0) {
    // The device's value length, bounded by what arrived and by the field.
    const int copy = std::min({static_cast<int>(p2), n - length, kLongMax});
    std::memcpy(value, answer + length, static_cast<size_t>(copy));
    value[copy] = 0;
  }
  return true;
}

bool Km3IfMcu::EnvSet(const char* name, const char* value, int) {
  if (!NameGiven("EnvSet", name)) return false;
  const int length = static_cast<int>(strnlen(name, kLongMax + 1));
  const int valueLength = value ? static_cast<int>(strnlen(value, kLongMax + 1)) : 0;
  if (length <= kShortName) {
    uint8_t record[kShortRecord] = {};
    std::memcpy(record, name, static_cast<size_t>(length));
    if (value) std::memcpy(record + kShortName, value, static_cast<size_t>(std::min(valueLength, kShortValue)));
    uint8_t answer[kShortRecord];
    return McuExchange({.cmd = 0x04, .payload = record, .length = kShortRecord}, {.into = answer, .size = kShortRecord}) >= 0;
  }
  if (length > kLongMax || valueLength > kLongMax) return Fail();
  uint8_t request[2 * kLongMax + 1] = {};
  std::memcpy(request, name, static_cast<size_t>(length));
  if (value) std::memcpy(request + length, value, static_cast<size_t>(valueLength));
  uint16_t p1 = 0, p2 = 0;
  if (McuExchange({.cmd = 0x23, .p1 = static_cast<uint16_t>(length), .p2 = static_cast<uint16_t>(valueLength),
                   .payload = request, .length = length + valueLength + 1},
                  {.p1Out = &p1, .p2Out = &p2}) < 0) {
    return false;
  }
  return (p1 == length && p2 == valueLength) || Fail();
}

// The wrappers end in the two operations above, through the table.
bool Km3IfMcu::EnvGetLarge(const char* name, char* value, int, int) { return EnvGet(name, value, 0, -1); }
bool Km3IfMcu::EnvSetLarge(const char* name, const char* value, int) { return EnvSet(name, value, 0); }
bool Km3IfMcu::UserEnvGet(const char* name, char* value) { return EnvGet(name, value, 1, -1); }
bool Km3IfMcu::UserEnvSet(const char* name, const char* value) { return EnvSet(name, value, 1); }
bool Km3IfMcu::UserEnvGetLarge(const char* name, char* value) { return EnvGetLarge(name, value, 1, 0); }
bool Km3IfMcu::UserEnvSetLarge(const char* name, const char* value) { return EnvSetLarge(name, value, 1); }

int Km3IfMcu::MtdWrite(int, unsigned long addr, const void* data, unsigned long length, bool) {
  if (!data || length == 0) return 0;
  if (!MSG_Lock(m_LockMs)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (unsigned long done = 0; done < length;) {
    const int chunk = static_cast<int>(std::min<unsigned long>(kFlashChunk, length - done));
    const unsigned long at = addr + done;
    if (Transact({.cmd = 0x0b, .p1 = High(at), .p2 = Low(at), .payload = bytes + done, .length = chunk}, {}) < 0) {
      Settle(-1);
      return 0;
    }
    done += static_cast<unsigned long>(chunk);
  }
  Settle(0);
  return static_cast<int>(length);
}

int Km3IfMcu::MtdRead(int, unsigned long addr, void* buffer, unsigned long length, bool) {
  if (!buffer || length == 0) return 0;
  if (!MSG_Lock(m_LockMs)) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint8_t zeros[kFlashChunk] = {};
  for (unsigned long done = 0; done < length;) {
    const int chunk = static_cast<int>(std::min<unsigned long>(kFlashChunk, length - done));
    const unsigned long at = addr + done;
    if (Transact({.cmd = 0x0c, .p1 = High(at), .p2 = Low(at), .payload = zeros, .length = chunk},
                 {.into = bytes + done, .size = chunk}) != chunk) {
      Settle(-1);
      return 0;
    }
    done += static_cast<unsigned long>(chunk);
  }
  Settle(0);
  return static_cast<int>(length);
}

bool Km3IfMcu::MtdErase(int, unsigned long addr, unsigned long length) {
  uint8_t size[8];
  const uint64_t value = length;
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(value >> (8 * i));
  return McuExchange({.cmd = 0x0a, .p1 = High(addr), .p2 = Low(addr), .payload = size, .length = 8},
                     {.timeoutMs = kEraseMs}) >= 0;
}

}  // namespace NS_USBLINK
