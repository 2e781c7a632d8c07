#pragma once

// The AI effect factories the loaded plug-ins export, found once through the
// effects manager. One instance per process, never destroyed; every call may
// come from any thread.

#include <atomic>

#include "videoefx/plugin_abi.h"

namespace marl::business::talk::media::video {

class AiEffectFunctions {
 public:
  static AiEffectFunctions& Instance();

  // Asks the effects manager for each factory still unresolved; a resolved
  // one is kept for the life of the process.
  void Init();

  // A new object of the factory, null while the factory is unresolved or
  // when it makes none. The caller owns it: ReleaseAiEffect ends it.
  EfxAiMaskToGray* CreateMaskToGray();
  EfxAiFaceDetect* CreateFaceDetect();
  EfxAiEPlateCutter* CreateEPlateCutter();

 private:
  AiEffectFunctions() = default;

  std::atomic<EfxCreateMaskToGrayFunc> m_createMaskToGray{nullptr};
  std::atomic<EfxCreateFaceDetectFunc> m_createFaceDetect{nullptr};
  std::atomic<EfxCreateEPlateCutterFunc> m_createEPlateCutter{nullptr};
};

// Uninit, then Release, of an AI effect object; null is ignored.
template <typename Object>
void ReleaseAiEffect(Object*& object) {
  if (object == nullptr) return;
  object->slots->Uninit(object);
  object->slots->Release(object);
  object = nullptr;
}

}  // namespace marl::business::talk::media::video
