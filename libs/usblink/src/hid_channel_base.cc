#include "usblink/hid_channel_base.h"

#include <strings.h>

#include <cstring>

#include "beamora/os/device_backend.h"
#include "usblink/hid_enum.h"
#include "usblink/hid_parser.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kOpenAttempts = 4;
constexpr int kPathRetryMs = 10;
constexpr int kIdsRetryMs = 20;
constexpr int kFeedHeader = 12;
constexpr int kFeedMaxLength = 4096;
constexpr uint16_t kRefsPage = 0xFF11;

long Handle(const void* device) { return static_cast<long>(reinterpret_cast<intptr_t>(device)); }

}  // namespace

HIDIorw::HIDIorw() = default;

HIDIorw::~HIDIorw() {
  if (m_device) Close();
}

bool HIDIorw::Open(const char* path, bool exclusive) {
  if (m_device) Close();
  m_gone = false;
  if (!path) return false;
  const auto backend = beamora::os::CurrentDeviceBackend();
  for (int attempt = 0; attempt < kOpenAttempts && !m_device; ++attempt) {
    if (attempt > 0) Clock().SleepMs(kPathRetryMs);
    m_device = backend->Hid().Open(path, exclusive, &m_error);
    USBLINK_LOG(LOG_INFO, "iorw open, handle:%ld", Handle(m_device.get()));
  }
  if (m_device) m_path = path;
  return m_device != nullptr;
}

bool HIDIorw::Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive) {
  if (m_device) Close();
  m_gone = false;
  const auto backend = beamora::os::CurrentDeviceBackend();
  for (int attempt = 0; attempt < kOpenAttempts && !m_device; ++attempt) {
    if (attempt > 0) Clock().SleepMs(kIdsRetryMs);
    for (const auto& info : backend->Hid().Enumerate(vid, pid)) {
      if (serial && *serial && strcasecmp(info.serial.c_str(), serial) != 0) continue;
      m_device = backend->Hid().Open(info.path, exclusive, &m_error);
      if (m_device) {
        m_path = info.path;
        break;
      }
    }
    if (!m_device && m_error.empty()) m_error = "no such device";
    USBLINK_LOG(LOG_INFO, "iorw open, handle:%ld", Handle(m_device.get()));
  }
  return m_device != nullptr;
}

bool HIDIorw::Close() {
  USBLINK_LOG(LOG_INFO, "iorw close, handle:%ld", Handle(m_device.get()));
  m_device.reset();
  m_descriptor.clear();
  m_gone = false;
  return true;
}

void HIDIorw::MarkGone() {
  if (m_device && !m_gone.exchange(true)) USBLINK_LOG(LOG_WARNING, "iorw device gone, handle:%ld", Handle(m_device.get()));
}

