#pragma once
// The C records of the stand-in USB device SDK's controls.

#include <cstdint>

extern "C" {

// One scripted device. Null texts are handed out as null pointers.
struct FakeUsbSdkDevice {
  uint16_t deviceId;
  uint16_t productId;
  uint16_t vendorId;
  const char* name;
  const char* extraText;
  const char* serialNumber;
  const char* firmware;  // up to 128 bytes copied; 128 leave no NUL
  bool multiCall;        // feature 1020
  bool logExport;        // feature 1002
  bool aec;
  bool bypass;
  int32_t hidState;
};

// What a fired callback is.
enum FakeUsbSdkEvent : int32_t {
  kFakeFirstScanDone = 0,
  kFakeAttach = 1,     // the device table's entry `deviceId`
  kFakeDetach = 2,
  kFakeHidInput = 3,   // value: the input, flag
  kFakeCallAction = 4, // value: the action, callId
  kFakeLogProgress = 5,// value: the event type, flag
  kFakeLog = 6,        // value: the level, text
};

struct FakeUsbSdkFire {
  int32_t event;
  uint16_t deviceId;
  int32_t value;
  int32_t callId;
  bool flag;
  const char* text;
};

}  // extern "C"
