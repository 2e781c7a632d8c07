/*
 * Looks up AI effect factories by exported name and makes objects with them. Init fills one atomic
 * slot per factory, and the Create methods read those slots, giving null until a lookup has
 * succeeded. Init may be repeated to pick up factories that were not found earlier.
 */
#include "marl/video/efx/ai_effect_functions.h"

#include "marl/base/log/log_manager.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace {

const std::shared_ptr<marl::base::log::Logger>& Logger() {
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.video_ai");
  return logger;
}

// Threads may pass the null check together; each then looks the name up and stores what it found.
// A failed lookup leaves the slot null, so the next Init tries again.
template <typename Func>
void Resolve(std::atomic<Func>& slot, const char* name, const char* line) {
  if (slot.load() != nullptr) return;
  void* found = videoefx::VideoEfxGetFunc(name);
  if (found == nullptr) return;
  slot = reinterpret_cast<Func>(found);
  Logger()->Info(line);
}

template <typename Func>
auto Create(const std::atomic<Func>& slot, const char* line) -> decltype(slot.load()()) {
  // Loaded once, so the pointer tested for null is the very one called.
  const Func factory = slot.load();
  if (factory == nullptr) return nullptr;
  auto* object = factory();
  if (object != nullptr) Logger()->Info(line);
  return object;
}

}  // namespace

AiEffectFunctions& AiEffectFunctions::Instance() {
  static auto* const instance = new AiEffectFunctions;
  return *instance;
}

void AiEffectFunctions::Init() {
  Resolve(m_createMaskToGray, "CreateMaskToGray", "CreateMaskToGray, init success ");
  Resolve(m_createFaceDetect, "CreateFaceDetect", "CreateFaceDetect, init success ");
  Resolve(m_createEPlateCutter, "CreateEPlateCutter", "CreateEPlateCutter, init success ");
}

EfxAiMaskToGray* AiEffectFunctions::CreateMaskToGray() {
  return Create(m_createMaskToGray, "MaskToGray, create success");
}

EfxAiFaceDetect* AiEffectFunctions::CreateFaceDetect() {
  return Create(m_createFaceDetect, "FaceDetect, create success");
}

EfxAiEPlateCutter* AiEffectFunctions::CreateEPlateCutter() {
  return Create(m_createEPlateCutter, "EPlateCutter, create success");
}

}  // namespace marl::business::talk::media::video
