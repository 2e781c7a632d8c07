/*
 * Fixes the binary layout shared with the SDK: enumerations of 32 bits, two plain records and the
 * callback signatures. The assertions at the end stop the build when the compiler lays anything
 * out differently. Their offsets imply pointers of 8 bytes, so the header compiles only for 64-bit
 * targets.
 */
#pragma once
// The C interface of the maker's USB device SDK as this library calls it:
// the device and contact records, the enumerations and the callback types.

#include <cstddef>
#include <cstdint>

extern "C" {

// The fixed underlying type lets a variable hold any 32-bit value, including ones without an
// enumerator, so a switch needs a default. The missing library code is 35 here but 9999 in
// Corvane_CallReturn.
enum _ReturnCode : int32_t { RC_SUCCESS = 0, RC_NO_LIBRARY = 35 };
enum Corvane_CallReturn : int32_t { CALL_SUCCESS = 0, CALL_NO_LIBRARY = 9999 };
enum _Corvane_HidState : int32_t { HID_STATE_0 = 0, HID_STATE_1 = 1, HID_STATE_2 = 2 };
enum Corvane_HidInput : int32_t { HID_INPUT_0 = 0 };
enum _CallAction : int32_t { CALL_ACTION_0 = 0 };
enum _LogEventType : int32_t { LOG_EVENT_0 = 0 };

// Field order and types are the contract. The three shorts fill bytes 0 to 5, and two bytes of
// padding bring the first pointer to 8.
struct _DeviceInfo {
  unsigned short deviceID;
  unsigned short productID;
  unsigned short vendorID;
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
  unsigned short parentDeviceId;
};

struct Corvane_Contact {
  const char* name;
  const char* number;
};

// These are plain function pointers without a context argument, so a lambda with captures cannot
// be passed.
typedef void (*Corvane_SdkLogCallBack)(int level, const char* text);
typedef void (*Corvane_FirstScanDoneCallBack)();
// The record arrives by value, but its strings are pointers; copying the record does not copy the
// text.
typedef void (*Corvane_DeviceConnectedCallBack)(_DeviceInfo info);
typedef void (*Corvane_DeviceDisconnectedCallBack)(unsigned short deviceID);
typedef void (*Corvane_SpareCallBack)();
typedef void (*Corvane_HidInputCallBack)(unsigned short deviceID, Corvane_HidInput input, bool flag);
typedef void (*Corvane_LogProgressCallBack)(unsigned short deviceID, _LogEventType event, bool flag);
typedef void (*Corvane_CallActionCallBack)(unsigned short deviceID, int callId, _CallAction action);
typedef void (*Corvane_DialNumChangedCallBack)();

}  // extern "C"

// The last short sits at 80 and ends at 82; padding to a multiple of 8 gives 88.
static_assert(sizeof(_DeviceInfo) == 88);
static_assert(offsetof(_DeviceInfo, deviceID) == 0 && offsetof(_DeviceInfo, productID) == 2 &&
              offsetof(_DeviceInfo, vendorID) == 4);
static_assert(offsetof(_DeviceInfo, deviceName) == 8 && offsetof(_DeviceInfo, extraText) == 16 &&
              offsetof(_DeviceInfo, parentInstanceId) == 24);
static_assert(offsetof(_DeviceInfo, errStatus) == 32 && offsetof(_DeviceInfo, isDongle) == 36);
static_assert(offsetof(_DeviceInfo, dongleName) == 40 && offsetof(_DeviceInfo, variant) == 48 &&
              offsetof(_DeviceInfo, serialNumber) == 56);
static_assert(offsetof(_DeviceInfo, isInFirmwareUpdateMode) == 64 && offsetof(_DeviceInfo, deviceConnectionType) == 68);
static_assert(offsetof(_DeviceInfo, connectionId) == 72 && offsetof(_DeviceInfo, parentDeviceId) == 80);
static_assert(sizeof(Corvane_Contact) == 16);
static_assert(sizeof(_ReturnCode) == 4 && sizeof(Corvane_CallReturn) == 4 && sizeof(_Corvane_HidState) == 4 &&
              sizeof(Corvane_HidInput) == 4 && sizeof(_CallAction) == 4 && sizeof(_LogEventType) == 4);
