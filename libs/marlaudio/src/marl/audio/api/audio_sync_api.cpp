/*
 * Defines the exported free functions of marl::audio as thin layers over the static methods of
 * AudioApi. Nearly all come from one-line rows in a table, and the macro chosen for a row decides
 * how its caller gets the answer: the WAIT rows block for a response, the FORWARD rows pass the
 * caller's callback on, and the PASS rows return the response that the AudioApi method itself
 * gives. The observer functions are written out by hand because they return nothing and take no
 * callback. The waiting functions share the Hooks() object, which SetSyncCallLimit at the end also
 * writes.
 */
#include "marl/audio/audio_sync_api.h"

#include "api_frame.h"
#include "marl/audio/audio.h"

// Common base of the two waiting macros; it fills in the audio namespace, tag and types, so a row
// gives just the name, the parameters and the arguments. Params is a parenthesised list, which
// keeps its inner commas from splitting the macro's arguments. __VA_OPT__ adds the comma before
// the arguments only if there are some: StopPlayFile with () ends at its parameter list, without a
// stray comma. Hooks() is the object shared by the library's client APIs, so a limit set through
// it is not confined to the audio functions.
#define MARL_AUDIO_WAIT_AS(WaitKind, Name, Params, ...)                                                         \
  MARL_API_SYNC(marl::audio::detail::Hooks(), marl::audio, marl::audio::detail::kAudioTag, marl::audio::AudioApi, \
                marl::audio::Audio, WaitKind, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// The usual form for a blocking function. GetSpeakerIds, (int talkId), talkId becomes
// MARL_AUDIO_WAIT_AS(kUnlimited, GetSpeakerIds, (int talkId), talkId), which then hands AudioApi,
// Audio and the tag to MARL_API_SYNC along with the row.
#define MARL_AUDIO_WAIT(Name, Params, ...) MARL_AUDIO_WAIT_AS(kUnlimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// Differs from MARL_AUDIO_WAIT in the wait kind alone, so moving a row between the two leaves its
// signature as it is and changes just how its wait is treated. The rows that use it are the two
// disconnect queries and the getters and setters of the zrtc switch and of the AEC, source and API
// modes.
#define MARL_AUDIO_WAIT_LIMITED(Name, Params, ...) MARL_AUDIO_WAIT_AS(kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// For functions whose answer goes to a callback. It takes no hooks and no Audio type, unlike the
// waiting macros. The comma before __VA_ARGS__ is unconditional, so a row must pass at least one
// argument; the callback, last in each of these rows, meets that. A row for a function without
// arguments would need the __VA_OPT__ form used above.
#define MARL_AUDIO_FORWARD(Name, Params, ...) \
  MARL_API_FORWARD(marl::audio, marl::audio::detail::kAudioTag, marl::audio::AudioApi, Name, Params, __VA_ARGS__)
// A direct function: the AudioApi method's response, under the same monitor.
#define MARL_AUDIO_PASS(Name, Params, ...)                                                                  \
  ::marl::Response<::marl::client_api::ValueOf<&marl::audio::Audio::Name>> marl::audio::Name(            \
      MARL_API_UNPACK Params) noexcept {                                                                    \
    return ::marl::client_api::Forward(marl::audio::detail::kAudioTag, #Name, &marl::audio::AudioApi::Name, \
                                       __VA_ARGS__);                                                        \
  }

// Runs AudioApi::AddObserver directly on the calling thread, with no response to tell the caller
// whether anything was connected. The weak pointer is passed on without being locked here, so this
// call does not extend the observer's life. Being noexcept, an exception that escaped the AudioApi
// call would end the process. The qualified name lets the parameter and the body find
// AudioObserver and AudioApi in marl::audio without a prefix.
void marl::audio::AddObserver(const std::weak_ptr<AudioObserver>& observer) noexcept { AudioApi::AddObserver(observer); }
void marl::audio::RemoveObserver(const std::weak_ptr<AudioObserver>& observer) noexcept {
  AudioApi::RemoveObserver(observer);
}
// Data observers are a separate interface with a signal set of their own. An object that
// implements both interfaces has to be added through both functions, and removed through both as
// well.
void marl::audio::AddDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept {
  AudioApi::AddDataObserver(observer);
}
void marl::audio::RemoveDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept {
  AudioApi::RemoveDataObserver(observer);
}

// In each row the argument list must repeat the parameter names in the order the AudioApi method
// takes them. The compiler catches a wrong type but not a swap of equal ones: sub and unSub in
// SetAudioRecvChannel are both std::vector<int>, and talkId and userId in AddFilterUser are both
// int. A PASS row takes its value type from the Audio member of the same name through
// ValueOf<&Audio::SendData>, so a changed return type there changes the exported signature too,
// and its name text from #Name, here "SendData".
MARL_AUDIO_PASS(SendData, (int talkId, const std::vector<uint8_t>& data), talkId, data)
MARL_AUDIO_PASS(SendSignal, (int talkId, const std::vector<uint8_t>& data), talkId, data)
MARL_AUDIO_FORWARD(IsMicAvailable, (const marl::audio::ValueCallback<bool>& callback), callback)
MARL_AUDIO_FORWARD(IsSpkAvailable, (const marl::audio::ValueCallback<bool>& callback), callback)
MARL_AUDIO_WAIT(GetSpeakerIds, (int talkId), talkId)
MARL_AUDIO_WAIT(GetIncentiveId, (int talkId), talkId)
MARL_AUDIO_FORWARD(SetMicVolume, (int volume, const marl::audio::ResultCallback& callback), volume, callback)
MARL_AUDIO_FORWARD(SetMicDeviceVolume, (int volume, const marl::audio::ResultCallback& callback), volume, callback)
MARL_AUDIO_FORWARD(SetSpkVolume, (int volume, const marl::audio::ResultCallback& callback), volume, callback)
MARL_AUDIO_FORWARD(GetMicVolume, (const marl::audio::ValueCallback<int>& callback), callback)
MARL_AUDIO_FORWARD(GetMicDeviceVolume, (const marl::audio::ValueCallback<int>& callback), callback)
MARL_AUDIO_FORWARD(GetSpkVolume, (const marl::audio::ValueCallback<int>& callback), callback)
MARL_AUDIO_FORWARD(PlayTone, (int8_t tone, const marl::audio::ResultCallback& callback), tone, callback)
MARL_AUDIO_WAIT(StartPlayFile, (const std::string& path, bool loop), path, loop)
MARL_AUDIO_WAIT(StopPlayFile, ())
MARL_AUDIO_FORWARD(SetRingToneFilePath, (const std::string& path, const marl::audio::ResultCallback& callback), path, callback)
MARL_AUDIO_FORWARD(StopRingTone, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_WAIT(StartRecordForMicrophoneTest, ())
MARL_AUDIO_WAIT(StopRecordForMicrophoneTest, ())
MARL_AUDIO_WAIT(StartPlaybackForMicrophoneTest, ())
MARL_AUDIO_WAIT(StopPlaybackForMicrophoneTest, ())
MARL_AUDIO_FORWARD(SetAudioMode, (Mode mode, const marl::audio::ResultCallback& callback), mode, callback)
MARL_AUDIO_FORWARD(EnableVtuner, (bool enable, const marl::audio::ResultCallback& callback), enable, callback)
MARL_AUDIO_WAIT(IsVtunerEnabled, ())
MARL_AUDIO_FORWARD(EnableAns, (NoiseBlock tns, NoiseBlock ansNb, const marl::audio::ResultCallback& callback), tns, ansNb, callback)
MARL_AUDIO_WAIT(IsAnsEnabled, ())
MARL_AUDIO_FORWARD(EnableAec, (EchoCancellation level, const marl::audio::ResultCallback& callback), level, callback)
MARL_AUDIO_WAIT(IsAecEnabled, ())
MARL_AUDIO_FORWARD(EnableAgc, (bool enable, const marl::audio::ResultCallback& callback), enable, callback)
MARL_AUDIO_WAIT(IsAgcEnabled, ())
MARL_AUDIO_PASS(SetShareAudioDevice, (const std::string& deviceId), deviceId)
MARL_AUDIO_PASS(PrepareSoundShare, (const std::string& pluginPath, const std::string& installFolder, const std::string& rightName), pluginPath, installFolder, rightName)
MARL_AUDIO_WAIT(StartSoundShare, (int talkId), talkId)
MARL_AUDIO_WAIT(IsShareSoundSharing, ())
MARL_AUDIO_WAIT(StopSoundShare, (int talkId), talkId)
MARL_AUDIO_WAIT(GetAudioOccupancyStatus, ())
MARL_AUDIO_WAIT(GetSystemCallStatus, ())
MARL_AUDIO_WAIT(GetAudioFocusStatus, ())
MARL_AUDIO_WAIT(SetAudioExclusiveMode, (bool exclusive), exclusive)
MARL_AUDIO_WAIT(GetAudioExclusiveMode, ())
MARL_AUDIO_WAIT(GetCurrentMicrophoneEnergy, ())
MARL_AUDIO_WAIT(GetCurrentSpeakerEnergy, ())
MARL_AUDIO_WAIT(GetStats, (int talkId), talkId)
MARL_AUDIO_WAIT(SetEnableAutoDump, (bool enable), enable)
MARL_AUDIO_WAIT(GetEnableAutoDump, ())
MARL_AUDIO_WAIT(SetEnableVexoDumpToMemory, (bool enable), enable)
MARL_AUDIO_WAIT(GetEnableVexoDumpToMemory, ())
MARL_AUDIO_WAIT(SetMicCaptureMode, (MicCaptureType type), type)
MARL_AUDIO_WAIT(GetMicCaptureMode, ())
MARL_AUDIO_WAIT(SetCaptureRawMode, (bool raw), raw)
MARL_AUDIO_WAIT(GetCaptureRawMode, ())
MARL_AUDIO_WAIT(SetSingleChannelMode, (bool single), single)
MARL_AUDIO_WAIT(GetSingleChannelMode, ())
MARL_AUDIO_WAIT(RestartCaptureAndPlayout, ())
MARL_AUDIO_WAIT(RestartAudioCapture, ())
MARL_AUDIO_WAIT(RestartAudioPlayout, ())
MARL_AUDIO_FORWARD(RestartCaptureAndPlayout2, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_FORWARD(RestartAudioCapture2, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_FORWARD(RestartAudioPlayout2, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_WAIT(RestartAudioHardwareCapture, (int talkId, int deviceId, bool onlyLocalRender), talkId, deviceId, onlyLocalRender)
MARL_AUDIO_FORWARD(EnableCni, (bool enable, const marl::audio::ResultCallback& callback), enable, callback)
MARL_AUDIO_WAIT(IsCniEnabled, ())
MARL_AUDIO_WAIT(MuteSpk, (bool mute), mute)
MARL_AUDIO_WAIT(IsSpkMuted, ())
MARL_AUDIO_WAIT(MuteMic, (bool mute), mute)
MARL_AUDIO_WAIT(IsMicMuted, ())
MARL_AUDIO_FORWARD(EnableAudioDns, (bool enable, const marl::audio::ResultCallback& callback), enable, callback)
MARL_AUDIO_WAIT(IsAudioDnsEnabled, ())
MARL_AUDIO_FORWARD(SetAudioBypass, (int bypass, const marl::audio::ResultCallback& callback), bypass, callback)
MARL_AUDIO_WAIT(StartAudioRecord, (int talkId, const std::string& user), talkId, user)
MARL_AUDIO_WAIT(StopAudioRecord, (int talkId, const std::string& user), talkId, user)
MARL_AUDIO_WAIT(IsPlayingFile, ())
MARL_AUDIO_FORWARD(SetAudioRecvChannel, (int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const marl::audio::ResultCallback& callback), talkId, sub, unSub, callback)
MARL_AUDIO_WAIT(GetAudioRecvChannel, (int talkId), talkId)
MARL_AUDIO_FORWARD(SetAudioSendChannel, (int talkId, CodecStreamType type, int channel, const marl::audio::ResultCallback& callback), talkId, type, channel, callback)
MARL_AUDIO_WAIT(GetAudioSendChannel, (int talkId, CodecStreamType type), talkId, type)
MARL_AUDIO_FORWARD(SetAudioStreamVolume, (int talkId, AudioStreamType type, int volume, const marl::audio::ResultCallback& callback), talkId, type, volume, callback)
MARL_AUDIO_WAIT(GetAudioStreamVolume, (int talkId, AudioStreamType type), talkId, type)
MARL_AUDIO_FORWARD(UpdateSubRtpStreamList, (int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const marl::audio::ResultCallback& callback), talkId, sub, unSub, callback)
MARL_AUDIO_FORWARD(StartAllRtpStreamMix, (int talkId, bool withMic, const marl::audio::ResultCallback& callback), talkId, withMic, callback)
MARL_AUDIO_FORWARD(StopAllRtpStreamMix, (int talkId, const marl::audio::ResultCallback& callback), talkId, callback)
MARL_AUDIO_FORWARD(EnableRtpStreamMixMic, (int talkId, bool enable, const marl::audio::ResultCallback& callback), talkId, enable, callback)
MARL_AUDIO_FORWARD(SetRtspLocalMicMute, (int talkId, bool mute, const marl::audio::ResultCallback& callback), talkId, mute, callback)
MARL_AUDIO_WAIT(SetRtspRtpKeepAlive, (bool keepAlive), keepAlive)
MARL_AUDIO_WAIT(SetRtspAudioCodecInfo, (int talkId, const AudioCodec& codec), talkId, codec)
MARL_AUDIO_WAIT(GetRtspAudioCodecInfo, (int talkId), talkId)
MARL_AUDIO_WAIT(HasMicPermission, ())
MARL_AUDIO_FORWARD(DisconnectAudioPlayOut, (int talkId, const marl::audio::ResultCallback& callback), talkId, callback)
MARL_AUDIO_FORWARD(ReconnectAudioPlayOut, (int talkId, const marl::audio::ResultCallback& callback), talkId, callback)
MARL_AUDIO_FORWARD(DisconnectAudioRecord, (int talkId, const marl::audio::ResultCallback& callback), talkId, callback)
MARL_AUDIO_FORWARD(ReconnectAudioRecord, (int talkId, const marl::audio::ResultCallback& callback), talkId, callback)
MARL_AUDIO_WAIT_LIMITED(IsAudioRecordDisconnect, (int talkId), talkId)
MARL_AUDIO_WAIT_LIMITED(IsAudioPlayOutDisconnect, (int talkId), talkId)
MARL_AUDIO_FORWARD(StartSystemAudioDetection, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_FORWARD(StopSystemAudioDetection, (const marl::audio::ResultCallback& callback), callback)
MARL_AUDIO_WAIT(AddFilterUser, (int talkId, int userId), talkId, userId)
MARL_AUDIO_WAIT(RemoveFilterUser, (int talkId, int userId), talkId, userId)
MARL_AUDIO_WAIT(SwitchIncentiveUser, (int talkId, int userId), talkId, userId)
MARL_AUDIO_WAIT(RecvAudioNetData, (int talkId, const std::vector<uint8_t>& data, NetStreamType type, const AudioRtpExtendInfo& extendInfo), talkId, data, type, extendInfo)
MARL_AUDIO_WAIT_LIMITED(SetMediaZrtcEnable, (bool enable), enable)
MARL_AUDIO_WAIT_LIMITED(GetMediaZrtcEnable, ())
MARL_AUDIO_WAIT_LIMITED(SetAudioAecMode, (AudioAecMode mode), mode)
MARL_AUDIO_WAIT_LIMITED(GetAudioAecMode, ())
MARL_AUDIO_WAIT_LIMITED(SetAudioSourceMode, (AudioSourceMode mode), mode)
MARL_AUDIO_WAIT_LIMITED(GetAudioSourceMode, ())
MARL_AUDIO_WAIT_LIMITED(SetAudioApiMode, (AudioApiMode mode), mode)
MARL_AUDIO_WAIT_LIMITED(GetAudioApiMode, ())
MARL_AUDIO_WAIT(PostMicFraming, (int channels, int sampleRate, const std::vector<short>& samples), channels, sampleRate, samples)
MARL_AUDIO_WAIT(StartAudioMicMergeFraming, ())
MARL_AUDIO_WAIT(StopAudioMicMergeFraming, ())
MARL_AUDIO_WAIT(EnableShareSpkPlay, (bool enable), enable)
MARL_AUDIO_WAIT(EnableNotifyAudioShareData, (bool enable), enable)
MARL_AUDIO_FORWARD(SetAudioRecordSource, (AndroidAudioRecordSource source, const marl::audio::ResultCallback& callback), source, callback)
MARL_AUDIO_WAIT(EnableP2pMultiEncoding, (int talkId, bool enable), talkId, enable)
MARL_AUDIO_WAIT(CreateEncoder, (int talkId, CodecStreamType type, int value), talkId, type, value)
MARL_AUDIO_WAIT(GetCurrentShareEnergy, ())

void marl::audio::detail::SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { Hooks().SetSyncCallLimit(limit); }
