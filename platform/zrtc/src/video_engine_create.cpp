/*
 * Chooses the engine to build: an installed factory goes before the config type, of which 0 and 1
 * are known and others give null.
 */
#include <mutex>

#include "avc_engine.h"
#include "log.h"
#include "svc_engine.h"
#include "zrtc/testing/video_engine_factory.h"

namespace zrtc {
namespace {

std::mutex g_factoryMutex;
testing::VideoEngineFactory g_factory;

}  // namespace

std::shared_ptr<IVideoEngine> IVideoEngine::Create(const VideoEngineConfig& config) {
  testing::VideoEngineFactory factory;
  {
    // Copied here and called after the lock is released, so a factory may itself call
    // SetVideoEngineFactory without a deadlock.
    std::lock_guard lock(g_factoryMutex);
    factory = g_factory;
  }
  if (factory) return factory(config);
  if (config.configType == 0) return SvcEngine::Create(config);
  if (config.configType != 1) {
    LogWarning("video engine config type " + std::to_string(config.configType) + " unknown");
    return nullptr;
  }
  return AvcEngine::Create(config);
}

namespace testing {

void SetVideoEngineFactory(VideoEngineFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

}  // namespace testing
}  // namespace zrtc
