// The device families of Km3IfLinux: the user environment, battery, mode and touch keys, resources, factory mode,
// the auxiliary share switch and back-light, LEDs of the device and its
// slave units, audio and microphones, camera parameters, the remote-control
// HID mode, call control, the remote MMI focus, ringtones, the contact book
// and its block-wise synchronisation, country versions and virtual keys.
// The records are the device's and travel byte for byte.
#include <algorithm>
#include <cstring>
#include <vector>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire Dev(uint16_t id) { return {2, id}; }
constexpr Km3Wire Slave(uint16_t id) { return {8, id}; }

constexpr int kContactHead = static_cast<int>(sizeof(ContactSyncInfo));
constexpr int kContactEntry = static_cast<int>(sizeof(ContactData));

// A reply head with no payload, reply p2 as the row wants it.
constexpr CheckRow kBare{.noPayload = true};
constexpr CheckRow kBareAny{.accept = Km3Accept::kAnyReply, .noPayload = true};
// A value in reply p3 of a command; reply p2 = 0.
constexpr ValueRow kCommandValue{.form = Km3Form::kSet, .noPayload = false};

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// A command whose answer sits at `at` in the reply payload (zero beyond a
// shorter reply); true whenever a reply came.
bool PayloadValue(Km3IfLinux& k3, const char* op, Km3Wire wire, const Km3Req& req, int at, int size, int& value) {
  std::vector<uint8_t> reply(static_cast<size_t>(size), 0);
  if (!k3.Run(op, Km3Form::kSet, wire, req,
              {.into = reply.data(), .size = size, .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply})) {
    return false;
  }
  value = static_cast<int>(Get32(reply.data() + at));
  return true;
}

// A factory-mode message on class 1: a reply without payload, whatever its
// p2, which is logged and handed back.
bool FactoryRow(Km3IfLinux& k3, const char* op, uint16_t id, uint32_t p2, int* answer) {
  int32_t r2 = 0;
  int received = -1;
  const bool ok = k3.Run(op, Km3Form::kSet, {1, id}, {.p2 = p2},
                         {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &r2,
                          .received = &received});
  if (received >= 0) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:wparam1:%d!", op, r2);
    if (answer) *answer = r2;
  }
  return ok;
}

}  // namespace

bool Km3IfLinux::UserEnvGet(const char* name, char* value) { return EnvGet(name, value, 1, -1); }
bool Km3IfLinux::UserEnvSet(const char* name, const char* value) { return EnvSet(name, value, 1); }
bool Km3IfLinux::UserEnvGetLarge(const char* name, char* value) { return EnvGetLarge(name, value, 1, 0); }
bool Km3IfLinux::UserEnvSetLarge(const char* name, const char* value) { return EnvSetLarge(name, value, 1); }

bool Km3IfLinux::GetBattery(int& a, int& b) {
  int32_t p2 = 0;
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = Run("GetBattery", Km3Form::kGetSized, Dev(0x020C), {.p2 = W(a), .p3 = W(b)},
                      {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .p2Out = &p2, .p3Out = &p3,
                       .received = &received});
  if (received >= 0) {
    a = p2;
    b = static_cast<int>(p3);
  }
  return ok;
}

bool Km3IfLinux::GetBattery(BatteryInfo& info) {
  return GetRecord(*this, "GetBattery", Dev(0x020C), {.p1 = 1}, info, Km3Accept::kAnyReply);
}

