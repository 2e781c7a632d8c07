// The Bluetooth controller (class 2) and the Bluetooth adapters and remote
// devices (class 9), one line each over the row shapes. The records are the
// device's: their inner layouts follow the text; not checked against a device.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire Ctl(uint16_t id) { return {2, id}; }
constexpr Km3Wire Adp(uint16_t id) { return {9, id}; }
constexpr int kBtAddrBytes = 6;
constexpr uint16_t kSettingItem = 14;
constexpr uint32_t kExtInfo = 8;
constexpr uint32_t kExtInfoOfAddr = 0x100;

// A remote device's address as its 8 bytes, least significant first.
struct Addr {
  explicit Addr(long long value) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
  uint8_t bytes[8];
};

Km3Req WithAddr(int adapter, const Addr& addr) { return {.p2 = W(adapter), .payload = addr.bytes, .length = 8}; }

// A request as given; at most `length` bytes of the reply land in `buffer`.
bool IntoBuffer(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, unsigned char* buffer, int length,
                Km3Accept accept = Km3Accept::kP2NonNegative) {
  if (!buffer || length < 0) return false;
  return k3.Run(op, Km3Form::kSet, wire, req, {.into = buffer, .size = length, .sizeRule = Km3Size::kUpTo, .accept = accept});
}

// Clears `record`, then a reply of exactly its size lands in it.
template <typename Record>
bool Cleared(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, Record& record) {
  std::memset(&record, 0, sizeof(record));
  return Direct(k3, op, wire, req, record, Km3Size::kExact, Km3Accept::kP2NonNegative);
}

constexpr CheckRow kAnyPayload{.accept = Km3Accept::kP2NonNegative};

}  // namespace

bool Km3IfLinux::BtCmd(const char* text) {
  if (!text) return false;
  return Set(*this, "BtCmd", Ctl(0x020D),
             {.payload = text, .length = static_cast<int>(strnlen(text, kKm3MaxPayload)) + 1});
}

bool Km3IfLinux::BtCtrl(unsigned char cmd, unsigned char* addr, bool flag) {
  if (!addr) return false;
  return Check(*this, "BtCtrl", Ctl(0x021B), {.p2 = cmd, .p3 = flag, .payload = addr, .length = kBtAddrBytes},
               kAnyPayload);
}

bool Km3IfLinux::BtCtrl(unsigned char cmd, unsigned short value) {
  return Check(*this, "BtCtrl", Ctl(0x021B), {.p2 = cmd, .p3 = value}, kAnyPayload);
}

bool Km3IfLinux::BtSetExtInfo(BtExtInfo& info) {
  return Check(*this, "BtSetExtInfo", Ctl(0x021B), With(info, kExtInfo), kAnyPayload);
}

bool Km3IfLinux::BtGet(int index, BtDevList& list) { return Cleared(*this, "BtGet", Ctl(0x021A), {.p2 = W(index)}, list); }

bool Km3IfLinux::BtGet(unsigned char* addr, BtDev& dev) {
  if (!addr) return false;
  return Cleared(*this, "BtGet", Ctl(0x021A), {.p3 = 1, .payload = addr, .length = kBtAddrBytes}, dev);
}

bool Km3IfLinux::BtGetExtInfo(unsigned char* addr, BtExtInfo& info) {
  if (!addr) return false;
  return Cleared(*this, "BtGetExtInfo", Ctl(0x021A),
                 {.p2 = kExtInfoOfAddr, .p3 = 1, .payload = addr, .length = kBtAddrBytes}, info);
}

bool Km3IfLinux::BtSetSetting(unsigned char item, bool on) {
  return Set(*this, "BtSetSetting", Ctl(0x021B), {.p1 = kSettingItem, .p2 = item, .p3 = on});
}

