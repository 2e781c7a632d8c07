/*
 * Gives callers free functions over the audio module, with no object to create or pass around. A
 * call reports in one of two shapes: a Response, whose code has to be checked before its value is
 * used, or void with the outcome going to the callback. Functions with a talkId address one talk;
 * the rest carry no talk and so cannot be limited to one. Most settings come as a setter and a
 * getter over the same AudioApi state. Everything is noexcept, so an exception escaping a function
 * body ends the process instead of reaching the caller.
 */
#pragma once

// The exported audio functions, in the library's exported order.
//
// Waiting functions run the AudioApi method of the same name and wait for its
// answer on the calling thread (a thread outside the framework's executors):
// without limit, except IsAudioRecordDisconnect, IsAudioPlayOutDisconnect and
// the eight engine and mode functions (SetMediaZrtcEnable to
// GetAudioApiMode), which wait at most 5 s. Monitor "<Function>" under
// "marl.audio" covering the wait, 50 ms (10 ms for the bounded ones).
//   - success: the value, 900200 and an empty message;
//   - failure: a value-initialised value with the failure code and text;
//   - no answer within the bound: 902007 "Sync call timeout" (a later answer
//     is discarded);
//   - a task the framework drops: 900599 "unfinished task handle!";
//   - called on a framework executor thread: 900400 "Sync call on framework
//     executor thread" at once, logged.
// Forwarding functions (those taking a callback) and the four direct ones
// hand their arguments to the AudioApi method under the same monitor (10 ms)
// and return what it returns. The observer functions are AudioApi's, with no
// monitor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_api.h"
#include "marl/audio/audio_observer.h"
#include "marl/audio/audio_types.h"
#include "marl/response.h"

// Default visibility keeps a symbol exported even when the library is built with hidden
// visibility. A declaration without this macro would still compile for callers in such a build,
// but linking them against the shared library would fail.
#define MARL_AUDIO_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::audio {

