/*
 * Exposes the effect library as free functions that convert C strings and forward to process-wide
 * singletons. Only the log callback has state here: the library is given a fixed forwarder, which
 * looks up the client's current callback for each line.
 */
#include "videoefx/video_efx_api.h"

#include <atomic>

#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/video_efx_manager.h"

namespace videoefx {

namespace {

// Atomic because the callback may be replaced while a log line is being forwarded.
std::atomic<VideoEfxLogCallback> g_logCallback{nullptr};

void ForwardLog(int level, const char* text, int length) {
  // Loaded once into a local, so the pointer that is tested is also the one called.
  if (auto callback = g_logCallback.load()) callback(level, text, length);
}

// Building a std::string from a null pointer is undefined, so null becomes an empty string before
// it reaches the manager.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

int VideoEfxInit(const char* config) { return VideoEfxManager::Instance().Init(Text(config)); }

void VideoEfxUninit() { VideoEfxManager::Instance().Uninit(); }

int VideoEfxSetLogCallback(VideoEfxLogCallback callback) {
  // Stored before the forwarder is installed, so the first line already finds it. When null is
  // passed, a line arriving between the two steps is dropped by ForwardLog.
  g_logCallback = callback;
  VideoEffectLogOutput::Instance().SetCallback(callback ? &ForwardLog : nullptr);
  return 0;
}

int VideoEfxSetFrameBufManager(IVideoFrameBufManagerBase* manager) {
  VideoFrameBufManagerImpl::Instance().SetManager(manager);
  return 0;
}

void VideoEfxSetEffectConfig(const char* effectName, const char* config) {
  VideoEfxManager::Instance().SetEffectConfig(Text(effectName), Text(config));
}

void VideoEfxSetEffectEnable(const char* groupName, const char* effectName, bool enable) {
  VideoEfxManager::Instance().SetEffectEnable(Text(groupName), Text(effectName), enable);
}

int VideoEfxIsEffectSupport(const char* effectName, const char* supportedEffect) {
  return VideoEfxManager::Instance().IsEffectSupport(Text(effectName), Text(supportedEffect));
}

void* VideoEfxGetFunc(const char* functionName) { return VideoEfxManager::Instance().GetFunc(Text(functionName)); }

IVideoEffectModule* VideoEfxCreateEffect(const char* groupName) {
  return VideoEfxManager::Instance().CreateEffect(Text(groupName));
}

void VideoEfxDestoryEffect(IVideoEffectModule* module) { VideoEfxManager::Instance().DestoryEffect(module); }

}  // namespace videoefx
