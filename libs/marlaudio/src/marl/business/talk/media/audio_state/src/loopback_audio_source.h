#pragma once

// The system sound loopback source. LoopbackAudioSourceMac is the PulseAudio
// implementation: it makes the virtual output device (a null sink named
// "CorvaneAudioDevice") the default output, records its monitor with a
// private audio device module instance, hands the frames to its sinks and
// plays them on the output that was the default before, where our playback
// stays (its stream is pinned there) while applications follow the default.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "admwrap/adm_api.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/business/talk/media/audio_state/src/audio_frame_converter.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace marl::business::talk::media::audio_state {

class LoopbackAudioSource : public AudioSource {
 public:
  ~LoopbackAudioSource() override = default;

  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual void Start(bool unused) = 0;
  virtual void Stop() = 0;
  virtual bool IsOpened() = 0;
  virtual bool IsStarted() = 0;
  virtual std::string GetDeviceName() = 0;
  virtual void OnReferenceSkipped() = 0;
  virtual void OnDefaultSpeakerChanged(const std::string& /*id*/) {}
  virtual void EnableSpkPlay(bool /*enable*/) {}

  std::atomic<bool> singleChannelMode{false};
};

// Makes the source for `deviceName` ("" the virtual device) and initialises its
// device module instance. The caller owns it.
std::shared_ptr<LoopbackAudioSource> CreateLoopbackAudioSource(const std::string& deviceName);

class LoopbackAudioSourceMac : public admwrap::AudioFrameObserver,
                               public LoopbackAudioSource,
                               public std::enable_shared_from_this<LoopbackAudioSourceMac> {
 public:
  // Frames waiting for the real output device at most (0.5 s).
  static constexpr size_t kPlaybackCapacity = 50;
  // Frames the local copy holds before it plays, at its start and after it
  // ran dry (40 ms): the recording's bursts and the output's pulls do not
  // meet one for one, and an empty queue at a pull is a break of 10 ms.
  static constexpr size_t kPlaybackStartFrames = 4;

  explicit LoopbackAudioSourceMac(const std::string& deviceName);
  // Restores the default output; never throws.
  ~LoopbackAudioSourceMac() override;

  int InitAdm();
  bool Open() override;
  void Close() override;
  void Start(bool unused) override;
  void Stop() override;
  bool IsOpened() override { return m_opened.load(); }
  bool IsStarted() override { return m_started.load(); }
  std::string GetDeviceName() override { return m_deviceName; }
  void OnReferenceSkipped() override {}
  void OnDefaultSpeakerChanged(const std::string& id) override;
  void EnableSpkPlay(bool enable) override { m_spkPlay = enable; }

  int32_t OnRecordedFrame(const admwrap::AdmFrame& frame) override;
  int32_t OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t* elapsedMs,
                           int64_t* ntpMs) override;

  // The sound server's lines under "third.admwrap".
  static void AdmLogSink(admwrap::AdmLogLevel level, const char* text, int length);

 private:
  void SaveSystemDefaultOutput();
  // Suspends the virtual device from before the default moves to it until its
  // recording runs. A null sink with nobody recording it renders its longest
  // block (2 s) at once and then waits that long; the streams moved onto it,
  // and what they play, would reach the recording only then. Suspended, they
  // wait with what they hold, and on resuming the device renders at the
  // recording's latency.
  void HoldVirtualDevice(bool hold);
  void SwitchToVirtualDevice();
  // The saved device (or the one RestoreSystemDefaultOutput picks without
  // one) becomes the default output.
  void SwitchToSavedOutput();
  int SelectDevices();
  std::string GetPlayoutDeviceId(const std::string& name);
  std::string GetRecordingDeviceId(const std::string& name);
  void SetDeviceVisible(bool visible);
  int SetShareVolume(int volume);
  void RestoreSystemDefaultOutput();
  void LogOsStatus(int level, const std::string& message, const std::string& status);

  std::string m_savedDeviceId;  // stable id of the saved default output, "" none
  std::string m_virtualDeviceId;
  std::string m_systemDeviceNamePrev;
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_started{false};
  std::string m_deviceName;
  webrtc::PushResampler<int16_t> m_recordResampler;
  webrtc::PushResampler<int16_t> m_playoutResampler;
  std::mutex m_queueMutex;
  std::deque<std::unique_ptr<marl::AudioFrame>> m_playbackQueue;
  bool m_playbackPrimed = false;  // under m_queueMutex: kPlaybackStartFrames were held since the last dry pull
  std::shared_ptr<admwrap::AdmApi> m_adm;
  std::atomic<bool> m_spkPlay{true};
  bool m_nullSinkLoaded = false;
  bool m_virtualDeviceHeld = false;  // suspended by HoldVirtualDevice
  marl::base::log::LogThinning m_droppedPlayback;
  marl::base::log::LogThinning m_refusedBlocks;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
