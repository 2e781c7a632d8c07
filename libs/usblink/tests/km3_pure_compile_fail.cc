// Must not compile unless KM3_WITH_ALL_PURE is defined: a class missing any
// of the seven pure operations stays abstract and cannot be instantiated.
#include "km3/km3_if.h"

struct Partial final : NS_USBLINK::Km3If {
  bool IsOpen() override { return false; }
  bool Close() override { return false; }
  bool GetVersion(NS_USBLINK::Version&) override { return false; }
  bool Reset(NS_USBLINK::BootMode) override { return false; }
  bool GetFeatures(NS_USBLINK::DeviceFeatures&) override { return false; }
  bool GetSettings(NS_USBLINK::DeviceSettings&, NS_USBLINK::DeviceSettingVersion&) override { return false; }
#ifdef KM3_WITH_ALL_PURE
  bool GetIdleStatus(int, NS_USBLINK::DeviceStatus&) override { return false; }
#endif
};

int main() {
  Partial partial;
  return partial.IsOpen();
}
