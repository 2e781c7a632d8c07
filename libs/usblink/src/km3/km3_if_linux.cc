#include "km3/km3_if_linux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kVersionBytes = 1344;
constexpr int kVersionShort = 64;
constexpr int kVersionMs = 5000;
constexpr int kHostText = 52;
constexpr int kCountDataMax = 10000;
constexpr uint8_t kCountByte = 0x65;
constexpr int kFeatureBitmap = 64;
constexpr int kSettingsBitmap = 32;

void NoChannel(const char* op) { Tracer::Instance().Print(LOG_WARNING, "[%s()]:channel km3 sp is null", op); }

void PutHead(uint8_t* at, uint16_t id, uint16_t session, uint16_t length, uint16_t p1, uint32_t p2, uint32_t p3) {
  const uint16_t h16[4] = {id, session, length, p1};
  for (int i = 0; i < 4; ++i) {
    at[2 * i] = static_cast<uint8_t>(h16[i]);
    at[2 * i + 1] = static_cast<uint8_t>(h16[i] >> 8);
  }
  for (int i = 0; i < 4; ++i) {
    at[8 + i] = static_cast<uint8_t>(p2 >> (8 * i));
    at[12 + i] = static_cast<uint8_t>(p3 >> (8 * i));
  }
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Set bits of a bitmap, least significant first, as ascending numbers.
template <size_t N>
uint32_t BitmapToList(const uint8_t* bitmap, int bytes, uint16_t (&out)[N]) {
  uint32_t count = 0;
  for (int byte = 0; byte < bytes; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((bitmap[byte] >> bit & 1) && count < N) out[count++] = static_cast<uint16_t>(8 * byte + bit);
    }
  }
  return count;
}

// A feature bitmap of up to 64 bytes (shorter: zero beyond its end) with reply p2 = `status`.
bool FeaturesOf(Km3IfLinux& k3, const char* op, Km3Form form, Km3Wire wire, const Km3Req& req, int32_t status,
                DeviceFeatures& features) {
  features.count = 0;
  uint8_t bitmap[kFeatureBitmap] = {};
  if (!k3.Run(op, form, wire, req,
              {.into = bitmap, .size = kFeatureBitmap, .accept = Km3Accept::kP2Equals, .expectP2 = status})) {
    return false;
  }
  features.count = BitmapToList(bitmap, kFeatureBitmap, features.features);
  return true;
}

// A settings bitmap of exactly 32 bytes with reply p2 = 0; the version in reply p3 whenever a reply came.
bool SettingsOf(Km3IfLinux& k3, const char* op, Km3Form form, Km3Wire wire, const Km3Req& req,
                DeviceSettings& settings, DeviceSettingVersion& version) {
  uint8_t bitmap[kSettingsBitmap] = {};
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = k3.Run(op, form, wire, req,
                         {.into = bitmap, .size = kSettingsBitmap, .sizeRule = Km3Size::kExact,
                          .accept = Km3Accept::kP2Zero, .p3Out = &p3, .received = &received});
  if (received >= 0) version = static_cast<DeviceSettingVersion>(p3);
  if (!ok) return false;
  settings.count = BitmapToList(bitmap, kSettingsBitmap, settings.settings);
  return true;
}

}  // namespace

Km3IfLinux::Km3IfLinux(EventIf* sink, unsigned short reportId, uint8_t queue, std::shared_ptr<HidChannelKm3> channel,
                       intptr_t value)
    : m_Channel(channel ? std::move(channel) : std::make_shared<HidChannelKm3>(sink, reportId, queue, value)),
      m_Sessions(static_cast<std::minstd_rand::result_type>(Clock().NowUs() & 0x7FFFFFFF) | 1),
      m_Tx(new uint8_t[kKm3Head + kKm3MaxPayload]),
      m_Rx(new uint8_t[kKm3Head + kKm3MaxPayload]) {}

Km3IfLinux::~Km3IfLinux() {
  // The channel may outlive this interface: no adapter may stay its handler.
  for (auto& [cls, adapter] : m_RawTable) {
    if (m_Channel) m_Channel->MSG_Hook(cls, adapter.get(), false);
  }
}

