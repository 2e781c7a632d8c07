// The capability record, the serial stream and network tunnel, flash and
// bulk commands. The flash records' inner layouts follow the text; not
// checked against a device.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr int kCapabilityClass = 31;
constexpr int kCapabilityBytes = 16;
constexpr int kCapabilityMs = 100;
constexpr int kTtyClass = 29;
constexpr int kNetClass = 30;
constexpr int kMacBytes = 6;

constexpr Km3Wire Flash(uint16_t id) { return {3, id}; }
constexpr int kUpgradeStartMs = 3000;
constexpr int kWriteMs = 2000;
constexpr int kFlushMs = 10000;
constexpr int kEraseMs = 90000;
constexpr int kCheckMs = 100000;
constexpr int kInfoMinBytes = 200;
constexpr int kInfoMarkerAt = 32;
constexpr uint16_t kInfoMarker = 0x6993;
constexpr int kCrcCheckMs = 3000;
constexpr Km3Wire kUpdateEvent{7, 0x0072};

// p1 of the flash commands: the part in the low byte, a flag or kind above.
uint16_t PartWord(int part, int high) { return static_cast<uint16_t>((part & 0xFF) | (high & 0xFF) << 8); }

// A flash row judged on reply p2 >= 0.
bool FlashSet(Km3IfLinux& k3, uint16_t id, const Km3Req& req, int timeoutMs = 0) {
  return k3.Run("MsgSend", Km3Form::kFlash, Flash(id), req, {}, {.timeoutMs = timeoutMs});
}

}  // namespace

bool Km3IfLinux::CapabilityBit(int byte, int bit) const {
  std::lock_guard<std::mutex> lock(m_CapabilityMutex);
  return (m_Capability[byte] >> bit & 1) != 0;
}

Km3Wire Km3IfLinux::NewDbgWire(uint16_t oldId, uint16_t newId) const {
  return CapabilityBit(0, 6) ? Km3Wire{6, newId} : Km3Wire{2, oldId};
}

bool Km3IfLinux::Capacity() {
  if (!HaveChannel("Capacity") || !Lock()) return false;
  const uint8_t query[kCapabilityBytes] = {};
  if (m_Channel->Send(kCapabilityClass, query, kCapabilityBytes, 0, nullptr, 0) != kCapabilityBytes) {
    return Finish(false);
  }
  uint8_t record[kCapabilityBytes] = {};
  if (m_Channel->Recv(kCapabilityClass, record, kCapabilityBytes, kCapabilityMs, true) < kCapabilityBytes) {
    return Finish(false);
  }
  {
    std::lock_guard<std::mutex> lock(m_CapabilityMutex);
    std::memcpy(m_Capability, record, kCapabilityBytes);
  }
  return Finish(true);
}

bool Km3IfLinux::GetNewDbg() { return CapabilityBit(0, 6); }

int Km3IfLinux::GetReportLen() { return m_Channel ? m_Channel->GetReportLen() : 0; }

bool Km3IfLinux::IsSupportAEC() { return m_Channel && m_Channel->IsSupportAEC(); }

bool Km3IfLinux::SendTty(const void* data, int length, const void* prefix, int prefixLength) {
  if (!HaveChannel("SendTty")) return false;
  const bool withPrefix = GetNewDbg() && prefix && prefixLength > 0;
  return m_Channel->Send(kTtyClass, data, length, -1, withPrefix ? prefix : nullptr, withPrefix ? prefixLength : 0) ==
         length;
}

bool Km3IfLinux::TtyCan() { return CapabilityBit(3, 5); }

int Km3IfLinux::TtySetup(bool on, OSMessageH* handler, int setting) {
  if (!HaveChannel("TtySetup")) return 0;
  if (on) {
    // Before the request: no byte the device sends once it accepted is lost.
    Tracer::Instance().Print(LOG_INFO, "[%s()]:msg tty hook", "TtySetup");
    m_Channel->MSG_Hook(kTtyClass, handler, true);
  }
  const bool ok = Set(*this, "TtySetup", NewDbgWire(0x0208, 0x0600), {.p2 = on, .p3 = W(setting)});
  if (ok && on) return 1;
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg tty off hook ", "TtySetup");
  m_Channel->MSG_Hook(kTtyClass, handler, false);
  return ok ? 1 : 0;
}

int Km3IfLinux::TtySend(const void* data, int length, int arg, int prefix) {
  if (!HaveChannel("TtySend")) return -1;
  return m_Channel->Send(kTtyClass, data, length, arg, prefix ? &prefix : nullptr, prefix ? 4 : 0);
}

