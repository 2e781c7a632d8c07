#include "marl/audio/audio_ipc_client.h"

#include "marl/audio/ipc/audio_ipc_json.h"

namespace marl::audio {

namespace {
using app_communication::ipc::Named;
const std::string kPath = "/marl/audio/Audio/";
}  // namespace

Audio_IpcClient::Audio_IpcClient(const std::string& name)
    : m_name(name),
      m_signals(std::make_shared<AudioSignals_IpcClient>(name)),
      m_dataSignals(std::make_shared<AudioDataSignals_IpcClient>(name)) {
  m_signals->Subscribe(kPath + "GetSignals");
  m_dataSignals->Subscribe(kPath + "GetDataSignals");
}

Audio_IpcClient::~Audio_IpcClient() = default;

void Audio_IpcClient::SetSignals(const std::shared_ptr<AudioSignals>& signals) { m_signals->SetSignals(signals); }

void Audio_IpcClient::SetDataSignals(const std::shared_ptr<AudioDataSignals>& signals) {
  m_dataSignals->SetSignals(signals);
}

template <typename R, typename... T>
R Audio_IpcClient::Call(const char* operation, const app_communication::ipc::Arg<T>&... args) {
  return app_communication::ipc::Call<R>(m_name, kPath + operation, args...);
}

// One row per operation, in the order of the exported synchronous functions.
// clang-format off
bool Audio_IpcClient::IsMicAvailable() { return Call<bool>("IsMicAvailable"); }
bool Audio_IpcClient::IsSpkAvailable() { return Call<bool>("IsSpkAvailable"); }
std::vector<int> Audio_IpcClient::GetSpeakerIds(int talkId) { return Call<std::vector<int>>("GetSpeakerIds", Named("talkId", talkId)); }
int Audio_IpcClient::GetIncentiveId(int talkId) { return Call<int>("GetIncentiveId", Named("talkId", talkId)); }
void Audio_IpcClient::SetMicVolume(int volume) { Call<void>("SetMicVolume", Named("volume", volume)); }
void Audio_IpcClient::SetMicDeviceVolume(int volume) { Call<void>("SetMicDeviceVolume", Named("volume", volume)); }
void Audio_IpcClient::SetSpkVolume(int volume) { Call<void>("SetSpkVolume", Named("volume", volume)); }
int Audio_IpcClient::GetMicVolume() { return Call<int>("GetMicVolume"); }
int Audio_IpcClient::GetMicDeviceVolume() { return Call<int>("GetMicDeviceVolume"); }
int Audio_IpcClient::GetSpkVolume() { return Call<int>("GetSpkVolume"); }
void Audio_IpcClient::PlayTone(signed char key) { Call<void>("PlayTone", Named("key", key)); }
void Audio_IpcClient::StartPlayFile(const std::string& file, bool isLoop) { Call<void>("StartPlayFile", Named("file", file), Named("isLoop", isLoop)); }
void Audio_IpcClient::StopPlayFile() { Call<void>("StopPlayFile"); }
void Audio_IpcClient::SetRingToneFilePath(const std::string& path) { Call<void>("SetRingToneFilePath", Named("path", path)); }
void Audio_IpcClient::StopRingTone() { Call<void>("StopRingTone"); }
void Audio_IpcClient::StartRecordForMicrophoneTest() { Call<void>("StartRecordForMicrophoneTest"); }
void Audio_IpcClient::StopRecordForMicrophoneTest() { Call<void>("StopRecordForMicrophoneTest"); }
void Audio_IpcClient::StartPlaybackForMicrophoneTest() { Call<void>("StartPlaybackForMicrophoneTest"); }
void Audio_IpcClient::StopPlaybackForMicrophoneTest() { Call<void>("StopPlaybackForMicrophoneTest"); }
void Audio_IpcClient::SetAudioMode(Mode mode) { Call<void>("SetAudioMode", Named("mode", mode)); }
void Audio_IpcClient::EnableVtuner(bool enable) { Call<void>("EnableVtuner", Named("enable", enable)); }
bool Audio_IpcClient::IsVtunerEnabled() { return Call<bool>("IsVtunerEnabled"); }
void Audio_IpcClient::EnableAns(NoiseBlock tns, NoiseBlock ansNb) { Call<void>("EnableAns", Named("tns", tns), Named("ansNb", ansNb)); }
NoiseBlockConfig Audio_IpcClient::IsAnsEnabled() { return Call<NoiseBlockConfig>("IsAnsEnabled"); }
void Audio_IpcClient::EnableAec(EchoCancellation aec) { Call<void>("EnableAec", Named("aec", aec)); }
EchoCancellation Audio_IpcClient::IsAecEnabled() { return Call<EchoCancellation>("IsAecEnabled"); }
void Audio_IpcClient::EnableAgc(bool enable) { Call<void>("EnableAgc", Named("enable", enable)); }
bool Audio_IpcClient::IsAgcEnabled() { return Call<bool>("IsAgcEnabled"); }
void Audio_IpcClient::StartSoundShare(int talkId) { Call<void>("StartSoundShare", Named("talkId", talkId)); }
bool Audio_IpcClient::IsShareSoundSharing() { return Call<bool>("IsShareSoundSharing"); }
void Audio_IpcClient::StopSoundShare(int talkId) { Call<void>("StopSoundShare", Named("talkId", talkId)); }
AudioOccupancy Audio_IpcClient::GetAudioOccupancyStatus() { return Call<AudioOccupancy>("GetAudioOccupancyStatus"); }
SystemCallStatus Audio_IpcClient::GetSystemCallStatus() { return Call<SystemCallStatus>("GetSystemCallStatus"); }
bool Audio_IpcClient::GetAudioFocusStatus() { return Call<bool>("GetAudioFocusStatus"); }
void Audio_IpcClient::SetAudioExclusiveMode(bool enableExclusive) { Call<void>("SetAudioExclusiveMode", Named("enableExclusive", enableExclusive)); }
bool Audio_IpcClient::GetAudioExclusiveMode() { return Call<bool>("GetAudioExclusiveMode"); }
int Audio_IpcClient::GetCurrentMicrophoneEnergy() { return Call<int>("GetCurrentMicrophoneEnergy"); }
int Audio_IpcClient::GetCurrentSpeakerEnergy() { return Call<int>("GetCurrentSpeakerEnergy"); }
Stats Audio_IpcClient::GetStats(int talkId) { return Call<Stats>("GetStats", Named("talkId", talkId)); }
void Audio_IpcClient::SetEnableAutoDump(bool enable) { Call<void>("SetEnableAutoDump", Named("enable", enable)); }
bool Audio_IpcClient::GetEnableAutoDump() { return Call<bool>("GetEnableAutoDump"); }
void Audio_IpcClient::SetEnableVexoDumpToMemory(bool enable) { Call<void>("SetEnableVexoDumpToMemory", Named("enable", enable)); }
bool Audio_IpcClient::GetEnableVexoDumpToMemory() { return Call<bool>("GetEnableVexoDumpToMemory"); }
void Audio_IpcClient::SetMicCaptureMode(MicCaptureType type) { Call<void>("SetMicCaptureMode", Named("type", type)); }
MicCaptureType Audio_IpcClient::GetMicCaptureMode() { return Call<MicCaptureType>("GetMicCaptureMode"); }
void Audio_IpcClient::SetCaptureRawMode(bool enable) { Call<void>("SetCaptureRawMode", Named("enable", enable)); }
bool Audio_IpcClient::GetCaptureRawMode() { return Call<bool>("GetCaptureRawMode"); }
void Audio_IpcClient::SetSingleChannelMode(bool enable) { Call<void>("SetSingleChannelMode", Named("enable", enable)); }
bool Audio_IpcClient::GetSingleChannelMode() { return Call<bool>("GetSingleChannelMode"); }
void Audio_IpcClient::RestartCaptureAndPlayout() { Call<void>("RestartCaptureAndPlayout"); }
void Audio_IpcClient::RestartAudioCapture() { Call<void>("RestartAudioCapture"); }
void Audio_IpcClient::RestartAudioPlayout() { Call<void>("RestartAudioPlayout"); }
void Audio_IpcClient::RestartCaptureAndPlayout2() { Call<void>("RestartCaptureAndPlayout2"); }
void Audio_IpcClient::RestartAudioCapture2() { Call<void>("RestartAudioCapture2"); }
void Audio_IpcClient::RestartAudioPlayout2() { Call<void>("RestartAudioPlayout2"); }
void Audio_IpcClient::RestartAudioHardwareCapture(int talkId, int id, bool onlyLocalRender) { Call<void>("RestartAudioHardwareCapture", Named("talkId", talkId), Named("id", id), Named("onlyLocalRender", onlyLocalRender)); }
void Audio_IpcClient::EnableCni(bool enable) { Call<void>("EnableCni", Named("enable", enable)); }
bool Audio_IpcClient::IsCniEnabled() { return Call<bool>("IsCniEnabled"); }
void Audio_IpcClient::MuteSpk(bool mute) { Call<void>("MuteSpk", Named("mute", mute)); }
bool Audio_IpcClient::IsSpkMuted() { return Call<bool>("IsSpkMuted"); }
void Audio_IpcClient::MuteMic(bool mute) { Call<void>("MuteMic", Named("mute", mute)); }
bool Audio_IpcClient::IsMicMuted() { return Call<bool>("IsMicMuted"); }
void Audio_IpcClient::EnableAudioDns(bool enable) { Call<void>("EnableAudioDns", Named("enable", enable)); }
bool Audio_IpcClient::IsAudioDnsEnabled() { return Call<bool>("IsAudioDnsEnabled"); }
void Audio_IpcClient::SetAudioBypass(int bypass) { Call<void>("SetAudioBypass", Named("bypass", bypass)); }
void Audio_IpcClient::StartAudioRecord(int talkId, const std::string& source) { Call<void>("StartAudioRecord", Named("talkId", talkId), Named("source", source)); }
void Audio_IpcClient::StopAudioRecord(int talkId, const std::string& source) { Call<void>("StopAudioRecord", Named("talkId", talkId), Named("source", source)); }
bool Audio_IpcClient::IsPlayingFile() { return Call<bool>("IsPlayingFile"); }
void Audio_IpcClient::SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) { Call<void>("SetAudioRecvChannel", Named("talkId", talkId), Named("sub", sub), Named("unSub", unSub)); }
std::vector<int> Audio_IpcClient::GetAudioRecvChannel(int talkId) { return Call<std::vector<int>>("GetAudioRecvChannel", Named("talkId", talkId)); }
void Audio_IpcClient::SetAudioSendChannel(int talkId, CodecStreamType type, int id) { Call<void>("SetAudioSendChannel", Named("talkId", talkId), Named("type", type), Named("id", id)); }
int Audio_IpcClient::GetAudioSendChannel(int talkId, CodecStreamType type) { return Call<int>("GetAudioSendChannel", Named("talkId", talkId), Named("type", type)); }
void Audio_IpcClient::SetAudioStreamVolume(int talkId, AudioStreamType type, int volume) { Call<void>("SetAudioStreamVolume", Named("talkId", talkId), Named("type", type), Named("volume", volume)); }
int Audio_IpcClient::GetAudioStreamVolume(int talkId, AudioStreamType type) { return Call<int>("GetAudioStreamVolume", Named("talkId", talkId), Named("type", type)); }
void Audio_IpcClient::UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) { Call<void>("UpdateSubRtpStreamList", Named("talkId", talkId), Named("sub", sub), Named("unSub", unSub)); }
void Audio_IpcClient::StartAllRtpStreamMix(int talkId, bool mixMic) { Call<void>("StartAllRtpStreamMix", Named("talkId", talkId), Named("mixMic", mixMic)); }
void Audio_IpcClient::StopAllRtpStreamMix(int talkId) { Call<void>("StopAllRtpStreamMix", Named("talkId", talkId)); }
void Audio_IpcClient::EnableRtpStreamMixMic(int talkId, bool mixMic) { Call<void>("EnableRtpStreamMixMic", Named("talkId", talkId), Named("mixMic", mixMic)); }
void Audio_IpcClient::SetRtspLocalMicMute(int talkId, bool mute) { Call<void>("SetRtspLocalMicMute", Named("talkId", talkId), Named("mute", mute)); }
void Audio_IpcClient::SetRtspRtpKeepAlive(bool keepAlive) { Call<void>("SetRtspRtpKeepAlive", Named("keepAlive", keepAlive)); }
void Audio_IpcClient::SetRtspAudioCodecInfo(int talkId, const AudioCodec& codecInfo) { Call<void>("SetRtspAudioCodecInfo", Named("talkId", talkId), Named("codecInfo", codecInfo)); }
AudioCodec Audio_IpcClient::GetRtspAudioCodecInfo(int talkId) { return Call<AudioCodec>("GetRtspAudioCodecInfo", Named("talkId", talkId)); }
bool Audio_IpcClient::HasMicPermission() { return Call<bool>("HasMicPermission"); }
void Audio_IpcClient::DisconnectAudioPlayOut(int talkId) { Call<void>("DisconnectAudioPlayOut", Named("talkId", talkId)); }
void Audio_IpcClient::ReconnectAudioPlayOut(int talkId) { Call<void>("ReconnectAudioPlayOut", Named("talkId", talkId)); }
void Audio_IpcClient::DisconnectAudioRecord(int talkId) { Call<void>("DisconnectAudioRecord", Named("talkId", talkId)); }
void Audio_IpcClient::ReconnectAudioRecord(int talkId) { Call<void>("ReconnectAudioRecord", Named("talkId", talkId)); }
bool Audio_IpcClient::IsAudioRecordDisconnect(int talkId) { return Call<bool>("IsAudioRecordDisconnect", Named("talkId", talkId)); }
bool Audio_IpcClient::IsAudioPlayOutDisconnect(int talkId) { return Call<bool>("IsAudioPlayOutDisconnect", Named("talkId", talkId)); }
void Audio_IpcClient::StartSystemAudioDetection() { Call<void>("StartSystemAudioDetection"); }
void Audio_IpcClient::StopSystemAudioDetection() { Call<void>("StopSystemAudioDetection"); }
void Audio_IpcClient::AddFilterUser(int talkId, int userId) { Call<void>("AddFilterUser", Named("talkId", talkId), Named("userId", userId)); }
void Audio_IpcClient::RemoveFilterUser(int talkId, int userId) { Call<void>("RemoveFilterUser", Named("talkId", talkId), Named("userId", userId)); }
void Audio_IpcClient::SwitchIncentiveUser(int talkId, int userId) { Call<void>("SwitchIncentiveUser", Named("talkId", talkId), Named("userId", userId)); }
void Audio_IpcClient::RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, NetStreamType type, const AudioRtpExtendInfo& extendInfo) { Call<void>("RecvAudioNetData", Named("talkId", talkId), Named("data", data), Named("type", type), Named("extendInfo", extendInfo)); }
void Audio_IpcClient::SetMediaZrtcEnable(bool enable) { Call<void>("SetMediaZrtcEnable", Named("enable", enable)); }
bool Audio_IpcClient::GetMediaZrtcEnable() { return Call<bool>("GetMediaZrtcEnable"); }
void Audio_IpcClient::SetAudioAecMode(AudioAecMode mode) { Call<void>("SetAudioAecMode", Named("mode", mode)); }
AudioAecMode Audio_IpcClient::GetAudioAecMode() { return Call<AudioAecMode>("GetAudioAecMode"); }
void Audio_IpcClient::SetAudioSourceMode(AudioSourceMode mode) { Call<void>("SetAudioSourceMode", Named("mode", mode)); }
AudioSourceMode Audio_IpcClient::GetAudioSourceMode() { return Call<AudioSourceMode>("GetAudioSourceMode"); }
void Audio_IpcClient::SetAudioApiMode(AudioApiMode mode) { Call<void>("SetAudioApiMode", Named("mode", mode)); }
AudioApiMode Audio_IpcClient::GetAudioApiMode() { return Call<AudioApiMode>("GetAudioApiMode"); }
void Audio_IpcClient::PostMicFraming(int channels, int sampleRate, const std::vector<int16_t>& audioData) { Call<void>("PostMicFraming", Named("channels", channels), Named("sampleRate", sampleRate), Named("audioData", audioData)); }
void Audio_IpcClient::StartAudioMicMergeFraming() { Call<void>("StartAudioMicMergeFraming"); }
void Audio_IpcClient::StopAudioMicMergeFraming() { Call<void>("StopAudioMicMergeFraming"); }
void Audio_IpcClient::EnableShareSpkPlay(bool enable) { Call<void>("EnableShareSpkPlay", Named("enable", enable)); }
void Audio_IpcClient::EnableNotifyAudioShareData(bool enable) { Call<void>("EnableNotifyAudioShareData", Named("enable", enable)); }
void Audio_IpcClient::SetAudioRecordSource(AndroidAudioRecordSource source) { Call<void>("SetAudioRecordSource", Named("source", source)); }
void Audio_IpcClient::EnableP2pMultiEncoding(int talkId, bool enable) { Call<void>("EnableP2pMultiEncoding", Named("talkId", talkId), Named("enable", enable)); }
void Audio_IpcClient::CreateEncoder(int talkId, CodecStreamType type, int channelId) { Call<void>("CreateEncoder", Named("talkId", talkId), Named("type", type), Named("channelId", channelId)); }
int Audio_IpcClient::GetCurrentShareEnergy() { return Call<int>("GetCurrentShareEnergy"); }
// clang-format on

}  // namespace marl::audio
