/*
 * Moves the system's access requests onto the task pool. A Set call hands a new action to
 * UITaskAction_AddTask with the object itself as callback; doTask makes the request, and
 * OnTaskFinish emits the signal.
 */
#include "projection/permission_action.h"

#include "marlui/log.h"
#include "platform/linux/desktop_helpers.h"

namespace {
constexpr const char* kCameraTag = "ControlByodWidget";
constexpr const char* kMicTag = "DeviceDiscoveryWidget";
}  // namespace

void CameraPermissionAction::doTask() {
  MARLUI_LOG_INFO(kCameraTag, "doTask");
  RequestCameraAndMicrophoneAccess();
}

void CameraPermissionCallBack::SetCameraPermission() {
  MARLUI_LOG_INFO(kCameraTag, "SetCameraPermission");
  auto* action = new CameraPermissionAction;
  action->setNeedCommonLog(false);
  UITaskAction_AddTask(action, this, 0);
}

void CameraPermissionCallBack::OnTaskFinish(qTaskAction* /*action*/) {
  MARLUI_LOG_INFO(kCameraTag, "TaskFinish");
  emit SignalCameraPermission();
}

void MicPermissionAction::doTask() {
  MARLUI_LOG_INFO(kMicTag, "SetMicPermission doTask");
  RequestMicrophoneAccess();
}

void MicPermissionCallBack::SetMicPermission() {
  // exchange sets the flag and returns its old value in one step, so a second call before
  // OnTaskFinish queues nothing.
  if (m_bActive.exchange(true)) {
    MARLUI_LOG_INFO(kMicTag, "SetMicPermission is Active");
    return;
  }
  MARLUI_LOG_INFO(kMicTag, "SetMicPermission");
  auto* action = new MicPermissionAction;
  action->setNeedCommonLog(false);
  UITaskAction_AddTask(action, this, 0);
}

void MicPermissionCallBack::OnTaskFinish(qTaskAction* /*action*/) {
  MARLUI_LOG_INFO(kMicTag, "TaskFinish");
  // Cleared before the signal, so that a directly connected slot can ask again at once instead of
  // being turned away as active.
  m_bActive = false;
  emit SignalMicPermission();
}
