/*
 * Turns the records of the HID layer into a linked list of C structs that own their texts.
 * Enumerating initialises the layer first, filters by vendor and product, and copies each match,
 * so the list outlives the vector it was read from. Closing the layer is left to the caller, and
 * the list goes back through FreeHidDeviceList.
 */
#include "marl/audio_device/hid_enumeration.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "beamora/os/hid_devices.h"
#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_device {

namespace {

constexpr std::size_t kMaxWideCharacters = 255;

// Uses malloc because the list is released with free; the extra byte holds the terminator, so an
// empty text still takes one byte.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// At most 255 characters; code points that are not characters become '?'.
wchar_t* CopyWide(const std::wstring& text) {
  // The terminator is not counted: a text of 300 elements gives 255 plus the final null.
  const std::size_t n = std::min(text.size(), kMaxWideCharacters);
  auto* copy = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    // Surrogates and values above 0x10FFFF are replaced one for one, so the length stays: 0xD800
    // becomes '?', while 0xE9 is kept.
    copy[i] = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? L'?' : text[i];
  }
  copy[n] = L'\0';
  return copy;
}

}  // namespace

int OpenHidManager() { return beamora::os::HidInit() ? 0 : -1; }

int CloseHidManager() {
  beamora::os::HidExit();
  return 0;
}

HidDeviceRecord* EnumerateHidDevices(unsigned short vendorId, unsigned short productId) {
  return EnumerateHidDevices(vendorId, productId,
                             [vendorId, productId] { return beamora::os::HidEnumerate(vendorId, productId); });
}

HidDeviceRecord* EnumerateHidDevices(unsigned short vendorId, unsigned short productId,
                                     const HidRecordSource& source) {
  static const auto logger = base::log::LogManager::GetCommonLogger("marl.audio.hid");
  logger->Debug("Hid enumerate start");
  // A failed initialisation or an empty source gives null, the same answer as no matching device.
  if (OpenHidManager() != 0 || !source) return nullptr;
  HidDeviceRecord* head = nullptr;
  // Points at the link to fill next, first head and then the last record's next, which keeps the
  // source's order without a special case for the first record.
  HidDeviceRecord** tail = &head;
  for (const auto& device : source()) {
    logger->Debug("Vendor id get");
    logger->Debug("Product id get");
    // Checked here as well because a source passed in may answer unfiltered records. With vendor
    // 0x1234 and product 0, every product of that vendor passes.
    if ((vendorId != 0 && device.vendorId != vendorId) || (productId != 0 && device.productId != productId)) continue;
    auto* record = static_cast<HidDeviceRecord*>(std::calloc(1, sizeof(HidDeviceRecord)));
    // The records linked so far are still returned, ending in the null next that calloc left.
    if (!record) break;
    *tail = record;
    tail = &record->next;
    logger->Debug("Usage page get");
    record->usagePage = device.usagePage;
    logger->Debug("page get");
    record->usage = device.usage;
    record->next = nullptr;
    record->path = CopyText(device.path);
    record->serialNumber = CopyWide(device.serial);
    record->manufacturer = CopyWide(device.manufacturer);
    record->product = CopyWide(device.product);
    record->vendorId = device.vendorId;
    record->productId = device.productId;
    logger->Debug("Location id get");
    record->locationId = device.locationId;
    logger->Debug("Release number get");
    record->releaseNumber = device.release;
    record->interfaceNumber = -1;
    record->spareText = CopyText(std::string());
  }
  return head;
}

void FreeHidDeviceList(HidDeviceRecord* list) {
  while (list) {
    // Read before the record is freed, since its link is gone afterwards.
    HidDeviceRecord* next = list->next;
    std::free(list->path);
    std::free(list->serialNumber);
    std::free(list->manufacturer);
    std::free(list->product);
    std::free(list->spareText);
    std::free(list);
    list = next;
  }
}

}  // namespace marl::business::talk::media::audio_device
