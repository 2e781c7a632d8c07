// The microcontroller rows of one exchange, a line each. Values read from
// p1 or p2 are the unsigned 16-bit word widened.
#include "km3/km3_if_mcu.h"

namespace NS_USBLINK {

namespace {

template <typename E>
uint16_t U(E value) {
  return static_cast<uint16_t>(value);
}

}  // namespace

bool Km3IfMcu::Row(uint8_t cmd, uint16_t p1, uint16_t p2, Judge accept, uint16_t* p1Out, uint16_t* p2Out, int timeoutMs) {
  uint16_t r1 = 0xFFFF, r2 = 0;
  if (McuExchange({.cmd = cmd, .p1 = p1, .p2 = p2}, {.p1Out = &r1, .p2Out = &r2, .timeoutMs = timeoutMs}) < 0) return false;
  if (p1Out) *p1Out = r1;
  if (p2Out) *p2Out = r2;
  const bool ok = accept == Judge::kAny || (accept == Judge::kP1Zero ? r1 == 0 : static_cast<int16_t>(r1) >= 0);
  return ok || Fail();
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

}  // namespace NS_USBLINK
