/*
 * Makes and destroys engine instances and lets tests put a factory in place of the real class.
 * CreateInstance needs an initialised Global and adds a count to it, which DestroyInstance gives
 * back.
 */
#include <mutex>

#include "audio_engine_impl.h"
#include "log.h"
#include "zrtc/global.h"
#include "zrtc/testing/audio_engine_factory.h"

namespace zrtc {
namespace {

std::mutex g_factoryMutex;
testing::AudioEngineFactory g_factory;

}  // namespace

int32_t IAudioEngine::CreateInstance(IAudioEngine** engine, const AudioEngineConfig& config) {
  if (engine == nullptr) return -1;
  *engine = nullptr;
  if (!Global::IsInitialized()) {
    LogError("zrtc global not initialised");
    return -1;
  }
  testing::AudioEngineFactory factory;
  {
    std::lock_guard lock(g_factoryMutex);
    // Copied out so that the factory runs without the lock and may itself call
    // SetAudioEngineFactory.
    factory = g_factory;
  }
  IAudioEngine* made = factory ? factory(config) : new AudioEngineImpl(config);
  if (made == nullptr) return -1;
  Global::Init();  // the engine's own count, given back by DestroyInstance
  *engine = made;
  return 0;
}

int32_t IAudioEngine::DestroyInstance(IAudioEngine* engine) {
  if (engine == nullptr) return -1;
  // A refused shutdown, as from the engine's own callback, leaves the engine and its Global count
  // in place.
  if (engine->Shutdown() != 0) return -1;
  engine->Release();
  Global::Cleanup();
  return 0;
}

namespace testing {

void SetAudioEngineFactory(AudioEngineFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

}  // namespace testing
}  // namespace zrtc