int HIDIorw::Write(const void* data, int length) {
  if (!m_device) return kIorwClosed;
  if (!data || length <= 0) return -1;
  return m_device->Write(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
}

int HIDIorw::Read(void* buffer, int size, int timeoutMs) {
  if (!m_device) return kIorwClosed;
  if (!buffer || size <= 0) return -1;
  const int n = m_device->Read(static_cast<uint8_t*>(buffer), static_cast<size_t>(size), timeoutMs);
  if (n < 0) MarkGone();
  return n;
}

int HIDIorw::WriteFeatureReport(const void* data, int length) {
  if (!m_device) return kIorwClosed;
  if (!data || length <= 0) return -1;
  return m_device->SendFeatureReport(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
}

int HIDIorw::ReadFeatureReport(void* buffer, int size) {
  if (!m_device) return kIorwClosed;
  if (!buffer || size <= 0) return -1;
  return m_device->GetFeatureReport(static_cast<uint8_t*>(buffer), static_cast<size_t>(size));
}

int HIDIorw::GetReportDescriptors(const unsigned char** out, int* length) {
  if (!m_device || !out || !length) return -1;
  m_descriptor = m_device->ReportDescriptor();
  *out = m_descriptor.data();
  *length = static_cast<int>(m_descriptor.size());
  return 0;
}

bool HIDIorw::GetDevInfo(HidInfoPrivate* record) {
  if (!m_device || !record) return true;
  CopyRecordText(record->manufacturer, m_device->Manufacturer());
  CopyRecordText(record->product, m_device->Product());
  CopyRecordText(record->serial, m_device->Serial());
  // The report length comes from the descriptor: the largest input or
  // output report.
  HID_Parser_Ctx parser;
  const auto descriptor = m_device->ReportDescriptor();
  record->reportLength =
      HID_Parser_Setup(&parser, descriptor.data(), static_cast<int>(descriptor.size())) == 0 ? HID_Parser_ReportLength(&parser) : 0;
  HID_Parser_Exit(&parser);
  return true;
}

const char* HIDIorw::GetError() {
  if (!m_device) return "Not open yet!";
  m_error = m_device->LastError();
  return m_error.c_str();
}

ChannelPipe& ChannelPipe::Instance() {
  static ChannelPipe* pipe = new ChannelPipe();
  return *pipe;
}

bool ChannelPipe::Insert(const std::string&, const std::shared_ptr<HIDIorw>&) { return true; }
bool ChannelPipe::Remove(const std::string&, const std::shared_ptr<HIDIorw>&) { return true; }
std::shared_ptr<HIDIorw> ChannelPipe::Find(const std::string&) { return nullptr; }

HidChannelBasePrivate::HidChannelBasePrivate(unsigned short id) : m_IdList{id}, m_HidInfo(std::make_shared<HidInfo>()) {}

HidChannelBasePrivate::~HidChannelBasePrivate() = default;

void HidChannelBasePrivate::RefreshInfo() {
  HidInfoPrivate record;
  m_Iorw->GetDevInfo(&record);
  m_HidInfo->Append(&record);
}

bool HidChannelBasePrivate::Open(const char* path, bool exclusive) {
  USBLINK_LOG(LOG_INFO, "open, path:%s exclusive:%d", path ? path : "", exclusive ? 1 : 0);
  m_Reuse = false;
  std::shared_ptr<HIDIorw> iorw = path ? ChannelPipe::Instance().Find(path) : nullptr;
  if (iorw) {
    m_Reuse = true;
  } else {
    iorw = std::make_shared<HIDIorw>();
  }
  m_Iorw = iorw;
  if (!m_HidInfo) {
    USBLINK_LOG(LOG_WARNING, "open failed, hidinfo is nullptr");
    return false;
  }
  if (path) ChannelPipe::Instance().Insert(path, m_Iorw);
  if (m_Reuse && m_Iorw->IsOpen()) {
    USBLINK_LOG(LOG_INFO, "iorw already open, path:%s reuse:%d", path, 1);
    RefreshInfo();
    return true;
  }
  std::string target = path ? path : "";
  if (!path) {
    target = m_HidInfo->Path();
    USBLINK_LOG(LOG_INFO, "path is null, use HidInfo path:%s", target.c_str());
  }
  if (!m_Iorw->Open(target.c_str(), exclusive)) {
    USBLINK_LOG(LOG_WARNING, "open fail, path:%s", target.c_str());
    ChannelPipe::Instance().Remove(target, m_Iorw);
    m_Iorw.reset();
    return false;
  }
  RefreshInfo();
  if (m_HidInfo->Path().empty()) m_HidInfo->AppendPath(target);
  return true;
}

bool HidChannelBasePrivate::Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive) {
  USBLINK_LOG(LOG_INFO, "open vid:%d, pid:%d, sn:%s", vid, pid, serial ? serial : "");
  if (!m_Iorw) {
    USBLINK_LOG(LOG_WARNING, "open vid&pid&sn , iorw is empty, make share new");
    m_Iorw = std::make_shared<HIDIorw>();
  }
  if (!(m_Reuse && m_Iorw->IsOpen()) && !m_Iorw->Open(vid, pid, serial, exclusive)) return false;
  RefreshInfo();
  if (m_HidInfo->Path().empty()) m_HidInfo->AppendPath(m_Iorw->Path());
  return true;
}

bool HidChannelBasePrivate::IsOpen() { return m_Iorw && m_Iorw->IsOpen(); }

bool HidChannelBasePrivate::CloseChannel() {
  if (!m_Iorw) return false;
  ChannelPipe::Instance().Remove(m_HidInfo ? m_HidInfo->Path() : std::string(), m_Iorw);
  m_Iorw->Close();
  m_Iorw.reset();
  return true;
}

int HidChannelBasePrivate::Write(const void* data, int length) { return m_Iorw ? m_Iorw->Write(data, length) : -1; }

int HidChannelBasePrivate::Read(void* buffer, int size, int timeoutMs) {
  return m_Iorw ? m_Iorw->Read(buffer, size, timeoutMs) : -1;
}

HidChannelBase::HidChannelBase(unsigned short id) : m_private(new HidChannelBasePrivate(id)) {}
HidChannelBase::~HidChannelBase() { delete m_private; }
bool HidChannelBase::Open(unsigned short vid, unsigned short pid, const char* serial, bool exclusive) {
  return m_private->Open(vid, pid, serial, exclusive);
}
bool HidChannelBase::Open(const char* path, bool exclusive) { return m_private->Open(path, exclusive); }
bool HidChannelBase::IsOpen() { return m_private->IsOpen(); }
bool HidChannelBase::Close() { return m_private->CloseChannel(); }
int HidChannelBase::Write(const void* data, int length) { return m_private->Write(data, length); }
int HidChannelBase::Read(void* buffer, int size, int timeoutMs) { return m_private->Read(buffer, size, timeoutMs); }
int HidChannelBase::WriteFeatureReport(const void* data, int length) {
  return m_private->m_Iorw ? m_private->m_Iorw->WriteFeatureReport(data, length) : -1;
}
int HidChannelBase::ReadFeatureReport(void* buffer, int size) {
  return m_private->m_Iorw ? m_private->m_Iorw->ReadFeatureReport(buffer, size) : -1;
}
int HidChannelBase::GetReportDescriptors(const unsigned char** out, int* length) {
  return m_private->m_Iorw ? m_private->m_Iorw->GetReportDescriptors(out, length) : -1;
}
const char* HidChannelBase::GetError() { return m_private->m_Iorw ? m_private->m_Iorw->GetError() : nullptr; }
int HidChannelBase::ReportInit() { return -1; }
int HidChannelBase::SetUsage(unsigned short, unsigned short, char) { return m_private->m_Iorw ? -1 : 0; }
int HidChannelBase::ParseReport(void*, int, int (*)(void*, unsigned short, unsigned short, int, bool), void*) {
  return m_private->m_Iorw ? -1 : 0;
}
int HidChannelBase::CheckUsage(unsigned short, unsigned short) { return 0; }

HidChannelRefs::HidChannelRefs() : m_private(new HidChannelRefsPrivate()) {}
HidChannelRefs::~HidChannelRefs() { delete m_private; }

bool HidChannelRefs::Open(unsigned short vid, unsigned short pid, const char*, bool) {
  HidEnumEntry* list = HidEnumerate(vid, pid);
  bool opened = false;
  for (HidEnumEntry* entry = list; entry && !opened; entry = HidEnumNext(entry)) {
    if (entry->info.usagePage == kRefsPage) opened = m_private->Open(entry->info.path.c_str(), false);
  }
  HidEnumFree(list);
  return opened;
}

bool HidChannelRefs::Close() { return m_private->CloseChannel(); }

bool HidChannelRefs::Feed(int first, unsigned short second, unsigned short third, void* data, int length) {
  if (length > kFeedMaxLength || !m_private->m_HidInfo) return false;
  const int reportLength = m_private->m_HidInfo->ReportLen();
  if (length <= 0) return true;
  // A report must hold the header and at least one data byte, or the loop
  // below would never advance.
  if (reportLength <= kFeedHeader || !data) return false;
  const int chunk = reportLength - kFeedHeader;
  std::vector<uint8_t> report(static_cast<size_t>(reportLength), 0);
  report[0] = 0xC8;
  report[2] = static_cast<uint8_t>(length);
  report[3] = static_cast<uint8_t>(length >> 8);
  report[4] = static_cast<uint8_t>(second);
  report[5] = static_cast<uint8_t>(second >> 8);
  report[6] = static_cast<uint8_t>(third);
  report[7] = static_cast<uint8_t>(third >> 8);
  const auto firstBits = static_cast<uint32_t>(first);
  for (int i = 0; i < 4; ++i) report[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(firstBits >> (8 * i));
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t sequence = 0;
  for (int at = 0; at < length; at += chunk) {
    const int n = std::min(chunk, length - at);
    report[1] = sequence++;
    std::memset(report.data() + kFeedHeader, 0, static_cast<size_t>(chunk));
    std::memcpy(report.data() + kFeedHeader, bytes + at, static_cast<size_t>(n));
    if (m_private->Write(report.data(), reportLength) < 0) return false;
  }
  return true;
}

}  // namespace NS_USBLINK
