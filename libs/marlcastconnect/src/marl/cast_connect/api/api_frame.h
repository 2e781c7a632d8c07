#pragma once

// What the library's client APIs (cast connect, ultrasound, Bluetooth, Wi-Fi
// interface) share: their tags and their test hooks (method frame fault,
// bound of the waiting functions: 5 s); their one-line rows are api_rows.h's.

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"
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
