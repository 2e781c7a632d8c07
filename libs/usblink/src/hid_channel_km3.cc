#include "usblink/hid_channel_km3.h"

#include <cstring>

#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kEventUid = 7;
constexpr int kPassThroughEvent = 63;
constexpr int kQuietEvent = 31;
constexpr int kMaxEventBody = 1544;
constexpr int kStashSize = 4;
constexpr int kPacketBuffer = 1024;

std::string HexBytes(const uint8_t* data, int length) {
  std::string out;
  char byte[4];
  for (int i = 0; i < std::min(length, 100); ++i) {
    std::snprintf(byte, sizeof(byte), "%x ", data[i]);
    out += byte;
  }
  return out;
}

}  // namespace

HidChannelKm3::HidChannelKm3(EventIf* sink, unsigned short id, uint8_t queue, intptr_t)
    : HidChannel(id, queue ? 32 : 0), m_Km3(std::make_shared<HID_KM3_Ctrl>()), m_EventSink(sink) {}

HidChannelKm3::HidChannelKm3(uint8_t queue, unsigned short id) : HidChannelKm3(nullptr, id, queue, 0) {}

HidChannelKm3::~HidChannelKm3() {
  Tracer::Instance().Print(LOG_DEBUG, "[%s()]:hid channel km3 destructor", "~HidChannelKm3");
  HidChannel::CloseChannel();
  MSG_Hook(kEventUid, this, false);
  if (m_Km3) HID_KM3_Reset(m_Km3.get());
  m_EventSink = nullptr;
}

int HidChannelKm3::Deliver(void* self, int uid, const uint8_t* data, int length) {
  return static_cast<HidChannelKm3*>(self)->MSG_Done(uid, data, length);
}

int HidChannelKm3::WritePacket(void* self, int, const uint8_t* packet, int length, int) {
  return static_cast<HidChannelKm3*>(self)->Write(packet, length);
}

bool HidChannelKm3::Open(const char* path, bool exclusive) {
  m_Refused = false;
  if (!HidChannel::Open(path, exclusive)) return false;
  if (m_Refused) {
    // The framing cannot work at this report length: leave the device closed.
    CloseChannel();
    return false;
  }
  return true;
}

bool HidChannelKm3::OnOpen(std::string path, bool exclusive) {
  USBLINK_LOG(LOG_INFO, "km3 on open by path!");
  const int reportLen = m_HidInfo ? m_HidInfo->ReportLen() : 0;
  if (reportLen < kKm3MinReportLen || reportLen > kKm3MaxReportLen) {
    USBLINK_LOG(LOG_ERROR, "report length %d unusable", reportLen);
    m_Refused = true;
    return false;
  }
  const int reportId = m_IdList.empty() ? 32 : m_IdList.front();
  HID_KM3_Init(m_Km3.get(), this, &Deliver, &WritePacket, reportId, reportLen, 1);
  HidChannel::OnOpen(path, exclusive);
  if (m_UidCount > 0 && !MSG_Hook(kEventUid, this, true)) USBLINK_LOG(LOG_ERROR, "msg hook event failed!");
  return true;
}

void HidChannelKm3::InitFraming(int reportId, int reportLen) {
  HID_KM3_Init(m_Km3.get(), this, &Deliver, &WritePacket, reportId, reportLen, 1);
  OnSetup();
}

bool HidChannelKm3::CloseChannel() {
  const bool closed = HidChannel::CloseChannel();
  MSG_Hook(kEventUid, this, false);
  if (m_Km3) HID_KM3_Reset(m_Km3.get());
  return closed;
}

bool HidChannelKm3::RAW_RecvSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) {
  USBLINK_LOG(LOG_DEBUG, "Setup(H=%p+%d:P=%p+%d)", static_cast<void*>(header), headerSize, static_cast<void*>(payload),
              payloadSize);
  if (m_Km3) HID_KM3_RecvSetup(m_Km3.get(), payload, static_cast<uint32_t>(payloadSize));
  return true;
}

bool HidChannelKm3::RAW_SendSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) {
  USBLINK_LOG(LOG_DEBUG, "Setup(H=%p+%d:P=%p+%d)", static_cast<void*>(header), headerSize, static_cast<void*>(payload),
              payloadSize);
  if (m_Km3) HID_KM3_SendSetup(m_Km3.get(), payload, static_cast<uint32_t>(payloadSize));
  return true;
}

