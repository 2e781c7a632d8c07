#pragma once

#include <string>
#include <string_view>

#include "zrtc/global.h"

namespace zrtc {

inline void LogAt(int32_t level, std::string_view text) {
  Global::Log(level, text.data(), static_cast<int32_t>(text.size()));
}
inline void LogDebug(std::string_view text) { LogAt(1, text); }
inline void LogInfo(std::string_view text) { LogAt(2, text); }
inline void LogWarning(std::string_view text) { LogAt(3, text); }
inline void LogError(std::string_view text) { LogAt(4, text); }

}  // namespace zrtc
