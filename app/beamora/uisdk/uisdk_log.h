#pragma once
// The UI-SDK's log tag.

namespace uisdk {
inline constexpr const char* kLogTag = "UI_SDK_ENTRANCE";
}
