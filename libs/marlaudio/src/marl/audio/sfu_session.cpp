#include "marl/audio/sfu_session.h"

#include "marl/base/exception/marl_exception.h"

namespace marl::business::talk::media::audio {

namespace {

std::shared_ptr<AudioCodecFactory> RequireFactory(std::shared_ptr<AudioCodecFactory> factory) {
  if (!factory) throw marl::base::exception::MarlException("Vexo factory is nullptr", kNoCodecFactoryCode);
  return factory;
}

}  // namespace

SfuSession::SfuSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType,
                       marl::audio::MediaDirection direction)
    : Session(talkId, RequireFactory(std::move(factory)), engineType, "marl.audio.sfu") {
  StoreDirection(direction);
}

SfuSession::~SfuSession() = default;

// Not yet able to run a talk: a start fails as an absent engine does.
void SfuSession::StartSession() {
  if (started.load()) ThrowRestart();
  Throw("audio engine create failed", kStreamCreateFailedCode);
}

void SfuSession::UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) { StoreStreamInfo(info); }

void SfuSession::UpdateDirection(const marl::audio::MediaDirection& direction) { StoreDirection(direction); }

void SfuSession::StopSession() {
  if (!started.load()) ThrowStopBeforeStart();
  started = false;
}

std::vector<int> SfuSession::GetSpeakerIds() {
  std::lock_guard<std::mutex> lock(m_speakerMutex);
  return m_speakerIds;
}

void SfuSession::SetSpeakerIds(const std::vector<int>& ids) {
  std::lock_guard<std::mutex> lock(m_speakerMutex);
  m_speakerIds = ids;
}

void SfuSession::RecvAudioNetData(int, const std::vector<uint8_t>&, marl::audio::NetStreamType,
                                  const marl::audio::AudioRtpExtendInfo&) {}

Session::FrameRules SfuSession::GetFrameRules() const {
  FrameRules rules;
  rules.mic = (1u << 1) | (1u << 3);
  rules.spk = (1u << 1) | (1u << 3);
  rules.share = (1u << 1) | (1u << 3);
  rules.exactPlayoutBuffer = true;
  return rules;
}

}  // namespace marl::business::talk::media::audio
