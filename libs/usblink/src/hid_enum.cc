#include "usblink/hid_enum.h"

#include <strings.h>

#include <cstring>

#include "beamora/os/device_backend.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

bool SameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

HidEnumEntry* HidEnumerate(unsigned short vid, unsigned short pid) {
  const auto backend = beamora::os::CurrentDeviceBackend();
  HidEnumEntry* head = nullptr;
  HidEnumEntry** tail = &head;
  for (auto& info : backend->Hid().Enumerate(vid, pid)) {
    *tail = new HidEnumEntry{std::move(info), nullptr};
    tail = &(*tail)->next;
  }
  return head;
}

HidEnumEntry* HidEnumNext(HidEnumEntry* entry) { return entry ? entry->next : nullptr; }

void HidEnumFree(HidEnumEntry* list) {
  while (list) delete std::exchange(list, list->next);
}

void HidDevInfoToRecord(const HidEnumEntry* entry, HidInfoPrivate* record) {
  if (!entry || !record) return;
  const auto& info = entry->info;
  CopyRecordText(record->path, info.path);
  record->vid = info.vid;
  record->pid = info.pid;
  // A text that is not valid UTF-8 (a peer's bytes) leaves its field empty.
  auto valid = [](const std::string& text) { return text.empty() || !Utf8ToWString(text).empty() ? text : std::string(); };
  CopyRecordText(record->serial, valid(info.serial));
  record->releaseNumber = info.release;
  CopyRecordText(record->manufacturer, valid(info.manufacturer));
  CopyRecordText(record->product, valid(info.product));
  record->usagePage = info.usagePage;
  record->usage = info.usage;
  record->interfaceNumber = info.interfaceNumber;
}

class HidEnumIfPrivate {
 public:
  std::vector<std::shared_ptr<HidInfo>> results;
};

class UsbEnumIfPrivate {
 public:
  std::vector<std::shared_ptr<UsbInfo>> results;
};

HidEnumIf::HidEnumIf() : m_private(new HidEnumIfPrivate) {}
HidEnumIf::~HidEnumIf() { delete m_private; }

bool HidEnumIf::Enum(unsigned short vid, unsigned short pid, const char* serial) {
  m_private->results.clear();
  HidEnumEntry* list = HidEnumerate(vid, pid);
  USBLINK_LOG(LOG_INFO, "enum vid:0x%x, pid:0x%x, sn:%s", vid, pid, serial ? serial : "");
  if (!list) {
    USBLINK_LOG(LOG_WARNING, "enum device none");
    return false;
  }
  for (HidEnumEntry* entry = list; entry; entry = HidEnumNext(entry)) {
    HidInfoPrivate record;
    HidDevInfoToRecord(entry, &record);
    USBLINK_LOG(LOG_INFO, "enum vid:0x%x, pid:0x%x, dev sn:%s, usage_page:0x%x, interface:%d", record.vid, record.pid,
                record.serial, record.usagePage, record.interfaceNumber);
    if (serial && *serial && !SameText(record.serial, serial)) continue;
    USBLINK_LOG(LOG_INFO, "device found, sn:%s", record.serial);
    m_private->results.push_back(std::make_shared<HidInfo>(&record));
  }
  HidEnumFree(list);
  return true;
}

bool HidEnumIf::EnumByPath(unsigned short vid, unsigned short pid, const char* path) {
  m_private->results.clear();
  HidEnumEntry* list = HidEnumerate(vid, pid);
  if (!list) return false;
  for (HidEnumEntry* entry = list; entry; entry = HidEnumNext(entry)) {
    HidInfoPrivate record;
    HidDevInfoToRecord(entry, &record);
    if (path && *path && !SameText(record.path, path)) continue;
    m_private->results.push_back(std::make_shared<HidInfo>(&record));
  }
  HidEnumFree(list);
  return true;
}

int HidEnumIf::Count() { return static_cast<int>(m_private->results.size()); }

std::shared_ptr<HidInfo> HidEnumIf::Index(int i) {
  if (i < 0 || i >= Count()) return nullptr;
  return m_private->results[static_cast<size_t>(i)];
}

std::shared_ptr<HidInfo> HidEnumIf::Match(unsigned short usagePage, unsigned short usage, int interfaceNumber) {
  for (const auto& info : m_private->results) {
    if (info->Usage() != usage) continue;
    if (usagePage != 0 && info->UsagePage() != usagePage) continue;
    if (interfaceNumber != -1 && info->InterfaceNum() != interfaceNumber) continue;
    return info;
  }
  return nullptr;
}

void HidEnumIf::Reset() { m_private->results.clear(); }

UsbEnumIf::UsbEnumIf() : m_private(new UsbEnumIfPrivate) {}
UsbEnumIf::~UsbEnumIf() { delete m_private; }

