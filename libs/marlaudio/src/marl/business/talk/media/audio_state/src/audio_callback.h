#pragma once

// The frame observer of the audio device module: captured blocks become
// bounded frames for the microphone fan-out (and a mono capture tap), playout
// requests are filled from the playout mixer. It holds the mixer and the
// reference source, so a late request after the state module is gone touches
// nothing freed.

#include <atomic>
#include <memory>
#include <mutex>

#include "admwrap/adm_api.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal.h"
#include "marl/business/talk/media/audio_state/src/audio_frame_converter.h"
#include "marl/business/talk/media/audio_state/src/audio_playout_mixer.h"
#include "marl/business/talk/media/audio_state/src/audio_source.h"
#include "marl/business/talk/media/audio_state/src/nisqa_mos.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace marl::business::talk::media::audio_state {

class AudioCallBack : public admwrap::AudioFrameObserver, public std::enable_shared_from_this<AudioCallBack> {
 public:
  // (channels, rate, samples), on the device threads.
  marl::base::threading::Signal<void(int, int, const int16_t*)> captureTap;
  marl::base::threading::Signal<void(int, int, const int16_t*)> playedFrame;

  AudioCallBack(std::shared_ptr<AudioPlayoutMixer> mixer, std::shared_ptr<AudioRefSource> refSource);

  int32_t OnRecordedFrame(const admwrap::AdmFrame& frame) override;
  int32_t OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t* elapsedMs,
                           int64_t* ntpMs) override;

  void SetSingleChannelMode(bool single);
  void MuteSpk(bool mute);
  void MuteMic(bool mute);
  void EnableCaptureTap(bool enable) { m_tapEnabled = enable; }
  // Rates outside 100 to 768000 Hz switch the tap off in effect.
  void SetCaptureTapRate(uint32_t rate) { m_tapRate = rate; }
  // The scorer of the played audio: every played frame is offered to it.
  void SetScorer(std::shared_ptr<CorvaneNisqa> scorer);
  std::shared_ptr<CorvaneNisqa> Scorer();
  int GetMicLevel();
  int GetSpeakerLevel();

  // The microphone fan-out: the state module adds and removes its sinks.
  AudioSource& MicFanout() { return m_micFanout; }

  // Device formats as the paths take them: 24000 Hz or above 48000 Hz count
  // as 48000 Hz, five or more channels as mono.
  static int BoundRate(uint32_t rate);
  static size_t BoundChannels(size_t channels);

 private:
  void CaptureTap(const admwrap::AdmFrame& frame);

  AudioSource m_micFanout;
  const std::shared_ptr<AudioPlayoutMixer> m_mixer;
  const std::shared_ptr<AudioRefSource> m_refSource;
  marl::AudioFrame m_playoutFrame;
  std::shared_ptr<data_dump::DataDumpWrapper> m_dump;
  webrtc::PushResampler<int16_t> m_captureResampler;
  webrtc::PushResampler<int16_t> m_playoutResampler;
  webrtc::PushResampler<int16_t> m_tapResampler;
  std::mutex m_captureMutex;
  std::mutex m_playoutMutex;
  marl::AudioFrame m_lastCaptured;
  marl::AudioFrame m_lastPlayed;
  std::atomic<bool> m_singleChannel{false};
  std::atomic<bool> m_speakerMute{false};
  std::atomic<bool> m_micMute{false};
  std::atomic<bool> m_tapEnabled{false};
  std::atomic<uint32_t> m_tapRate{48000};
  marl::base::log::LogThinning m_refusedBlocks;
  std::shared_ptr<CorvaneNisqa> m_scorer;  // guarded by m_playoutMutex
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
