#include "beamora/os/hid_devices.h"

#include <hidapi/hidapi.h>
#include <stdlib.h>

#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>

#include "beamora/os/utf8.h"

namespace beamora::os {

namespace {

std::wstring Wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

bool ReadLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in || !std::getline(in, *line)) return false;
  while (!line->empty() && (line->back() == '\n' || line->back() == ' ' || line->back() == '\r')) line->pop_back();
  return true;
}

// "B-P[.P...]" → location id; 0 when `text` is not of that form or out of range.
int32_t Location(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  unsigned bus = 0;
  auto parsed = std::from_chars(text.data(), text.data() + dash, bus);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + dash || bus > 255) return 0;
  uint32_t id = bus << 24;
  int shift = 20;
  std::size_t at = dash + 1;
  int ports = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('.', at), text.size());
    unsigned port = 0;
    parsed = std::from_chars(text.data() + at, text.data() + end, port);
    if (end == at || parsed.ec != std::errc() || parsed.ptr != text.data() + end) return 0;
    if (port < 1 || port > 15 || ++ports > 6) return 0;
    id |= port << shift;
    shift -= 4;
    at = end + 1;
  }
  return static_cast<int32_t>(id);
}

bool LooksLikeUsbDevice(std::string_view part) {
  const auto dash = part.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  for (char c : part) {
    if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int32_t UsbLocationId(const std::string& sysfsPath) {
  std::string_view path(sysfsPath);
  std::string_view found;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (LooksLikeUsbDevice(part)) found = part;
    at = end + 1;
  }
  return found.empty() ? 0 : Location(found);
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
    AppendUtf8(c, &out);
  }
  return out;
}

uint32_t HidLocationId(const std::string& sysfsRoot, const std::string& node) {
  const auto slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return 0;
  char resolved[PATH_MAX];
  const std::string link = sysfsRoot + "/class/hidraw/" + name + "/device";
  if (!::realpath(link.c_str(), resolved)) return 0;
  std::string dir = resolved;
  // Walk up to the USB device; an interface or a Bluetooth parent has no
  // busnum/devpath pair, the USB device above it has.
  while (!dir.empty() && dir != "/") {
    std::string bus, devpath;
    if (ReadLine(dir + "/busnum", &bus) && ReadLine(dir + "/devpath", &devpath)) {
      return static_cast<uint32_t>(Location(bus + "-" + devpath));
    }
    const auto up = dir.rfind('/');
    if (up == std::string::npos) break;
    dir.resize(up);
  }
  return 0;
}

namespace {
std::mutex g_hidMutex;
bool g_hidInitialised = false;
}  // namespace

bool HidInit() {
  std::lock_guard<std::mutex> lock(g_hidMutex);
  if (!g_hidInitialised) g_hidInitialised = hid_init() == 0;
  return g_hidInitialised;
}

void HidExit() {
  std::lock_guard<std::mutex> lock(g_hidMutex);
  hid_exit();
  g_hidInitialised = false;
}

std::vector<HidDeviceRecord> HidEnumerate(uint16_t vendor, uint16_t product, const std::string& sysfsRoot,
                                          const HidDeviceSource& source) {
  std::vector<HidDeviceRecord> records;
  if (!source) return records;
  for (auto& record : source(vendor, product)) {
    if ((vendor != 0 && record.vendorId != vendor) || (product != 0 && record.productId != product)) continue;
    record.locationId = HidLocationId(sysfsRoot, record.path);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<HidDeviceRecord> HidEnumerate(uint16_t vendor, uint16_t product) {
  if (!HidInit()) return {};
  return HidEnumerate(vendor, product, "/sys", [](uint16_t vendor, uint16_t product) {
    std::vector<HidDeviceRecord> records;
    hid_device_info* list = hid_enumerate(vendor, product);
    for (hid_device_info* info = list; info; info = info->next) {
      HidDeviceRecord record;
      record.path = info->path ? info->path : "";
      record.vendorId = info->vendor_id;
      record.productId = info->product_id;
      record.serial = Wide(info->serial_number);
      record.release = info->release_number;
      record.manufacturer = Wide(info->manufacturer_string);
      record.product = Wide(info->product_string);
      record.usagePage = info->usage_page;
      record.usage = info->usage;
      record.interface = info->interface_number;
      switch (info->bus_type) {
        case HID_API_BUS_USB: record.transport = "USB"; break;
        case HID_API_BUS_BLUETOOTH: record.transport = "Bluetooth"; break;
        case HID_API_BUS_I2C: record.transport = "I2C"; break;
        case HID_API_BUS_SPI: record.transport = "SPI"; break;
        default: break;
      }
      records.push_back(std::move(record));
    }
    hid_free_enumeration(list);
    return records;
  });
}

}  // namespace beamora::os
