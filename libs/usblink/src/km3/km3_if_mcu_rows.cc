// The microcontroller rows of one exchange, a line each. Values read from
// p1 or p2 are the unsigned 16-bit word widened.
#include <algorithm>
#include <cstring>

#include "km3/km3_if_mcu.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

template <typename E>
uint16_t U(E value) {
  return static_cast<uint16_t>(value);
}

}  // namespace

bool Km3IfMcu::Row(uint8_t cmd, const RowSpec& spec) {
  uint16_t r1 = 0xFFFF, r2 = 0;
  if (McuExchange({.cmd = cmd, .p1 = spec.p1, .p2 = spec.p2, .payload = spec.payload, .length = spec.length},
                  {.into = spec.into, .size = spec.size, .p1Out = &r1, .p2Out = &r2, .timeoutMs = spec.timeoutMs}) < 0) {
    return false;
  }
  if (spec.p1Out) *spec.p1Out = r1;
  if (spec.p2Out) *spec.p2Out = r2;
  const int16_t status = static_cast<int16_t>(r1);
  bool ok = spec.accept == Judge::kAny || (spec.accept == Judge::kP1Zero && status == 0) ||
            (spec.accept == Judge::kP1NonNegative && status >= 0) || (spec.accept == Judge::kP1One && status == 1);
  ok = ok && m_ReplyBytes >= spec.need && (!spec.exact || m_ReplyBytes == spec.size);
  return ok || Fail();
}

bool Km3IfMcu::Row(uint8_t cmd, uint16_t p1, uint16_t p2, Judge accept, uint16_t* p1Out, uint16_t* p2Out, int timeoutMs) {
  return Row(cmd, {.p1 = p1, .p2 = p2, .accept = accept, .p1Out = p1Out, .p2Out = p2Out, .timeoutMs = timeoutMs});
}

bool Km3IfMcu::Post(uint8_t cmd, uint16_t p1, const void* payload, int length) {
  if (!MSG_Lock(m_LockMs)) return false;
  const bool sent = McuSend({.cmd = cmd, .p1 = p1, .payload = payload, .length = length});
  return Settle(sent ? 0 : -1) >= 0;
}

bool Km3IfMcu::ResetEx(BootMode mode, int& result, int) {
  uint16_t p2 = 0;
  if (!Row(0x66, U(mode), 0, Judge::kP1Zero, nullptr, &p2)) return false;
  result = p2;
  return true;
}

bool Km3IfMcu::GetResetResult(BootMode mode, int& result) {
  uint16_t p2 = 0;
  if (!Row(0x2d, U(mode), 0, Judge::kAny, nullptr, &p2)) return false;
  result = p2;
  return true;
}

bool Km3IfMcu::Audio(int a, int b) { return Row(0x1e, U(a), U(b), Judge::kAny); }
bool Km3IfMcu::Paire(int value) { return Row(0x06, U(value), 0, Judge::kAny); }
bool Km3IfMcu::MicSwitch(int value) { return Row(0x2c, U(value), 0, Judge::kAny); }
bool Km3IfMcu::SetDeviceLedColor(DeviceLedColor color) { return Row(0x28, U(color), 0xFFFF, Judge::kAny); }
bool Km3IfMcu::SetSlaveLedColor(int slave, DeviceLedColor color) { return Row(0x28, U(color), U(slave), Judge::kAny); }
bool Km3IfMcu::EnterFactoryMode(FactoryTestMode mode) { return Row(0x2b, U(mode), 0, Judge::kAny); }

bool Km3IfMcu::GetEarMode(unsigned char& mode) {
  uint16_t p1 = 0;
  if (!Row(0x2a, 0, 0, Judge::kAny, &p1)) return false;
  mode = static_cast<unsigned char>(p1);
  return true;
}

bool Km3IfMcu::SetBtTxOnSwitch(bool on) { return Row(0x3e, on, 0, Judge::kAny); }

bool Km3IfMcu::GetDeviceFwId(int& id) {
  uint16_t p1 = 0;
  if (!Row(0x34, 0, 0, Judge::kAny, &p1)) return false;
  id = p1;
  return true;
}

bool Km3IfMcu::RccSetCurrHidMode(RccHidMode mode) { return Row(0x19, U(mode), 0, Judge::kP1NonNegative); }

bool Km3IfMcu::GetDeviceUpgradeInProcessing(unsigned short& value) {
  uint16_t p1 = 0;
  if (!Row(0x50, 0, 0, Judge::kAny, &p1)) return false;
  value = p1;
  return true;
}

