#pragma once
// The exported KM3 device interface: open a device, then call its commands
// as methods. An open creates the device family's interface (microcontroller
// or Linux protocol) and holds it; every command method forwards to the
// interface's operation of the same name and returns its result unchanged.
// With no interface held a command answers at once (0/false; 10086 for the
// typed transfers with progress, 1 for FileCheck, -3 for the attached
// device's environment, -1 for BulkCrcCheck) and logs nothing.
//
// The virtual operations and their order (destructor, the four bulk
// operations, the TLS steps, the pass-through control, burn-in, Bluetooth
// status, echo cancellation, test process) are a contract with classes
// derived from this one; every other method is non-virtual.
//
// No lock of its own: commands may come from several threads (each holds
// the interface for its own call); opens and the destructor must not
// overlap other calls. Events reach the sink on the channel's receive
// thread; the sink must not call back into the proxy.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usblink/km3/km3_records.h"
#include "usblink/os_message_h.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class Km3IfProxyPrivate;
struct Km3IfProxyAccess;

// The interface OpenHID creates.
enum Km3ChannelType : int { kKm3ChannelMcu = 2, kKm3ChannelLinux = 3 };

class USBLINK_EXPORT Km3IfProxy {
 public:
  // The queue flag goes unchanged to every channel an open makes; without it
  // a channel keeps no per-class queues and so delivers no events.
  Km3IfProxy(EventIf* sink, bool queue);
  Km3IfProxy(const Km3IfProxy&) = delete;
  Km3IfProxy& operator=(const Km3IfProxy&) = delete;
  // Releases the interface without closing it first (its last holder does).
  virtual ~Km3IfProxy();

// A row's proxy column opens into (kind, no-interface result).
#define KM3_PROXY_EXPAND(kind, none, result, Name, decl) KM3_PROXY_DECL_##kind(result, Name, decl)
#define KM3_PROXY(kind, none) kind, none
#define KM3_PROXY_DECL_NotExported(result, Name, decl)
#define KM3_PROXY_DECL_Exported(result, Name, decl)
#define KM3_PROXY_DECL_Special(result, Name, decl)
#define KM3_PROXY_DECL_Virtual(result, Name, decl) virtual result Name decl;
#define KM3_PROXY_DECL_VirtualPrivate(result, Name, decl) virtual result Name decl;
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) KM3_PROXY_EXPAND(proxy, result, Name, decl)
#define KM3_PURE(slot, result, Name, decl, call, proxy) KM3_PROXY_EXPAND(proxy, result, Name, decl)
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy)
#include "usblink/km3/km3_ops.def"
#undef KM3_PROXY_DECL_Virtual
#undef KM3_PROXY_DECL_VirtualPrivate
#undef KM3_PROXY_DECL_Exported
#define KM3_PROXY_DECL_Virtual(result, Name, decl)
#define KM3_PROXY_DECL_VirtualPrivate(result, Name, decl)
#define KM3_PROXY_DECL_Exported(result, Name, decl) result Name decl;
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
#undef KM3_PROXY_DECL_VirtualPrivate
#undef KM3_PROXY_DECL_Virtual
#undef KM3_PROXY_DECL_Special
#undef KM3_PROXY_DECL_Exported
#undef KM3_PROXY_DECL_NotExported
#undef KM3_PROXY
#undef KM3_PROXY_EXPAND

  // Microcontroller interface first, then the Linux-protocol one.
  bool Open(const char* path, bool exclusive);
  bool Open(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
            unsigned short usage, bool exclusive);
  // The interface `type` names, by identifiers; another type changes nothing.
  bool OpenHID(Km3ChannelType type, unsigned short vid, unsigned short pid, const char* serial,
               unsigned short usagePage, unsigned short usage, bool exclusive);
  // The Linux-protocol interface over a USB bulk channel (never delivers events).
  bool OpenBulk(const char* path, bool exclusive);
  bool OpenBulk(unsigned short vid, unsigned short pid, const char* serial, unsigned short usagePage,
                unsigned short usage, bool exclusive);
  // A Bluetooth device through the interface `relay` holds (both then share
  // it); an empty pointer changes nothing.
  bool Open(std::shared_ptr<Km3IfProxy> relay);
  bool IsOpen();
  // Closes the held interface, which stays held until the next open.
  bool Close();
  // The text is formatted here (at most 1023 characters) and run as "%s".
  bool Shell(int timeoutMs, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  // The library's own reach into the private part (a pass-through over
  // another proxy's interface).
  friend struct Km3IfProxyAccess;
  std::unique_ptr<Km3IfProxyPrivate> d;
};

}  // namespace NS_USBLINK
