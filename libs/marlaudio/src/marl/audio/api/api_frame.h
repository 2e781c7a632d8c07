#pragma once

// What the library's client APIs share: their tags and their test hooks
// (method frame fault, bound of the waiting functions: 5 s unless a test
// shortened it).

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"

namespace marl::audio::detail {

inline constexpr char kAudioTag[] = "marl.audio";
inline constexpr char kDeviceTag[] = "marl.audio_device";
inline constexpr char kUltrasonicTag[] = "marl.ultrasonic_algorithm";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::audio::detail