int Km3IfLinux::TtyRecv(void* buffer, int length, int timeoutMs) {
  if (!HaveChannel("TtyRecv")) return -1;
  return m_Channel->Recv(kTtyClass, buffer, length, timeoutMs, false);
}

bool Km3IfLinux::NetCan() { return CapabilityBit(3, 6); }

bool Km3IfLinux::NetSetup(bool on, HidRawTransIf* sink, int timeoutMs) {
  if (!HaveChannel("NetSetup")) return false;
  const bool ok = Set(*this, "NetSetup", NewDbgWire(0x0220, 0x0603), {.p2 = on}, timeoutMs);
  if (ok && on) {
    // Only after the device accepted, unlike the serial stream.
    Tracer::Instance().Print(LOG_INFO, "[%s()]:msg net hook", "NetSetup");
    if (const auto it = m_RawTable.find(kNetClass); it != m_RawTable.end()) {
      // A second start replaces the filed adapter. The old one is unhooked
      // first, which returns once a running call of it is done: only then may it go.
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:last handle not remove before", "AddHidRawTrasn");
      m_Channel->MSG_Hook(kNetClass, it->second.get(), false);
      m_RawTable.erase(it);
    }
    const auto adapter = AddHidRawTrasn(kNetClass, sink);
    m_Channel->MSG_Hook(kNetClass, adapter.get(), true);
    return true;
  }
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg net off hook ", "NetSetup");
  if (const auto adapter = RemoveHidRawTrasn(kNetClass)) {
    // Returns once a running call of the adapter is done; only then may it go.
    m_Channel->MSG_Hook(kNetClass, adapter.get(), false);
  }
  return ok;
}

bool Km3IfLinux::NetSetLink(int a, int b) {
  return Set(*this, "NetSetLink", NewDbgWire(0x0225, 0x0608), {.p2 = W(a), .p3 = W(b)});
}

bool Km3IfLinux::NetGetLink(void* record, int length) {
  if (!record || length < 0) return false;
  uint32_t p3 = 0;
  const bool ok = Run("NetGetLink", Km3Form::kGetSized, NewDbgWire(0x0226, 0x0609), {.p1 = 1},
                      {.into = record, .size = length, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply,
                       .p3Out = &p3});
  return ok && p3 != 0;
}

bool Km3IfLinux::NetSetMac(const unsigned char* mac, int timeoutMs) {
  if (!mac) return false;
  return Set(*this, "NetSetMac", NewDbgWire(0x0223, 0x0606), {.payload = mac, .length = kMacBytes}, timeoutMs);
}

bool Km3IfLinux::NetGetMac(unsigned char* mac, int timeoutMs) {
  if (!mac) return false;
  return Run("NetGetMac", Km3Form::kGetSized, NewDbgWire(0x0224, 0x0607), {},
             {.into = mac, .size = kMacBytes, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply},
             {.timeoutMs = timeoutMs});
}

int Km3IfLinux::NetSend(const void* data, int length, int arg) {
  if (!HaveChannel("NetSend")) return 0;
  return m_Channel->Send(kNetClass, data, length, arg, nullptr, 0);
}

int Km3IfLinux::NetRecv(void* buffer, int length, int timeoutMs) {
  if (!HaveChannel("NetRecv")) return 0;
  return m_Channel->Recv(kNetClass, buffer, length, timeoutMs, false);
}

bool Km3IfLinux::MtdUpgradeStart() { return FlashSet(*this, 0x0307, {}, kUpgradeStartMs); }
bool Km3IfLinux::MtdUpgradeEnd() { return FlashSet(*this, 0x0308, {}); }

bool Km3IfLinux::MtdGetInfo(MtdInfo& info) {
  std::memset(&info, 0, sizeof(info));
  MtdInfo reply{};
  int received = -1;
  if (!Run("MsgSend", Km3Form::kFlash, Flash(0x0300), {},
           {.into = &reply, .size = sizeof(reply), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply,
            .received = &received},
           {.timeoutMs = 5 * m_ReplyMs})) {
    return false;
  }
  if (received < kInfoMinBytes || (reply.raw[kInfoMarkerAt] | reply.raw[kInfoMarkerAt + 1] << 8) != kInfoMarker) {
    return false;
  }
  info = reply;
  return true;
}

