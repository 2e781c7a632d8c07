#pragma once
// The KM3 command interface: one virtual operation per device command, in
// the fixed order of km3_ops.def (callers reach operations by position, so
// the order is a contract). Operations a device family does not offer fall
// back to the defaults here: one level-4 notice line, the row's default
// result, out-parameters untouched. Thread-safe: the base keeps no state.
//
// Caller buffers without a size: EnvGet* values at most 2016 bytes (1920 for
// names of 32 characters or more), large values 16384, Env4Get 4096, texts
// of GetDevIp/GetAtsMac and the like 132; copies are bounded by those.
//
// Objects are destroyed through the derived type or the shared pointer that
// made them, never through Km3If.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usblink/km3/km3_records.h"
#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

class USBLINK_EXPORT Km3If {
 public:
  Km3If() = default;
  Km3If(const Km3If&) = delete;
  Km3If& operator=(const Km3If&) = delete;

#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) virtual result Name decl;
#define KM3_PURE(slot, result, Name, decl, call, proxy) virtual result Name decl = 0;
// `format` counts the object as argument 1.
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy) virtual result Name decl __attribute__((format(printf, 3, 4)));
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP

 protected:
  ~Km3If() = default;
};

// The most bytes any size a device announces may allocate (a file pulled
// whole, a flash-log dump): a larger announcement is refused before anything
// is allocated or read.
inline constexpr int64_t kMaxAnnouncedBytes = int64_t{256} << 20;
// True when `size` lies within the cap; otherwise logs the refusal of `op`.
USBLINK_EXPORT bool AnnouncedSizeTaken(const char* op, int64_t size);

// How the exported device proxy offers a row: not at all, as a plain
// forwarder, as a virtual forwarder (directly, or through its private
// part), or by an operation of its own (the opens, IsOpen, Close).
enum class Km3ProxyKind { kNotExported, kExported, kVirtual, kVirtualPrivate, kSpecial };

// One row of the table as the code sees it.
struct Km3Slot {
  int slot;
  const char* name;
  const char* declared;  // the declared parameters, with their names
  bool pure;
  Km3ProxyKind proxy;
  int noInterfaceResult;  // what the proxy answers while it holds no interface
};

inline constexpr Km3Slot kKm3Slots[] = {
#define KM3_PROXY(kind, none) Km3ProxyKind::k##kind, none
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) {slot, #Name, #decl, false, proxy},
#define KM3_PURE(slot, result, Name, decl, call, proxy) {slot, #Name, #decl, true, proxy},
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy) {slot, #Name, #decl, false, proxy},
#include "usblink/km3/km3_ops.def"
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
#undef KM3_PROXY
};

inline constexpr int kKm3SlotCount = 426;

constexpr bool Km3SlotsRunInOrder() {
  int expected = 1;
  for (const auto& row : kKm3Slots) {
    if (row.slot != expected++) return false;
  }
  return expected == kKm3SlotCount + 1;
}
static_assert(Km3SlotsRunInOrder(), "km3_ops.def must hold slots 1..426 without gaps");

}  // namespace NS_USBLINK
