#pragma once
// An audio device module for tests: every operation a mock (answers 0,
// false or empty unless told otherwise).

#include <gmock/gmock.h>

#include "admwrap/adm_api.h"

namespace marl::audio::test {

class FakeAdm : public admwrap::AdmApi {
 public:
  MOCK_METHOD(int32_t, Init, (), (override));
  MOCK_METHOD(int32_t, Terminate, (), (override));
  MOCK_METHOD(int32_t, SetAudioCallback, (admwrap::AudioFrameObserver*), (override));
  MOCK_METHOD(int16_t, PlayoutDeviceList, (admwrap::AdmDeviceRecord*, int), (override));
  MOCK_METHOD(int16_t, RecordingDeviceList, (admwrap::AdmDeviceRecord*, int), (override));
  MOCK_METHOD(int32_t, DefaultPlayoutDevice, (admwrap::AdmDeviceRecord*), (override));
  MOCK_METHOD(int32_t, DefaultRecordingDevice, (admwrap::AdmDeviceRecord*), (override));
  MOCK_METHOD(int32_t, SetPlayoutDevice, (const char*), (override));
  MOCK_METHOD(int32_t, SetRecordingDevice, (const char*), (override));
  MOCK_METHOD(bool, PlayoutIsAvailable, (), (override));
  MOCK_METHOD(int32_t, InitPlayout, (), (override));
  MOCK_METHOD(bool, RecordingIsAvailable, (), (override));
  MOCK_METHOD(int32_t, InitRecording, (), (override));
  MOCK_METHOD(int32_t, StartPlayout, (), (override));
  MOCK_METHOD(int32_t, StopPlayout, (), (override));
  MOCK_METHOD(bool, Playing, (), (override));
  MOCK_METHOD(int32_t, StartRecording, (), (override));
  MOCK_METHOD(int32_t, StopRecording, (), (override));
  MOCK_METHOD(bool, Recording, (), (override));
  MOCK_METHOD(int32_t, SpeakerVolume, (), (override));
  MOCK_METHOD(int32_t, MaxSpeakerVolume, (), (override));
  MOCK_METHOD(int32_t, SetMicrophoneVolume, (uint32_t), (override));
  MOCK_METHOD(int32_t, MicrophoneVolume, (), (override));
  MOCK_METHOD(int32_t, MaxMicrophoneVolume, (), (override));
  MOCK_METHOD(int32_t, MinMicrophoneVolume, (), (override));
  MOCK_METHOD(float, MicrophoneGain, (), (override));
  MOCK_METHOD(float, MaxMicrophoneGain, (), (override));
  MOCK_METHOD(float, MinMicrophoneGain, (), (override));
  MOCK_METHOD(bool, SpeakerMute, (), (override));
  MOCK_METHOD(int32_t, SetMicrophoneMute, (bool), (override));
  MOCK_METHOD(bool, MicrophoneMute, (), (override));
  MOCK_METHOD(int32_t, SetStereoPlayout, (bool), (override));
  MOCK_METHOD(int32_t, SetStereoRecording, (bool), (override));
  MOCK_METHOD(bool, RegisterFeedbackObserver, (admwrap::AudioDeviceFeedbackObserver*), (override));
  MOCK_METHOD(bool, BuiltInAecIsAvailable, (), (override));
  MOCK_METHOD(bool, BuiltInAgcIsAvailable, (), (override));
  MOCK_METHOD(bool, BuiltInAnsIsAvailable, (), (override));
  MOCK_METHOD(int32_t, EnableBuiltInAec, (bool), (override));
  MOCK_METHOD(int32_t, EnableBuiltInAgc, (bool), (override));
  MOCK_METHOD(int32_t, EnableBuiltInAns, (bool), (override));
  MOCK_METHOD(bool, SystemCallStatusPermission, (), (override));
  MOCK_METHOD(bool, BluetoothPermission, (), (override));
  MOCK_METHOD(int32_t, SetSystemStreamVolume, (int16_t, int16_t), (override));
  MOCK_METHOD(int32_t, GetSystemStreamVolume, (int16_t), (override));
  MOCK_METHOD(int32_t, GetSystemStreamMaxVolume, (int16_t), (override));
  MOCK_METHOD(int32_t, GetSystemStreamMinVolume, (int16_t), (override));
  MOCK_METHOD(int32_t, SetAudioMode, (int32_t), (override));
  MOCK_METHOD(int32_t, GetAudioMode, (), (override));
  MOCK_METHOD(void, StartRingingVibration, (), (override));
  MOCK_METHOD(void, StopRingingVibration, (), (override));
  MOCK_METHOD(void, RestartBluetoothManager, (), (override));
  MOCK_METHOD(void, RestartSystemCallManager, (), (override));
  MOCK_METHOD(bool, RequestAudioFocus, (), (override));
  MOCK_METHOD(bool, AbandonAudioFocus, (), (override));
  MOCK_METHOD(admwrap::SystemRingMode, GetRingMode, (), (override));
  MOCK_METHOD(void, SetAudioStreamType, (int32_t), (override));
  MOCK_METHOD(int32_t, GetSystemCallStatus, (), (override));
};

}  // namespace marl::audio::test