bool Km3IfLinux::MtdGetInfoExt(MtdInfo& info) {
  std::memset(&info, 0, sizeof(info));
  return false;
}

bool Km3IfLinux::MtdSetLock(int part, int lock) {
  return FlashSet(*this, 0x0301, {.p1 = PartWord(part, 0), .p2 = W(lock)});
}

int Km3IfLinux::MtdWrite(int part, unsigned long offset, const void* data, unsigned long length, bool flag) {
  if (!data || length > static_cast<unsigned long>(kKm3MaxPayload)) return 0;
  const bool ok = Run("MsgSend", Km3Form::kFlash, Flash(0x0303),
                      {.p1 = PartWord(part, flag), .p2 = static_cast<uint32_t>(offset), .payload = data,
                       .length = static_cast<int>(length)},
                      {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply}, {.timeoutMs = kWriteMs});
  return ok ? static_cast<int>(length) : 0;
}

int Km3IfLinux::MtdRead(int part, unsigned long offset, void* buffer, unsigned long length, bool flag) {
  if (!buffer || length > static_cast<unsigned long>(kKm3MaxPayload)) return -1;
  uint32_t p3 = 0;
  int received = -1;
  if (!Run("MtdRead", Km3Form::kFlash, Flash(0x0304), {.p1 = PartWord(part, flag), .p2 = static_cast<uint32_t>(offset)},
           {.into = buffer, .size = static_cast<int>(length), .sizeRule = Km3Size::kUpTo,
            .accept = Km3Accept::kAnyReply, .p3Out = &p3, .received = &received})) {
    return -1;
  }
  return static_cast<uint32_t>(received) == p3 ? received : -1;
}

bool Km3IfLinux::MtdErase(int part, unsigned long offset, unsigned long length) {
  return FlashSet(*this, 0x0302,
                  {.p1 = PartWord(part, 0), .p2 = static_cast<uint32_t>(offset), .p3 = static_cast<uint32_t>(length)},
                  kEraseMs);
}

bool Km3IfLinux::MtdFlush(int part, int mode) {
  return FlashSet(*this, 0x0305, {.p1 = PartWord(part, 0), .p2 = W(mode)}, kFlushMs);
}

bool Km3IfLinux::MtdCheck(int part, unsigned int a, unsigned int b, char kind, int* result) {
  int32_t p2 = 0;
  int received = -1;
  const bool ok = Run("MsgSend", Km3Form::kFlash, Flash(0x0306), {.p1 = PartWord(part, kind), .p2 = a, .p3 = b},
                      {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &p2, .received = &received},
                      {.timeoutMs = kCheckMs});
  if (received >= 0 && result) *result = p2;
  return ok;
}

bool Km3IfLinux::MtdDevCheckDone(int, unsigned long) { return false; }
bool Km3IfLinux::MtdSetRomInfo(McuRomInfo&) { return false; }
bool Km3IfLinux::MtdCertificateWrite(char*, int) { return false; }
bool Km3IfLinux::MtdCertificateRead(char*, int) { return false; }
bool Km3IfLinux::BulkRead(const void*, unsigned long) { return false; }

int Km3IfLinux::BulkWrite(const void* data, unsigned long length) {
  if (!data || length > static_cast<unsigned long>(kKm3MaxPayload)) return -1;
  return MsgSend(3, 0x0309, 0, 0, 0, data, static_cast<int>(length), nullptr);
}

int Km3IfLinux::BulkCrcCheck(unsigned int crc) {
  uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(crc >> (8 * i));
  int32_t p2 = -1;
  if (!Run("BulkCrcCheck", Km3Form::kSet, Flash(0x030B), {.payload = le, .length = 4},
           {.accept = Km3Accept::kAnyReply, .p2Out = &p2}, {.timeoutMs = kCrcCheckMs, .pause = false})) {
    return -1;
  }
  if (p2 != 0) Tracer::Instance().Print(LOG_WARNING, "[%s()]:bulk crc check failed, retval:%d\n", "BulkCrcCheck", p2);
  return p2;
}

bool Km3IfLinux::BulkRecvUpdateEvent(EventInfo& event, int timeoutMs) {
  return Run("BulkRecvUpdateEvent", Km3Form::kRecvOnly, kUpdateEvent, {},
             {.into = &event, .size = sizeof(event), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply},
             {.timeoutMs = timeoutMs < 0 ? m_ReplyMs : timeoutMs, .exact = true});
}

}  // namespace NS_USBLINK
