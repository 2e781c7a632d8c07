#pragma once
// The audio module of another application, reached through the framework's
// app-communication module (marl/app_communication/app_helper.h).
//
// Audio_IpcClient sends one synchronous request per operation to
// "/marl/audio/Audio/<operation>" of the application its name selects, on
// the caller's thread; requests catch nothing (the lookup's, the helper's,
// the serialiser's, the parser's exceptions reach the caller) and any number
// may run at once. Its two subscribers, subscribed at construction, re-emit
// the other module's signals ("/marl/audio/Audio/GetSignals") and two
// connect-status data signals ("/marl/audio/Audio/GetDataSignals") on the sets
// bound with SetSignals / SetDataSignals; notifications before a set is bound
// are dropped. Destroying the client ends both subscriptions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/audio/audio_signals.h"
#include "marl/audio/audio_types.h"

namespace marl::audio {

class __attribute__((visibility("default"))) AudioSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<AudioSignals_IpcClient, AudioSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The 25 handled names, onto members 1-23, 32 and 33 of AudioSignals.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) AudioDataSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<AudioDataSignals_IpcClient, AudioDataSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The two asynchronous connect-status members of AudioDataSignals.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Audio_IpcClient {
 public:
  // `name` selects the serving application for every request and both
  // subscriptions ("" is the main application). Without the app-communication
  // module construction still succeeds and no notification arrives.
  explicit Audio_IpcClient(const std::string& name);
  ~Audio_IpcClient();
  Audio_IpcClient(const Audio_IpcClient&) = delete;
  Audio_IpcClient& operator=(const Audio_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<AudioSignals>& signals);
  void SetDataSignals(const std::shared_ptr<AudioDataSignals>& signals);

  bool IsMicAvailable();
  bool IsSpkAvailable();
  std::vector<int> GetSpeakerIds(int talkId);
  int GetIncentiveId(int talkId);
  void SetMicVolume(int volume);
  void SetMicDeviceVolume(int volume);
  void SetSpkVolume(int volume);
  int GetMicVolume();
  int GetMicDeviceVolume();
  int GetSpkVolume();
  void PlayTone(signed char key);
  void StartPlayFile(const std::string& file, bool isLoop);
  void StopPlayFile();
  void SetRingToneFilePath(const std::string& path);
  void StopRingTone();
  void StartRecordForMicrophoneTest();
  void StopRecordForMicrophoneTest();
  void StartPlaybackForMicrophoneTest();
  void StopPlaybackForMicrophoneTest();
  void SetAudioMode(Mode mode);
  void EnableVtuner(bool enable);
  bool IsVtunerEnabled();
  void EnableAns(NoiseBlock tns, NoiseBlock ansNb);
  NoiseBlockConfig IsAnsEnabled();
  void EnableAec(EchoCancellation aec);
  EchoCancellation IsAecEnabled();
  void EnableAgc(bool enable);
  bool IsAgcEnabled();
  void StartSoundShare(int talkId);
  bool IsShareSoundSharing();
  void StopSoundShare(int talkId);
  AudioOccupancy GetAudioOccupancyStatus();
  SystemCallStatus GetSystemCallStatus();
  bool GetAudioFocusStatus();
  void SetAudioExclusiveMode(bool enableExclusive);
  bool GetAudioExclusiveMode();
  int GetCurrentMicrophoneEnergy();
  int GetCurrentSpeakerEnergy();
  Stats GetStats(int talkId);
  void SetEnableAutoDump(bool enable);
  bool GetEnableAutoDump();
  void SetEnableVexoDumpToMemory(bool enable);
  bool GetEnableVexoDumpToMemory();
  void SetMicCaptureMode(MicCaptureType type);
  MicCaptureType GetMicCaptureMode();
  void SetCaptureRawMode(bool enable);
  bool GetCaptureRawMode();
  void SetSingleChannelMode(bool enable);
  bool GetSingleChannelMode();
  void RestartCaptureAndPlayout();
  void RestartAudioCapture();
  void RestartAudioPlayout();
  void RestartCaptureAndPlayout2();
  void RestartAudioCapture2();
  void RestartAudioPlayout2();
  void RestartAudioHardwareCapture(int talkId, int id, bool onlyLocalRender);
  void EnableCni(bool enable);
  bool IsCniEnabled();
  void MuteSpk(bool mute);
  bool IsSpkMuted();
  void MuteMic(bool mute);
  bool IsMicMuted();
  void EnableAudioDns(bool enable);
  bool IsAudioDnsEnabled();
  void SetAudioBypass(int bypass);
  void StartAudioRecord(int talkId, const std::string& source);
  void StopAudioRecord(int talkId, const std::string& source);
  bool IsPlayingFile();
  void SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub);
  std::vector<int> GetAudioRecvChannel(int talkId);
  void SetAudioSendChannel(int talkId, CodecStreamType type, int id);
  int GetAudioSendChannel(int talkId, CodecStreamType type);
  void SetAudioStreamVolume(int talkId, AudioStreamType type, int volume);
  int GetAudioStreamVolume(int talkId, AudioStreamType type);
  void UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub);
  void StartAllRtpStreamMix(int talkId, bool mixMic);
  void StopAllRtpStreamMix(int talkId);
  void EnableRtpStreamMixMic(int talkId, bool mixMic);
  void SetRtspLocalMicMute(int talkId, bool mute);
  void SetRtspRtpKeepAlive(bool keepAlive);
  void SetRtspAudioCodecInfo(int talkId, const AudioCodec& codecInfo);
  AudioCodec GetRtspAudioCodecInfo(int talkId);
  bool HasMicPermission();
  void DisconnectAudioPlayOut(int talkId);
  void ReconnectAudioPlayOut(int talkId);
  void DisconnectAudioRecord(int talkId);
  void ReconnectAudioRecord(int talkId);
  bool IsAudioRecordDisconnect(int talkId);
  bool IsAudioPlayOutDisconnect(int talkId);
  void StartSystemAudioDetection();
  void StopSystemAudioDetection();
  void AddFilterUser(int talkId, int userId);
  void RemoveFilterUser(int talkId, int userId);
  void SwitchIncentiveUser(int talkId, int userId);
  void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, NetStreamType type,
                        const AudioRtpExtendInfo& extendInfo);
  void SetMediaZrtcEnable(bool enable);
  bool GetMediaZrtcEnable();
  void SetAudioAecMode(AudioAecMode mode);
  AudioAecMode GetAudioAecMode();
  void SetAudioSourceMode(AudioSourceMode mode);
  AudioSourceMode GetAudioSourceMode();
  void SetAudioApiMode(AudioApiMode mode);
  AudioApiMode GetAudioApiMode();
  void PostMicFraming(int channels, int sampleRate, const std::vector<int16_t>& audioData);
  void StartAudioMicMergeFraming();
  void StopAudioMicMergeFraming();
  void EnableShareSpkPlay(bool enable);
  void EnableNotifyAudioShareData(bool enable);
  void SetAudioRecordSource(AndroidAudioRecordSource source);
  void EnableP2pMultiEncoding(int talkId, bool enable);
  void CreateEncoder(int talkId, CodecStreamType type, int channelId);
  int GetCurrentShareEnergy();

 private:
  template <typename R, typename... T>
  R Call(const char* operation, const app_communication::ipc::Arg<T>&... args);

  std::string m_name;
  std::shared_ptr<AudioSignals_IpcClient> m_signals;
  std::shared_ptr<AudioDataSignals_IpcClient> m_dataSignals;
};

}  // namespace marl::audio
