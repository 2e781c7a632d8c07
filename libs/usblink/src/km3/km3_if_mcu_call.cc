// The microcontroller's softphone and call-control rows.
#include <strings.h>

#include <cstring>

#include "km3/km3_if_mcu.h"

namespace NS_USBLINK {

namespace {

uint16_t Field16(const uint8_t* raw) { return static_cast<uint16_t>(raw[0] | raw[1] << 8); }

// The device may take its time over a softphone setting; never without limit.
constexpr int kSoftphoneSettingMs = 5000;

}  // namespace

bool Km3IfMcu::SoftphoneAddIn(unsigned short& id, bool flag, Softphone& softphone) {
  Softphone answer{};
  uint16_t p2 = 0;
  if (!Row(0x37, {.p1 = flag, .p2 = id, .payload = &softphone, .length = sizeof(softphone), .into = &answer,
                  .size = sizeof(answer), .exact = true, .accept = Judge::kP1Zero, .p2Out = &p2})) {
    return false;
  }
  // Texts bounded by the record: neither side need be terminated.
  if (strncasecmp(reinterpret_cast<const char*>(answer.raw), reinterpret_cast<const char*>(softphone.raw),
                  sizeof(softphone.raw)) != 0) {
    return Fail();
  }
  id = p2;
  return true;
}

bool Km3IfMcu::HeartBeat(unsigned short id, bool flag) {
  if (!MSG_Lock(m_LockMs)) return false;
  const bool sent = McuSend({.cmd = 0x38, .p1 = flag, .p2 = id});
  if (sent) McuRecv(0x38, nullptr, nullptr, nullptr, 0, m_ReplyMs);
  MSG_Unlock();
  SetLastError(sent ? 0 : 2);
  return sent;
}

bool Km3IfMcu::CallAllocCid(unsigned short a, unsigned short b, CallIdSec& cid) {
  return Row(0x3a, {.p1 = a, .p2 = b, .into = &cid, .size = sizeof(cid), .exact = true, .accept = Judge::kP1Zero});
}

bool Km3IfMcu::GetHidModeSupportList(HidModeList list) {
  return Row(0x3b, {.into = &list, .size = sizeof(list), .exact = true, .accept = Judge::kP1Zero});
}

bool Km3IfMcu::CallSyncState(const CallState& state) {
  CallState answer{};
  if (!Row(0x3c, {.p1 = Field16(state.raw), .p2 = Field16(state.raw + 2), .payload = &state, .length = sizeof(state),
                  .into = &answer, .size = sizeof(answer), .exact = true, .accept = Judge::kP1Zero})) {
    return false;
  }
  return Field16(answer.raw) == Field16(state.raw) || Fail();
}

bool Km3IfMcu::CallGetState(CallState& state) {
  CallState answer{};
  if (!Row(0x3d, {.p1 = Field16(state.raw), .p2 = Field16(state.raw + 2), .into = &answer, .size = sizeof(answer),
                  .exact = true, .accept = Judge::kP1Zero})) {
    return false;
  }
  if (Field16(answer.raw) != Field16(state.raw)) return Fail();
  state = answer;
  return true;
}

bool Km3IfMcu::SetSoftphoneSetting(int setting, SpSettingParam) {
  return Row(0x40, {.p1 = static_cast<uint16_t>(setting), .exact = true, .accept = Judge::kP1Zero,
                    .timeoutMs = kSoftphoneSettingMs});
}

bool Km3IfMcu::UpdateSophoneInfo(const SpUpdateInfo& info) {
  SpUpdateInfo answer{};
  if (!Row(0x43, {.payload = &info, .length = sizeof(info), .into = &answer, .size = sizeof(answer), .exact = true,
                  .accept = Judge::kP1Zero})) {
    return false;
  }
  return std::memcmp(answer.raw + 1, info.raw + 1, 2) == 0 || Fail();
}

}  // namespace NS_USBLINK
