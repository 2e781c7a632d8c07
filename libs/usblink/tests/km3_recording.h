#pragma once
// Calling KM3 rows generically: an interface that overrides every row and
// records which one ran with the identity of its arguments, and arguments
// of each parameter type with a canary behind them.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "km3/km3_if.h"

namespace usblink_test {

// The table names its types unqualified.
using namespace NS_USBLINK;

// The vtable index of a virtual member function (Itanium C++ ABI: the
// pointer holds 1 + the byte offset in the vtable).
template <typename F>
long VtableIndex(F member) {
  static_assert(sizeof(F) == 2 * sizeof(void*));
  ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof(raw));
  return (raw[0] - 1) / static_cast<long>(sizeof(void*));
}

// What a row answers here: true, or 1000 + its slot.
inline int Km3Sentinel(int slot) { return 1000 + slot; }

// The identity of one argument: a pointer's value, else the object's address.
template <typename T>
const void* Km3Identity(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<const void*>(value);
  } else {
    return static_cast<const void*>(&value);
  }
}

// Overrides every row: records the slot and its arguments' identities and
// answers the row's sentinel; Shell keeps its formatted text.
class RecordingKm3If final : public NS_USBLINK::Km3If {
 public:
#define KM3_OP(slot, result, Name, decl, call, dflt, proxy) \
  result Name decl override {                                \
    Note(slot, std::forward_as_tuple call);                  \
    return static_cast<result>(Km3Sentinel(slot));           \
  }
#define KM3_PURE(slot, result, Name, decl, call, proxy) KM3_OP(slot, result, Name, decl, call, 0, proxy)
#define KM3_VARIADIC(slot, result, Name, decl, call, dflt, proxy)                \
  result Name(int a1, const char* a2, ...) override __attribute__((format(printf, 3, 4))) { \
    Note(slot, std::forward_as_tuple(a1, a2));                                    \
    char text[2048];                                                              \
    va_list args;                                                                 \
    va_start(args, a2);                                                           \
    std::vsnprintf(text, sizeof(text), a2, args);                                 \
    va_end(args);                                                                 \
    shellText = text;                                                             \
    return static_cast<result>(Km3Sentinel(slot));                                \
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "usblink/km3/km3_ops.def"
#pragma GCC diagnostic pop
#undef KM3_VARIADIC
#undef KM3_PURE
#undef KM3_OP
  int last = 0;
  std::vector<const void*> identities;
  std::string shellText;

 private:
  template <typename... T>
  void Note(int slot, std::tuple<T&...> args) {
    last = slot;
    identities.clear();
    std::apply([&](auto&... a) { (identities.push_back(Km3Identity(a)), ...); }, args);
  }
};

// An argument of type T with a canary behind it, and whether the call left it alone.
template <typename T>
struct Canary {
  std::decay_t<T> value{};
  T get() { return value; }
  const void* identity() const { return nullptr; }
  bool Untouched() const { return true; }
};
template <typename T>
  requires std::is_trivially_copyable_v<T>
struct Canary<T&> {
  Canary() { std::memset(static_cast<void*>(&value), 0xA5, sizeof(value)); }
  T value;
  T& get() { return value; }
  const void* identity() const { return &value; }
  bool Untouched() const {
    const auto* b = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(value); ++i) {
      if (b[i] != 0xA5) return false;
    }
    return true;
  }
};
template <typename T>
  requires std::is_trivially_copyable_v<T>
struct Canary<const T&> : Canary<T&> {};
template <typename T>
struct Canary<T*> {
  using Pointee = std::remove_const_t<T>;
  Canary<Pointee&> pointee;
  T* get() { return &pointee.value; }
  const void* identity() const { return &pointee.value; }
  bool Untouched() const { return pointee.Untouched(); }
};
template <>
struct Canary<void*> {
  unsigned char bytes[64];
  Canary() { std::memset(bytes, 0xA5, sizeof(bytes)); }
  void* get() { return bytes; }
  const void* identity() const { return bytes; }
  bool Untouched() const { return std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0xA5; }); }
};
template <>
struct Canary<const void*> : Canary<void*> {};
template <>
struct Canary<NS_USBLINK::HidRawTransIf*> {
  NS_USBLINK::HidRawTransIf* get() { return nullptr; }
  const void* identity() const { return nullptr; }
  bool Untouched() const { return true; }
};
template <>
struct Canary<::OSMessageH*> {
  ::OSMessageH* get() { return nullptr; }
  const void* identity() const { return nullptr; }
  bool Untouched() const { return true; }
};
template <>
struct Canary<std::string&> {
  std::string value = "canary";
  std::string& get() { return value; }
  const void* identity() const { return &value; }
  bool Untouched() const { return value == "canary"; }
};
template <>
struct Canary<std::vector<std::string>&> {
  std::vector<std::string> value{"canary"};
  std::vector<std::string>& get() { return value; }
  const void* identity() const { return &value; }
  bool Untouched() const { return value == std::vector<std::string>{"canary"}; }
};
template <typename T>
struct Canary<std::vector<T>&> {
  std::vector<T> value = std::vector<T>(1);
  std::vector<T>& get() { return value; }
  const void* identity() const { return &value; }
  bool Untouched() const { return value.size() == 1; }
};
template <typename T>
struct Canary<const std::vector<T>&> : Canary<std::vector<T>&> {};
template <>
struct Canary<const std::string&> : Canary<std::string&> {};

// A call's result, whether its arguments were left alone, and the identity
// of each argument the callee could reach (null where it is a plain value).
struct Outcome {
  long result;
  bool untouched;
  std::vector<const void*> identities;
};

template <typename Object, typename C, typename R, typename... Args>
Outcome CallWithCanaries(Object& object, R (C::*op)(Args...)) {
  std::tuple<Canary<Args>...> args;
  const R result = std::apply([&](auto&... a) { return (object.*op)(a.get()...); }, args);
  const bool untouched = std::apply([](const auto&... a) { return (a.Untouched() && ...); }, args);
  std::vector<const void*> identities;
  std::apply([&](const auto&... a) { (identities.push_back(a.identity()), ...); }, args);
  return {static_cast<long>(result), untouched, identities};
}

template <typename Object, typename C, typename R, typename... Args>
Outcome CallWithCanaries(Object& object, R (C::*op)(Args..., ...)) {
  std::tuple<Canary<Args>...> args;
  const R result = std::apply([&](auto&... a) { return (object.*op)(a.get()...); }, args);
  return {static_cast<long>(result), true, {}};
}

}  // namespace usblink_test
