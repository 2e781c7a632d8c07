#pragma once
// The audio device module over a PulseAudio server: one threaded main loop
// and context per instance, one stream and one thread per side.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admwrap/pulse_context.h"
#include "platform_operations.h"
#include "sample_ring.h"

namespace admwrap::detail {

class PulseAdm final : public PlatformOperations {
 public:
  PulseAdm();
  ~PulseAdm() override;

  // Connects the context: 0, kAccessDenied, or kFailed with `reason`
  // ("no answer within …" when the server did not answer in time).
  int32_t Connect(std::chrono::milliseconds limit, std::string* reason);

  int32_t Init() override;
  int32_t Terminate() override;
  int32_t SetAudioCallback(AudioFrameObserver* observer) override;
  int16_t PlayoutDeviceList(AdmDeviceRecord* records, int capacity) override;
  int16_t RecordingDeviceList(AdmDeviceRecord* records, int capacity) override;
  int32_t DefaultPlayoutDevice(AdmDeviceRecord* record) override;
  int32_t DefaultRecordingDevice(AdmDeviceRecord* record) override;
  int32_t SetPlayoutDevice(const char* id) override;
  int32_t SetRecordingDevice(const char* id) override;
  bool PlayoutIsAvailable() override;
  int32_t InitPlayout() override;
  bool RecordingIsAvailable() override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() override;
  int32_t SpeakerVolume() override;
  int32_t MaxSpeakerVolume() override { return 255; }
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume() override;
  int32_t MaxMicrophoneVolume() override { return 255; }
  int32_t MinMicrophoneVolume() override { return 0; }
  float MicrophoneGain() override { return m_micGainDb.load(); }
  float MaxMicrophoneGain() override { return 0.0f; }
  float MinMicrophoneGain() override { return kGainFloorDb; }
  bool SpeakerMute() override;
  int32_t SetMicrophoneMute(bool mute) override;
  bool MicrophoneMute() override;
  int32_t SetStereoPlayout(bool stereo) override;
  int32_t SetStereoRecording(bool stereo) override;
  bool RegisterFeedbackObserver(AudioDeviceFeedbackObserver* observer) override;

  static constexpr float kGainFloorDb = -96.0f;

  struct Device {
    std::string name;         // the server's name
    std::string description;  // what the list shows
  };
  struct VolumeReading {
    bool ok = false;
    pa_cvolume volume{};
    bool mute = false;
  };

 private:
  struct Side {
    bool playout = false;
    int channels = 1;
    std::string deviceName;  // chosen device; "" follows the server's default
    pa_stream* stream = nullptr;  // under the main loop lock
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;  // under stateMutex
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> reported{false};
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    std::mutex callbackMutex;  // held around each frame observer call
    SampleRing ring;
    std::vector<int16_t> scratch;  // main loop thread only
    PulseAdm* owner = nullptr;
  };

  using Lock = PulseContext::Lock;

 public:
  using Completion = PulseContext::Completion;

 private:

  int32_t ListDevices(bool playout, std::vector<Device>* devices);
  int32_t DefaultName(bool playout, std::string* name);
  int16_t FillList(bool playout, AdmDeviceRecord* records, int capacity);
  int32_t FillDefault(bool playout, AdmDeviceRecord* record);
  int32_t SetDevice(Side& side, const char* id);
  int32_t InitSide(Side& side);
  int32_t StartSide(Side& side);
  void StopSide(Side& side);
  void ReleaseStream(Side& side);  // main loop lock held
  void RunSide(Side& side);
  std::string TargetName(const Side& side, bool sink) const;
  VolumeReading ReadVolume(bool sink);
  void RefreshGain();
  void StoreGain(const pa_cvolume& volume);

  void Post(std::function<void()> job);
  void RunEvents();
  void Deliver(AudioDeviceEvent event);
  void OnContextLost();

  void OnSubscription(pa_context* context, pa_subscription_event_type_t type);
  static void OnStreamState(pa_stream* stream, void* side);
  static void OnStreamRead(pa_stream* stream, size_t bytes, void* side);
  static void OnStreamWrite(pa_stream* stream, size_t bytes, void* side);

  PulseContext m_pulse{"beamora"};
  std::atomic<bool> m_closing{false};

  Side m_playout;
  Side m_recording;
  mutable std::mutex m_namesMutex;  // guards both sides' deviceName
  std::atomic<AudioFrameObserver*> m_frameObserver{nullptr};
  std::atomic<float> m_micGainDb{kGainFloorDb};

  std::mutex m_feedbackMutex;  // held around each feedback call
  std::atomic<AudioDeviceFeedbackObserver*> m_feedback{nullptr};
  std::thread m_eventThread;
  std::atomic<std::thread::id> m_eventThreadId{};
  std::mutex m_eventMutex;
  std::condition_variable m_eventChanged;
  std::deque<std::function<void()>> m_events;
  bool m_quit = false;  // under m_eventMutex
  bool m_lost = false;  // under m_eventMutex
};

}  // namespace admwrap::detail
