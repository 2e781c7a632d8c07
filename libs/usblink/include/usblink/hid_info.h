#pragma once
// Enumeration results. Copies of an HidInfo / UsbInfo share one record:
// a change through one copy is seen by all, without locking.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// The raw HID device record (texts UTF-8, at most 511 bytes, terminated).
struct HidInfoPrivate {
  char path[512] = {};
  uint16_t vid = 0;
  uint16_t pid = 0;
  char serial[512] = {};
  uint16_t releaseNumber = 0;
  char manufacturer[512] = {};
  char product[512] = {};
  char index[512] = {};
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int32_t interfaceNumber = 0;
  int32_t reportLength = 0;
};

// The raw USB record; it owns its endpoint list.
struct UsbInfoPrivate {
  char path[512] = {};
  uint16_t vid = 0;
  uint16_t pid = 0;
  char serial[512] = {};
  char manufacturer[512] = {};
  char product[512] = {};
  char index[512] = {};
  uint32_t interfaceClass = 0;
  uint32_t interfaceSubclass = 0;
  uint32_t interfaceNumber = 0;
  int32_t portNumber = 0;
  int32_t busNumber = 0;
  int32_t deviceAddress = 0;
  int32_t endpointCount = 0;
  std::vector<uint32_t> endpoints;  // bEndpointAddress, descriptor order
};

// Copies `text` into a record field, cut to 511 bytes at a character boundary.
USBLINK_EXPORT void CopyRecordText(char (&field)[512], const std::string& text);

class USBLINK_EXPORT HidInfo {
 public:
  HidInfo();
  explicit HidInfo(const HidInfoPrivate* record);  // a copy; empty for null
  HidInfo(const HidInfo&) = default;             // shares the record
  HidInfo& operator=(const HidInfo&) = default;
  virtual ~HidInfo();

  std::string Path() const;
  std::string SerialNumber() const;
  std::string ManuFacturer() const;
  std::string ProductString() const;
  std::string IndexString() const;
  unsigned short Vid() const;
  unsigned short Pid() const;
  unsigned short UsagePage() const;
  unsigned short Usage() const;
  int InterfaceNum() const;
  int ReportLen() const;

  // Manufacturer, product, serial and report length from `record`.
  void Append(const HidInfoPrivate* record);
  // Replaces the path; an empty text changes nothing.
  void AppendPath(std::string path);
  // Copies every field of other's record into the shared record.
  HidInfo& operator=(std::shared_ptr<HidInfo> other);

 private:
  std::shared_ptr<HidInfoPrivate> m_record;
};

class USBLINK_EXPORT UsbInfo {
 public:
  UsbInfo();
  explicit UsbInfo(UsbInfoPrivate* record);  // takes over the record's endpoint list
  UsbInfo(const UsbInfo&) = default;
  UsbInfo& operator=(const UsbInfo&) = default;
  virtual ~UsbInfo();

  std::string Path() const;
  std::string SerialNumber() const;
  std::string ManuFacturer() const;
  std::string ProductString() const;
  std::string IndexString() const;
  unsigned short Vid() const;
  unsigned short Pid() const;
  unsigned short InterfaceClass() const;
  unsigned short InterfaceSubclass() const;
  unsigned short InterfaceNumber() const;
  int PortNumber() const;
  int BusNumber() const;
  int DeviceAddress() const;
  int InterfaceNum() const;
  int EndpointNumber() const;
  // Null when there are none; valid while a copy sharing the record lives.
  const uint32_t* Endpoint() const;

  void Append(const UsbInfoPrivate* record);
  UsbInfo& operator=(std::shared_ptr<UsbInfo> other);

 private:
  std::shared_ptr<UsbInfoPrivate> m_record;
};

}  // namespace NS_USBLINK
