#pragma once
// HID and USB enumeration over the device seam. An enumerator is used by one
// thread at a time; results are shared and outlive the enumerator.

#include <memory>
#include <vector>

#include "beamora/os/hid_backend.h"
#include "usblink/hid_info.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

// The device list of one enumeration, as a chain.
struct HidEnumEntry {
  beamora::os::HidInterfaceInfo info;
  HidEnumEntry* next = nullptr;
};

// Null when no interface of vid and pid (0: any) is attached.
USBLINK_EXPORT HidEnumEntry* HidEnumerate(unsigned short vid, unsigned short pid);
USBLINK_EXPORT HidEnumEntry* HidEnumNext(HidEnumEntry* entry);
USBLINK_EXPORT void HidEnumFree(HidEnumEntry* list);
USBLINK_EXPORT void HidDevInfoToRecord(const HidEnumEntry* entry, HidInfoPrivate* record);

class HidEnumIfPrivate;
class UsbEnumIfPrivate;

class USBLINK_EXPORT HidEnumIf {
 public:
  HidEnumIf();
  HidEnumIf(const HidEnumIf&) = delete;
  HidEnumIf& operator=(const HidEnumIf&) = delete;
  virtual ~HidEnumIf();
  // True when any interface of vid and pid was listed, whether or not one
  // had `serial` (compared ignoring case; null or empty: any).
  bool Enum(unsigned short vid, unsigned short pid, const char* serial);
  // The same, filtered by path (ignoring case), without logging.
  bool EnumByPath(unsigned short vid, unsigned short pid, const char* path);
  int Count();
  std::shared_ptr<HidInfo> Index(int i);
  // usagePage 0 and interfaceNumber -1 match any.
  std::shared_ptr<HidInfo> Match(unsigned short usagePage, unsigned short usage, int interfaceNumber);
  void Reset();

 private:
  HidEnumIfPrivate* m_private;
};

class USBLINK_EXPORT UsbEnumIf {
 public:
  UsbEnumIf();
  UsbEnumIf(const UsbEnumIf&) = delete;
  UsbEnumIf& operator=(const UsbEnumIf&) = delete;
  virtual ~UsbEnumIf();
  // A result for every alternate setting, of every interface, of every
  // configuration. The filter on ids applies only when both are non-zero;
  // a given serial (also an empty one) must match ignoring case. False only
  // when the USB library cannot be reached.
  bool Enum(unsigned short vid, unsigned short pid, const char* serial);
  int Count();
  std::shared_ptr<UsbInfo> Index(int i);
  // -1: the first result.
  std::shared_ptr<UsbInfo> Match(int interfaceNumber);
  void Reset();
  // String descriptor `index` of an open handle (a beamora::os::UsbDeviceHandle*)
  // as ASCII into 256 bytes / as up to 256 wide characters.
  static bool GetString(void* deviceHandle, unsigned char index, char* out);
  static bool GetString(void* deviceHandle, unsigned char index, wchar_t* out);

 private:
  UsbEnumIfPrivate* m_private;
};

}  // namespace NS_USBLINK