bool Km3IfMcu::WearDetectCompensation() { return Row(0x39, 0, 0, Judge::kAny); }

bool Km3IfMcu::MicGainGet(MicSelectIndex mic, GainAccuracyMode& mode, short& gain) {
  uint16_t p1 = 0, p2 = 0;
  if (!Row(0x4c, U(mic), 0, Judge::kAny, &p1, &p2)) return false;
  gain = static_cast<short>(p1);
  mode = static_cast<GainAccuracyMode>(p2);
  return true;
}

bool Km3IfMcu::MicCalibReqSet(int value) { return Row(0x5e, 0, U(value), Judge::kP1Zero); }
bool Km3IfMcu::ResetParam(DeviceParamType type, int value) { return Row(0x26, U(type), U(value), Judge::kAny); }

bool Km3IfMcu::GetParamResetable(DeviceParamType type, int x, int& result) {
  uint16_t p1 = 0;
  if (!Row(0x27, U(type), U(x), Judge::kAny, &p1)) return false;
  result = p1 != 0;
  return true;
}

bool Km3IfMcu::DeviceLedCtrl(DeviceLedType led, bool on) { return Row(0x67, U(led), on, Judge::kAny); }

bool Km3IfMcu::GetBtStatus(BtStatusType type, int& status) {
  uint16_t p2 = 0;
  if (!Row(0x68, U(type), 0, Judge::kP1Zero, nullptr, &p2)) return false;
  status = p2;
  return true;
}

bool Km3IfMcu::MtdFlush(int, int) { return Row(0x0d, 0, 0, Judge::kAny); }
bool Km3IfMcu::MtdSetRomUID(unsigned long uid) { return Row(0x48, static_cast<uint16_t>(uid >> 16), static_cast<uint16_t>(uid), Judge::kAny); }

