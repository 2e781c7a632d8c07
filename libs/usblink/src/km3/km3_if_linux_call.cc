// Softphone and call-control commands. The records' inner layouts beyond
// the fields read here follow the text; not checked against a device.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire Dev(uint16_t id) { return {2, id}; }
constexpr int kHeartbeatMs = 100;
constexpr int kSoftphoneSettingMs = 100;

// The first two 16-bit fields of a call state also travel in p2 and p3.
uint32_t Field16(const uint8_t* raw, int at) { return static_cast<uint32_t>(raw[at] | raw[at + 1] << 8); }

// Request as given; a reply without payload, reply p2 = 0, of the request's session.
constexpr Km3Rsp kSessionBare{.sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero, .session = true};

}  // namespace

bool Km3IfLinux::SoftphoneAddIn(unsigned short& cid, bool flag, Softphone& softphone) {
  uint32_t p3 = 0;
  int received = -1;
  Km3Rsp rsp = kSessionBare;
  rsp.p3Out = &p3;
  rsp.received = &received;
  const bool ok = Run("SoftphoneAddIn", Km3Form::kSet, Dev(0x0276), With(softphone, flag, cid), rsp);
  if (received >= 0) cid = static_cast<unsigned short>(p3 & 0xFFFF);
  return ok;
}

bool Km3IfLinux::HeartBeat(unsigned short id, bool flag) {
  return Run("HeartBeat", Km3Form::kHeartbeat, Dev(0x0277), {.p2 = flag, .p3 = id}, {},
             {.timeoutMs = kHeartbeatMs, .pause = false});
}

bool Km3IfLinux::CallAllocCid(unsigned short a, unsigned short b, CallIdSec& cid) {
  return Run("CallAllocCid", Km3Form::kGet, Dev(0x0283), {.p2 = a, .p3 = b},
             {.into = &cid, .size = sizeof(cid), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::GetHidModeSupportList(HidModeList list) {
  return Run("GetHidModeSupportList", Km3Form::kGet, Dev(0x0284), {.p2 = 0xFFFFFFFF},
             {.into = &list, .size = sizeof(list), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::CallSyncState(const CallState& state) {
  return Run("CallSyncState", Km3Form::kSet, Dev(0x0285), With(state, Field16(state.raw, 0), Field16(state.raw, 2)),
             kSessionBare);
}

bool Km3IfLinux::CallGetState(CallState& state) {
  return Run("CallGetState", Km3Form::kGet, Dev(0x0286), {.p2 = Field16(state.raw, 0), .p3 = Field16(state.raw, 2)},
             {.into = &state, .size = sizeof(state), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::SetSoftphoneSetting(int id, SpSettingParam param) {
  return Check(*this, "SetSoftphoneSetting", Dev(0x0289), With(param, W(id)), {.timeoutMs = kSoftphoneSettingMs});
}

bool Km3IfLinux::RccSetEnable(bool on, RccHidMode mode) {
  return Run("RccSetEnable", Km3Form::kGet, Dev(0x028A), {.p2 = static_cast<uint32_t>(mode), .p3 = on},
             {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::UpdateSophoneInfo(const SpUpdateInfo& info) {
  SpUpdateInfo reply{};
  if (!Run("UpdateSophoneInfo", Km3Form::kSet, Dev(0x028F), With(info),
           {.into = &reply, .size = sizeof(reply), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero,
            .session = true})) {
    return false;
  }
  // The update is identified by its 16-bit field at offset 1.
  if (std::memcmp(reply.raw + 1, info.raw + 1, 2) != 0) {
    m_Channel->SetLastError(2);
    return false;
  }
  return true;
}

}  // namespace NS_USBLINK
