#pragma once
// KM3 report framing: a message becomes packets of the report length with a
// 4-byte header (report id; flags: bit 0 first, 1 last, 2 scrambled, 3-7
// uid; u16 LE: length bits 0-9, index bits 10-15), and back. The receive
// side is used by one thread, the send side by one at a time.

#include <cstdint>

#include "usblink/usblink_export.h"

using HID_KM3_OnMessage = int (*)(void* owner, int uid, const uint8_t* data, int length);
using HID_KM3_OnWrite = int (*)(void* owner, int uid, const uint8_t* packet, int length, int index);

struct HID_KM3_Ctrl {
  int16_t reportId = 0;
  int16_t reportLen = 0;
  uint32_t scrambleMask = 0;
  uint32_t trackScramble = 0;
  uint8_t* rxBuf = nullptr;
  uint32_t rxSize = 0;
  uint32_t rxLen = 0;
  uint32_t rxIndex = 0;
  int32_t rxUid = -1;
  uint8_t* txBuf = nullptr;
  uint32_t txSize = 0;
  uint32_t txIndex = 0;
  void* owner = nullptr;
  HID_KM3_OnMessage onMessage = nullptr;
  HID_KM3_OnWrite onWrite = nullptr;
  // uid of a message being dropped for its length, -1 none.
  int32_t rxDropUid = -1;
};

inline constexpr int kKm3MinReportLen = 5;
inline constexpr int kKm3MaxReportLen = 1024;

USBLINK_EXPORT void HID_KM3_Init(HID_KM3_Ctrl* ctrl, void* owner, HID_KM3_OnMessage onMessage, HID_KM3_OnWrite onWrite,
                                 int reportId, int reportLen, int trackScramble);
USBLINK_EXPORT void HID_KM3_Reset(HID_KM3_Ctrl* ctrl);
USBLINK_EXPORT void HID_KM3_RecvSetup(HID_KM3_Ctrl* ctrl, uint8_t* buffer, uint32_t size);
USBLINK_EXPORT void HID_KM3_SendSetup(HID_KM3_Ctrl* ctrl, uint8_t* buffer, uint32_t size);
// 0: the message goes on; a negative code; complete: the length (with
// `outUid`) or onMessage's result. A message longer than the receive buffer
// is dropped whole (logged), never delivered cut.
USBLINK_EXPORT int HID_KM3_Recv(HID_KM3_Ctrl* ctrl, const uint8_t* packet, int length, int* outUid);
// The data bytes handed over (`length` on success); -1 without a packet
// buffer, writer, or a usable report length.
USBLINK_EXPORT int HID_KM3_Send(HID_KM3_Ctrl* ctrl, const void* data, int length, int uid, const void* prefix,
                                int prefixLength);
USBLINK_EXPORT const char* HID_KM3_ErrStr(int code);
