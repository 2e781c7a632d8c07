// The microcontroller's environment values by name and its flash access.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "km3/km3_if_mcu.h"
#include "km3/km3_mcu_forms.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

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
  const int done = mcuforms::EnvGetByName([this](const McuReq& q, const McuRsp& r) { return McuExchange(q, r); }, name, value);
  return done > 0 || (done < 0 && Fail());
}

bool Km3IfMcu::EnvSet(const char* name, const char* value, int) {
  if (!NameGiven("EnvSet", name)) return false;
  return mcuforms::EnvSetByName([this](const McuReq& q, const McuRsp& r) { return McuExchange(q, r); }, name, value) > 0 ||
         Fail();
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

namespace NS_USBLINK {

namespace {

using mcuforms::kMtdRecord;
using mcuforms::kMtdRecordExt;
constexpr int kCertificateStage = 8192;

using mcuforms::Certificate;
using mcuforms::PrintEntry;

}  // namespace

bool Km3IfMcu::MtdGetInfo(MtdInfo& info) {
  uint8_t answer[32 * kMtdRecord];
  const int n = McuExchange({.cmd = 0x08}, {.into = answer, .size = sizeof(answer)});
  if (n < kMtdRecord) return Fail();
  mcuforms::FillMtd(info, answer, n, kMtdRecord);
  return true;
}

bool Km3IfMcu::MtdGetInfoExt(MtdInfo& info) {
  std::memset(&info, 0, sizeof(info));
  uint8_t answer[32 * kMtdRecordExt];
  const int n = McuExchange({.cmd = 0x25}, {.into = answer, .size = sizeof(answer)});
  if (n < kMtdRecordExt) return Fail();
  mcuforms::FillMtd(info, answer, n, kMtdRecordExt);
  return true;
}

bool Km3IfMcu::MtdCertificateWrite(char* data, int length) {
  // Beyond the staging area the copy would overrun it; an empty write would
  // only erase the partition's certificate.
  if (!data || length < 1 || length > kCertificateStage) return Fail();
  MtdInfo info{};
  if (!MtdGetInfo(info) || info.table.count == 0) return Fail();
  const MtdEntry* entry = Certificate(info.table);
  if (!entry) return Fail();
  PrintEntry(*entry);
  PrintEntry(*entry);
  if (entry->size < static_cast<uint32_t>(length)) return Fail();
  if (!MtdErase(entry->id, entry->addr, entry->size)) return false;
  auto stage = std::make_unique<uint8_t[]>(kCertificateStage);
  std::memcpy(stage.get(), data, static_cast<size_t>(length));
  if (MtdWrite(entry->id, entry->addr, stage.get(), static_cast<unsigned long>(length), false) != length) return false;
  std::memset(stage.get(), 0, kCertificateStage);
  if (MtdRead(entry->id, entry->addr, stage.get(), static_cast<unsigned long>(length), false) != length) return false;
  // The certificate's bytes are not printed, only their count.
  OSPrintError("certificate read back: %d bytes\n", length);
  if (std::memcmp(stage.get(), data, static_cast<size_t>(length)) != 0) {
    OSPrintError("read fail\n");
    return Fail();
  }
  return true;
}

bool Km3IfMcu::MtdCertificateRead(char* buffer, int length) {
  if (!buffer || length < 1) return Fail();
  MtdInfo info{};
  if (!MtdGetInfo(info)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:mtd get info failed!", "MtdCertificateRead");
    return false;
  }
  OSPrintError("mtd_count  is  %d \n", static_cast<int>(info.table.count));
  const MtdEntry* entry = Certificate(info.table);
  if (!entry) return Fail();
  PrintEntry(*entry);
  if (entry->size < static_cast<uint32_t>(length)) return Fail();
  if (MtdRead(entry->id, entry->addr, buffer, static_cast<unsigned long>(length), false) != length) return false;
  OSPrintError("certificate read: %d bytes\n", length);
  return true;
}

}  // namespace NS_USBLINK