bool Km3IfLinux::HaveChannel(const char* op) const {
  if (m_Channel) return true;
  NoChannel(op);
  return false;
}

uint16_t Km3IfLinux::NextSession() {
  std::lock_guard<std::mutex> lock(m_SessionMutex);
  return static_cast<uint16_t>(m_Sessions());
}

int Km3IfLinux::TimeoutOf(const Km3Opt& opt) const {
  if (opt.minusOne ? opt.timeoutMs != -1 : opt.timeoutMs > 0 || opt.exact) return opt.timeoutMs;
  return opt.fallbackMs > 0 ? opt.fallbackMs : m_ReplyMs;
}

bool Km3IfLinux::Lock() { return m_Channel->MSG_Lock(m_LockMs); }

bool Km3IfLinux::Finish(bool ok, bool pause) {
  m_Channel->MSG_Unlock();
  m_Channel->SetLastError(ok ? 0 : 2);
  if (pause) Clock().SleepMs(1);  // on the library clock, so that a benchmark can count it
  return ok;
}

int Km3IfLinux::MsgSend(int cls, uint16_t id, uint16_t p1, uint32_t p2, uint32_t p3, const void* payload, int length,
                        uint32_t* sessionOut) {
  if (!m_Channel) {
    NoChannel("MsgSend");
    return -1;
  }
  if (!payload) length = 0;
  if (length < 0 || length > kKm3MaxPayload) return -1;
  const uint16_t session = NextSession();
  if (sessionOut) *sessionOut = session;
  PutHead(m_Tx.get(), id, session, static_cast<uint16_t>(length), p1, p2, p3);
  if (length > 0) std::memcpy(m_Tx.get() + kKm3Head, payload, static_cast<size_t>(length));
  const int sent = m_Channel->Send(cls, m_Tx.get(), kKm3Head + length, 0, nullptr, 0);
  if (sent != kKm3Head + length) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:KM3 data send failed, retval:%d, expect:%d", "MsgSend", sent, length);
    return -1;
  }
  return length;
}

int Km3IfLinux::MsgRecv(int* cls, int* expectedId, uint32_t* p1Out, uint32_t* p2Out, uint32_t* p3Out, void* buffer,
                        int size, int timeoutMs, uint32_t* expectedSession) {
  if (!m_Channel) {
    NoChannel("MsgRecv");
    return -1;
  }
  if (!buffer) size = 0;
  if (size < 0 || size > kKm3MaxPayload || !cls || !expectedId) return -1;
  m_ReplyBytes = -1;
  int remaining = timeoutMs;
  int64_t start = Clock().NowUs();
  int result = -1;
  for (;;) {
    // Read whole so that a reply longer than `size` is seen as such.
    const int n = m_Channel->Recv(*cls, m_Rx.get(), kKm3Head + kKm3MaxPayload, remaining, false);
    if (n < kKm3Head) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:notice, recv unexpected! proto:0x%x cur_msg:0x%x", "MsgRecv", *cls,
                               *expectedId);
    } else if (Get16(m_Rx.get()) != static_cast<uint16_t>(*expectedId)) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:drop incorrect msg:%x, cur_msg:%x", "MsgRecv", Get16(m_Rx.get()),
                               *expectedId);
    } else if (expectedSession && Get16(m_Rx.get() + 2) != static_cast<uint16_t>(*expectedSession)) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:drop incorrect msg:%x, cur_session:%x", "MsgRecv",
                               Get16(m_Rx.get() + 2), *expectedSession);
    } else {
      if (p1Out) *p1Out = Get16(m_Rx.get() + 6);
      if (p2Out) *p2Out = Get32(m_Rx.get() + 8);
      if (p3Out) *p3Out = Get32(m_Rx.get() + 12);
      m_ReplyBytes = n - kKm3Head;
      result = std::min(m_ReplyBytes, size);
      if (buffer && result > 0) std::memcpy(buffer, m_Rx.get() + kKm3Head, static_cast<size_t>(result));
      break;
    }
    const int64_t now = Clock().NowUs();
    remaining -= static_cast<int>((now - start) / 1000);
    start = now;
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:retry, recv timeoutMs:%d", "MsgRecv", remaining);
    if (remaining <= 0) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:notice, recv timeout!", "MsgRecv");
      break;
    }
  }
  // A late reply must never answer the next request.
  m_Channel->MQReset(true);
  return result;
}

