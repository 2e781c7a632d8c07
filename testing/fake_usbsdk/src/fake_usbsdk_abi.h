#pragma once
// The stand-in SDK's own view of the C interface its callers use. Kept apart
// from the callers' declarations so a layout slip shows on one side.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t FakeReturnCode;  // 0 success
typedef int32_t FakeCallReturn;  // 0 success

struct FakeDeviceInfo {
  uint16_t deviceID;
  uint16_t productID;
  uint16_t vendorID;
  const char* deviceName;
  const char* extraText;
  const char* parentInstanceId;
  int32_t errStatus;
  bool isDongle;
  const char* dongleName;
  const char* variant;
  const char* serialNumber;
  bool isInFirmwareUpdateMode;
  int32_t deviceConnectionType;
  uint64_t connectionId;
  uint16_t parentDeviceId;
};

struct FakeContact {
  const char* name;
  const char* number;
};

typedef void (*FakeLogCallback)(int level, const char* text);
typedef void (*FakeFirstScanCallback)();
typedef void (*FakeConnectedCallback)(FakeDeviceInfo info);
typedef void (*FakeDisconnectedCallback)(unsigned short deviceId);
typedef void (*FakeSpareCallback)();
typedef void (*FakeHidInputCallback)(unsigned short deviceId, int32_t input, bool flag);
typedef void (*FakeLogProgressCallback)(unsigned short deviceId, int32_t event, bool flag);
typedef void (*FakeCallActionCallback)(unsigned short deviceId, int callId, int32_t action);
typedef void (*FakeDialNumberCallback)();

}  // extern "C"

// The numbers assume 8-byte pointers. Three uint16_t fields end at 6, so 2 bytes of padding put
// deviceName at 8; parentDeviceId ends at 82, and the struct's 8-byte alignment rounds that up to
// 88. Swapping two fields stops the build here.
static_assert(sizeof(FakeDeviceInfo) == 88);
static_assert(offsetof(FakeDeviceInfo, deviceID) == 0);
static_assert(offsetof(FakeDeviceInfo, productID) == 2);
static_assert(offsetof(FakeDeviceInfo, vendorID) == 4);
static_assert(offsetof(FakeDeviceInfo, deviceName) == 8);
static_assert(offsetof(FakeDeviceInfo, extraText) == 16);
static_assert(offsetof(FakeDeviceInfo, parentInstanceId) == 24);
static_assert(offsetof(FakeDeviceInfo, errStatus) == 32);
static_assert(offsetof(FakeDeviceInfo, isDongle) == 36);
static_assert(offsetof(FakeDeviceInfo, dongleName) == 40);
static_assert(offsetof(FakeDeviceInfo, variant) == 48);
static_assert(offsetof(FakeDeviceInfo, serialNumber) == 56);
static_assert(offsetof(FakeDeviceInfo, isInFirmwareUpdateMode) == 64);
static_assert(offsetof(FakeDeviceInfo, deviceConnectionType) == 68);
static_assert(offsetof(FakeDeviceInfo, connectionId) == 72);
static_assert(offsetof(FakeDeviceInfo, parentDeviceId) == 80);
static_assert(sizeof(FakeContact) == 16);
