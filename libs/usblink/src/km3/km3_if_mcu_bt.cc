// The microcontroller's Bluetooth rows and its pass-through to the device
// behind it.
#include <cstring>

#include "km3/km3_if_mcu.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kAddr = 6;
constexpr int kBtDevEntry = 44;
constexpr int kPassthroughReqMs = 2000;
constexpr int kPassRecord = 54;

}  // namespace

bool Km3IfMcu::BtCmd(const char*) { return false; }

bool Km3IfMcu::BtCtrl(unsigned char op, unsigned char* addr, bool flag) {
  const bool ok = Row(0x15, {.p1 = op, .p2 = flag, .payload = addr, .length = addr ? kAddr : 0,
                             .accept = Judge::kP1NonNegative});
  return (ok && addr) || Fail();
}

bool Km3IfMcu::BtCtrl(unsigned char op, unsigned short value) { return Row(0x15, op, value, Judge::kP1NonNegative); }

bool Km3IfMcu::BtSetExtInfo(BtExtInfo& info) {
  return Row(0x15, {.p1 = 8, .payload = &info, .length = sizeof(info), .accept = Judge::kP1NonNegative});
}

bool Km3IfMcu::BtGet(int index, BtDevList& list) {
  std::memset(&list, 0, sizeof(list));
  if (!Row(0x14, {.p1 = static_cast<uint16_t>(index), .into = &list, .size = sizeof(list),
                  .accept = Judge::kP1NonNegative})) {
    return false;
  }
  return m_ReplyBytes >= kBtDevEntry * list.raw[0] + 1 || Fail();
}

bool Km3IfMcu::BtGet(unsigned char* addr, BtDev& dev) {
  std::memset(&dev, 0, sizeof(dev));
  const bool ok = Row(0x14, {.p2 = 1, .payload = addr, .length = addr ? kAddr : 0, .into = &dev, .size = sizeof(dev),
                             .exact = true, .accept = Judge::kP1NonNegative});
  return (ok && addr) || Fail();
}

bool Km3IfMcu::BtGetExtInfo(unsigned char* addr, BtExtInfo& info) {
  std::memset(&info, 0, sizeof(info));
  const bool ok = Row(0x14, {.p1 = 0x0100, .p2 = 1, .payload = addr, .length = addr ? kAddr : 0, .into = &info,
                             .size = sizeof(info), .exact = true, .accept = Judge::kP1NonNegative});
  return (ok && addr) || Fail();
}

bool Km3IfMcu::BtGetHidDfuSupport() { return Row(0x14, 0x0200, 0, Judge::kP1One); }

bool Km3IfMcu::BtSetSetting(unsigned char setting, bool on) {
  const uint8_t value = on;
  return Row(0x15, {.p1 = 14, .p2 = setting, .payload = &value, .length = 1, .accept = Judge::kP1NonNegative});
}

bool Km3IfMcu::BtGetSetting(unsigned char setting, bool& on) {
  uint8_t value = 0;
  if (!Row(0x14, {.p1 = 4, .p2 = setting, .into = &value, .size = 1, .exact = true, .accept = Judge::kP1NonNegative})) {
    return false;
  }
  on = value != 0;
  return true;
}

bool Km3IfMcu::BtGetfeatures(BtFeatureInfo& features) {
  return Row(0x14, {.p1 = 3, .into = &features, .size = sizeof(features), .exact = true,
                    .accept = Judge::kP1NonNegative});
}

bool Km3IfMcu::BtIsSupportDataPassThough(BtPassthoughSupport& support) {
  std::memset(&support, 0, sizeof(support));
  return Row(0x30, {.into = &support, .size = sizeof(support)});
}

bool Km3IfMcu::PassSend(const char* op, void* data, int length, int index) {
  if (!data || length < 1 || length > kMcuMaxRequest) return false;
  if (!McuSend({.cmd = 0x2e, .p1 = static_cast<uint16_t>(index), .payload = data, .length = length})) return false;
  uint16_t word = 0xFFFF;
  const int received = McuRecv(0x2e, &word, nullptr, nullptr, 0, m_ReplyMs);
  if (received < 0 || word == 0xFFFF) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:recv error, wparam:%d, retval:%d, index:%d", op, word, received, index);
    return false;
  }
  return true;
}

bool Km3IfMcu::BTPassthough(void* data, int length, int index) { return PassSend("BTPassthough", data, length, index); }
bool Km3IfMcu::PassThough(void* data, int length, int index) { return PassSend("PassThough", data, length, index); }

bool Km3IfMcu::PassThoughRecv(void*, int& length, int&) {
  if (!MSG_Lock(m_LockMs)) return false;
  if (length < kPassRecord) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:passthough recv buff len > recv buf", "PassThoughRecv");
  } else {
    uint8_t scratch[kPassRecord];
    McuRecv(0, nullptr, nullptr, scratch, sizeof(scratch), m_ReplyMs);
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:msg error, continue, expected:%d, recv:%d", "PassThoughRecv", 47, 0);
  }
  MSG_Unlock();
  return Fail();
}

bool Km3IfMcu::PassthoughReq(Passthough& info) {
  return Row(0x3f, {.into = &info, .size = sizeof(info), .accept = Judge::kP1NonNegative, .timeoutMs = kPassthroughReqMs});
}

}  // namespace NS_USBLINK