bool Km3IfLinux::MsgSet(int cls, uint16_t id, uint16_t p1, uint32_t p2, uint32_t p3, const void* payload, int length,
                        int timeoutMs) {
  if (!HaveChannel("MsgSet") || !Lock()) return false;
  if (MsgSend(cls, id, p1, p2, p3, payload, length, nullptr) != (payload ? length : 0)) return Finish(false, false);
  int c = cls, expected = id;
  uint32_t r1 = 0, r2 = 0, r3 = 0;
  const int n = MsgRecv(&c, &expected, &r1, &r2, &r3, nullptr, 0, timeoutMs > 0 ? timeoutMs : m_ReplyMs, nullptr);
  return Finish(n >= 0 && static_cast<int32_t>(r2) >= 0, false);
}

bool Km3IfLinux::MsgGet(int cls, uint16_t id, uint32_t* p1, uint32_t* p2, uint32_t* p3, void* buffer, int size,
                        int timeoutMs) {
  if (!HaveChannel("MsgGet") || !Lock()) return false;
  if (MsgSend(cls, id, static_cast<uint16_t>(p1 ? *p1 : 0), p2 ? *p2 : 0, p3 ? *p3 : 0, nullptr, 0, nullptr) != 0) {
    return Finish(false, false);
  }
  int c = cls, expected = id;
  const int n = MsgRecv(&c, &expected, p1, p2, p3, buffer, size, timeoutMs > 0 ? timeoutMs : m_ReplyMs, nullptr);
  return Finish(n == size, false);
}

bool Km3IfLinux::Run(const char* op, Km3Form form, Km3Wire wire, const Km3Req& req, const Km3Rsp& rsp, Km3Opt opt) {
  const bool locked = form != Km3Form::kFlash;
  if (!HaveChannel(op) || (locked && !Lock())) return false;
  // Settles the status the row's form stores, returns the row's result.
  const auto done = [&](bool ok, bool status) {
    // The get exchange, like the set exchange, makes no pause after the reply.
    if (locked) Finish(status, opt.pause && form != Km3Form::kGetSized);
    return ok;
  };
  const void* payload = (form == Km3Form::kGet || form == Km3Form::kGetSized) ? nullptr : req.payload;
  const int length = payload ? req.length : 0;
  uint32_t session = 0;
  if (form != Km3Form::kRecvOnly &&
      MsgSend(wire.cls, wire.id, req.p1, req.p2, req.p3, payload, length, &session) != length) {
    return done(false, false);
  }
  if (opt.afterSend && form != Km3Form::kRecvOnly) opt.afterSend();
  if (opt.delayMs > 0) Clock().SleepMs(opt.delayMs);
  if (form == Km3Form::kSendOnly) return done(true, true);
  int cls = wire.cls, expected = wire.id;
  if (form == Km3Form::kHeartbeat) {
    MsgRecv(&cls, &expected, nullptr, nullptr, nullptr, nullptr, 0, TimeoutOf(opt), nullptr);
    opt.pause = false;
    return done(true, true);
  }
  uint32_t r2 = 0, r3 = 0;
  const int n = MsgRecv(&cls, &expected, nullptr, &r2, &r3, rsp.into, rsp.into ? rsp.size : 0, TimeoutOf(opt),
                        rsp.session && form != Km3Form::kRecvOnly ? &session : nullptr);
  bool sized = n >= 0;
  bool accepted = sized;
  if (sized) {
    if (rsp.p2Out) *rsp.p2Out = static_cast<int32_t>(r2);
    if (rsp.p3Out) *rsp.p3Out = r3;
    if (rsp.received) *rsp.received = n;
    if (rsp.whole) *rsp.whole = m_ReplyBytes;
    if (rsp.sizeRule == Km3Size::kExact) sized = m_ReplyBytes == rsp.size;
    if (rsp.sizeRule == Km3Size::kUpTo) sized = n <= rsp.size;  // a longer reply is cut at the record
    if (rsp.accept == Km3Accept::kP2NonNegative) accepted = static_cast<int32_t>(r2) >= 0;
    if (rsp.accept == Km3Accept::kP2Zero) accepted = r2 == 0;
    if (rsp.accept == Km3Accept::kP2Equals) accepted = static_cast<int32_t>(r2) == rsp.expectP2;
    if (rsp.accept == Km3Accept::kP2NotEquals) accepted = static_cast<int32_t>(r2) != rsp.expectP2;
    if (rsp.accept == Km3Accept::kP2NonZero) accepted = r2 != 0;
    if (rsp.accept == Km3Accept::kP2Positive) accepted = static_cast<int32_t>(r2) > 0;
  }
  const bool ok = sized && accepted;
  return done(ok, form == Km3Form::kGetSized ? sized : ok);
}