bool Km3IfLinux::BtGetSetting(unsigned char item, bool& on) {
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = Run("BtGetSetting", Km3Form::kSet, Ctl(0x021A), {.p1 = kSettingItem, .p2 = item},
                      {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2NonNegative, .p3Out = &p3,
                       .received = &received});
  if (received >= 0) on = p3 != 0;
  return ok;
}

bool Km3IfLinux::BtGetfeatures(BtFeatureInfo& info) {
  // Message 0x0014 travels on class 2.
  return Direct(*this, "BtGetfeatures", Ctl(0x0014), {.p2 = 3}, info, Km3Size::kExact, Km3Accept::kP2NonNegative);
}

bool Km3IfLinux::SetPTEventHandle(void* handler) {
  return HaveChannel("SetPTEventHandle") && m_Channel->SetPTEventHandle(static_cast<OSMessageH*>(handler));
}

bool Km3IfLinux::BtSetPower(int adapter, bool on) { return Set(*this, "BtSetPower", Adp(0x0900), {.p2 = W(adapter), .p3 = on}); }
bool Km3IfLinux::BtSetName(int adapter, BtName name) { return Set(*this, "BtSetName", Adp(0x0902), With(name, W(adapter))); }

bool Km3IfLinux::BtGetProperty(int adapter, AdapterProperty& property) {
  return Run("BtGetProperty", Km3Form::kGetSized, Adp(0x0903), {.p2 = W(adapter)},
             {.into = &property, .size = sizeof(property), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::BtGetPairedDeviceSum(int adapter, int& count) {
  return Value(*this, "BtGetPairedDeviceSum", Adp(0x0905), {.p2 = W(adapter)}, count,
               {.fromP2 = true, .accept = Km3Accept::kP2NonNegative});
}

bool Km3IfLinux::BtGetPairedDevices(int adapter, unsigned char* buffer, int length) {
  if (!buffer || length < 0) return false;
  return Run("BtGetPairedDevices", Km3Form::kGetSized, Adp(0x0906), {.p2 = W(adapter)},
             {.into = buffer, .size = length, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::BtScanDevice(int adapter, bool on) {
  return Set(*this, "BtScanDevice", Adp(0x0907), {.p2 = W(adapter), .p3 = on});
}
bool Km3IfLinux::BtDevIsPaired(int adapter, long long addr) {
  return Check(*this, "BtDevIsPaired", Adp(0x0908), WithAddr(adapter, Addr(addr)), kAnyPayload);
}
bool Km3IfLinux::BtDevPair(int adapter, long long addr) {
  return Set(*this, "BtDevPair", Adp(0x0909), WithAddr(adapter, Addr(addr)));
}
bool Km3IfLinux::BtDevUnpair(int adapter, long long addr) {
  return Set(*this, "BtDevUnpair", Adp(0x090A), WithAddr(adapter, Addr(addr)));
}
bool Km3IfLinux::BtDevDelete(int adapter, long long addr) {
  return Set(*this, "BtDevDelete", Adp(0x090E), WithAddr(adapter, Addr(addr)));
}
bool Km3IfLinux::BtDevIsConnected(int adapter, long long addr) {
  return Check(*this, "BtDevIsConnected", Adp(0x090F), WithAddr(adapter, Addr(addr)), kAnyPayload);
}
bool Km3IfLinux::BtDevGetAddr(int adapter, BtDevAddr& record) {
  return Direct(*this, "BtDevGetAddr", Adp(0x0915), With(record, W(adapter)), record, Km3Size::kUpTo,
                Km3Accept::kP2NonNegative);
}
bool Km3IfLinux::BtDevSetAlias(int adapter, BtDevName& name) {
  return Set(*this, "BtDevSetAlias", Adp(0x0916), With(name, W(adapter)));
}
bool Km3IfLinux::BtDevGetProperty(int adapter, long long addr, BtDeviceProperty& property) {
  return Direct(*this, "BtDevGetProperty", Adp(0x0917), WithAddr(adapter, Addr(addr)), property, Km3Size::kUpTo,
                Km3Accept::kP2NonNegative);
}
bool Km3IfLinux::BtDevIsCorvaneDevice(int adapter, long long addr) {
  return Check(*this, "BtDevIsCorvaneDevice", Adp(0x0919), WithAddr(adapter, Addr(addr)), kAnyPayload);
}
bool Km3IfLinux::BtRegisterStart(int adapter, BtDevAddr& record) {
  return Set(*this, "BtRegisterStart", Adp(0x091A), With(record, W(adapter)));
}
bool Km3IfLinux::BtRegisterStart2(int adapter, BtRegisterParam param) {
  return Set(*this, "BtRegisterStart2", Adp(0x091B), With(param, W(adapter)));
}
bool Km3IfLinux::BtRegisterStop(int adapter, long long addr) {
  return Set(*this, "BtRegisterStop", Adp(0x091C), WithAddr(adapter, Addr(addr)));
}
bool Km3IfLinux::BtGenGetServiceSum(int adapter, long long addr, int& count) {
  return Value(*this, "BtGenGetServiceSum", Adp(0x091D), WithAddr(adapter, Addr(addr)), count,
               {.form = Km3Form::kSet, .fromP2 = true, .accept = Km3Accept::kP2NonNegative, .noPayload = false});
}
bool Km3IfLinux::BtGenGetServices(int adapter, long long addr, unsigned char* buffer, int length) {
  return IntoBuffer(*this, "BtGenGetServices", Adp(0x091E), WithAddr(adapter, Addr(addr)), buffer, length);
}
bool Km3IfLinux::BtGenGetPropertyHandles(int adapter, BtDevServiceId id, unsigned char* buffer, int length) {
  return IntoBuffer(*this, "BtGenGetPropertyHandles", Adp(0x091F), With(id, W(adapter)), buffer, length,
                    Km3Accept::kP2Zero);
}
bool Km3IfLinux::BtGenGetProperty(int adapter, BtDevPropertyHandle handle, BtGenericProperty& property) {
  return Direct(*this, "BtGenGetProperty", Adp(0x0920), With(handle, W(adapter)), property, Km3Size::kUpTo,
                Km3Accept::kP2NonNegative);
}
bool Km3IfLinux::BtGenGetPropertyEnumItem(int adapter, BtDevPropertyHandle handle, unsigned char* buffer, int length) {
  return IntoBuffer(*this, "BtGenGetPropertyEnumItem", Adp(0x0921), With(handle, W(adapter)), buffer, length);
}
bool Km3IfLinux::BtGenIsValidValue(int adapter, BtGenericValue value) {
  return Check(*this, "BtGenIsValidValue", Adp(0x0922), With(value, W(adapter)),
               {.accept = Km3Accept::kP2NonNegative, .noPayload = true});
}
bool Km3IfLinux::BtGenSetProperty(int adapter, BtGenericValue value) {
  return Set(*this, "BtGenSetProperty", Adp(0x0923), With(value, W(adapter)));
}
bool Km3IfLinux::BtGenSetPropertyNotify(int adapter, BtGenericPropertyNotify notify) {
  return Set(*this, "BtGenSetPropertyNotify", Adp(0x0924), With(notify, W(adapter)));
}
bool Km3IfLinux::BtGetAllowMatchMax(int adapter, int& max) {
  return Value(*this, "BtGetAllowMatchMax", Adp(0x0925), {.p2 = W(adapter)}, max,
               {.form = Km3Form::kSet, .accept = Km3Accept::kP2NonNegative, .noPayload = false});
}

bool Km3IfLinux::BtGetAdapterStatus(int adapter, int& status) {
  const bool ok = Value(*this, "BtGetAdapterStatus", Adp(0x0926), {.p2 = W(adapter)}, status,
                        {.fromP2 = true, .accept = Km3Accept::kP2NonNegative});
  if (!ok) status = -1;
  return ok;
}

}  // namespace NS_USBLINK
