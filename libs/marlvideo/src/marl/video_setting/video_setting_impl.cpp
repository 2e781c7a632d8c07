/*
 * Keeps the video settings in the profile store under fixed keys, with enums saved as int. A
 * setter logs, writes and then, except for the frame rates, raises its signal; a getter reads
 * through one small template that supplies a preset. The share mode and frame rate keys come from
 * the video_profile namespace, so those values are shared with code that uses the same keys there.
 */
#include "marl/video_setting/video_setting_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/video_profile/share_settings.h"

namespace marl::business::talk::media::video_setting {

namespace {

using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;
using marl::video::PortraitResolution;
using marl::video::ShareMode;
using marl::video::ShareResolution;
using video_profile::kShareModeKey;
using video_profile::kShareStreamFpsKey;
using video_profile::kVideoStreamFpsKey;

// Changing a key's text makes values saved under the old one unreachable.
constexpr char kPortraitResolutionKey[] = "video.portrait_resolution";
constexpr char kShareResolutionKey[] = "video.share_resolution";
constexpr char kTelepresenceKey[] = "video.telepresence_config";

// The type of the preset decides the type that is read: 0 reads an int, false a bool. The result
// of ProfileGet is not examined, so the value returned is whatever the variable holds after the
// call.
template <typename T>
T Read(const char* key, T preset) {
  T value = preset;
  ProfileGet(key, value);
  return value;
}

}  // namespace

VideoSettingImpl::VideoSettingImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_setting")) {}
VideoSettingImpl::~VideoSettingImpl() = default;

void VideoSettingImpl::SetShareModeConfig(ShareMode mode) {
  m_logger->Info("SetShareModeConfig: [{}]", static_cast<int>(mode));
  ProfileSet(kShareModeKey, static_cast<int>(mode));
  // Raised after the write, so a handler that reads the setting back finds the store already
  // updated.
  m_signals.onShareModeConfigChanged(mode);
}

// Logs the raw stored number but returns what ReadShareMode makes of it, so the two may differ.
ShareMode VideoSettingImpl::GetShareModeConfig() {
  const int stored = Read(kShareModeKey, 0);
  m_logger->Info("GetShareModeConfig: [{}]", stored);
  return static_cast<ShareMode>(video_profile::ReadShareMode(stored));
}

void VideoSettingImpl::SetPortraitResolution(PortraitResolution resolution) {
  m_logger->Info("SetPortraitResolution resolution:{}", static_cast<int>(resolution));
  ProfileSet(kPortraitResolutionKey, static_cast<int>(resolution));
  m_signals.onPortraitResolutionChanged(resolution);
}

PortraitResolution VideoSettingImpl::GetPortraitResolution() {
  return static_cast<PortraitResolution>(Read(kPortraitResolutionKey, 0));
}

void VideoSettingImpl::SetShareResolution(ShareResolution resolution) {
  m_logger->Info("SetShareResolution resolution:{}", static_cast<int>(resolution));
  ProfileSet(kShareResolutionKey, static_cast<int>(resolution));
  m_signals.onShareResolutionChanged(resolution);
}

ShareResolution VideoSettingImpl::GetShareResolution() {
  // The preset is 2 here, while the other int reads in this file start from 0.
  return static_cast<ShareResolution>(Read(kShareResolutionKey, 2));
}

void VideoSettingImpl::SetTelepresenceConfig(bool enable) {
  m_logger->Info("SetTelepresenceConfig: [{}]", enable);
  // Stored as a bool, matching the false preset in the getter.
  ProfileSet(kTelepresenceKey, enable);
  m_signals.onTelepresenceConfigChanged(enable);
}

bool VideoSettingImpl::GetTelepresenceConfig() { return Read(kTelepresenceKey, false); }

// The preset is 0, so callers must be ready to receive it.
int VideoSettingImpl::GetVideoStreamFps() {
  const int fps = Read(kVideoStreamFpsKey, 0);
  m_logger->Info("GetVideoStreamFps: [{}]", fps);
  return fps;
}

int VideoSettingImpl::GetShareStreamFps() {
  const int fps = Read(kShareStreamFpsKey, 0);
  m_logger->Info("GetShareStreamFps: [{}]", fps);
  return fps;
}

// Raises no signal, so observers do not learn of a new frame rate from this call.
void VideoSettingImpl::SetVideoStreamFps(int fps) {
  m_logger->Info("SetVideoStreamFps: [{}]", fps);
  ProfileSet(kVideoStreamFpsKey, fps);
}

void VideoSettingImpl::SetShareStreamFps(int fps) {
  m_logger->Info("SetShareStreamFps: [{}]", fps);
  ProfileSet(kShareStreamFpsKey, fps);
}

}  // namespace marl::business::talk::media::video_setting