bool Km3IfLinux::Open(const char* path, bool exclusive) {
  return HaveChannel("Open") && m_Channel->Open(path, exclusive);
}

bool Km3IfLinux::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                      unsigned short usage, bool exclusive) {
  return HaveChannel("Open") && m_Channel->Open(vid, pid, serial, usagePage, usage, exclusive);
}

bool Km3IfLinux::IsOpen() { return HaveChannel("IsOpen") && m_Channel->IsOpen(); }

bool Km3IfLinux::Close() { return HaveChannel("Close") && m_Channel->CloseChannel(); }

int Km3IfLinux::GetLastError() { return m_Channel ? m_Channel->GetLastError() : 0; }

bool Km3IfLinux::GetVersion(Version& version) {
  if (!HaveChannel("GetVersion") || !Lock()) return false;
  if (MsgSend(1, 0x0100, 0, 0, 0, nullptr, 0, nullptr) != 0) return Finish(false);
  std::memset(&version, 0, sizeof(version));
  uint8_t reply[kVersionBytes] = {};
  int cls = 1, expected = 0x0100;
  const int n = MsgRecv(&cls, &expected, nullptr, nullptr, nullptr, reply, kVersionBytes, kVersionMs, nullptr);
  if (n <= 0) return Finish(false);
  if (n == kVersionShort) {
    // Two 32-byte texts, each up to its terminating zero.
    std::memcpy(version.text0, reply, strnlen(reinterpret_cast<const char*>(reply), 32));
    std::memcpy(version.text1, reply + 32, strnlen(reinterpret_cast<const char*>(reply + 32), 32));
  } else {
    std::memcpy(&version, reply, sizeof(version));
  }
  return Finish(true);
}

bool Km3IfLinux::Reset(BootMode mode) {
  return Run("Reset", Km3Form::kSendOnly, {2, 0x020B}, {.p2 = static_cast<uint32_t>(mode)}, {});
}

bool Km3IfLinux::ResetEx(BootMode mode, int& value, int timeoutMs) {
  int32_t p2 = -1;
  uint32_t p3 = 0;
  const bool ok = Run("ResetEx", Km3Form::kGet, {2, 0x02CB}, {.p2 = static_cast<uint32_t>(mode)},
                      {.accept = Km3Accept::kP2Zero, .p2Out = &p2, .p3Out = &p3}, {.timeoutMs = timeoutMs, .exact = true});
  if (ok) value = static_cast<int>(p3);
  return ok;
}

bool Km3IfLinux::SetHostType(HostType type, char* text) {
  char field[kHostText] = {};
  if (text) std::memcpy(field, text, strnlen(text, kHostText));
  return Run("SetHostType", Km3Form::kSendOnly, {1, 0x010C},
             {.p2 = static_cast<uint32_t>(type), .payload = field, .length = kHostText}, {});
}

