#pragma once
// The desktop permissions the UI asks about. Linux has no permission
// dialogs: a permission is there when the resource opens. Any thread.

#include <optional>

#include "marlui/marlui_export.h"

enum class PermissionKind { kMicrophone, kScreenRecording };

// A capture source exists (PulseAudio, else ALSA).
MARLUI_EXPORT bool hasMicrophonePermission();
// The X server lets this process read the screen.
MARLUI_EXPORT bool hasScreenRecordPermission();
// No settings pages to open on Linux: logged once each.
MARLUI_EXPORT void openMicrophonePrivacy();
MARLUI_EXPORT void openScreenRecordingPrivacy();
// Fixes the answer of `kind` for tests (nullopt: ask the desktop again).
MARLUI_EXPORT void SetPermissionAnswerForTest(PermissionKind kind, std::optional<bool> answer);
