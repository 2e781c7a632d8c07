// The module's effect operations: with the stream-id switch on they go to the
// stream graph's effect nodes, off to the effects framework's fronts.

#include "marl/base/log/log_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/stream/video_stream_manager.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace {

constexpr const char* kDirectOut = "direct_out";

}  // namespace

void VideoImpl::InitEfxConfig(const std::string& config) { m_streamManager->InitEfx(config); }

void VideoImpl::LocalSetEffectConfig(const std::string& effectName, const std::string& config) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetEffectConfig(effectName, config);
    return;
  }
  videoefx::VideoEfxSetEffectConfig(effectName.c_str(), config.c_str());
}

void VideoImpl::LocalSetEffectEnable(const std::string& effectName, bool enable) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetEffectEnable(effectName, enable);
    return;
  }
  videoefx::VideoEfxSetEffectEnable(kDirectOut, effectName.c_str(), enable);
}

void VideoImpl::LocalSetParam(const std::string& effectName, const std::string& param) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetParam(effectName, param);
    return;
  }
  m_logger->Info("LocalSetParam without stream ids: no per-instance effects, effectName = {}", effectName);
}

void VideoImpl::SetEffectConfig(const std::string& effectName, const std::string& config) {
  if (GetStreamIdEnable()) {
    m_streamManager->SetEffectConfig(effectName, config);
    return;
  }
  videoefx::VideoEfxSetEffectConfig(effectName.c_str(), config.c_str());
}

void VideoImpl::SetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable) {
  if (GetStreamIdEnable()) {
    m_streamManager->SetEffectEnable(groupName, effectName, enable);
    return;
  }
  videoefx::VideoEfxSetEffectEnable(groupName.c_str(), effectName.c_str(), enable);
}

bool VideoImpl::IsEffectSupport(const std::string& effectName, const std::string& supportEffect) {
  if (GetStreamIdEnable()) return m_streamManager->IsEffectSupport(effectName, supportEffect);
  return videoefx::VideoEfxIsEffectSupport(effectName.c_str(), supportEffect.c_str()) == 0;
}

}  // namespace marl::business::talk::media::video
