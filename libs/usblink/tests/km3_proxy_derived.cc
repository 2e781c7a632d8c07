// A class derived from the exported device proxy and the event sink, built
// apart from the library against its public header alone, as the pod
// service's access class is.
#include "usblink/km3_if_proxy.h"

namespace {

class DerivedPod : public usblink::Km3IfProxy, public usblink::EventIf {
 public:
  DerivedPod() : Km3IfProxy(this, true) {}
  int OnEvent(usblink::EventInfo*) override { return 0; }
  int BulkWrite(const void*, unsigned long length) override { return static_cast<int>(length * 2); }
};

}  // namespace

// Made and destroyed on this side; the caller uses it through the base.
extern "C" __attribute__((visibility("default"))) usblink::Km3IfProxy* km3_proxy_derived_new() { return new DerivedPod; }
extern "C" __attribute__((visibility("default"))) void km3_proxy_derived_delete(usblink::Km3IfProxy* proxy) { delete proxy; }