bool Km3IfLinux::SendUserData(char* text, int cls) {
  if (!HaveChannel("SendUserData")) return false;
  const int length = text ? static_cast<int>(strnlen(text, kKm3MaxPayload)) : 0;
  const int sent = MsgSend(cls, 0, 0, 0, 0, text, length, nullptr);
  if (sent > 0) {
    std::printf("SendData %d Byte!\n", sent);
  } else {
    std::printf("SendData fail!\n");
  }
  return sent > 0;
}

bool Km3IfLinux::SendCountData(int count, int cls) {
  if (!HaveChannel("SendCountData")) return false;
  if (count > kCountDataMax) {
    std::printf("SendData fail!\n");
    return false;
  }
  std::unique_ptr<uint8_t[]> data(new uint8_t[kCountDataMax]());
  if (count > 0) std::memset(data.get(), kCountByte, static_cast<size_t>(count));
  const int sent = MsgSend(cls, 0, 0, 0, 0, data.get(), std::max(count, 0), nullptr);
  if (sent > 0) {
    std::printf("SendData %d Byte!\n", sent);
  } else {
    std::printf("SendData fail!\n");
  }
  return sent > 0;
}

bool Km3IfLinux::GetFeatures(DeviceFeatures& features) {
  return FeaturesOf(*this, "GetFeatures", Km3Form::kGet, {2, 0x021E}, {}, 0, features);
}

bool Km3IfLinux::SlaveGetFeature(int slave, DeviceFeatures& features) {
  return FeaturesOf(*this, "SlaveGetFeature", Km3Form::kSet, {8, 0x024F}, {.p2 = 1, .p3 = static_cast<uint32_t>(slave)}, 1,
                    features);
}