bool Km3IfLinux::Setmode(int mode) {
  return Check(*this, "Setmode", Dev(0x0214), {.p2 = W(mode)}, {.accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::Gettouchkey(int key, void* buffer, int length) {
  if (!buffer || length < 0) return false;
  return Run("Gettouchkey", Km3Form::kSet, Dev(0x0213), {.p2 = W(key)},
             {.into = buffer, .size = length, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2NotEquals,
              .expectP2 = -1});
}

bool Km3IfLinux::GetResource(int id, ResourceInfo& info) {
  return Direct(*this, "GetResource", Dev(0x0237), {.p3 = W(id)}, info);
}

bool Km3IfLinux::EnterFactoryMode(FactoryTestMode mode) {
  return FactoryRow(*this, "EnterFactoryMode", 0x010D, E32(mode), nullptr);
}

bool Km3IfLinux::GetResetResult(BootMode mode, int& result) {
  return FactoryRow(*this, "GetResetResult", 0x010E, E32(mode), &result);
}

bool Km3IfLinux::SetAuxMShareSwitch(int value) {
  return Set(*this, "SetAuxMShareSwitch", Dev(0x02A0), {.p2 = 1, .p3 = W(value)});
}

bool Km3IfLinux::GetAuxMShareSwitch(int& value) {
  return Value(*this, "GetAuxMShareSwitch", Dev(0x02A0), {.p3 = W(value)}, value,
               {.accept = Km3Accept::kP2NonNegative});
}

bool Km3IfLinux::SetBackBrightnessLevel(int level) {
  return Set(*this, "SetBackBrightnessLevel", Dev(0x02A1), {.p2 = 1, .p3 = W(level)});
}

bool Km3IfLinux::GetBackBrightnessLevel(int& level) {
  return Value(*this, "GetBackBrightnessLevel", Dev(0x02A1), {.p3 = W(level)}, level,
               {.accept = Km3Accept::kP2NonNegative});
}

bool Km3IfLinux::GetCountryVersion(CountryVersions& versions) {
  return Value(*this, "GetCountryVersion", Dev(0x022D), {}, versions, kCommandValue);
}

bool Km3IfLinux::SetVirtualKey(VirtualKeyType key, VirtualKeyAction action) {
  return Check(*this, "SetVirtualKey", Dev(0x022E), {.p2 = E32(key), .p3 = E32(action)});
}

bool Km3IfLinux::SetDeviceLedColor(DeviceLedColor color) {
  return Check(*this, "SetDeviceLedColor", Dev(0x0262), {.p2 = E32(color)}, kBareAny);
}

bool Km3IfLinux::SetDeviceLedEnable(bool on) {
  return Check(*this, "SetDeviceLedEnable", Dev(0x0278), {.p2 = on}, kBare);
}

bool Km3IfLinux::SetDeviceLedBlink(const LedBlink& blink) {
  return Check(*this, "SetDeviceLedBlink", Dev(0x0279), With(blink), kBare);
}

bool Km3IfLinux::SetSlaveLedColor(int slave, DeviceLedColor color) {
  return Check(*this, "SetSlaveLedColor", Slave(0x0804), {.p2 = W(slave), .p3 = E32(color)}, kBareAny);
}

bool Km3IfLinux::SetSlaveLedEnable(int slave, bool on) {
  return Check(*this, "SetSlaveLedEnable", Slave(0x0807), {.p2 = W(slave), .p3 = on}, kBare);
}

bool Km3IfLinux::SetSlaveLedBlink(int slave, const LedBlink& blink) {
  return Check(*this, "SetSlaveLedBlink", Slave(0x0808), With(blink, W(slave)), kBare);
}

bool Km3IfLinux::Audio(int a, int b) { return Set(*this, "Audio", Dev(0x020E), {.p2 = W(a), .p3 = W(b)}); }

bool Km3IfLinux::AudioMode(int a, int b) { return Set(*this, "AudioMode", Dev(0x022F), {.p2 = W(a), .p3 = W(b)}); }

bool Km3IfLinux::SetMuteMode(int mode) {
  uint8_t payload[4];
  Put32(payload, W(mode));
  return Set(*this, "SetMuteMode", Dev(0x024B), {.payload = payload, .length = sizeof(payload)});
}

bool Km3IfLinux::GetMuteMode(int& mode) { return PayloadValue(*this, "GetMuteMode", Dev(0x024C), {}, 0, 4, mode); }

bool Km3IfLinux::SetMicMute(int mic, int mute) {
  uint8_t payload[8];
  Put32(payload, W(mic));
  Put32(payload + 4, W(mute));
  return Set(*this, "SetMicMute", Dev(0x0249), {.payload = payload, .length = sizeof(payload)});
}

bool Km3IfLinux::GetMicMute(int mic, int& mute) {
  return PayloadValue(*this, "GetMicMute", Dev(0x024A), {.p2 = W(mic)}, 4, 8, mute);
}

bool Km3IfLinux::GetMicList(MicList& list, int timeoutMs) {
  return Run("GetMicList", Km3Form::kSet, Dev(0x024D), {},
             {.into = &list, .size = sizeof(list), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply},
             {.timeoutMs = timeoutMs, .exact = true});
}

bool Km3IfLinux::CameraSetParam(char* block, int length, int timeoutMs) {
  return Set(*this, "CameraSetParam", Dev(0x0211), {.payload = block, .length = block ? length : 0}, timeoutMs);
}

bool Km3IfLinux::CameraGetParam(char* block, int length, int timeoutMs) {
  if (!block || length < 1) return false;
  const char id = block[0];  // the parameter asked for must come back in the first byte
  if (!Run("CameraGetParam", Km3Form::kSet, Dev(0x0212), {.payload = block, .length = length},
           {.into = block, .size = length, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .session = true},
           {.timeoutMs = timeoutMs, .exact = true})) {
    return false;
  }
  if (block[0] == id) return true;
  m_Channel->SetLastError(2);
  return false;
}

bool Km3IfLinux::CameraSnapshot(int id, CameraSnapshotInfo& info, int timeoutMs, bool flag) {
  return Set(*this, "CameraSnapshot", Dev(0x0211),
             {.p1 = 1, .p2 = W(id), .p3 = flag, .payload = &info, .length = static_cast<int>(sizeof(info))},
             timeoutMs);
}

bool Km3IfLinux::SetSingleCameraOutputStream(int a, int b) {
  return Set(*this, "SetSingleCameraOutputStream", Dev(0x02B3), {.p2 = W(a), .p3 = W(b)});
}

bool Km3IfLinux::GetCameraListByFunctionType(FunctionType type, CameraList& list) {
  return Direct(*this, "GetCameraListByFunctionType", Dev(0x02B4), {.p2 = E32(type)}, list, Km3Size::kUpTo,
                Km3Accept::kAnyReply);
}

bool Km3IfLinux::RccSetCurrHidMode(RccHidMode mode) {
  return Check(*this, "RccSetCurrHidMode", Dev(0x021D), {.p2 = E32(mode)});
}

bool Km3IfLinux::RccGetCurrHidMode(RccHidMode& mode) {
  return Value(*this, "RccGetCurrHidMode", Dev(0x021C), {}, mode, kCommandValue);
}

bool Km3IfLinux::RccExtendTel(ExtendTel& tel) {
  const uint8_t first = static_cast<uint8_t>(E32(tel) & 0xFF);
  return Run("RccExtendTel", Km3Form::kSendOnly, Dev(0x0243), {.payload = &first, .length = 1}, {});
}

bool Km3IfLinux::SetBusyLight(BusylightStatus status) {
  return Check(*this, "SetBusyLight", Dev(0x0229), {.p2 = 1, .p3 = E32(status)});
}

bool Km3IfLinux::GetBusyLight(BusylightStatus& status) {
  return Value(*this, "GetBusyLight", Dev(0x0229), {.p2 = 2}, status, kCommandValue);
}

bool Km3IfLinux::SetTerminal(TerminalStatus status, int value) {
  return Check(*this, "SetTerminal", Dev(0x0239), {.p2 = E32(status), .p3 = W(value)});
}

bool Km3IfLinux::GetTerminal(TerminalStatus& status, int value) {
  return Value(*this, "GetTerminal", Dev(0x0238), {.p3 = W(value)}, status, kCommandValue);
}

bool Km3IfLinux::RemoteMmiGetList(RemoteMmiDefinitionList& list) {
  return Direct(*this, "RemoteMmiGetList", Dev(0x022A), {.p2 = 1}, list, Km3Size::kExact);
}

// The device learns no type from this request: only sub-command 2 goes out.
bool Km3IfLinux::RemoteMmiIsInFocus(RemoteMmiType, int& focus) {
  return Value(*this, "RemoteMmiIsInFocus", Dev(0x022A), {.p2 = 2}, focus, kCommandValue);
}

bool Km3IfLinux::RemoteMmiGetFocus(int id, RemoteMmiType type, RemoteMmiPriority priority) {
  uint8_t payload[12];
  Put32(payload, W(id));
  Put32(payload + 4, E32(type));
  Put32(payload + 8, E32(priority));
  return Check(*this, "RemoteMmiGetFocus", Dev(0x022A), {.p2 = 3, .payload = payload, .length = sizeof(payload)});
}

bool Km3IfLinux::RemoteMmiReleaseFocus(int id, RemoteMmiType type) {
  uint8_t payload[12] = {};
  Put32(payload, W(id));
  Put32(payload + 4, E32(type));
  return Check(*this, "RemoteMmiReleaseFocus", Dev(0x022A), {.p2 = 4, .payload = payload, .length = sizeof(payload)});
}

bool Km3IfLinux::RemoteMmiSetAction(int id, RemoteMmiType type, RemoteMmiActionOutput output) {
  uint8_t payload[16];
  Put32(payload, W(id));
  Put32(payload + 4, E32(type));
  std::memcpy(payload + 8, &output, sizeof(output));
  return Check(*this, "RemoteMmiSetAction", Dev(0x022A), {.p2 = 5, .payload = payload, .length = sizeof(payload)});
}

bool Km3IfLinux::RingtonePlay(int tone) { return Check(*this, "RingtonePlay", Dev(0x022B), {.p2 = 2, .p3 = W(tone)}); }

bool Km3IfLinux::ContactGetInfoList(ContactInfoList& list) {
  return Direct(*this, "ContactGetInfoList", Dev(0x022C), {.p2 = 1}, list);
}

bool Km3IfLinux::ContactSetInfoList(ContactInfoList& list) {
  return Check(*this, "ContactSetInfoList", Dev(0x022C), With(list, 2));
}

bool Km3IfLinux::ContactSetCurrent(ContactInfos info, unsigned short index) {
  uint32_t p3 = 0;
  int received = -1;
  if (!Run("ContactSetCurrent", Km3Form::kSet, Dev(0x022C), With(info, index == 0 ? 3u : 4u, index),
           {.accept = Km3Accept::kP2Zero, .p3Out = &p3, .received = &received})) {
    return false;
  }
  if (p3 == index) return true;
  m_Channel->SetLastError(2);
  return false;
}

bool Km3IfLinux::ContactSyncSetData(unsigned short sync, const ContactSyncInfo& info,
                                    std::vector<ContactData> const& contacts, int timeoutMs) {
  const size_t bytes = static_cast<size_t>(kContactHead) + contacts.size() * static_cast<size_t>(kContactEntry);
  if (bytes > static_cast<size_t>(kKm3MaxPayload)) {
    // The block does not fit: nothing goes out, and the exchange fails.
    if (!HaveChannel("ContactSyncSetData") || !Lock()) return false;
    return Finish(false, false);
  }
  std::vector<uint8_t> payload(bytes);
  std::memcpy(payload.data(), &info, sizeof(info));
  if (!contacts.empty()) std::memcpy(payload.data() + kContactHead, contacts.data(), bytes - kContactHead);
  return Run("ContactSyncSetData", Km3Form::kSet, Dev(0x02CF),
             {.p3 = sync, .payload = payload.data(), .length = static_cast<int>(bytes)}, {},
             {.timeoutMs = timeoutMs, .pause = false});
}

bool Km3IfLinux::ContactRefreshFinish(unsigned short sync) {
  return Set(*this, "ContactRefreshFinish", Dev(0x02CF), {.p1 = 1, .p3 = sync});
}

}  // namespace NS_USBLINK