// A weak_ptr owns nothing, so the caller has to hold its own shared_ptr for as long as it wants
// notices. If a temporary shared_ptr is the sole owner, the observer can be gone once the
// statement ends.
MARL_AUDIO_SYNC_EXPORT void AddObserver(const std::weak_ptr<AudioObserver>& observer) noexcept;
MARL_AUDIO_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<AudioObserver>& observer) noexcept;
MARL_AUDIO_SYNC_EXPORT void AddDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept;
MARL_AUDIO_SYNC_EXPORT void RemoveDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SendData(int talkId, const std::vector<uint8_t>& data) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SendSignal(int talkId, const std::vector<uint8_t>& data) noexcept;
// Although it reads like a plain query, this returns nothing: the answer arrives through the
// callback. IsMicMuted and the other queries without a callback answer in their Response instead.
MARL_AUDIO_SYNC_EXPORT void IsMicAvailable(const ValueCallback<bool>& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void IsSpkAvailable(const ValueCallback<bool>& callback) noexcept;
// A failure also yields an empty list, so only the code tells "no speakers" from "could not ask".
MARL_AUDIO_SYNC_EXPORT Response<std::vector<int>> GetSpeakerIds(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<int> GetIncentiveId(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT void SetMicVolume(int volume, const ResultCallback& callback) noexcept;
// The microphone has two levels, this one and that of SetMicVolume, each with its own getter. Read
// a level back with the matching getter; the speaker has a single pair.
MARL_AUDIO_SYNC_EXPORT void SetMicDeviceVolume(int volume, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void SetSpkVolume(int volume, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void GetMicVolume(const ValueCallback<int>& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void GetMicDeviceVolume(const ValueCallback<int>& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void GetSpkVolume(const ValueCallback<int>& callback) noexcept;
// The tone is an 8-bit signed value, and a wider integer is narrowed without an error: 200 would
// arrive as -56.
MARL_AUDIO_SYNC_EXPORT void PlayTone(int8_t tone, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartPlayFile(const std::string& path, bool loop) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopPlayFile() noexcept;
MARL_AUDIO_SYNC_EXPORT void SetRingToneFilePath(const std::string& path, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void StopRingTone(const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartRecordForMicrophoneTest() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopRecordForMicrophoneTest() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartPlaybackForMicrophoneTest() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopPlaybackForMicrophoneTest() noexcept;
MARL_AUDIO_SYNC_EXPORT void SetAudioMode(Mode mode, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableVtuner(bool enable, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsVtunerEnabled() noexcept;
// Both levels have the same type, so swapping them compiles unnoticed. The order, tns then ansNb,
// is also the field order of NoiseBlockConfig, which IsAnsEnabled returns.
MARL_AUDIO_SYNC_EXPORT void EnableAns(NoiseBlock tns, NoiseBlock ansNb, const ResultCallback& callback) noexcept;
// Answers two levels, not a flag. On failure both are 1 (NoiseBlockDefault), because the record's
// member defaults apply even when it is value-initialised; a failed call therefore looks like the
// default setting, not like suppression switched off.
MARL_AUDIO_SYNC_EXPORT Response<NoiseBlockConfig> IsAnsEnabled() noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableAec(EchoCancellation level, const ResultCallback& callback) noexcept;
// Answers the level rather than yes or no. EchoCancellation is a scoped enumeration, so it has to
// be compared with EchoCancellation::Off and cannot be tested as a bool. A failure also carries
// Off.
MARL_AUDIO_SYNC_EXPORT Response<EchoCancellation> IsAecEnabled() noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableAgc(bool enable, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsAgcEnabled() noexcept;
// Two results come back: the code says whether the call completed, the bool is the operation's own
// answer. A check of the code alone overlooks a false value.
MARL_AUDIO_SYNC_EXPORT Response<bool> SetShareAudioDevice(const std::string& deviceId) noexcept;
// Three strings in a row: the compiler cannot detect a wrong order, so keep to plugin path,
// install folder, right name.
MARL_AUDIO_SYNC_EXPORT Response<bool> PrepareSoundShare(const std::string& pluginPath, const std::string& installFolder, const std::string& rightName) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartSoundShare(int talkId) noexcept;
// Takes no talk id, unlike the start and stop calls around it, so the answer cannot say which talk
// is sharing.
MARL_AUDIO_SYNC_EXPORT Response<bool> IsShareSoundSharing() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopSoundShare(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<AudioOccupancy> GetAudioOccupancyStatus() noexcept;
// Check the code first. A failed call carries the value 0, which is SystemCallActive0, an active
// call; "no call" is SystemCallNone, 3. Testing only for value != SystemCallNone would turn each
// failure into a running system call.
MARL_AUDIO_SYNC_EXPORT Response<SystemCallStatus> GetSystemCallStatus() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetAudioFocusStatus() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetAudioExclusiveMode(bool exclusive) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetAudioExclusiveMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<int> GetCurrentMicrophoneEnergy() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<int> GetCurrentSpeakerEnergy() noexcept;
// A failed call leaves valid false and codec -1 in both directions, while the remaining numbers
// are 0 and could pass for a perfect connection with no loss.
MARL_AUDIO_SYNC_EXPORT Response<Stats> GetStats(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetEnableAutoDump(bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetEnableAutoDump() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetEnableVexoDumpToMemory(bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetEnableVexoDumpToMemory() noexcept;
// MicCaptureNoDevice (1) is what the getter reports when there is no device layer; a failed getter
// call carries 0, MicCaptureDevice.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetMicCaptureMode(MicCaptureType type) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<MicCaptureType> GetMicCaptureMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetCaptureRawMode(bool raw) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetCaptureRawMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetSingleChannelMode(bool single) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetSingleChannelMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RestartCaptureAndPlayout() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RestartAudioCapture() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RestartAudioPlayout() noexcept;
// The three functions ending in 2 take a callback where their namesakes above return a Response.
// As forwarding functions they are not refused on a framework executor thread, where a waiting
// call gets 900400.
MARL_AUDIO_SYNC_EXPORT void RestartCaptureAndPlayout2(const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void RestartAudioCapture2(const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void RestartAudioPlayout2(const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RestartAudioHardwareCapture(int talkId, int deviceId, bool onlyLocalRender) noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableCni(bool enable, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsCniEnabled() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> MuteSpk(bool mute) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsSpkMuted() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> MuteMic(bool mute) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsMicMuted() noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableAudioDns(bool enable, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsAudioDnsEnabled() noexcept;
MARL_AUDIO_SYNC_EXPORT void SetAudioBypass(int bypass, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartAudioRecord(int talkId, const std::string& user) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopAudioRecord(int talkId, const std::string& user) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsPlayingFile() noexcept;
// Both lists have the same type, so exchanging sub and unSub compiles and reverses the request.
// UpdateSubRtpStreamList takes its lists in the same order.
MARL_AUDIO_SYNC_EXPORT void SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<std::vector<int>> GetAudioRecvChannel(int talkId) noexcept;
// The stream type is CodecStreamMain (0) or CodecStreamSoundShare (2); 1 has no name. An int does
// not convert to the enumeration implicitly, so swapping type and channel is a compile error.
// AudioStreamType below is a different enumeration and is not accepted here.
MARL_AUDIO_SYNC_EXPORT void SetAudioSendChannel(int talkId, CodecStreamType type, int channel, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<int> GetAudioSendChannel(int talkId, CodecStreamType type) noexcept;
MARL_AUDIO_SYNC_EXPORT void SetAudioStreamVolume(int talkId, AudioStreamType type, int volume, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<int> GetAudioStreamVolume(int talkId, AudioStreamType type) noexcept;
MARL_AUDIO_SYNC_EXPORT void UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void StartAllRtpStreamMix(int talkId, bool withMic, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void StopAllRtpStreamMix(int talkId, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void EnableRtpStreamMixMic(int talkId, bool enable, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void SetRtspLocalMicMute(int talkId, bool mute, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetRtspRtpKeepAlive(bool keepAlive) noexcept;
// A codec read with the from_json in audio_types.h still has its previous rtcpFeedbackParam and
// fecCodeType, so set these two separately if they matter.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetRtspAudioCodecInfo(int talkId, const AudioCodec& codec) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<AudioCodec> GetRtspAudioCodecInfo(int talkId) noexcept;
// False stands for a refused permission only when the code is 900200; a failed call carries false
// as well.
MARL_AUDIO_SYNC_EXPORT Response<bool> HasMicPermission() noexcept;
MARL_AUDIO_SYNC_EXPORT void DisconnectAudioPlayOut(int talkId, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void ReconnectAudioPlayOut(int talkId, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void DisconnectAudioRecord(int talkId, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void ReconnectAudioRecord(int talkId, const ResultCallback& callback) noexcept;
// On a timeout the answer is 902007 with false, which read alone would mean "not disconnected".
// The same holds for IsAudioPlayOutDisconnect.
MARL_AUDIO_SYNC_EXPORT Response<bool> IsAudioRecordDisconnect(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> IsAudioPlayOutDisconnect(int talkId) noexcept;
MARL_AUDIO_SYNC_EXPORT void StartSystemAudioDetection(const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT void StopSystemAudioDetection(const ResultCallback& callback) noexcept;
// Talk id first, then user id, here and in the next two functions; both are ints, so a swap goes
// unnoticed.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> AddFilterUser(int talkId, int userId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RemoveFilterUser(int talkId, int userId) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SwitchIncentiveUser(int talkId, int userId) noexcept;
// Takes incoming packets, with the same four arguments in the same order as the signal
// onSendAudioNetData uses for outgoing ones. The type has to tell Rtp from Rtcp.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, NetStreamType type, const AudioRtpExtendInfo& extendInfo) noexcept;
// For this and the other bounded setters, 902007 means only that no answer came in time, not that
// the change was not made. Ask the matching getter before assuming the old value still applies.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetMediaZrtcEnable(bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<bool> GetMediaZrtcEnable() noexcept;
// Only the value 0 of this enumeration has a name. Its underlying type is fixed to int, so other
// modes can be passed with a static_cast without undefined behaviour.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetAudioAecMode(AudioAecMode mode) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<AudioAecMode> GetAudioAecMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetAudioSourceMode(AudioSourceMode mode) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<AudioSourceMode> GetAudioSourceMode() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> SetAudioApiMode(AudioApiMode mode) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<AudioApiMode> GetAudioApiMode() noexcept;
// The channel count comes before the sample rate, and both are ints. A frame laid out as
// AudioFrameData describes, 10 ms interleaved, holds channels * sampleRate / 100 values: 2
// channels at 48000 Hz give 960.
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StartAudioMicMergeFraming() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> StopAudioMicMergeFraming() noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> EnableShareSpkPlay(bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> EnableNotifyAudioShareData(bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT void SetAudioRecordSource(AndroidAudioRecordSource source, const ResultCallback& callback) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> EnableP2pMultiEncoding(int talkId, bool enable) noexcept;
MARL_AUDIO_SYNC_EXPORT Response<EmptyData> CreateEncoder(int talkId, CodecStreamType type, int value) noexcept;
// A failure carries 0, the same number as silence, so a level meter should look at the code too.
MARL_AUDIO_SYNC_EXPORT Response<int> GetCurrentShareEnergy() noexcept;

namespace detail {
// Test hook: the bound of the bounded waits (zero or less: the product's 5 s).
MARL_AUDIO_SYNC_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::audio
