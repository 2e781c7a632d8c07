#pragma once
// The audio device module of another application, reached through the
// framework's app-communication module: one synchronous request per
// operation to "/marl/audio_device/Device/<operation>" on the caller's thread
// (requests catch nothing; the client logs nothing), and a subscriber,
// subscribed at construction, re-emitting the twelve observed device events
// on the set bound with SetSignals (notifications before that are dropped).
// Destroying the client ends the subscription.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/audio_device/device_signals.h"
#include "marl/audio_device/device_types.h"

namespace marl::audio_device {

class __attribute__((visibility("default"))) DeviceSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<DeviceSignals_IpcClient, DeviceSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The twelve handled names, onto members 0-11 of DeviceSignals.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Device_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit Device_IpcClient(const std::string& name);
  ~Device_IpcClient();
  Device_IpcClient(const Device_IpcClient&) = delete;
  Device_IpcClient& operator=(const Device_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<DeviceSignals>& signals);

  std::vector<DeviceInfo> GetMicrophones();
  std::vector<DeviceInfo> GetSpeakers();
  void SetMicrophones(const std::vector<DeviceInfo>& infos);
  void SetSpeakers(const std::vector<DeviceInfo>& infos);
  std::string GetCurrentUsedMicrophone();
  std::string GetCurrentUsedSpeaker();
  DeviceInfo GetSystemUsedMic();
  DeviceInfo GetSystemUsedSpk();
  void SetCurrentUsedMicrophone(const std::string& deviceId);
  void SetCurrentUsedMicrophoneDevice(int deviceId);
  void SetCurrentUsedSpeaker(const std::string& deviceId);
  DeviceInfo GetMatchedMicrophone(const std::string& deviceId);
  DeviceInfo GetMatchedSpeaker(const std::string& deviceId);
  bool IsBuiltInAecAvailable();
  bool IsBuiltInAgcAvailable();
  bool IsBuiltInAnsAvailable();
  void EnableBuiltInAec(bool enable);
  void EnableBuiltInAgc(bool enable);
  void EnableBuiltInAns(bool enable);
  DeviceInfo GetCurrentActualUsedMicrophone();
  DeviceInfo GetCurrentActualUsedSpeaker();
  bool IsActualSpeakerDefault();
  bool IsAecAvailable();
  void SetSystemStreamVolume(short streamType, short volume);
  short GetSystemStreamVolume(short streamType);
  short GetSystemStreamMaxVolume(short streamType);
  short GetSystemStreamMinVolume(short streamType);
  void UpdateBluetoothPermissionStatus(bool status);
  void UpdateMicrophonePermissionStatus(bool status);
  void UpdateSystemCallPermissionStatus(bool status);
  AudioDeviceStatus GetOutputDeviceConnectStatus();
  int GetCurrentMicSampleRate();
  int GetMicSampleRate(const std::string& deviceId);

 private:
  template <typename R, typename... T>
  R Call(const char* operation, const app_communication::ipc::Arg<T>&... args);

  std::string m_name;
  std::shared_ptr<DeviceSignals_IpcClient> m_signals;
};

}  // namespace marl::audio_device