namespace {

constexpr int kCheckMs = 30000;
constexpr int kHostName = 52;

uint16_t High(unsigned long v) { return static_cast<uint16_t>(v >> 16); }
uint16_t Low(unsigned long v) { return static_cast<uint16_t>(v); }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool Km3IfMcu::MtdSetLock(int, int) { return true; }

bool Km3IfMcu::MtdCheck(int, unsigned int addr, unsigned int length, char kind, int* result) {
  uint8_t request[5];
  Put32(request, length);
  request[4] = static_cast<uint8_t>(kind);
  return Row(0x0e, {.p1 = High(addr), .p2 = Low(addr), .payload = request, .length = 5, .into = result,
                    .size = result ? static_cast<int>(sizeof(*result)) : 0});
}

bool Km3IfMcu::MtdDevCheckDone(int, unsigned long value) {
  return Row(0x1c, High(value), Low(value), Judge::kP1Zero, nullptr, nullptr, kCheckMs);
}

bool Km3IfMcu::MtdSetRomInfo(McuRomInfo& info) {
  return Row(0x24, {.p1 = sizeof(info), .payload = &info, .length = sizeof(info)});
}

bool Km3IfMcu::MtdOffsetQuery(const char* name, int length, McuOffsetInfo* out) {
  // The request must carry all `length` bytes of the name.
  if (length < 0 || (length > 0 && !name)) return Fail();
  const auto len = static_cast<unsigned long>(length);
  return Row(0x49, {.p1 = High(len), .p2 = Low(len), .payload = name, .length = length, .into = out,
                    .size = out ? static_cast<int>(sizeof(*out)) : 0, .timeoutMs = kCheckMs});
}

bool Km3IfMcu::MtdSetFwupStart() { return Row(0x31, 0, 0, Judge::kP1Zero); }
bool Km3IfMcu::MtdSetFwupEnd() { return Row(0x32, 0, 0, Judge::kP1Zero, nullptr, nullptr, kCheckMs); }

bool Km3IfMcu::MtdBatteryCalibrate(int value) {
  if (!MSG_Lock(m_LockMs)) return false;
  const bool ok = SetBatteryCalibration(static_cast<short>(value));
  MSG_Unlock();
  SetLastError(ok ? 0 : 2);
  return ok;
}

bool Km3IfMcu::SetHostType(HostType type, char* name) {
  if (!name) {
    Post(0x20, U(type));
    return Fail();
  }
  uint8_t record[kHostName] = {};
  std::memcpy(record, name, strnlen(name, kHostName));
  return Post(0x20, U(type), record, kHostName);
}

bool Km3IfMcu::Poweroff() { return Post(0x29, 0); }

bool Km3IfMcu::EnvGet(int id, char* value, int* size, int x, int) {
  uint8_t answer[54];
  const int n = McuExchange({.cmd = 0x03, .p1 = U(x), .p2 = U(id)}, {.into = answer, .size = sizeof(answer)});
  if (n <= 0) {
    if (value) value[0] = 0;
    if (size) *size = 0;
    return n == 0;
  }
  const int copied = size && *size > 0 && *size < n ? *size : n;
  if (value) std::memcpy(value, answer, static_cast<size_t>(copied));
  if (size) *size = copied;
  return true;
}

bool Km3IfMcu::EnvSet(int id, const char* value, int length, int x) {
  const int n = value ? std::clamp(length, 0, 54) : 0;
  return Row(0x04, {.p1 = U(x), .p2 = U(id), .payload = value, .length = n});
}

bool Km3IfMcu::GetBattery(BatteryInfo& info) { return Row(0x10, {.into = &info, .size = sizeof(info), .need = sizeof(info)}); }

bool Km3IfMcu::GetHeadSetBattery(BatteryInfo& info) {
  return Row(0x4a, {.into = &info, .size = sizeof(info), .need = sizeof(info)});
}

bool Km3IfMcu::GetHeadSetBatteryExt(BatteryInfoExt& info) {
  return Row(0x4a, {.into = &info, .size = sizeof(info), .need = sizeof(info)});
}

bool Km3IfMcu::GetWearDetectData(short* a, short* b, McuWearDetectData* data) {
  uint16_t p1 = 0, p2 = 0;
  if (!Row(0x36, {.into = data, .size = data ? static_cast<int>(sizeof(*data)) : 0, .p1Out = &p1, .p2Out = &p2})) {
    return false;
  }
  if (a) *a = static_cast<short>(p1);
  if (b) *b = static_cast<short>(p2);
  return true;
}

bool Km3IfMcu::WearDetectAfterCompasationData(McuAfterCompasationData* data) {
  return Row(0x42, {.into = data, .size = data ? static_cast<int>(sizeof(*data)) : 0});
}

bool Km3IfMcu::MicGainSet(MicSelectIndex mic, short gain, GainAccuracyMode mode, short& changed) {
  const uint8_t request[4] = {static_cast<uint8_t>(gain), static_cast<uint8_t>(static_cast<uint16_t>(gain) >> 8),
                              static_cast<uint8_t>(U(mode)), static_cast<uint8_t>(U(mode) >> 8)};
  uint16_t p1 = 0;
  if (!Row(0x4b, {.p1 = U(mic), .payload = request, .length = 4, .p1Out = &p1})) return false;
  changed = p1 != 0;
  return true;
}

bool Km3IfMcu::MicCalibRspGet(MicCalibRspInfo& info) {
  if (!Row(0x5f, {.into = &info, .size = sizeof(info), .accept = Judge::kP1Zero})) return false;
  const int mics = info.raw[1];
  if (m_ReplyBytes < 8 + 4 * mics) return Fail();
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg Mic Calib Rsp Get mic num:%d, get size:%d", "MicCalibRspGet", mics,
                           m_ReplyBytes);
  return true;
}

bool Km3IfMcu::SetPeqParam(void* data, unsigned short length, void* answer, short size) {
  // All `length` bytes must go out.
  if (length > 0 && !data) return Fail();
  uint16_t p1 = 0, p2 = 0;
  if (!Row(0x63, {.p1 = 0x0400, .p2 = 0x0101, .payload = data, .length = length, .into = answer,
                  .size = answer ? std::max<int>(size, 0) : 0, .p1Out = &p1, .p2Out = &p2})) {
    return false;
  }
  return (p1 == 0x0400 && p2 == 0x0101) || Fail();
}

bool Km3IfMcu::GetDeviceType(DeviceType& type) {
  std::memset(&type, 0, sizeof(type));
  return Row(0x33, {.into = &type, .size = sizeof(type)});
}

bool Km3IfMcu::GetDeviceEndpoint(DeviceRunMode mode, DeviceEndpoint& endpoint) {
  std::memset(&endpoint, 0, sizeof(endpoint));
  return Row(0x35, {.p1 = U(mode), .into = &endpoint, .size = sizeof(endpoint)});
}

