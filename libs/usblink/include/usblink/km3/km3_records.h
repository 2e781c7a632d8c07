#pragma once
// The records and value types the KM3 operations pass, each defined once.
// Named fields exist only where the library reads them; everything else is
// carried as the device sends it.

#include <cstddef>
#include <cstdint>

#include "usblink/os_message_h.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

#define KM3_RECORD(Name, size) \
  struct Name {                \
    uint8_t raw[size];         \
  };                           \
  static_assert(sizeof(Name) == (size));
#define KM3_ENUM(Name) enum class Name : int32_t {};
#include "km3_records.def"
#undef KM3_ENUM
#undef KM3_RECORD

inline constexpr int32_t kBootModeFactoryReset = 3;

// Fixed-width texts; the bytes between and after them are the device's.
struct Version {
  char text0[64];  // offset 0
  char text1[64];  // offset 64
  uint8_t reserved0[192];
  char text2[64];  // offset 320, filled by microcontroller devices
  uint8_t reserved1[960];
};
static_assert(sizeof(Version) == 1344 && offsetof(Version, text1) == 64 && offsetof(Version, text2) == 320);

// A count, then that many feature numbers (0..511).
struct DeviceFeatures {
  uint32_t count;
  uint16_t features[512];
};
static_assert(sizeof(DeviceFeatures) == 1028);
struct HostFeatures {
  uint32_t count;
  uint16_t features[512];
};
static_assert(sizeof(HostFeatures) == 1028);

// A count, then that many setting numbers (0..255).
struct DeviceSettings {
  uint32_t count;
  uint16_t settings[256];
};
static_assert(sizeof(DeviceSettings) == 516);

// One device value of the kind its DevValueType names; its layout follows
// the text and is not checked against a device.
struct DevGenericValue {
  uint8_t raw[258];
};
static_assert(sizeof(DevGenericValue) == 258);

struct FileCheckInfo {
  uint8_t raw[200];
};
static_assert(sizeof(FileCheckInfo) == 200);

// As the pod service reads it: the library checks only rawSize (at most
// 6144) and carries the rest unread. The device's own offset of the data is
// not checked against a device.
struct ConfigVerifyTlsData {
  uint32_t rawSize;
  uint8_t reserved[4];
  uint8_t data[6160];
};
static_assert(sizeof(ConfigVerifyTlsData) == 6168 && offsetof(ConfigVerifyTlsData, data) == 8);
inline constexpr uint32_t kTlsVerifyMaxRaw = 6144;

// The flash partition table as microcontroller devices have it filled, in
// natural alignment (entries of 108 bytes from offset 92); Linux-based
// devices send their own layout, carried as bytes. Not checked against a
// device.
struct MtdEntry {
  char name[32];
  char alias[32];
  char version[32];
  uint16_t id;
  uint32_t addr;
  uint32_t size;
};
static_assert(sizeof(MtdEntry) == 108 && offsetof(MtdEntry, addr) == 100);
struct MtdTable {
  char name[16];
  char type[72];
  uint32_t count;
  MtdEntry entries[32];
};
static_assert(sizeof(MtdTable) == 3548 && offsetof(MtdTable, entries) == 92);
struct MtdInfo {
  union {
    uint8_t raw[3548];
    MtdTable table;
  };
};
static_assert(sizeof(MtdInfo) == 3548);

class HidRawTransIf;

}  // namespace NS_USBLINK
