#pragma once
// Arrival and removal of the maker's HID devices (vendor 0x6993), one event
// per usage pair. One listener serves every HotplugIf of the process; each
// receives the events from its Init until its Uninit, on the listener's
// thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class HotplugIfPrivate;

class USBLINK_EXPORT HotplugIf {
 public:
  enum HotplugEvent { HOTPLUG_EVENT_ATTACH = 1, HOTPLUG_EVENT_DETACH = 2 };
  enum HotplugDeviceType : int {};

  // The fixed part of ExtraInfo, at the offsets its users read.
  struct ExtraInfoFields {
    int32_t usagePage = -1;
    int32_t usage = -1;
    uint8_t reserved[6] = {};
    char serial[64] = {};
    char identity[256] = {};
  };
  struct ExtraInfo : ExtraInfoFields {
    std::list<int> list;  // always empty
  };

  using Callback = std::function<void(HotplugEvent, int vid, int pid, const char* path, ExtraInfo&)>;

  HotplugIf();
  HotplugIf(const HotplugIf&) = delete;
  HotplugIf& operator=(const HotplugIf&) = delete;
  // Stops delivery to this object first, waiting for a delivery in progress.
  virtual ~HotplugIf();
  // False for an empty callback.
  bool Init(HotplugDeviceType type, Callback callback, bool extraInfo);
  bool Uninit();
  // Tests: the next arrivals are judged again against the start-up window.
  static void SkipInitialDevicesForTesting();

 private:
  HotplugIfPrivate* m_private;
};

static_assert(offsetof(HotplugIf::ExtraInfoFields, usagePage) == 0);
static_assert(offsetof(HotplugIf::ExtraInfoFields, usage) == 4);
static_assert(offsetof(HotplugIf::ExtraInfoFields, reserved) == 8);
static_assert(offsetof(HotplugIf::ExtraInfoFields, serial) == 14);
static_assert(offsetof(HotplugIf::ExtraInfoFields, identity) == 78);

}  // namespace NS_USBLINK
