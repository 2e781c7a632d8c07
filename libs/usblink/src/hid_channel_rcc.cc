#include "usblink/hid_channel_rcc.h"

#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

HidChannelRcc::HidChannelRcc(EventIf* sink, bool queue)
    : HidChannel(0, queue ? 32 : 0), m_Parser(std::make_unique<HID_Parser_Ctx>()), m_EventSink(sink) {}

HidChannelRcc::~HidChannelRcc() {
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:hid channel rcc destructor", "~HidChannelRcc");
  m_EventSink = nullptr;
  // The receive thread goes first: it decodes with the parser freed below.
  HidChannel::CloseChannel();
  CloseRcc();
}

int HidChannelRcc::UsageThunk(void* self, uint16_t page, uint16_t usage, int32_t value, bool relative) {
  return static_cast<HidChannelRcc*>(self)->OnInputUsage(page, usage, value, relative);
}

int HidChannelRcc::ReportThunk(void* self, int type, const uint8_t* data, int length) {
  return static_cast<HidChannelRcc*>(self)->OnOutputReport(type, data, length);
}

void HidChannelRcc::Select(bool vendorPage, uint16_t pageFilter) {
  m_VendorPage = vendorPage;
  m_PageFilter = pageFilter;
}

bool HidChannelRcc::Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                         unsigned short usage, bool exclusive) {
  Select(false, usagePage);
  return HidChannel::Open(vid, pid, serial, usagePage, usage, exclusive);
}

bool HidChannelRcc::Open(const char* path, unsigned short usagePage, unsigned short, bool exclusive) {
  Select(false, usagePage);
  return HidChannel::Open(path, exclusive);
}

bool HidChannelRcc::OpenVendor(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                               unsigned short usage, bool exclusive) {
  Select(true, usagePage);
  return HidChannel::Open(vid, pid, serial, usagePage, usage, exclusive);
}

bool HidChannelRcc::OpenVendor(const char* path, unsigned short usagePage, unsigned short, bool exclusive) {
  Select(true, usagePage);
  return HidChannel::Open(path, exclusive);
}

bool HidChannelRcc::OnOpen(std::string path, bool exclusive) {
  if (!m_Iorw) {
    USBLINK_LOG(LOG_ERROR, "hid channel rcc OnOpen failed, iorw null");
    return false;
  }
  m_ParserReady.store(false);
  HidChannel::OnOpen(path, exclusive);
  HID_Parser_Init(m_Parser.get(), this, &UsageThunk, &ReportThunk);
  const unsigned char* descriptor = nullptr;
  int length = 0;
  if (m_Iorw->GetReportDescriptors(&descriptor, &length) < 0 || !descriptor) {
    USBLINK_LOG(LOG_ERROR, "GetReportDescriptors failed \n");
    return false;
  }
  if (HID_Parser_Setup(m_Parser.get(), descriptor, length) < 0) {
    // Stays open, decoding and sending nothing.
    USBLINK_LOG(LOG_ERROR, "HID_Parser_Setup failed \n");
    return true;
  }
  HID_Parser_DumpReport(m_Parser.get());
  m_ParserReady.store(true);
  return true;
}

bool HidChannelRcc::RAW_RecvSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) {
  USBLINK_LOG(LOG_DEBUG, "Setup(H=%p+%d:P=%p+%d)", static_cast<void*>(header), headerSize, static_cast<void*>(payload),
              payloadSize);
  HID_Parser_RecvSetup(m_Parser.get(), payload, static_cast<uint32_t>(payloadSize));
  return true;
}

bool HidChannelRcc::RAW_SendSetup(uint8_t* header, int headerSize, uint8_t* payload, int payloadSize) {
  USBLINK_LOG(LOG_DEBUG, "Setup(H=%p+%d:P=%p+%d)", static_cast<void*>(header), headerSize, static_cast<void*>(payload),
              payloadSize);
  HID_Parser_SendSetup(m_Parser.get(), payload, static_cast<uint32_t>(payloadSize));
  return true;
}

int HidChannelRcc::RAW_Recv(const uint8_t* report, int length) {
  if (!m_ParserReady.load()) return 0;
  const int result = HID_Parser_Recv(m_Parser.get(), report, length);
  if (result < 0) USBLINK_LOG(LOG_ERROR, "HID_Parser_Recv(%d) got an error=%d", length, result);
  return result;
}

int HidChannelRcc::OnOutputReport(int type, const uint8_t* data, int length) {
  if (type == kHidFeature) return m_Iorw ? m_Iorw->WriteFeatureReport(data, length) : -1;
  return Write(data, length);
}

int HidChannelRcc::OnInputUsage(uint16_t, uint16_t, int32_t, bool) { return 0; }

bool HidChannelRcc::SetUsage(uint16_t page, uint16_t usage, int value, bool cacheOnly) {
  if (!MSG_Lock(m_LockMs)) return false;  // a closed channel refuses too
  const int sent = m_ParserReady.load()
                       ? HID_Parser_Send(m_Parser.get(), kHidOutput, static_cast<uint32_t>(page) << 16, usage,
                                         static_cast<int8_t>(value), cacheOnly)
                       : -1;
  MSG_Unlock();
  m_LastStatus = sent < 0 ? 2 : 0;
  OSSleepMs(1);
  return sent >= 0;
}

bool HidChannelRcc::CheckUsage(uint32_t page, uint16_t usage) {
  return m_ParserReady.load() && HID_Parser_CheckUsage(m_Parser.get(), kHidOutput, page, usage);
}

int HidChannelRcc::UsageToInput(uint16_t page, uint16_t usage) {
  return HID_Parser_UsageToInput(m_Parser.get(), static_cast<uint32_t>(page) << 16, usage);
}

bool HidChannelRcc::CloseChannel() {
  USBLINK_LOG(LOG_INFO, "Rcc Close Channel");
  const bool closed = HidChannel::CloseChannel();
  CloseRcc();
  return closed;
}

void HidChannelRcc::CloseRcc() {
  USBLINK_LOG(LOG_INFO, "Close Rcc");
  m_ParserReady.store(false);
  if (m_Parser) {
    USBLINK_LOG(LOG_INFO, "Parser Exit");
    HID_Parser_Exit(m_Parser.get());
  }
  USBLINK_LOG(LOG_INFO, "Rcc Close done");
}

}  // namespace NS_USBLINK
