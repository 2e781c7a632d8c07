#pragma once
// The desktop permissions the UI asks about. Linux has no permission
// dialogs: a permission is there when the resource opens. Any thread.

#include <optional>

#include "marlui/marlui_export.h"

enum class PermissionKind { kMicrophone, kScreenRecording };

// The user has allowed the microphone (AnswerMicrophoneAccess) and a
// capture source exists (PulseAudio, else ALSA).
MARLUI_EXPORT bool hasMicrophonePermission();
// Linux asks no one for the microphone: the user's answer is the
// application's consent, given with the user agreement. Until then the
// microphone is undecided and nothing may open it. Any thread; wakes every
// WaitMicrophoneAnswer. A later answer replaces an earlier one.
MARLUI_EXPORT void AnswerMicrophoneAccess(bool allowed);
// No answer has been given yet.
MARLUI_EXPORT bool IsMicrophoneAnswerPending();
// The microphone was allowed but there is none to open (no sound server, or
// no input on it): not the user's refusal.
MARLUI_EXPORT bool IsMicrophoneMissing();
// Blocks the calling thread, without a time-out, until an answer is given
// (a pool worker, as a system prompt would) or the waits are released;
// answers hasMicrophonePermission.
MARLUI_EXPORT bool WaitMicrophoneAnswer();
// Ends every wait, now and later, without an answer: the application is
// ending and its task pool waits for its tasks.
MARLUI_EXPORT void ReleaseMicrophoneWaits();
// The X server lets this process read the screen.
MARLUI_EXPORT bool hasScreenRecordPermission();
// No settings pages to open on Linux: logged once each.
MARLUI_EXPORT void openMicrophonePrivacy();
MARLUI_EXPORT void openScreenRecordingPrivacy();
// Fixes the answer of `kind` for tests (nullopt: ask the desktop again).
MARLUI_EXPORT void SetPermissionAnswerForTest(PermissionKind kind, std::optional<bool> answer);
// Makes the user's microphone answer pending again, as at a start.
MARLUI_EXPORT void ForgetMicrophoneAnswerForTest();
