#pragma once
// Message handlers and device events of the library's public interface.

#include <cstdint>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

// Message handler: one that consumes a message returns how much of it it used;
// the base class consumes nothing and returns -1.
class USBLINK_EXPORT OSMessageH {
 public:
  virtual ~OSMessageH() = default;
  virtual int OnMessage(const void* data, int length, int timeoutMs);
  virtual int OnReserved1();
  virtual int OnReserved2();
  virtual int OnRelease();
};

namespace NS_USBLINK {

#pragma pack(push, 1)
struct EventInfo {
  uint16_t id;
  uint16_t size;  // body bytes, at most 1544
  uint8_t data[1544];
};
#pragma pack(pop)
static_assert(sizeof(EventInfo) == 1548);

// The device-event sink; called on a channel's receive thread.
class USBLINK_EXPORT EventIf {
 public:
  virtual ~EventIf() = default;
  virtual int OnEvent(EventInfo* event) = 0;
};

}  // namespace NS_USBLINK
