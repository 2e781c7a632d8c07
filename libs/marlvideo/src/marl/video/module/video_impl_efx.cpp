// The module's effect operations: with the stream-id switch on they go to the
// stream graph's effect nodes, off to the effects framework's fronts.

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/stream/video_stream_manager.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace {

// Routes effect requests by the stream-id switch. With it on, the local and general operations go
// to the stream manager alone; with it off, they go to the videoefx functions, to the effects
// manager, or to both. The Instance operations address the effects manager by talk, user and
// direction and do not look at the switch. The Local operations reuse them with talk 0, user 0 and
// the outgoing direction.
constexpr const char* kDirectOut = "direct_out";
constexpr const char* kDirectIn = "direct_in";

// The frame properties of a direction text; false for any other text.
bool PropertiesOf(const std::string& direction, VideoFrameProperties& properties) {
  // On an unknown text the properties are left as they were, so callers must test the result
  // before using them.
  if (direction == kDirectOut) {
    // Both directions describe camera video and differ only in the second value, 0 for
    // "direct_out" and 1 for "direct_in".
    properties = {VideoType::Video, 0, false};
    return true;
  }
  if (direction == kDirectIn) {
    properties = {VideoType::Video, 1, false};
    return true;
  }
  return false;
}

}  // namespace

// The lock covers only the copying of the pointer. The caller's copy keeps the manager alive if
// the member is replaced meanwhile, and the effect work itself runs outside the lock.
std::shared_ptr<VideoEfxManager> VideoImpl::VideoEfx() const {
  std::lock_guard<std::mutex> lock(m_videoEfxMutex);
  return m_videoEfxManager;
}

// Does nothing, and reports nothing, when there is no manager or the direction is neither of the
// two known texts. The stop, config and param operations below behave the same way.
void VideoImpl::InstanceStartEffect(int talkId, int userId, const std::string& direction, const std::string& effectName) {
  VideoFrameProperties properties;
  auto manager = VideoEfx();
  if (manager && PropertiesOf(direction, properties)) manager->StartEffect(talkId, userId, properties, effectName);
}

void VideoImpl::InstanceStopEffect(int talkId, int userId, const std::string& direction, const std::string& effectName) {
  VideoFrameProperties properties;
  auto manager = VideoEfx();
  if (manager && PropertiesOf(direction, properties)) manager->StopEffect(talkId, userId, properties, effectName);
}

void VideoImpl::InstanceSetConfig(int talkId, int userId, const std::string& direction, const std::string& effectName,
                                  const std::string& config) {
  VideoFrameProperties properties;
  auto manager = VideoEfx();
  if (manager && PropertiesOf(direction, properties)) manager->SetConfig(talkId, userId, properties, effectName, config);
}

void VideoImpl::InstanceSetParam(int talkId, int userId, const std::string& direction, const std::string& effectName,
                                 const std::string& param) {
  VideoFrameProperties properties;
  auto manager = VideoEfx();
  if (manager && PropertiesOf(direction, properties)) manager->SetParam(talkId, userId, properties, effectName, param);
}

bool VideoImpl::InstanceIsEffectStart(int talkId, int userId, const std::string& direction,
                                      const std::string& effectName) {
  VideoFrameProperties properties;
  auto manager = VideoEfx();
  if (!manager || !PropertiesOf(direction, properties)) return false;
  // The manager answers with a code in which 0 means started, so it is compared here rather than
  // converted to bool, which would turn the answer round.
  return manager->IsEffectStart(talkId, userId, properties, effectName) == 0;
}

// Goes to the stream manager whatever the state of the stream-id switch.
void VideoImpl::InitEfxConfig(const std::string& config) { m_streamManager->InitEfx(config); }

void VideoImpl::LocalSetEffectConfig(const std::string& effectName, const std::string& config) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetEffectConfig(effectName, config);
    return;
  }
  // The configuration is set twice: in the framework under the effect's name, then on the instance
  // for talk 0 and user 0. SetEffectConfig does only the first.
  videoefx::VideoEfxSetEffectConfig(effectName.c_str(), config.c_str());
  InstanceSetConfig(0, 0, kDirectOut, effectName, config);
}

void VideoImpl::LocalSetEffectEnable(const std::string& effectName, bool enable) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetEffectEnable(effectName, enable);
    return;
  }
  // The direction text serves as the group name here, the place that SetEffectEnable fills with
  // its caller's group.
  videoefx::VideoEfxSetEffectEnable(kDirectOut, effectName.c_str(), enable);
  // The instance has separate start and stop calls instead of a switch, so the flag is split here
  // to keep it in step with the framework.
  if (enable) {
    InstanceStartEffect(0, 0, kDirectOut, effectName);
  } else {
    InstanceStopEffect(0, 0, kDirectOut, effectName);
  }
}

void VideoImpl::LocalSetParam(const std::string& effectName, const std::string& param) {
  if (GetStreamIdEnable()) {
    m_streamManager->LocalSetParam(effectName, param);
    return;
  }
  // Parameters have no framework-wide call here; only the instance gets them, and without an
  // effects manager they are dropped.
  InstanceSetParam(0, 0, kDirectOut, effectName, param);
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
  // The framework's code 0 means supported, whereas the stream manager already answers with a
  // bool.
  return videoefx::VideoEfxIsEffectSupport(effectName.c_str(), supportEffect.c_str()) == 0;
}

}  // namespace marl::business::talk::media::video
