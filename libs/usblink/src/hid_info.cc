#include "usblink/hid_info.h"

#include <cstring>

namespace NS_USBLINK {

void CopyRecordText(char (&field)[512], const std::string& text) {
  size_t length = std::min(text.size(), sizeof(field) - 1);
  // Never leave half a UTF-8 sequence at the cut.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

HidInfo::HidInfo() : m_record(std::make_shared<HidInfoPrivate>()) {}

HidInfo::HidInfo(const HidInfoPrivate* record)
    : m_record(record ? std::make_shared<HidInfoPrivate>(*record) : std::make_shared<HidInfoPrivate>()) {
  m_record->releaseNumber = 0;
}

HidInfo::~HidInfo() = default;

std::string HidInfo::Path() const { return m_record->path; }
std::string HidInfo::SerialNumber() const { return m_record->serial; }
std::string HidInfo::ManuFacturer() const { return m_record->manufacturer; }
std::string HidInfo::ProductString() const { return m_record->product; }
std::string HidInfo::IndexString() const { return m_record->index; }
unsigned short HidInfo::Vid() const { return m_record->vid; }
unsigned short HidInfo::Pid() const { return m_record->pid; }
unsigned short HidInfo::UsagePage() const { return m_record->usagePage; }
unsigned short HidInfo::Usage() const { return m_record->usage; }
int HidInfo::InterfaceNum() const { return m_record->interfaceNumber; }
int HidInfo::ReportLen() const { return m_record->reportLength; }

void HidInfo::Append(const HidInfoPrivate* record) {
  if (!record) return;
  std::memcpy(m_record->manufacturer, record->manufacturer, sizeof(record->manufacturer));
  std::memcpy(m_record->product, record->product, sizeof(record->product));
  std::memcpy(m_record->serial, record->serial, sizeof(record->serial));
  m_record->manufacturer[511] = m_record->product[511] = m_record->serial[511] = '\0';
  m_record->reportLength = record->reportLength;
}

void HidInfo::AppendPath(std::string path) {
  if (!path.empty()) CopyRecordText(m_record->path, path);
}

HidInfo& HidInfo::operator=(std::shared_ptr<HidInfo> other) {
  if (other && other->m_record != m_record) *m_record = *other->m_record;
  return *this;
}

UsbInfo::UsbInfo() : m_record(std::make_shared<UsbInfoPrivate>()) {}

UsbInfo::UsbInfo(UsbInfoPrivate* record) : m_record(std::make_shared<UsbInfoPrivate>()) {
  if (!record) return;
  *m_record = *record;
  m_record->endpoints = std::move(record->endpoints);
  record->endpoints.clear();
}

UsbInfo::~UsbInfo() = default;

std::string UsbInfo::Path() const { return m_record->path; }
std::string UsbInfo::SerialNumber() const { return m_record->serial; }
std::string UsbInfo::ManuFacturer() const { return m_record->manufacturer; }
std::string UsbInfo::ProductString() const { return m_record->product; }
std::string UsbInfo::IndexString() const { return m_record->index; }
unsigned short UsbInfo::Vid() const { return m_record->vid; }
unsigned short UsbInfo::Pid() const { return m_record->pid; }
unsigned short UsbInfo::InterfaceClass() const { return static_cast<unsigned short>(m_record->interfaceClass); }
unsigned short UsbInfo::InterfaceSubclass() const { return static_cast<unsigned short>(m_record->interfaceSubclass); }
unsigned short UsbInfo::InterfaceNumber() const { return static_cast<unsigned short>(m_record->interfaceNumber); }
int UsbInfo::PortNumber() const { return m_record->portNumber; }
int UsbInfo::BusNumber() const { return m_record->busNumber; }
int UsbInfo::DeviceAddress() const { return m_record->deviceAddress; }
int UsbInfo::InterfaceNum() const { return static_cast<int>(m_record->interfaceNumber); }
int UsbInfo::EndpointNumber() const { return m_record->endpointCount; }
const uint32_t* UsbInfo::Endpoint() const { return m_record->endpoints.empty() ? nullptr : m_record->endpoints.data(); }

void UsbInfo::Append(const UsbInfoPrivate* record) {
  if (!record) return;
  std::memcpy(m_record->manufacturer, record->manufacturer, sizeof(record->manufacturer));
  std::memcpy(m_record->product, record->product, sizeof(record->product));
  std::memcpy(m_record->serial, record->serial, sizeof(record->serial));
  m_record->interfaceClass = record->interfaceClass;
  m_record->interfaceSubclass = record->interfaceSubclass;
  m_record->interfaceNumber = record->interfaceNumber;
  m_record->portNumber = record->portNumber;
  m_record->busNumber = record->busNumber;
  m_record->deviceAddress = record->deviceAddress;
  m_record->endpointCount = record->endpointCount;
  m_record->endpoints = record->endpoints;
}

UsbInfo& UsbInfo::operator=(std::shared_ptr<UsbInfo> other) {
  if (other && other->m_record != m_record) *m_record = *other->m_record;
  return *this;
}

}  // namespace NS_USBLINK