bool UsbEnumIf::GetString(void* deviceHandle, unsigned char index, char* out) {
  if (!deviceHandle || !out) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:Get string desc failed! ptr is null!", "GetString");
    return false;
  }
  std::string text, error;
  if (!static_cast<beamora::os::UsbDeviceHandle*>(deviceHandle)->StringAscii(index, &text, &error)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:Get string desc fialed! error:%s", "GetString", error.c_str());
    return false;
  }
  char buffer[256] = {};
  std::memcpy(buffer, text.data(), std::min(text.size(), sizeof(buffer) - 1));
  std::memcpy(out, buffer, sizeof(buffer));
  return true;
}

bool UsbEnumIf::GetString(void* deviceHandle, unsigned char index, wchar_t* out) {
  char ascii[256];
  if (!out || !GetString(deviceHandle, index, ascii)) {
    if (!out) Tracer::Instance().Print(LOG_WARNING, "[%s()]:Get string desc failed! ptr is null!", "GetString");
    return false;
  }
  size_t i = 0;
  for (; i < 255 && ascii[i]; ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  out[i] = L'\0';
  return true;
}

bool UsbEnumIf::Enum(unsigned short vid, unsigned short pid, const char* serial) {
  m_private->results.clear();
  const auto backend = beamora::os::CurrentDeviceBackend();
  std::vector<beamora::os::UsbDeviceDesc> devices;
  std::string error;
  if (!backend) {
    USBLINK_LOG(LOG_WARNING, "get libusb init failed,error::%s", "LIBUSB_ERROR_OTHER");
    return false;
  }
  if (!backend->Usb().Devices(&devices, &error)) {
    USBLINK_LOG(LOG_WARNING, "get libusb get device failed,error::%s", error.c_str());
    return true;
  }
  const bool filter = vid != 0 && pid != 0;
  for (const auto& device : devices) {
    if (device.failed) {
      USBLINK_LOG(LOG_WARNING, "get libusb get device desc failed,error::%s", device.error.c_str());
      continue;
    }
    if (filter && (device.pid != pid || device.vid != vid)) {
      USBLINK_LOG(LOG_WARNING, "not target device ignore");
      continue;
    }
    const int configurations = std::min<int>(device.numConfigurations, static_cast<int>(device.configs.size()));
    for (int c = 0; c < configurations; ++c) {
      const auto& config = device.configs[static_cast<size_t>(c)];
      if (config.failed) {
        USBLINK_LOG(LOG_WARNING, "get libusb get confg desc failed,error::%s", "LIBUSB_ERROR_IO");
        continue;
      }
      auto handle = backend->Usb().Open(device, &error);
      if (!handle) {
        USBLINK_LOG(LOG_WARNING, "get libusb open failed,error::%s", error.c_str());
        continue;
      }
      char serialText[256] = {}, product[256] = {}, manufacturer[256] = {};
      GetString(handle.get(), device.serialIndex, serialText);
      GetString(handle.get(), device.productIndex, product);
      GetString(handle.get(), device.manufacturerIndex, manufacturer);
      if (serial && !SameText(serial, serialText)) {
        USBLINK_LOG(LOG_WARNING, "sn not equl,not target device ignore");
        continue;
      }
      for (const auto& interface : config.interfaces) {
        if (interface.altSettings.empty()) break;
        for (const auto& alt : interface.altSettings) {
          UsbInfoPrivate record;
          record.vid = device.vid;
          record.pid = device.pid;
          CopyRecordText(record.serial, serialText);
          CopyRecordText(record.manufacturer, manufacturer);
          CopyRecordText(record.product, product);
          record.interfaceClass = alt.interfaceClass;
          record.interfaceSubclass = alt.interfaceSubclass;
          record.interfaceNumber = alt.interfaceNumber;
          record.portNumber = device.port;
          record.busNumber = device.bus;
          record.deviceAddress = device.address;
          record.endpointCount = static_cast<int32_t>(alt.endpoints.size());
          for (const auto& endpoint : alt.endpoints) record.endpoints.push_back(endpoint.address);
          USBLINK_LOG(LOG_INFO, "Emun device bus:%d interface addr:%d port:%d interface:%d", record.busNumber,
                      record.deviceAddress, record.portNumber, static_cast<int>(record.interfaceNumber));
          m_private->results.push_back(std::make_shared<UsbInfo>(&record));
        }
      }
    }
  }
  return true;
}

int UsbEnumIf::Count() { return static_cast<int>(m_private->results.size()); }

std::shared_ptr<UsbInfo> UsbEnumIf::Index(int i) {
  if (i < 0 || i >= Count()) return nullptr;
  return m_private->results[static_cast<size_t>(i)];
}

std::shared_ptr<UsbInfo> UsbEnumIf::Match(int interfaceNumber) {
  for (const auto& info : m_private->results) {
    if (interfaceNumber == -1 || info->InterfaceNum() == interfaceNumber) return info;
  }
  return nullptr;
}

void UsbEnumIf::Reset() { m_private->results.clear(); }

}  // namespace NS_USBLINK
