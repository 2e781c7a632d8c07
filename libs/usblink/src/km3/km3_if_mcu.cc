// The microcontroller link: the hello, the frame exchange, and the link's
// own operations.
#include "km3/km3_if_mcu.h"
#include "km3/km3_mcu_forms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr char kHello[kMcuHelloBytes] = "hello KM3-MCU device!";
constexpr int kPassThroughTries = 6;
constexpr int kPassThroughRetryMs = 200;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Log(int level, const char* op, const char* text) { Tracer::Instance().Print(level, "[%s()]:%s", op, text); }

}  // namespace

Km3IfMcu::Km3IfMcu(EventIf* sink, unsigned short reportId, uint8_t queue, intptr_t value)
    : HidChannelKm3(sink, reportId, queue, value),
      m_Tx(std::make_unique<uint8_t[]>(kMcuHead + kMcuMaxRequest)),
      m_Rx(std::make_unique<uint8_t[]>(kMcuHead + kMcuMaxReply)) {}

// The receive thread calls into this object: it stops before the buffers go.
Km3IfMcu::~Km3IfMcu() { CloseChannel(); }

bool Km3IfMcu::Open(const char* path, bool exclusive) {
  // The channel's own step of an open by identifiers: greeted there.
  if (m_OpeningByInfo) return HidChannelKm3::Open(path, exclusive);
  if (!HidChannelKm3::Open(path, exclusive)) {
    Log(LOG_WARNING, "Open", "mcu open fail by path");
    return false;
  }
  return Greet();
}

bool Km3IfMcu::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                    unsigned short usage, bool exclusive) {
  m_OpeningByInfo = true;
  const bool opened = HidChannelKm3::Open(vid, pid, serial, usagePage, usage, exclusive);
  m_OpeningByInfo = false;
  if (!opened) {
    Log(LOG_WARNING, "Open", "mcu open fail by info");
    return false;
  }
  return Greet();
}

bool Km3IfMcu::Greet() {
  if (!Hello()) {
    Close();
    return false;
  }
  return true;
}

bool Km3IfMcu::Hello() {
  Log(LOG_INFO, "Hello", "mcu drop send Hello");
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg lock syncms:%d", "Hello", m_ReplyMs);
  if (!MSG_Lock(m_ReplyMs)) return false;
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg send hello:%s", "Hello", kHello);
  if (!McuSend({.cmd = 0, .payload = kHello, .length = kMcuHelloBytes})) {
    Log(LOG_WARNING, "Hello", "mcu drop send Hello fail");
    MSG_Unlock();
    return false;
  }
  char feedback[kMcuHelloBytes + 1] = {};
  if (McuRecv(0, nullptr, nullptr, feedback, kMcuHelloBytes, kMcuHelloMs) != kMcuHelloBytes || m_ReplyBytes != kMcuHelloBytes) {
    Log(LOG_WARNING, "Hello", "mcu drop recv Hello fail");
    MSG_Unlock();
    return false;
  }
  Tracer::Instance().Print(LOG_INFO, "[%s()]:msg recv feedback:%.32s", "Hello", feedback);
  const bool same = std::memcmp(feedback, kHello, kMcuHelloBytes) == 0;
  if (!same) Tracer::Instance().Print(LOG_WARNING, "[%s()]:mcu drop recv Hello compare fail, feedback:%.32s ", "Hello", feedback);
  MSG_Unlock();
  return same;
}

bool Km3IfMcu::IsOpen() { return HidChannelKm3::IsOpen(); }

bool Km3IfMcu::Close() { return CloseChannel(); }

int Km3IfMcu::GetLastError() { return HidChannelKm3::GetLastError(); }

int Km3IfMcu::GetReportLen() { return HidChannelKm3::GetReportLen(); }

int Km3IfMcu::ReadFeatureReport(void* buffer, int size) {
  return m_Iorw && HidChannelKm3::IsOpen() ? m_Iorw->ReadFeatureReport(buffer, size) : -1;
}

int Km3IfMcu::WriteFeatureReport(const void* data, int length) {
  return m_Iorw && HidChannelKm3::IsOpen() ? m_Iorw->WriteFeatureReport(data, length) : -1;
}

bool Km3IfMcu::IsSupportAEC() { return HidChannelKm3::IsSupportAEC(); }

bool Km3IfMcu::SetPTEventHandle(void* handle) {
  HidChannelKm3::SetPTEventHandle(static_cast<OSMessageH*>(handle));
  return true;
}

bool Km3IfMcu::BeforePassThough() {
  for (int attempt = 0; attempt < kPassThroughTries; ++attempt) {
    if (MSG_Lock(m_ReplyMs)) return true;
    if (HidChannelKm3::GetLastError() == 1 && attempt + 1 < kPassThroughTries) Clock().SleepMs(kPassThroughRetryMs);
  }
  return false;
}

bool Km3IfMcu::AfterPassThough() { return MSG_Unlock(); }

bool Km3IfMcu::McuSend(const McuReq& req) {
  if (req.length < 0 || req.length > kMcuMaxRequest || (req.length > 0 && !req.payload)) return false;
  uint8_t* frame = m_Tx.get();
  frame[0] = req.cmd;
  frame[1] = static_cast<uint8_t>(req.length);
  Put16(frame + 2, req.p1);
  Put16(frame + 4, req.p2);
  if (req.length > 0) std::memcpy(frame + kMcuHead, req.payload, static_cast<size_t>(req.length));
  const int length = kMcuHead + req.length;
  return Send(0, frame, length, 0, nullptr, 0) == length;
}

