// The seven C functions over the process's one manager.
#include "camext_client.h"

#include "camext/camera_extension_manager.h"
#include "camext/wire.h"

using camext::CameraExtensionManager;

extern "C" {

int CameraExtensionInitWithCallBack(void (*callback)(int)) {
  CameraExtensionManager::Shared().Activate(callback ? CameraExtensionManager::Callback(callback) : nullptr, true);
  return 0;
}

int CameraExtensionInit(void) {
  CameraExtensionManager::Shared().Activate(nullptr, false);
  return 0;
}

int CameraExtensionUnInit(void) { return 0; }

int CameraExtensionStart(void) { return CameraExtensionManager::Shared().Start() ? 0 : -1; }

void CameraExtensionStop(void) { CameraExtensionManager::Shared().Stop(); }

void CameraExtensionPushFrame(const void* data, int width, int height, ...) {
  const long long bytes = width > 0 && height > 0 ? static_cast<long long>(width) * height * 2 : 0;
  CameraExtensionManager::Shared().PushFrame(data, bytes);
}

int CameraExtensionClientCount(void) { return CameraExtensionManager::Shared().ClientCount(); }

}  // extern "C"