bool Km3IfMcu::DisplayCtrl(int, int a, int b) { return Row(0x17, U(a), U(b), Judge::kP1NonNegative); }

bool Km3IfMcu::DisplayGet(int display, uint16_t which, int& value) {
  if (display != 1) return Fail();
  uint16_t p2 = 0;
  if (!Row(0x16, which, 0, Judge::kP1NonNegative, nullptr, &p2)) return false;
  value = p2;
  return true;
}

bool Km3IfMcu::DisplayGetBacklightStatus(int display, int& value) { return DisplayGet(display, 1, value); }
bool Km3IfMcu::DisplayGetBacklightLevel(int display, int& value) { return DisplayGet(display, 2, value); }
bool Km3IfMcu::DisplayGetMotionSensorAD(int display, int& value) { return DisplayGet(display, 3, value); }

bool Km3IfMcu::DisplayGetStatus(int display, DisplayStatus& status) {
  if (display != 1) return Fail();
  uint8_t answer[4] = {};
  if (!Row(0x16, {.p1 = 4, .into = answer, .size = sizeof(answer), .accept = Judge::kP1NonNegative})) return false;
  status.raw[0] = 1;
  std::memcpy(status.raw + 1, answer, sizeof(answer));
  return true;
}

bool Km3IfMcu::RccGetCurrHidMode(RccHidMode& mode) {
  uint16_t p2 = 0;
  if (!Row(0x1a, U(mode), 0, Judge::kP1NonNegative, nullptr, &p2)) return false;
  mode = static_cast<RccHidMode>(p2);
  return true;
}

bool Km3IfMcu::RccSetEnable(bool enable, RccHidMode mode) {
  return Row(0x41, {.p1 = U(mode), .p2 = enable, .exact = true, .accept = Judge::kP1Zero});
}

bool Km3IfMcu::RemoteMmiGetList(RemoteMmiDefinitionList& list) {
  return Row(0x1d, {.p1 = 1, .into = &list, .size = sizeof(list), .exact = true, .accept = Judge::kP1Zero});
}

bool Km3IfMcu::RemoteMmiIsInFocus(RemoteMmiType, int& focus) {
  uint16_t p2 = 0;
  if (!Row(0x1d, 2, 0, Judge::kP1Zero, nullptr, &p2)) return false;
  focus = p2;
  return true;
}

bool Km3IfMcu::RemoteMmiGetFocus(int id, RemoteMmiType type, RemoteMmiPriority priority) {
  uint8_t request[12];
  Put32(request, static_cast<uint32_t>(id));
  Put32(request + 4, static_cast<uint32_t>(type));
  Put32(request + 8, static_cast<uint32_t>(priority));
  return Row(0x1d, {.p1 = 3, .payload = request, .length = sizeof(request), .accept = Judge::kP1Zero});
}

bool Km3IfMcu::RemoteMmiReleaseFocus(int id, RemoteMmiType type) {
  uint8_t request[12] = {};
  Put32(request, static_cast<uint32_t>(id));
  Put32(request + 4, static_cast<uint32_t>(type));
  return Row(0x1d, {.p1 = 4, .payload = request, .length = sizeof(request), .accept = Judge::kP1Zero});
}

bool Km3IfMcu::RemoteMmiSetAction(int id, RemoteMmiType type, RemoteMmiActionOutput action) {
  uint8_t request[8 + sizeof(action)];
  Put32(request, static_cast<uint32_t>(id));
  Put32(request + 4, static_cast<uint32_t>(type));
  std::memcpy(request + 8, &action, sizeof(action));
  return Row(0x1d, {.p1 = 5, .payload = request, .length = sizeof(request), .accept = Judge::kP1Zero});
}

bool Km3IfMcu::SetMicVideoBind(int, const VideoSN&, bool) { return false; }
bool Km3IfMcu::GetMicVideoBind(int, VideoSN&, bool&) { return false; }
bool Km3IfMcu::SetVideoPresetByBindedMic(int) { return false; }
bool Km3IfMcu::SetVideoDefaultConfig(VideoConfigMode, VideoDefaultConfig) { return false; }
bool Km3IfMcu::SetExtendAudioInput(ExtendAudioInputType) { return false; }
bool Km3IfMcu::GetExtendAudioInput(ExtendAudioInputType&) { return false; }
bool Km3IfMcu::SaveCameraPTZInfo(VideoPictureType, VideoConfigMode, VideoSN) { return false; }


}  // namespace NS_USBLINK
