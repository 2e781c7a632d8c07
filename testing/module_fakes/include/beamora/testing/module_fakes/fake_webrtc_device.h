#pragma once

// The device wrapper for the audio library's tests: the real WebRtcDevice
// (its strand, logs and signals) over a scripted audio device module. The
// test sets the microphone's volume range, level, gains and mute, the
// outcome and duration of the two starts, reads back every volume the
// wrapper set, and drives the installed frame observer itself. Header only:
// the program links the audio library's parts (marlaudio_core).

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "admwrap/adm_api.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace beamora::testing {

// Every operation answers from the script under one mutex, from any thread.
// Each side lists one device, id "1" (kSpeakerName, kMicrophoneName), which
// is also the default; unscripted operations answer 0, false or -1 as the
// real module does without a device.
class ScriptedAdm : public admwrap::AdmApi {
 public:
  static constexpr const char* kDeviceId = "1";
  static constexpr const char* kSpeakerName = "Fake Speaker";
  static constexpr const char* kMicrophoneName = "Fake Microphone";

  struct Microphone {
    int32_t minVolume = 0;
    int32_t maxVolume = 255;
    int32_t volume = 0;
    bool mute = false;
    float gain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 0.0f;
    int32_t setVolumeResult = admwrap::kOk;  // answer of SetMicrophoneVolume
  };

