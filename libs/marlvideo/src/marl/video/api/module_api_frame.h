#pragma once

// What the client APIs of the library's auxiliary modules share: their tags
// and their test hooks (method frame fault, bound of the waiting functions:
// 5 s unless a test shortened it).

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"

namespace marl::video::detail {

inline constexpr char kCameraDeviceTag[] = "marl.camera_device";
inline constexpr char kCaptureTag[] = "marl.capture";
inline constexpr char kVideoProfileTag[] = "marl.video_profile";
inline constexpr char kVideoSettingTag[] = "marl.video_setting";
inline constexpr char kVideoAiTag[] = "marl.video_ai";

client_api::ApiHooks& ModuleApiHooks() noexcept;

}  // namespace marl::video::detail
