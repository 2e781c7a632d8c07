#pragma once

// The frame handlers between the device callbacks and the state module's
// data signals: the microphone source with its real-time poller, the speaker
// reference, the share source and the microphone-test recorder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "marl/base/algorithm/sync_queue.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal.h"
#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "marl/business/talk/media/audio_state/src/audio_sink.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"

namespace marl::business::talk::media::audio_state {

// (channels, sample rate, interleaved samples, byte length); the samples are
// valid during the call, handlers run on the emitting thread.
using FrameSignal = marl::base::threading::Signal<void(int, int, const int16_t*, int)>;

// Queues captured microphone frames (never waiting: a full queue drops its
// oldest) and emits them on the SCHED_RR poller thread "marl.audio_sender".
class AudioMicSource : public AudioSink, public std::enable_shared_from_this<AudioMicSource> {
 public:
  static constexpr size_t kQueueCapacity = 100;

  FrameSignal onFrame;
  // Set by the state module while the microphone test records.
  std::atomic<bool> mute{false};

  AudioMicSource();
  ~AudioMicSource() override;

  // std::system_error "thread constructor failed" when no thread can be made.
  void Start();
  int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) override;
  void SetBypass(bool bypass);
  size_t GetQueueSize() const { return m_queue.Size(); }
  uint64_t DroppedFrames() const { return m_dropped.Count(); }
  void AddKey(uint64_t key);
  void RemoveKey(uint64_t key);

 private:
  void Run();

  // Held while Start stores the thread: a source that ends on its own poller
  // thread reads the handle only once Start has stored it.
  std::mutex m_threadMutex;
  std::thread m_thread;
  marl::base::algorithm::SyncQueue<std::unique_ptr<marl::AudioFrame>> m_queue{kQueueCapacity};
  std::atomic<bool> m_bypass{false};
  std::mutex m_keyMutex;
  std::set<uint64_t> m_keys;
  marl::base::log::LogThinning m_dropped;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// Keeps the newest `maximum` frames (6 s by default) for the microphone test
// and plays them back as a provider.
class AudioRecorder : public AudioSink, public AudioFrameProviderLike {
 public:
  explicit AudioRecorder(size_t maximum = 600) : m_queue(maximum) {}

  int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) override;
  std::unique_ptr<marl::AudioFrame> GetFrame() override;
  void Clear();
  size_t Size() const { return m_queue.Size(); }

 private:
  marl::base::algorithm::SyncQueue<std::unique_ptr<marl::AudioFrame>> m_queue;
};

// Forwards what the speaker plays (the far-end reference for echo
// cancellation) while echo cancellation is on; dumps it as
// "loopback_quality".
class AudioRefSource : public AudioSink {
 public:
  FrameSignal onFrame;

  AudioRefSource();

  // Playout thread: forwards only while AEC is on.
  void OnPlayoutFrame(const marl::AudioFrame& frame);
  // Forwards whatever the AEC state; the frame stays with the caller.
  int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) override;
  void SetAec(bool aec);
  void UpdatePlayoutStatus(bool playout);
  void SetPlayoutDeviceId(const std::string& id);
  bool Aec() const { return m_aec.load(); }

 private:
  void ProcessFrame(const marl::AudioFrame& frame);

  std::atomic<bool> m_aec{false};
  std::atomic<bool> m_playout{false};
  std::mutex m_mutex;
  std::string m_playoutDeviceId;
  std::shared_ptr<data_dump::DataDumpWrapper> m_dump;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// The computer's sound captured for sharing: format tracking, pending AEC
// requests, single channel mode, its level, the "soundshare_quality" dump.
class AudioShareSource : public AudioSink {
 public:
  marl::base::threading::Signal<void(bool)> onAecRequest;
  FrameSignal onFrame;

  AudioShareSource();

  int OnFrame(std::unique_ptr<marl::AudioFrame>& frame) override;
  void SetAec(bool aec);
  void SetSingleChannelMode(bool single);
  // 10·log10 of the mean square of the last frame's first samples (at most
  // 50) less 20, 0 for silence.
  uint16_t GetShareEnergy();

 private:
  int m_channels = 0;
  int m_sampleRate = 0;
  std::shared_ptr<data_dump::DataDumpWrapper> m_dump;
  std::atomic<bool> m_singleChannel{false};
  std::mutex m_pendingMutex;
  std::optional<bool> m_pendingAec;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::mutex m_mutex;
  marl::AudioFrame m_lastFrame;
};

// The level of a block as the meters read it: 10·log10 of the mean square of
// the first min(samples, 50) samples, less 20; 0 for silence or below.
uint16_t LevelOf(const int16_t* samples, size_t count);

}  // namespace marl::business::talk::media::audio_state