int HidChannelKm3::RAW_Recv(const uint8_t* report, int length) {
  if (!m_Km3) {
    USBLINK_LOG(LOG_ERROR, "km3 ctrler is nullptr");
    return -1;
  }
  const int result = HID_KM3_Recv(m_Km3.get(), report, length, nullptr);
  if (result >= 0) return result;
  USBLINK_LOG(LOG_ERROR, "hid recv(%d) got an error:%d, msg:%s", length, result, HID_KM3_ErrStr(result));
  if (m_Km3->rxLen > 0 && m_Km3->rxBuf) {
    USBLINK_LOG(LOG_ERROR, "Km3Ctrl existing data:%s", HexBytes(m_Km3->rxBuf, static_cast<int>(m_Km3->rxLen)).c_str());
  }
  USBLINK_LOG(LOG_ERROR, "error data:%s", HexBytes(report, length).c_str());
  return result;
}

int HidChannelKm3::RAW_Send(const uint8_t* report, int length) { return Write(report, length); }

int HidChannelKm3::MSG_SendDirect(int uid, const void* data, int length, int, const void* prefix, int prefixLength) {
  if (!m_Km3 || !IsOpen()) return -1;
  OSAutoLock guard(m_SendLock);
  return HID_KM3_Send(m_Km3.get(), data, length, uid, prefix, prefixLength);
}

int HidChannelKm3::MSG_RecvDirect(int uid, void* buffer, int size, int timeoutMs, bool) {
  if (!m_Km3 || !IsOpen() || !buffer || size <= 0) return -1;
  if (m_UidCount > 0) {
    USBLINK_LOG(LOG_ERROR, "MUST not recv directly while using poll!");
    return 0;
  }
  OSAutoLock guard(m_RecvLock);
  for (auto it = m_Stash.begin(); it != m_Stash.end(); ++it) {
    if (it->uid != uid) continue;
    const int n = std::min(size, static_cast<int>(it->data.size()));
    std::memcpy(buffer, it->data.data(), static_cast<size_t>(n));
    m_Stash.erase(it);
    return n;
  }
  uint8_t* savedBuffer = m_Km3->rxBuf;
  const uint32_t savedSize = m_Km3->rxSize;
  HID_KM3_RecvSetup(m_Km3.get(), static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  const int64_t deadline = Clock().NowUs() + static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000;
  uint8_t packet[kPacketBuffer];
  int result = -1;
  for (;;) {
    const int64_t left = (deadline - Clock().NowUs()) / 1000;
    if (left <= 0) {
      result = -1;
      break;
    }
    const int n = Read(packet, sizeof(packet), static_cast<int>(left));
    if (n <= 0) {
      result = n < 0 ? n : -1;
      if (n < 0) break;
      continue;
    }
    int from = -1;
    result = HID_KM3_Recv(m_Km3.get(), packet, n, &from);
    if (result < 0) break;
    if (result == 0) continue;
    if (from == uid) break;
    // Another uid's message: kept for its own receive, the wait goes on.
    if (static_cast<int>(m_Stash.size()) >= kStashSize) {
      USBLINK_LOG(LOG_WARNING, "stash full, msg uid[%d] dropped", m_Stash.front().uid);
      m_Stash.pop_front();
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    m_Stash.push_back({from, std::vector<uint8_t>(bytes, bytes + result)});
    result = -1;
  }
  HID_KM3_RecvSetup(m_Km3.get(), savedBuffer, savedSize);
  return result;
}

int HidChannelKm3::OnEvent(const void* event, int size) {
  if (!event) {
    USBLINK_LOG(LOG_ERROR, "invalid event info");
    return -1;
  }
  if (size <= 3) {
    USBLINK_LOG(LOG_ERROR, "Invalid event size:%d", size);
    return -1;
  }
  EventInfo info;
  std::memset(&info, 0, sizeof(info));
  std::memcpy(&info, event, static_cast<size_t>(std::min<int>(size, sizeof(info))));
  if (info.size > kMaxEventBody) {
    USBLINK_LOG(LOG_ERROR, "Invalid event size:%d , should small than %d", info.size, kMaxEventBody);
    return -1;
  }
  if (4 + info.size > size) {
    // Bytes past the message are stale receive-buffer content.
    USBLINK_LOG(LOG_ERROR, "event ID:%d body %d beyond the message, cut to %d", info.id, info.size, size - 4);
    info.size = static_cast<uint16_t>(size - 4);
  }
  if (info.id == kPassThroughEvent) {
    std::lock_guard<std::recursive_mutex> lock(m_PassThroughLock);
    if (!m_PassThrough) return 0;
    m_PassThrough->OnMessage(info.data, info.size, -1);
    return size;
  }
  if (m_EventSink) m_EventSink->OnEvent(&info);
  if (info.id != kQuietEvent) USBLINK_LOG(LOG_INFO, "event ID:%d out", info.id);
  return size;
}

bool HidChannelKm3::SetPTEventHandle(OSMessageH* handle) {
  std::lock_guard<std::recursive_mutex> lock(m_PassThroughLock);
  m_PassThrough = handle;
  return true;
}

bool HidChannelKm3::IsSupportAEC() {
  // The ten model codes are not known here; not checked against a device.
  return false;
}

}  // namespace NS_USBLINK
