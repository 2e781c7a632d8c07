/*
 * Tells whether the microphone and the screen may be captured. An answer fixed in g_answers comes
 * first; otherwise the microphone needs both a stored yes from AnswerMicrophoneAccess and an
 * existing capture source, while the screen is asked of the system. g_mutex guards the answers,
 * and g_answered wakes the threads blocked in WaitMicrophoneAnswer.
 */
#include "marlui/desktop_permissions.h"

#include <condition_variable>
#include <mutex>

#include "beamora/os/desktop_access.h"
#include "marlui/mac_app_state.h"

namespace {

std::mutex g_mutex;
std::optional<bool> g_answers[2];
std::condition_variable g_answered;
std::optional<bool> g_microphoneAnswer;
bool g_waitsReleased = false;

std::optional<bool> Fixed(PermissionKind kind) {
  std::lock_guard lock(g_mutex);
  return g_answers[static_cast<int>(kind)];
}

}  // namespace

bool hasMicrophonePermission() {
  if (auto fixed = Fixed(PermissionKind::kMicrophone)) return *fixed;
  {
    // The lock ends before the system is asked, so that query holds up no other thread.
    std::lock_guard lock(g_mutex);
    if (!g_microphoneAnswer.value_or(false)) return false;
  }
  return beamora::os::HasAudioCaptureSource();
}

void AnswerMicrophoneAccess(bool allowed) {
  {
    std::lock_guard lock(g_mutex);
    g_microphoneAnswer = allowed;
  }
  g_answered.notify_all();
}

bool IsMicrophoneAnswerPending() {
  std::lock_guard lock(g_mutex);
  return !g_answers[static_cast<int>(PermissionKind::kMicrophone)] && !g_microphoneAnswer;
}

// True only when access was granted but there is no capture source; a fixed answer, yes or no,
// gives false.
bool IsMicrophoneMissing() {
  if (Fixed(PermissionKind::kMicrophone)) return false;
  {
    std::lock_guard lock(g_mutex);
    if (!g_microphoneAnswer.value_or(false)) return false;
  }
  return !beamora::os::HasAudioCaptureSource();
}

bool WaitMicrophoneAnswer() {
  {
    std::unique_lock lock(g_mutex);
    g_answered.wait(lock, [] {
      return g_waitsReleased || g_answers[static_cast<int>(PermissionKind::kMicrophone)] || g_microphoneAnswer;
    });
  }
  return hasMicrophonePermission();
}

bool hasScreenRecordPermission() {
  if (auto fixed = Fixed(PermissionKind::kScreenRecording)) return *fixed;
  return beamora::os::CanCaptureScreen();
}

void openMicrophonePrivacy() { LogNotAvailableOnce("openMicrophonePrivacy"); }
void openScreenRecordingPrivacy() { LogNotAvailableOnce("openScreenRecordingPrivacy"); }

void SetPermissionAnswerForTest(PermissionKind kind, std::optional<bool> answer) {
  {
    std::lock_guard lock(g_mutex);
    g_answers[static_cast<int>(kind)] = answer;
  }
  g_answered.notify_all();
}

void ReleaseMicrophoneWaits() {
  {
    std::lock_guard lock(g_mutex);
    // The flag stays set, so later waits return at once too; with no answer stored or fixed they
    // report false.
    g_waitsReleased = true;
  }
  g_answered.notify_all();
}

void ForgetMicrophoneAnswerForTest() {
  std::lock_guard lock(g_mutex);
  g_microphoneAnswer.reset();
}
