/*
 * Joins the audio device callback, the playout mixer and the microphone, reference and share
 * sources to the signals that the rest of the program listens to. The constructor builds the
 * parts; OnStart starts the microphone source, puts it in the callback's microphone fan-out and
 * connects the parts' signals to the module's own. Microphone blocks come from that fan-out, from
 * PushMicData or from a poller that makes silence, and leave as onMicFrame. Playout is pulled: the
 * mixer, or a timer standing in for it, raises onPlayoutFrameRequest to collect frames. Share,
 * file, test and framing objects exist only between their start and stop calls, and the destructor
 * ends those still running.
 */
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace marl::business::talk::media::audio_state {

namespace {
using marl::base::log::LogManager;
}  // namespace

// The callback is built from the mixer and the reference source, so both must be initialised
// before it; the order of the members in the class decides that, not the order of this list.
AudioStateImpl::AudioStateImpl()
    : m_mixer(std::make_shared<AudioPlayoutMixer>(32000, 1)),
      m_recorder(std::make_shared<AudioRecorder>()),
      m_shareSource(std::make_shared<AudioShareSource>()),
      m_refSource(std::make_shared<AudioRefSource>()),
      m_micSource(std::make_shared<AudioMicSource>()),
      m_callback(std::make_shared<AudioCallBack>(m_mixer, m_refSource)),
      m_logger(LogManager::GetCommonLogger("marl.audio.audio_state")) {
  bool volumeControl = true;
  marl::base::profile::ProfileGet("audio.volume_control.support", volumeControl);
  m_volumeControlSupport = volumeControl;
  m_logger->Info("enable volume control = [{}]", volumeControl);
  // Without volume control support the pointer stays null for the module's whole life, which is
  // why the gain calls below test it and otherwise do nothing.
  if (volumeControl) m_gainControl = std::make_unique<MicGainControl>();
  m_playoutScorer = std::make_shared<CorvaneNisqa>(1);
  m_callback->SetScorer(m_playoutScorer);
  m_device = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::business::webrtcdevice::WebRtcDevice>();
}

// The signal slots are dropped before the parts stop, then the pollers, the microphone test, the
// share and the file end through the same calls that end them in normal use. An exception leaving
// a destructor would terminate the process, so both handlers only log; the steps after a throwing
// one are skipped.
AudioStateImpl::~AudioStateImpl() {
  try {
    {
      std::lock_guard<std::mutex> lock(m_scorerMutex);
      m_scorers.clear();
    }
    m_connections.clear();
    EnableMarlMicFraming(false);
    EnableMarlSpkFraming(false);
    UpdateRecordingStatus(false);
    m_playout = false;
    m_refSource->UpdatePlayoutStatus(false);
    m_callback->MicFanout().RemoveSink(m_recorder.get());
    m_micSource->mute = false;
    EnableMicTestPlayback(false);
    StopSoundShare();
    StopPlayFile();
    // Merge framing holds the microphone source: it ends with the module.
    StopAudioMicMergeFraming();
  } catch (const std::exception& e) {
    m_logger->Warn("audio_state destroy after VexoWrapper");
  } catch (...) {
    m_logger->Warn("audio_state destroy after VexoWrapper");
  }
}

void AudioStateImpl::OnStart() {
  // The module must already be owned by a shared_ptr, otherwise this throws std::bad_weak_ptr
  // before anything has started.
  auto self = shared_from_this();
  m_micSource->Start();
  m_callback->MicFanout().AddSink(m_micSource.get());
  if (auto device = m_device.lock()) device->SetAudioCallBack(m_callback);

  int aecConfig = 0;
  marl::base::profile::ProfileGet("audio.vexo.aec_config", aecConfig);
  m_aec = aecConfig != 0;
  m_refSource->SetAec(m_aec.load());
  bool agc = true;
  marl::base::profile::ProfileGet("audio.vexo.agc_config", agc);
  m_agc = agc;
  if (m_gainControl) m_gainControl->EnableAgc(agc);
  // With engine type 0 all talks share one scorer under the key -1, the key ScorerKey gives for
  // that type. The type is read once here, so it must be set before the start for this scorer to
  // exist.
  if (m_engineType.load() == 0) {
    std::lock_guard<std::mutex> lock(m_scorerMutex);
    m_scorers[-1] = std::make_shared<CorvaneNisqa>(0);
  }

  // The slots are stored in signals that belong to parts this module owns. A strong pointer
  // captured in them would close an ownership cycle and keep the module alive for good; the weak
  // one is locked for each call, and a call that comes too late does nothing.
  std::weak_ptr<AudioStateImpl> weak = self;
  m_connections.emplace_back(m_callback->captureTap.Connect([weak](int channels, int rate, const int16_t* data) {
    if (auto module = weak.lock()) module->onCaptureData(channels, rate, data);
  }));
  m_connections.emplace_back(m_callback->playedFrame.Connect([weak](int channels, int rate, const int16_t* data) {
    if (auto module = weak.lock()) module->onPlayoutData(channels, rate, data);
  }));
  if (m_gainControl) {
    m_connections.emplace_back(m_gainControl->onMicGainStatus.Connect(
        [weak](int volume, int minimum, int maximum, int reserved, const marl::audio::MicGainStatus& status) {
          if (auto module = weak.lock()) module->onMicGainStatus(volume, minimum, maximum, reserved, status);
        }));
  }
  m_connections.emplace_back(
      m_micSource->onFrame.Connect([weak](int channels, int rate, const int16_t* data, int bytes) {
        if (auto module = weak.lock()) module->onMicFrame(channels, rate, data, bytes);
      }));
  m_connections.emplace_back(m_mixer->frameRequest.Connect(
      [weak](int channels, int rate, std::vector<marl::audio::AudioFrameData>& frames) {
        if (auto module = weak.lock()) module->onPlayoutFrameRequest(channels, rate, frames);
      }));
  m_connections.emplace_back(
      m_refSource->onFrame.Connect([weak](int channels, int rate, const int16_t* data, int bytes) {
        if (auto module = weak.lock()) module->onRefFrame(channels, rate, data, bytes);
      }));
  m_connections.emplace_back(
      m_shareSource->onFrame.Connect([weak](int channels, int rate, const int16_t* data, int bytes) {
        if (auto module = weak.lock()) module->onShareFrame(channels, rate, data, bytes);
      }));
  m_connections.emplace_back(m_shareSource->onAecRequest.Connect([weak](bool on) {
    if (auto module = weak.lock()) module->onShareAecRequest(on);
  }));
  m_connections.emplace_back(
      m_mixer->passThrough.Connect([weak](int channels, unsigned int rate, const int16_t* data) {
        if (auto module = weak.lock()) module->onPassThroughData(channels, static_cast<int>(rate), data);
      }));
}

// Ends only the flow of captured blocks into the microphone source. The signal connections stay
// until the destructor, and pollers until their own stop.
void AudioStateImpl::OnStop() { m_callback->MicFanout().RemoveSink(m_micSource.get()); }

void AudioStateImpl::EnableAec(bool enable) {
  m_aec = enable;
  m_refSource->SetAec(enable);
}

// The share source is told "on" only when both flags are true; with forcing off, even an enable
// arrives as "off". The flag is read at this call, so a later ForceHandleShareAec counts from the
// next one.
void AudioStateImpl::EnableShareAec(bool enable) { m_shareSource->SetAec(m_forceShareAec.load() && enable); }

void AudioStateImpl::EnableAgc(bool enable) {
  m_agc = enable;
  if (m_gainControl) m_gainControl->EnableAgc(enable);
}

void AudioStateImpl::OnAgcDb(int db) {
  if (m_gainControl) m_gainControl->OnAgcDb(db);
}

int AudioStateImpl::GetCurrentMicrophoneEnergy() { return m_callback->GetMicLevel(); }

int AudioStateImpl::GetCurrentSpeakerEnergy() { return m_callback->GetSpeakerLevel(); }

void AudioStateImpl::UpdateRecordingStatus(bool recording) {
  if (m_gainControl) m_gainControl->SetRecording(recording);
  // Bypass is the inverse of recording here. EnableMarlMicFraming and EnableMiniTelepresenceMode
  // write the same flag, and the last call decides.
  m_micSource->SetBypass(!recording);
  m_recording = recording;
}

void AudioStateImpl::SetMicDeviceId(const std::string& id) {
  m_micDeviceId = id;
  if (m_gainControl) m_gainControl->SetMicDeviceId(id);
}

void AudioStateImpl::UpdatePlayoutStatus(bool playing) {
  // The framing poller raises the same frame request as the mixer does for a playing device. It
  // has to end before real playout begins, or two clocks would pull from the same handlers. The
  // end of playout does not bring it back; that takes a new EnableMarlSpkFraming(true).
  if (playing && m_spkFramingPoller) {
    m_spkFramingPoller->Stop();
    m_spkFramingPoller.reset();
  }
  m_playout = playing;
  m_refSource->UpdatePlayoutStatus(playing);
}

void AudioStateImpl::SetSpeakerDeviceId(const std::string& id) {
  m_speakerDeviceId = id;
  m_refSource->SetPlayoutDeviceId(id);
}

// The recorder joins the fan-out beside the microphone source, which stays connected and is only
// flagged as muted while the test records.
void AudioStateImpl::EnableMicTestRecord(bool enable) {
  if (enable) {
    m_callback->MicFanout().AddSink(m_recorder.get());
  } else {
    m_callback->MicFanout().RemoveSink(m_recorder.get());
  }
  m_micSource->mute = enable;
}

void AudioStateImpl::EnableMicTestPlayback(bool enable) {
  if (enable) {
    if (m_micTestMixerSource) EnableMicTestPlayback(false);
    m_micTestMixerSource = std::make_unique<AudioMixerSource>(m_recorder.get());
    m_mixer->AddMixerSource(m_micTestMixerSource.get());
    return;
  }
  // Returning here keeps the recorder's frames: they are cleared only when a playback really ends,
  // so a disable without a playback does not lose a recording.
  if (!m_micTestMixerSource) return;
  // The mixer was given a raw pointer, so it must let go of the source before the reset destroys
  // it.
  m_mixer->RemoveMixerSource(m_micTestMixerSource.get());
  m_micTestMixerSource.reset();
  m_recorder->Clear();
}

void AudioStateImpl::SetShareAudioDeviceId(const std::string& id) { m_shareDeviceId = id; }

void AudioStateImpl::StartSoundShare() {
  if (m_singleChannel.load()) {
    m_shareSource->SetSingleChannelMode(true);
    m_callback->SetSingleChannelMode(true);
  }
  if (m_loopback) StopSoundShare();
  // The device id is read only here: SetShareAudioDeviceId during a running share takes effect at
  // the next start.
  m_loopback = CreateLoopbackAudioSource(m_shareDeviceId);
  m_loopback->EnableSpkPlay(m_loopbackSpkPlay);
  // The sink is attached before the source opens and starts, so the first recorded frames already
  // have a receiver.
  m_loopback->AddSink(m_shareSource.get());
  m_loopback->Open();
  m_loopback->Start(true);
  m_loopback->singleChannelMode = m_singleChannel.load();
}

// Does nothing without a share, so StartSoundShare and the destructor can call it freely. The
// source is stopped and closed before its sink is removed, and the single channel mode of both
// users is cleared for the next share.
void AudioStateImpl::StopSoundShare() {
  if (!m_loopback) return;
  m_loopback->Stop();
  m_loopback->Close();
  m_loopback->RemoveSink(m_shareSource.get());
  m_loopback.reset();  // restores the default output
  m_shareSource->SetSingleChannelMode(false);
  m_callback->SetSingleChannelMode(false);
}

void AudioStateImpl::OnSystemDefaultSpeakerChanged(const std::string& id) {
  if (m_loopback) m_loopback->OnDefaultSpeakerChanged(id);
}

// Plays one file at a time: a file still playing is stopped first, even if the new one then fails
// to open. On such a failure the exception goes on to the caller and m_fileSource stays null, so
// StopPlayFile and MutePlayFile have nothing to act on.
void AudioStateImpl::StartPlayFile(const std::string& path, bool loop) {
  if (m_fileSource || m_fileMixerSource) StopPlayFile();
  try {
    m_fileSource = std::make_unique<WavFileSource>(path);
  } catch (const marl::base::exception::MarlException&) {
    m_logger->Warn("audio file {} can not be played", path);
    throw;
  }
  m_fileSource->loop = loop;
  m_fileMixerSource = std::make_unique<AudioMixerSource>(m_fileSource.get());
  m_mixer->AddMixerSource(m_fileMixerSource.get());
}

// Takes the chain down from the mixer's end: the mixer drops its raw pointer, then the adapter
// goes, and last the file source that the adapter was built on.
void AudioStateImpl::StopPlayFile() {
  if (!m_fileSource || !m_fileMixerSource) return;
  m_mixer->RemoveMixerSource(m_fileMixerSource.get());
  m_fileMixerSource.reset();
  m_fileSource.reset();
}

void AudioStateImpl::MutePlayFile(bool mute) {
  if (m_fileSource) m_fileSource->muted = mute;
}

// Keeps the microphone path supplied without a recording device: a poller with interval 10 hands
// muted frames to the microphone source, which passes them on like captured ones. A second enable
// changes nothing, and disabling leaves the bypass flag as it is.
void AudioStateImpl::EnableMarlMicFraming(bool enable) {
  m_logger->Info("EnableMarlMicFraming = [{}]", enable);
  if (!enable) {
    if (m_micFramingPoller) {
      m_micFramingPoller->Stop();
      m_micFramingPoller.reset();
    }
    return;
  }
  if (m_micFramingPoller) return;
  m_micSource->SetBypass(false);
  // The poller must not keep the microphone source alive, so its task holds a weak pointer and
  // skips the tick once the source is gone.
  std::weak_ptr<AudioMicSource> source = m_micSource;
  m_micFramingPoller = std::make_shared<AudioPoller>(
      [source] {
        auto mic = source.lock();
        if (!mic) return;
        auto frame = std::make_unique<marl::AudioFrame>();
        frame->Mute();
        mic->OnFrame(frame);
      },
      10);
  m_micFramingPoller->Start();
}

// Stands in for a playout device: each tick asks the module's listeners for mono frames at 32000
// Hz, so far-end audio is still drawn while nothing plays. UpdatePlayoutStatus(true) ends the
// poller as well.
void AudioStateImpl::EnableMarlSpkFraming(bool enable) {
  m_logger->Info("EnableMarlSpkFraming = [{}]", enable);
  if (!enable) {
    if (m_spkFramingPoller) {
      m_spkFramingPoller->Stop();
      m_spkFramingPoller.reset();
    }
    return;
  }
  if (m_spkFramingPoller) return;
  m_refSource->UpdatePlayoutStatus(false);
  std::weak_ptr<AudioStateImpl> weak = weak_from_this();
  m_spkFramingPoller = std::make_shared<AudioPoller>(
      [weak] {
        auto module = weak.lock();
        if (!module) return;
        std::vector<marl::audio::AudioFrameData> frames;
        module->onPlayoutFrameRequest(1, 32000, frames);
        // Only engine type 0 reports the first frame as played; with other types the pull itself
        // is all that happens. The samples belong to the local vector, so a listener that needs
        // them after its call has to copy them.
        if (module->m_engineType.load() == 0 && !frames.empty()) {
          module->onPlayoutData(1, 32000, frames.front().data.data());
        }
      },
      10);
  m_spkFramingPoller->Start();
}

void AudioStateImpl::EnableSingleChannelMode(bool enable) {
  m_logger->Info("EnableSingleChannelMode = [{}]", enable);
  // Only stored: StartSoundShare reads it, so a share already running keeps its mode.
  m_singleChannel = enable;
}

void AudioStateImpl::ResetMicGain() {
  if (m_gainControl) m_gainControl->ResetMicGain();
}

void AudioStateImpl::StartHardwareProjectionAudioCapture(int id, bool localRender) {
  m_logger->Info("StartHardwareProjectionAudioCapture [{}] localRender = [{}]", id, localRender);
}

void AudioStateImpl::StopHardwareProjectionAudioCapture() { m_logger->Info("StopHardwareProjectionAudioCapture"); }

bool AudioStateImpl::IsHardwareAudioCaptureStarted() {
  m_logger->Info("IsHardwareAudioCaptureStarted = [{}]", false);
  return false;
}

int AudioStateImpl::GetMicQueueSize() { return m_micSource ? static_cast<int>(m_micSource->GetQueueSize()) : 0; }

void AudioStateImpl::MuteSpk(bool mute) { m_callback->MuteSpk(mute); }

void AudioStateImpl::MuteMic(bool mute) { m_callback->MuteMic(mute); }

// Fills two independent halves, the talk's own scores and the playout scores. A half whose scorer
// is missing or not started keeps the default values of the result. Both scorers deliver five
// values in the same order: overall, noisiness, discontinuity, coloration, loudness.
marl::audio::AudioMosScores AudioStateImpl::GetNisqaMosScores(int talkId) {
  std::lock_guard<std::mutex> lock(m_scorerMutex);
  marl::audio::AudioMosScores scores;
  if (auto it = m_scorers.find(ScorerKey(talkId)); it != m_scorers.end() && it->second->Started()) {
    const auto s = it->second->Scores();
    scores.mos = s[0];
    scores.noisiness = s[1];
    scores.discontinuity = s[2];
    scores.coloration = s[3];
    scores.loudness = s[4];
  }
  if (m_playoutScorer && m_playoutScorer->Started()) {
    const auto s = m_playoutScorer->Scores();
    scores.playoutMos = s[0];
    scores.playoutNoisiness = s[1];
    scores.playoutDiscontinuity = s[2];
    scores.playoutColoration = s[3];
    scores.playoutLoudness = s[4];
  }
  return scores;
}

void AudioStateImpl::SetMicInitVolume(int percent) {
  if (m_gainControl) m_gainControl->SetMicInitVolume(percent);
}

void AudioStateImpl::OnMicVolumeStatusChanged(float minimum, float maximum, float volume, bool mute) {
  if (m_gainControl) m_gainControl->OnMicVolumeStatusChanged(minimum, maximum, volume, mute);
}

void AudioStateImpl::SetReservedData(const std::vector<int8_t>& data) { m_reservedData = data; }

void AudioStateImpl::EnableRecordCallback(bool enable) { m_callback->EnableCaptureTap(enable); }

void AudioStateImpl::SetRecordCallbackSampleRate(int rate) {
  // A negative rate is turned into 0 first, because a plain cast would wrap: -1 would become
  // 4294967295.
  m_callback->SetCaptureTapRate(rate < 0 ? 0u : static_cast<uint32_t>(rate));
}

// Acts for engine type 1 only, where each talk has its own scorer. Starting a talk again replaces
// its scorer, so earlier results are gone.
void AudioStateImpl::StartSessionMos(int talkId) {
  if (m_engineType.load() != 1) return;
  std::lock_guard<std::mutex> lock(m_scorerMutex);
  m_scorers[talkId] = std::make_shared<CorvaneNisqa>(0);
}

void AudioStateImpl::StopSessionMos(int talkId) {
  if (m_engineType.load() != 1) return;
  std::lock_guard<std::mutex> lock(m_scorerMutex);
  m_scorers.erase(talkId);
}

void AudioStateImpl::CalculateSessionMos(int talkId, const int16_t* samples, int channels, int sampleRate) {
  // The lock is held through the calculation, so StopSessionMos cannot remove the scorer midway;
  // score readers wait as long. Blocks of a talk without a scorer are ignored.
  std::lock_guard<std::mutex> lock(m_scorerMutex);
  if (auto it = m_scorers.find(ScorerKey(talkId)); it != m_scorers.end()) {
    it->second->CalculateMos(samples, channels, sampleRate);
  }
}

void AudioStateImpl::SetAudioEngineType(int type) {
  m_logger->Info("AudioStateImpl::SetAudioEngineType update engine type, old = [{}]", m_engineType.load());
  m_engineType = type;
  m_logger->Info("AudioStateImpl::SetAudioEngineType update engine type end, new = [{}]", type);
}

// Takes exactly 10 ms of interleaved samples. At 48000 Hz that is 480 per channel, so a stereo
// block must hold 960 values; the caller passes no length, so nothing here can check it. Rates
// under 100 divide to 0 and are refused like null samples or a channel count below 1.
void AudioStateImpl::PushMicData(int channels, int sampleRate, const int16_t*& samples) {
  const int perChannel = sampleRate / 100;
  // The product is formed in size_t, so large arguments cannot overflow int before the comparison
  // with the frame's capacity.
  if (samples == nullptr || channels <= 0 || perChannel <= 0 ||
      static_cast<size_t>(perChannel) * static_cast<size_t>(channels) > marl::AudioFrame::kMaxDataSizeSamples) {
    auto noted = m_refusedBlocks.Note();
    if (noted.log) {
      m_logger->Warn("audio block of {} samples dropped", std::max(perChannel, 0) * std::max(channels, 0));
    }
    return;
  }
  auto frame = std::make_unique<marl::AudioFrame>();
  frame->UpdateFrame(0, samples, static_cast<size_t>(perChannel), sampleRate, marl::AudioFrame::kUndefined,
                     marl::AudioFrame::kVadUnknown, static_cast<size_t>(channels));
  // While merge framing runs, its poller takes ownership of the block and feeds the microphone
  // source itself; otherwise the block goes there directly.
  if (m_mergePoller) {
    m_mergePoller->PushFrame(std::move(frame));
  } else if (m_micSource) {
    m_micSource->OnFrame(frame);
  }
}

void AudioStateImpl::StartAudioMicMergeFraming() {
  if (m_mergePoller) return;
  if (!m_micSource) {
    m_logger->Warn("audio mic source is nullptr, create audio meger poller failed");
    return;
  }
  m_mergePoller = std::make_shared<AudioMergePoller>(m_micSource, 10);
  m_mergePoller->Start();
}

void AudioStateImpl::StopAudioMicMergeFraming() {
  if (!m_mergePoller) return;
  m_mergePoller->Stop();
  m_mergePoller.reset();
}

void AudioStateImpl::ForceHandleShareAec(bool force) {
  m_logger->Info("ForceHandleShareAec = [{}]", force);
  m_forceShareAec = force;
}

void AudioStateImpl::SetMarlSpkFramingParams(int sampleRate, int channels) {
  m_logger->Info("SetMarlSpkFramingParams sampleRate = [{}], channels = [{}]", sampleRate, channels);
  m_spkFramingSampleRate = sampleRate;
  m_spkFramingChannels = channels;
}

void AudioStateImpl::EnableLoopbackSpkPlay(bool enable) {
  // Remembered for the next share as well as applied to the running one.
  m_loopbackSpkPlay = enable;
  if (m_loopback) m_loopback->EnableSpkPlay(enable);
}

void AudioStateImpl::EnableMiniTelepresenceMode(bool enable) {
  m_logger->Info("EnableMiniTelepresenceMode = [{}]", enable);
  // Enabling clears the bypass so that microphone frames are not tied to the recording state;
  // disabling does not set it again.
  if (enable && m_micSource) m_micSource->SetBypass(false);
  m_mixer->EnableMiniTelepresence(enable);
}

void AudioStateImpl::SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& /*codec*/) {
  m_mixer->SetMiniTelepresenceFormat(sampleRate, channels);
}

int AudioStateImpl::GetCurrentShareEnergy() { return m_shareSource->GetShareEnergy(); }

}  // namespace marl::business::talk::media::audio_state
