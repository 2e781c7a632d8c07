#include "marlui/desktop_permissions.h"

#include <mutex>

#include "beamora/os/desktop_access.h"
#include "marlui/mac_app_state.h"

namespace {

std::mutex g_mutex;
std::optional<bool> g_answers[2];

std::optional<bool> Fixed(PermissionKind kind) {
  std::lock_guard lock(g_mutex);
  return g_answers[static_cast<int>(kind)];
}

}  // namespace

bool hasMicrophonePermission() {
  if (auto fixed = Fixed(PermissionKind::kMicrophone)) return *fixed;
  return beamora::os::HasAudioCaptureSource();
}

bool hasScreenRecordPermission() {
  if (auto fixed = Fixed(PermissionKind::kScreenRecording)) return *fixed;
  return beamora::os::CanCaptureScreen();
}

void openMicrophonePrivacy() { LogNotAvailableOnce("openMicrophonePrivacy"); }
void openScreenRecordingPrivacy() { LogNotAvailableOnce("openScreenRecordingPrivacy"); }

void SetPermissionAnswerForTest(PermissionKind kind, std::optional<bool> answer) {
  std::lock_guard lock(g_mutex);
  g_answers[static_cast<int>(kind)] = answer;
}
