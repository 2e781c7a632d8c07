#pragma once
// HID devices as a C-style list of records with their USB location ids.
// Lists belong to the caller until FreeHidDeviceList. Calls must not overlap.

#include <cstdint>
#include <functional>
#include <vector>

namespace beamora::os {
struct HidDeviceRecord;
}

namespace marl::business::talk::media::audio_device {

struct HidDeviceRecord {
  char* path;  // the hidraw node; never null
  unsigned short vendorId;
  unsigned short productId;
  uint32_t locationId;  // 0 when unknown
  wchar_t* serialNumber;  // wide texts: never null, at most 255 characters
  unsigned short releaseNumber;
  wchar_t* manufacturer;
  wchar_t* product;
  unsigned short usagePage;
  unsigned short usage;
  int32_t interfaceNumber;  // always -1
  char* spareText;          // always empty
  HidDeviceRecord* next;
};

// 0 when the HID layer is (or now was) initialised, -1 when it cannot be.
int OpenHidManager();
// Always 0.
int CloseHidManager();
// The devices of `vendorId` and `productId` (0 matches any); null when none.
HidDeviceRecord* EnumerateHidDevices(unsigned short vendorId, unsigned short productId);
// The same over the records `source` answers (for tests).
using HidRecordSource = std::function<std::vector<beamora::os::HidDeviceRecord>()>;
HidDeviceRecord* EnumerateHidDevices(unsigned short vendorId, unsigned short productId, const HidRecordSource& source);
// Frees every record of `list` (null allowed) and their texts.
void FreeHidDeviceList(HidDeviceRecord* list);

}  // namespace marl::business::talk::media::audio_device
