#pragma once

// What the library's client APIs (cast connect, ultrasound, Bluetooth, Wi-Fi
// interface) share: their tags, their test hooks (method frame fault, bound
// of the waiting functions: 5 s) and the one-line method and function forms
// MARL_CC_METHOD / MARL_CC_SYNC.

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/client_api_call.h"
#include "marl/detail/observer_registration.h"

namespace marl::cast_connect::detail {

inline constexpr char kCastConnectTag[] = "marl.cast_connect";
inline constexpr char kUltrasoundTag[] = "marl.ultrasound";
inline constexpr char kBluetoothTag[] = "marl.bluetooth";
inline constexpr char kWifiInterfaceTag[] = "marl.wifi_interface";

// Shared by the library's APIs. Forwarding operations (whose exported
// function hands the caller's callback on) answer on the callback executor,
// every other one on the logic executor.
client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::cast_connect::detail

// One asynchronous method, one line: the class, the task-name prefix token,
// the tag, the module interface, where it answers (kLogicExecutor or
// kCallbackExecutor), the method, its parameters before the callback and the
// names passed on.
#define MARL_CC_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_CC_METHOD(Class, Prefix, Tag, Interface, Where, Name, Params, ...)                                      \
  void Class::Name(MARL_CC_LEADING Params const ::marl::client_api::CallbackOf<&Interface::Name>& callback) noexcept { \
    ::marl::client_api::CallAsync<&Interface::Name>(                                                                 \
        ::marl::cast_connect::detail::Hooks().Frame(Tag, #Prefix #Name, #Class "::" #Name,                           \
                                                    ::marl::client_api::AnswerOn::Where),                            \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                                        \
  }

// One waiting function, one line, bounded by the hooks' limit.
#define MARL_CC_UNPACK(...) __VA_ARGS__
#define MARL_CC_SYNC(Space, Tag, Class, Interface, Name, Params, ...)                                            \
  ::marl::Response<::marl::client_api::ValueOf<&Interface::Name>> Space::Name(MARL_CC_UNPACK Params) noexcept { \
    return ::marl::client_api::CallSync<&Interface::Name>(Tag, #Name, ::marl::client_api::Wait::kLimited,       \
                                                          ::marl::cast_connect::detail::Hooks().SyncCallLimit(), \
                                                          &Class::Name __VA_OPT__(, ) __VA_ARGS__);             \
  }