int Km3IfMcu::McuRecv(uint8_t cmd, uint16_t* p1, uint16_t* p2, void* buffer, int size, int timeoutMs) {
  if (!buffer) size = 0;
  size = std::clamp(size, 0, kMcuMaxReply);
  std::srand(static_cast<unsigned>(Clock().NowUs()));
  // Below 1 the first read waits without limit.
  int remaining = timeoutMs;
  m_ReplyBytes = -1;
  int64_t start = Clock().NowUs();
  int result = -1;
  for (;;) {
    // Read whole, so that the length seen is what the device sent.
    const int n = Recv(0, m_Rx.get(), kMcuHead + kMcuMaxReply, remaining, false);
    if (n < kMcuHead) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:notice, recv unexpected! proto:0x%x cur_msg:0x%x", "McuRecv", 0, cmd);
    } else if (m_Rx[0] != cmd) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:drop incorrect msg:%x, cur_msg:%x", "McuRecv", m_Rx[0], cmd);
    } else {
      if (p1) *p1 = Get16(m_Rx.get() + 2);
      if (p2) *p2 = Get16(m_Rx.get() + 4);
      m_ReplyBytes = n - kMcuHead;
      result = std::min(m_ReplyBytes, size);
      if (result > 0) std::memcpy(buffer, m_Rx.get() + kMcuHead, static_cast<size_t>(result));
      break;
    }
    const int64_t now = Clock().NowUs();
    remaining -= static_cast<int>((now - start) / 1000);
    start = now;
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:retry, recv timeoutMs:%d", "McuRecv", remaining);
    if (remaining <= 0) {
      Log(LOG_WARNING, "McuRecv", "notice, recv timeout!");
      break;
    }
  }
  // No late reply may answer the next command.
  MQReset(true);
  return result;
}

int Km3IfMcu::Transact(const McuReq& req, const McuRsp& rsp) {
  if (!McuSend(req)) return -1;
  return McuRecv(req.cmd, rsp.p1Out, rsp.p2Out, rsp.into, rsp.size, rsp.timeoutMs > 0 ? rsp.timeoutMs : m_ReplyMs);
}

int Km3IfMcu::Settle(int received) {
  MSG_Unlock();
  SetLastError(received >= 0 ? 0 : 2);
  Clock().SleepMs(1);
  return received;
}

int Km3IfMcu::McuExchange(const McuReq& req, const McuRsp& rsp) {
  if (!MSG_Lock(m_LockMs)) return -1;
  return Settle(Transact(req, rsp));
}

bool Km3IfMcu::GetVersion(Version& version) {
  if (!MSG_Lock(m_LockMs)) return false;
  std::memset(&version, 0, sizeof(version));
  uint8_t texts[54] = {};
  if (Transact({.cmd = 0x01}, {.into = texts, .size = sizeof(texts)}) < 0) return Settle(-1) >= 0;
  std::memcpy(version.text0, texts, 23);
  std::memcpy(version.text1, texts + 24, 23);
  const int n = Transact({.cmd = 0x07}, {.into = version.text2, .size = sizeof(version.text2)});
  return Settle(n) >= 0;
}

bool Km3IfMcu::Reset(BootMode mode) {
  if (!MSG_Lock(m_LockMs)) return false;
  const bool sent = McuSend({.cmd = 0x05, .p1 = static_cast<uint16_t>(mode)});
  return Settle(sent ? 0 : -1) >= 0;
}

using mcuforms::UnpackBits;

bool Km3IfMcu::GetFeatures(DeviceFeatures& features) {
  features.count = 0;
  uint8_t bitmap[64] = {};
  if (McuExchange({.cmd = 0x1b}, {.into = bitmap, .size = sizeof(bitmap)}) <= 0) {
    SetLastError(2);
    return false;
  }
  features.count = UnpackBits(bitmap, sizeof(bitmap), features.features);
  return true;
}

bool Km3IfMcu::GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) {
  settings.count = 0;
  uint8_t bitmap[32] = {};
  uint16_t p2 = 0;
  if (McuExchange({.cmd = 0x1f}, {.into = bitmap, .size = sizeof(bitmap), .p2Out = &p2}) <= 0) {
    SetLastError(2);
    return false;
  }
  settings.count = UnpackBits(bitmap, sizeof(bitmap), settings.settings);
  version = static_cast<DeviceSettingVersion>(p2);
  return true;
}

bool Km3IfMcu::GetIdleStatus(int which, DeviceStatus& status) {
  uint16_t p1 = 0xFFFF, p2 = 0;
  const bool ok = McuExchange({.cmd = 0x21, .p1 = static_cast<uint16_t>(which)}, {.p1Out = &p1, .p2Out = &p2}) >= 0 &&
                  static_cast<int16_t>(p1) >= 0;
  if (!ok) {
    SetLastError(2);
    return false;
  }
  status = static_cast<DeviceStatus>(p2);
  return true;
}

}  // namespace NS_USBLINK
