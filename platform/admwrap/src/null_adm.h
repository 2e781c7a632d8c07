/*
 * Answers every audio call with a constant, so a caller can run its normal sequence on a machine
 * without sound. Setup that touches no device, such as callbacks, stereo and the stop calls,
 * succeeds. Whatever needs a device fails: Init logs the stored reason and returns kFailed, and
 * the lists are empty.
 */
#pragma once
// The module when no sound server answers: lists nothing, opens nothing,
// never delivers a frame.

#include <string>

#include "platform_operations.h"

namespace admwrap::detail {

class NullAdm final : public PlatformOperations {
 public:
  // The reason is the text of the failed connection attempt; Init logs it at each call.
  explicit NullAdm(std::string reason) : m_reason(std::move(reason)) {}

  int32_t Init() override;
  int32_t Terminate() override { return kOk; }
  // Reports success but drops the observer, so no pointer to it is held here and it is never
  // called.
  int32_t SetAudioCallback(AudioFrameObserver*) override { return kOk; }
  int16_t PlayoutDeviceList(AdmDeviceRecord*, int) override { return 0; }
  int16_t RecordingDeviceList(AdmDeviceRecord*, int) override { return 0; }
  int32_t DefaultPlayoutDevice(AdmDeviceRecord*) override { return kFailed; }
  int32_t DefaultRecordingDevice(AdmDeviceRecord*) override { return kFailed; }
  // Differs from the kFailed of the other device calls: with empty lists, no id can match.
  int32_t SetPlayoutDevice(const char*) override { return kNoSuchDevice; }
  int32_t SetRecordingDevice(const char*) override { return kNoSuchDevice; }
  bool PlayoutIsAvailable() override { return false; }
  int32_t InitPlayout() override { return kFailed; }
  bool RecordingIsAvailable() override { return false; }
  int32_t InitRecording() override { return kFailed; }
  int32_t StartPlayout() override { return kFailed; }
  // Stopping is kOk because nothing can be running, which lets shutdown code call it without
  // checking Playing first.
  int32_t StopPlayout() override { return kOk; }
  bool Playing() override { return false; }
  int32_t StartRecording() override { return kFailed; }
  int32_t StopRecording() override { return kOk; }
  bool Recording() override { return false; }
  int32_t SpeakerVolume() override { return kFailed; }
  int32_t MaxSpeakerVolume() override { return kFailed; }
  int32_t SetMicrophoneVolume(uint32_t) override { return kFailed; }
  int32_t MicrophoneVolume() override { return kFailed; }
  int32_t MaxMicrophoneVolume() override { return kFailed; }
  int32_t MinMicrophoneVolume() override { return kFailed; }
  float MicrophoneGain() override { return -1.0f; }
  float MaxMicrophoneGain() override { return -1.0f; }
  float MinMicrophoneGain() override { return -1.0f; }
  bool SpeakerMute() override { return false; }
  int32_t SetMicrophoneMute(bool) override { return kFailed; }
  bool MicrophoneMute() override { return false; }
  int32_t SetStereoPlayout(bool) override { return kOk; }
  int32_t SetStereoRecording(bool) override { return kOk; }
  bool RegisterFeedbackObserver(AudioDeviceFeedbackObserver*) override { return true; }

 private:
  std::string m_reason;
};

}  // namespace admwrap::detail