  void SetMicrophone(const Microphone& mic) {
    std::lock_guard<std::mutex> lock(mutex);
    microphone = mic;
  }
  Microphone GetMicrophone() const {
    std::lock_guard<std::mutex> lock(mutex);
    return microphone;
  }
  // Every volume SetMicrophoneVolume was asked for, in order (refused ones too).
  std::vector<uint32_t> VolumesSet() const {
    std::lock_guard<std::mutex> lock(mutex);
    return volumesSet;
  }
  // Every mute state SetMicrophoneMute was asked for, in order.
  std::vector<bool> MutesSet() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mutesSet;
  }

  // StartRecording / StartPlayout take `delay` (real time; ReleaseStarts
  // ends it early) and then answer `result`; a side that answered 0 is
  // running until stopped.
  void SetStartDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex);
    startDelay = delay;
  }
  void SetRecordStartResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    recordStartResult = result;
  }
  void SetPlayoutStartResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    playoutStartResult = result;
  }
  // Starts wait until ReleaseStarts (or their delay) once HoldStarts ran.
  void HoldStarts() {
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
  }
  void ReleaseStarts() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      held = false;
      ++releases;
    }
    changed.notify_all();
  }
  // Starts that are inside their delay or hold right now.
  int StartsWaiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
  }
  int RecordStarts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recordStarts;
  }
  int PlayoutStarts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return playoutStarts;
  }

  // Calls the installed frame observer on the caller's thread, as the
  // module's recording and playout threads do; -1 without one.
  int32_t DeliverRecordedFrame(const admwrap::AdmFrame& frame) {
    std::lock_guard<std::mutex> lock(observerMutex);
    return observer ? observer->OnRecordedFrame(frame) : -1;
  }
  int32_t RequestPlayout(admwrap::AdmFrame& frame, std::size_t* written) {
    std::lock_guard<std::mutex> lock(observerMutex);
    int64_t elapsed = 0;
    int64_t ntp = 0;
    return observer ? observer->OnPlayoutRequest(frame, written, &elapsed, &ntp) : -1;
  }
  bool HasFrameObserver() const {
    std::lock_guard<std::mutex> lock(observerMutex);
    return observer != nullptr;
  }

  int32_t Init() override { return admwrap::kOk; }
  int32_t Terminate() override {
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    playing = false;
    return admwrap::kOk;
  }
  int32_t SetAudioCallback(admwrap::AudioFrameObserver* next) override {
    std::lock_guard<std::mutex> lock(observerMutex);  // waits for a call in flight
    observer = next;
    return admwrap::kOk;
  }
  int16_t PlayoutDeviceList(admwrap::AdmDeviceRecord* records, int capacity) override {
    return List(records, capacity, kSpeakerName);
  }
  int16_t RecordingDeviceList(admwrap::AdmDeviceRecord* records, int capacity) override {
    return List(records, capacity, kMicrophoneName);
  }
  int32_t DefaultPlayoutDevice(admwrap::AdmDeviceRecord* record) override { return List(record, 1, kSpeakerName) - 1; }
  int32_t DefaultRecordingDevice(admwrap::AdmDeviceRecord* record) override {
    return List(record, 1, kMicrophoneName) - 1;
  }
  int32_t SetPlayoutDevice(const char* id) override { return Known(id); }
  int32_t SetRecordingDevice(const char* id) override { return Known(id); }
  bool PlayoutIsAvailable() override { return true; }
  int32_t InitPlayout() override { return admwrap::kOk; }
  bool RecordingIsAvailable() override { return true; }
  int32_t InitRecording() override { return admwrap::kOk; }
  int32_t StartPlayout() override { return Start(playoutStarts, playoutStartResult, playing); }
  int32_t StopPlayout() override {
    std::lock_guard<std::mutex> lock(mutex);
    playing = false;
    return admwrap::kOk;
  }
  bool Playing() override {
    std::lock_guard<std::mutex> lock(mutex);
    return playing;
  }
  int32_t StartRecording() override { return Start(recordStarts, recordStartResult, recording); }
  int32_t StopRecording() override {
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    return admwrap::kOk;
  }
  bool Recording() override {
    std::lock_guard<std::mutex> lock(mutex);
    return recording;
  }
  int32_t SpeakerVolume() override { return 255; }
  int32_t MaxSpeakerVolume() override { return 255; }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    std::lock_guard<std::mutex> lock(mutex);
    volumesSet.push_back(volume);
    if (microphone.setVolumeResult == admwrap::kOk) microphone.volume = static_cast<int32_t>(volume);
    return microphone.setVolumeResult;
  }
  int32_t MicrophoneVolume() override { return GetMicrophone().volume; }
  int32_t MaxMicrophoneVolume() override { return GetMicrophone().maxVolume; }
  int32_t MinMicrophoneVolume() override { return GetMicrophone().minVolume; }
  float MicrophoneGain() override { return GetMicrophone().gain; }
  float MaxMicrophoneGain() override { return GetMicrophone().maxGain; }
  float MinMicrophoneGain() override { return GetMicrophone().minGain; }
  bool SpeakerMute() override { return false; }
  int32_t SetMicrophoneMute(bool mute) override {
    std::lock_guard<std::mutex> lock(mutex);
    mutesSet.push_back(mute);
    microphone.mute = mute;
    return admwrap::kOk;
  }
  bool MicrophoneMute() override { return GetMicrophone().mute; }
  int32_t SetStereoPlayout(bool) override { return admwrap::kOk; }
  int32_t SetStereoRecording(bool) override { return admwrap::kOk; }
  bool RegisterFeedbackObserver(admwrap::AudioDeviceFeedbackObserver*) override { return true; }
  bool BuiltInAecIsAvailable() override { return false; }
  bool BuiltInAgcIsAvailable() override { return false; }
  bool BuiltInAnsIsAvailable() override { return false; }
  int32_t EnableBuiltInAec(bool) override { return admwrap::kFailed; }
  int32_t EnableBuiltInAgc(bool) override { return admwrap::kFailed; }
  int32_t EnableBuiltInAns(bool) override { return admwrap::kFailed; }
  bool SystemCallStatusPermission() override { return false; }
  bool BluetoothPermission() override { return false; }
  int32_t SetSystemStreamVolume(int16_t, int16_t) override { return admwrap::kFailed; }
  int32_t GetSystemStreamVolume(int16_t) override { return admwrap::kFailed; }
  int32_t GetSystemStreamMaxVolume(int16_t) override { return admwrap::kFailed; }
  int32_t GetSystemStreamMinVolume(int16_t) override { return admwrap::kFailed; }
  int32_t SetAudioMode(int32_t) override { return admwrap::kFailed; }
  int32_t GetAudioMode() override { return 0; }
  void StartRingingVibration() override {}
  void StopRingingVibration() override {}
  void RestartBluetoothManager() override {}
  void RestartSystemCallManager() override {}
  bool RequestAudioFocus() override { return false; }
  bool AbandonAudioFocus() override { return false; }
  admwrap::SystemRingMode GetRingMode() override { return admwrap::kRingModeNormal; }
  void SetAudioStreamType(int32_t) override {}
  int32_t GetSystemCallStatus() override { return 3; }

 private:
  static int32_t Known(const char* id) {
    return id && std::strcmp(id, kDeviceId) == 0 ? admwrap::kOk : admwrap::kNoSuchDevice;
  }
  static int16_t List(admwrap::AdmDeviceRecord* records, int capacity, const char* name) {
    if (records && capacity > 0) {
      *records = admwrap::AdmDeviceRecord{};
      std::strncpy(records->id, kDeviceId, sizeof(records->id) - 1);
      std::strncpy(records->name, name, sizeof(records->name) - 1);
    }
    return 1;
  }

  int32_t Start(int& starts, const int32_t& result, bool& running) {
    std::unique_lock<std::mutex> lock(mutex);
    ++starts;
    ++waiting;
    const auto until = std::chrono::steady_clock::now() + startDelay;
    const int releasesAtStart = releases;
    changed.wait_until(lock, until, [&] { return releases != releasesAtStart; });
    changed.wait(lock, [&] { return !held; });
    --waiting;
    running = result == admwrap::kOk;
    return result;
  }

  mutable std::mutex mutex;
  std::condition_variable changed;
  Microphone microphone;
  std::vector<uint32_t> volumesSet;
  std::vector<bool> mutesSet;
  std::chrono::milliseconds startDelay{0};
  int32_t recordStartResult = admwrap::kOk;
  int32_t playoutStartResult = admwrap::kOk;
  bool held = false;
  int releases = 0;
  int waiting = 0;
  int recordStarts = 0;
  int playoutStarts = 0;
  bool recording = false;
  bool playing = false;
  mutable std::mutex observerMutex;
  admwrap::AudioFrameObserver* observer = nullptr;
};

// Register it with the module manager under WebRtcDevice's type
// (ModuleManager::Add) for modules that look the wrapper up.
class FakeWebRtcDevice : public marl::business::webrtcdevice::WebRtcDevice {
 public:
  FakeWebRtcDevice() : FakeWebRtcDevice(std::make_shared<ScriptedAdm*>(nullptr)) {}

  // The scripted module; lives as long as this wrapper.
  ScriptedAdm& Adm() { return *adm; }

  // Shorthands for the start script.
  void SetStartDelay(std::chrono::milliseconds delay) { adm->SetStartDelay(delay); }
  void SetStartResult(int32_t result) {
    adm->SetRecordStartResult(result);
    adm->SetPlayoutStartResult(result);
  }

 private:
  explicit FakeWebRtcDevice(const std::shared_ptr<ScriptedAdm*>& made)
      : WebRtcDevice([made] {
          auto module = std::make_unique<ScriptedAdm>();
          *made = module.get();
          return module;
        }),
        adm(*made) {}

  ScriptedAdm* adm;
};

}  // namespace beamora::testing