bool Km3IfLinux::SetFeatures(HostFeatures& features) {
  uint8_t bitmap[kFeatureBitmap] = {};
  const uint32_t count = std::min<uint32_t>(features.count, 512);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t number = features.features[i];
    if (number < 8 * kFeatureBitmap) bitmap[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
  }
  return Run("SetFeatures", Km3Form::kSet, {2, 0x0244}, {.payload = bitmap, .length = kFeatureBitmap},
             {.accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) {
  return SettingsOf(*this, "GetSettings", Km3Form::kGet, {2, 0x0228}, {}, settings, version);
}

bool Km3IfLinux::SlaveGetSettings(int slave, DeviceSettings& settings, DeviceSettingVersion& version) {
  return SettingsOf(*this, "SlaveGetSettings", Km3Form::kSet, {8, 0x0228}, {.p3 = static_cast<uint32_t>(slave)},
                    settings, version);
}

bool Km3IfLinux::GetIdleStatus(int value, DeviceStatus& status) {
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = Run("GetIdleStatus", Km3Form::kGet, {2, 0x023A}, {.p2 = static_cast<uint32_t>(value)},
                      {.accept = Km3Accept::kP2Zero, .p3Out = &p3, .received = &received});
  if (received >= 0) status = static_cast<DeviceStatus>(p3);
  return ok;
}

bool Km3IfLinux::GetDevGenericValue(DevValueType kind, DevGenericValue& value) {
  return GetDevGenericValueExt(kind, -1, value);
}

bool Km3IfLinux::SetDevGenericValue(DevValueType kind, DevGenericValue& value) {
  return SetDevGenericValueExt(kind, -1, value);
}

bool Km3IfLinux::GetDevGenericValueExt(DevValueType kind, int index, DevGenericValue& value) {
  DevGenericValue reply;
  // A late reply to an earlier read carries the same id: only this request's session answers.
  if (!Run("GetDevGenericValue", Km3Form::kGet, {2, 0x02BB},
           {.p2 = static_cast<uint32_t>(kind), .p3 = static_cast<uint32_t>(index)},
           {.into = &reply, .size = sizeof(reply), .sizeRule = Km3Size::kExact, .session = true})) {
    return false;
  }
  value = reply;
  return true;
}

bool Km3IfLinux::SetDevGenericValueExt(DevValueType kind, int index, DevGenericValue& value) {
  return Run("SetDevGenericValue", Km3Form::kSet, {2, 0x02BD},
             {.p2 = static_cast<uint32_t>(kind), .p3 = static_cast<uint32_t>(index), .payload = &value,
              .length = sizeof(value)},
             {});
}

bool Km3IfLinux::BeforePassThough() {
  if (!HaveChannel("BeforePassThough")) return false;
  constexpr int kTries = 6;
  constexpr int kBusyWaitMs = 200;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (m_Channel->MSG_Lock(0)) return true;
    if (m_Channel->GetLastError() == 1) Clock().SleepMs(kBusyWaitMs);
  }
  return false;
}

bool Km3IfLinux::AfterPassThough() { return HaveChannel("AfterPassThough") && m_Channel->MSG_Unlock(); }

bool Km3IfLinux::PassThough(void* data, int length, int) {
  if (!data || length <= 0) return false;
  return Run("PassThough", Km3Form::kSet, {2, 0x02BF}, {.payload = data, .length = length},
             {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

// Device identity. The records' inner layouts follow the text; not checked against a device.
bool Km3IfLinux::GetProductId(ProdectId& id) {
  return Run("GetProductId", Km3Form::kGet, {2, 0x02AE}, {},
             {.into = &id, .size = sizeof(id), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::GetAtsMac(AtsMac& mac) {
  return Run("GetAtsMac", Km3Form::kGet, {2, 0x02B0}, {},
             {.into = &mac, .size = sizeof(mac), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::SetAtsMac(const AtsMac& mac) {
  return Run("SetAtsMac", Km3Form::kSet, {2, 0x02AF}, {.payload = &mac, .length = sizeof(mac)},
             {.accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::GetDeviceType(DeviceType& type) {
  std::memset(&type, 0, sizeof(type));
  return Run("GetDeviceType", Km3Form::kGet, {1, 0x010F}, {},
             {.into = &type, .size = sizeof(type), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::GetDeviceFwId(int& id) {
  int32_t p2 = 0;
  int received = -1;
  const bool ok = Run("GetDeviceFwId", Km3Form::kGet, {1, 0x0110}, {},
                      {.accept = Km3Accept::kAnyReply, .p2Out = &p2, .received = &received});
  if (received >= 0) id = p2;
  return ok;
}

bool Km3IfLinux::GetDeviceEndpoint(DeviceRunMode mode, DeviceEndpoint& endpoint) {
  std::memset(&endpoint, 0, sizeof(endpoint));
  return Run("GetDeviceEndpoint", Km3Form::kGet, {1, 0x0111}, {.p2 = static_cast<uint32_t>(mode)},
             {.into = &endpoint, .size = sizeof(endpoint), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::VerifyTlsInfoData(const ConfigVerifyTlsData& in, ConfigVerifyTlsData& out, int timeoutMs) {
  std::memset(&out, 0, sizeof(out));
  constexpr int32_t kVerify = 5;
  int32_t p2 = 0;
  int received = -1;
  if (!Run("VerifyTlsInfoData", Km3Form::kSet, {2, 0x02C8},
           {.p2 = kVerify, .payload = &in, .length = static_cast<int>(sizeof(in))},
           {.into = &out, .size = sizeof(out), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kP2Equals,
            .expectP2 = kVerify, .p2Out = &p2, .received = &received},
           {.timeoutMs = timeoutMs, .exact = true, .pause = false})) {
    if (received >= 0 && p2 != kVerify) USBLINK_LOG(LOG_WARNING, "verify tls info failed, wparam:%d", p2);
    return false;
  }
  if (out.rawSize > kTlsVerifyMaxRaw) {
    USBLINK_LOG(LOG_WARNING, "verify tls info failed, result rawSize error:%d", static_cast<int>(out.rawSize));
    m_Channel->SetLastError(2);
    return false;
  }
  return true;
}

}  // namespace NS_USBLINK
