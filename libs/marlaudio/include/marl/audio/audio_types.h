#pragma once

// Records and enumerations of the audio module's interface, signals and client
// API. Plain value types: copyable, no virtual operations. Libraries that
// negotiate a talk (casting, BYOD, cast connect) fill them and pass them through
// marl::audio::Audio unchanged. Every field has a default; a default-constructed
// record is what a failed operation answers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/base/json/json_helper.h"

namespace marl::audio {

enum ChannelSessionType : int {
  Sfu = 0,
  Tvs = 1,
  Pstn = 2,
  // No kind has the value 3; choosing it is refused everywhere.
  Dpx = 4,
};

enum class MediaDirection : int {
  Inactive = 0,
  SendOnly = 1,
  RecvOnly = 2,
  SendRecv = 3,
};

enum class NetStreamType : int {
  Rtp = 0,
  Rtcp = 1,
};

// Carried by AudioSignals::onEvent; 4 to 6 are the SFU channel statuses 500 to
// 502 (event = status - 496).
enum class Event : int {
  SessionStarted = 0,
  SessionStopped = 1,
  CodecDead = 2,
  EngineResumed = 3,
  SfuChannelStatus500 = 4,
  SfuChannelStatus501 = 5,
  SfuChannelStatus502 = 6,
};

// Reading a stored value gives Off unless it is 1 or 2.
enum class EchoCancellation : int {
  Off = 0,
  Level1 = 1,
  Level2 = 2,
};

// A noise-suppression level, passed on as its integer value; 1 when nothing
// was stored, 4 the level deep noise suppression sets.
enum NoiseBlock : int {
  NoiseBlockOff = 0,
  NoiseBlockDefault = 1,
  NoiseBlockDeep = 4,
};

// Only logged.
enum Mode : int {
  ModeDefault = 0,
};

// 0 what the device layer reports, 1 when no device layer exists.
enum MicCaptureType : int {
  MicCaptureDevice = 0,
  MicCaptureNoDevice = 1,
};

// Passed unchanged to the talk's session.
enum CodecType : int {
  CodecTypeDefault = 0,
};

// 2 is the sound-share encoder.
enum CodecStreamType : int {
  CodecStreamMain = 0,
  CodecStreamSoundShare = 2,
};

enum AudioOccupancy : int {
  AudioFree = 0,
  AudioOccupiedBySystemCall = 1,
};

// 0 to 2: states of an active system call; 3: no call.
enum SystemCallStatus : int {
  SystemCallActive0 = 0,
  SystemCallActive1 = 1,
  SystemCallActive2 = 2,
  SystemCallNone = 3,
};

// 1 to 4 rings, 5 to 8 one-shot call sounds.
enum RingFileType : int {
  RingFileNone = 0,
};

// 500 to 502 are reported as Event 4 to 6.
enum SfuChannelReconnectedStatus : int {
  SfuChannelStatusNone = 0,
  SfuChannelStatus500 = 500,
  SfuChannelStatus501 = 501,
  SfuChannelStatus502 = 502,
};

// Not read here: handed as they are to the session, the device module or the
// audio state.
enum AudioStreamType : int { AudioStreamDefault = 0 };
enum TalkType : int { TalkTypeDefault = 0 };
enum SfuErrorCode : int { SfuErrorNone = 0 };
enum AudioAecMode : int { AudioAecModeDefault = 0 };
enum AudioSourceMode : int { AudioSourceModeDefault = 0 };
enum AudioApiMode : int { AudioApiModeDefault = 0 };
enum AndroidAudioRecordSource : int { AndroidAudioRecordSourceDefault = 0 };
// The kind of an RTSP stream: 0 one remote user re-encoded, 1 the local
// microphone, 2 the mix of everything played out, 3 that mix with the
// microphone.
enum RtspStreamType : int {
  RtspStreamDefault = 0,
  RtspStreamRemoteUser = 0,
  RtspStreamLocalMic = 1,
  RtspStreamMix = 2,
  RtspStreamMixWithMic = 3,
};

struct NoiseBlockConfig {
  NoiseBlock tns = NoiseBlockDefault;
  NoiseBlock ansNb = NoiseBlockDefault;
};

// Side data of every network audio packet, both directions; all zero on packets
// the module originates itself.
struct AudioRtpExtendInfo {
  int32_t userId = 0;
  int32_t channelId = 0;
  int32_t ssrc = 0;
  int64_t timeStamp = 0;
  int32_t syncMark = 0;
  int32_t signalLevel = 0;
};

struct MeetingIdInfos {
  std::string meetingId;
  int32_t userId = 0;
};

struct StatsInfo {
  bool valid = false;
  int32_t codec = -1;
  int32_t bitrate = 0;
  int32_t sampleRate = 0;
  int32_t lossRate = 0;
  int32_t totalLostPackets = 0;
  int32_t jitter = 0;
  int32_t delay = 0;
  int32_t mos = 0;
};

struct Stats {
  StatsInfo send;
  StatsInfo receive;
  int32_t statisticsValue = 0;
};

struct RtpChanInfo {
  int32_t ssrc = 0;
  int32_t codecType = 0;
  int32_t mediaBitrate = 0;
  int32_t fecMode = 0;
  int32_t fecBitrate = 0;
  int32_t fecLevel = 0;
  int32_t jitter = 0;
  int32_t mediaPktNum = 0;
  int32_t mediaBytes = 0;
  int32_t cngPktNum = 0;
  int32_t lostPkts = 0;
  int32_t lossRate = 0;
  int32_t lostPktsTotal = 0;
  int32_t lossRateTotal = 0;
  int32_t lossContinueGt1 = 0;
  int32_t lossContinueGt2 = 0;
  int32_t lossContinueGt3 = 0;
  int32_t lossContinueGt4 = 0;
  int32_t lossContinueGt5 = 0;
  int32_t lossContinueGt6 = 0;
  int32_t lossContinueGt7 = 0;
  int32_t lossContinueGt8OrHigh = 0;
  int32_t audioEnergy = 0;
  int32_t audioQuality = 0;
  int32_t vadEnable = 0;
};

struct SendReportInfo {
  RtpChanInfo rtpChanInfo;
};

struct RecvReportInfo {
  RtpChanInfo rtpChanInfo;
  int32_t fecRecoverRate = 0;
  int32_t jitterAccelerateCounts = 0;
  int32_t jitterAccelerateRate = 0;
  int32_t jitterExpandCounts = 0;
  int32_t jitterExpandRate = 0;
  int32_t jitterPlcRate = 0;
  int32_t jitterDelay = 0;
  int32_t freezeTime = 0;
  int32_t freezeCount = 0;
  int32_t frozenRate = 0;
  int32_t jibDelayCur = 0;
  int32_t jibDelayMax = 0;
  int32_t jibCacheSize = 0;
};

// Scheduling statistics of the voice engine's send or receive processing; all
// zero when no engine exists.
struct DspScheduleInfo {
  int32_t processCount = 0;
  int32_t processInvalCnt = 0;
  int32_t processInvalMaxUs = 0;
  int32_t processPeriodMaxUs = 0;
  int32_t processOverCnt = 0;
  int32_t processOverMaxUs = 0;
  int32_t runOverloadCnt = 0;
  int32_t runOverloadMaxMs = 0;
  int64_t processLastUs = 0;
  int64_t processLastMs = 0;
  int32_t processAtom = 0;
  int32_t processAtomCnt = 0;
};

// One direction of a media transport. The key fields hold secrets the caller
// generates at run time; they are never logged.
struct TransportChannel {
  int32_t rtpPort = 0;
  int32_t rtcpPort = 0;
  std::string svcCryptoKey;
  std::string ipAddr;
  std::string rtpKey;
  std::string rtcpKey;
  std::string encryptType;
  std::string rtpKeyParams;
  std::string rtcpKeyParams;
};

struct StreamTransport {
  int32_t transportId = 0;
  MediaDirection mediaDirection = MediaDirection::Inactive;
  TransportChannel channelSend;
  TransportChannel channelReceive;
};

// The codec's format parameters.
struct CodecParam {
  std::map<std::string, std::string> params;
};

struct AudioCodec {
  std::string name;
  int32_t payload = 0;
  int32_t bandWidth = 0;
  int32_t sampleRate = 0;
  int32_t packetTime = 0;
  int32_t channel = 1;
  CodecParam param;
  CodecParam rtcpFeedbackParam;
  int32_t fecCodeType = 0;
};

// A talk's audio stream as its negotiation settled it, filled in by the
// negotiating library. transportKind, the two numeric settings and
// trailingFlag are that library's to set and only the session reads them;
// they have no JSON form.
struct AudioStreamInfo {
  int32_t payloadDtmf = 0;
  int32_t rtpKeepLiveTime = 0;
  StreamTransport stream;
  int32_t transportKind = 0;
  AudioCodec localCodec;
  AudioCodec remoteCodec;
  std::vector<AudioCodec> localCodecs;
  std::vector<AudioCodec> remoteCodecs;
  int32_t numericSetting1 = 0;
  int32_t numericSetting2 = 0;
  int32_t rtpSsrcId = 0;
  bool trailingFlag = true;
};

// Pass-through records: carried between the caller and the session or the
// audio state without the module reading them.
struct UserSignalData {
  int32_t userId = 0;
  int32_t signalLevel = 0;
};

struct TimeStampInfo {
  int32_t userId = 0;
  int64_t timeStamp = 0;
};

struct TotalTimeStampInfo {
  int64_t localTimeStamp = 0;
  int64_t remoteTimeStamp = 0;
  std::vector<TimeStampInfo> timeStamps;
};

struct SfuNetStatistic {
  int32_t lossRate = 0;
  int32_t rtt = 0;
  int32_t jitter = 0;
  int32_t bandwidth = 0;
};

// The SFU session reads field 1 (send loss), 4 (send round trip, ms), 8
// (receive loss) and 11 (receive round trip, ms).
struct SfuChannelStatistic {
  int32_t lossRate = 0;
  int32_t rtt = 0;
  int32_t jitter = 0;
  int32_t sendRtt = 0;
  int32_t field5 = 0;
  int32_t field6 = 0;
  int32_t field7 = 0;
  int32_t recvLossRate = 0;
  int32_t field9 = 0;
  int32_t field10 = 0;
  int32_t recvRtt = 0;
};

// The SFU session fills the two valid flags, the two scores and the level.
struct AudioStatisticResult {
  bool valid = false;
  int32_t mos = 0;
  int32_t lossRate = 0;
  int32_t jitter = 0;
  bool recvValid = false;
  int32_t recvMos = 0;
  int32_t statisticsValue = 0;
};

// Speech-quality scores of a talk's decoded audio, then of the played audio.
struct AudioMosScores {
  float mos = 0;
  float noisiness = 0;
  float discontinuity = 0;
  float coloration = 0;
  float loudness = 0;
  float playoutMos = 0;
  float playoutNoisiness = 0;
  float playoutDiscontinuity = 0;
  float playoutColoration = 0;
  float playoutLoudness = 0;
};

struct JitterBufferInfo {
  int32_t currentDelayMs = 0;
  int32_t preferredDelayMs = 0;
};

// A frame the voice engine sent or received, as its recorded-frame notice
// gives it. `ssrc` is the record's identity field (the streams rewrite it to
// the user id) and `channelId` its channel field; `marker` is tested by the
// SFU send handler when main and share audio are kept independent.
struct RecordDataInfo {
  std::string codecName;
  int32_t ssrc = 0;
  int32_t payloadType = 0;
  int32_t rtpTimestamp = 0;
  int32_t sampleRate = 0;
  int32_t direction = 0;  // 0 sent, 1 received
  int16_t sequence = 0;
  std::vector<uint8_t> data;
  int32_t size = 0;
  int32_t channelId = 0;
  int32_t marker = 0;
};

// One packet of an RTSP stream as the RTSP manager hands it out: `bytes` is
// valid only during the signal call; `userId` is -1 for the mix, 0 for the
// microphone stream, else the remote user's id.
struct RtspAudioInfo {
  int32_t talkId = 0;
  int32_t channelId = 0;
  std::vector<uint8_t> data;
  const uint8_t* bytes = nullptr;
  int64_t length = 0;
  int32_t userId = 0;
  RtspStreamType streamType = RtspStreamDefault;
};

struct MicGainStatus {
  int32_t gain = 0;
  int32_t level = 0;
};

// 10 ms of interleaved 16-bit samples.
struct AudioFrameData {
  int channels = 0;
  int sampleRate = 0;
  std::vector<int16_t> data;
};

// JSON forms. Writers write every field (integers as JSON integers, flags as
// booleans, nested records as objects). Readers read each field with
// marl::base::json::GetJsonValue under its key: a missing or null member
// keeps the field's value, a member of the wrong type keeps it too and logs
// one warning on "marl.base.json"; readers never throw. Enumerations read
// from numbers only.

inline void from_json(const nlohmann::json& json, MediaDirection& out) {
  if (!json.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + json.type_name(),
                                             nullptr);
  }
  out = static_cast<MediaDirection>(json.get<int>());
}

inline void to_json(nlohmann::json& json, const NoiseBlockConfig& config) {
  json = nlohmann::json{{"tns", static_cast<int>(config.tns)}, {"ansNb", static_cast<int>(config.ansNb)}};
}

inline void to_json(nlohmann::json& json, const StatsInfo& info) {
  json = nlohmann::json{{"valid", info.valid},       {"codec", info.codec},
                        {"bitrate", info.bitrate},   {"sampleRate", info.sampleRate},
                        {"lossRate", info.lossRate}, {"totalLostPackets", info.totalLostPackets},
                        {"jitter", info.jitter},     {"delay", info.delay},
                        {"mos", info.mos}};
}

inline void to_json(nlohmann::json& json, const Stats& stats) {
  json = nlohmann::json{{"send", stats.send}, {"receive", stats.receive}, {"statisticsValue", stats.statisticsValue}};
}

inline void to_json(nlohmann::json& json, const RtpChanInfo& info) {
  json = nlohmann::json{{"ssrc", info.ssrc},
                        {"codecType", info.codecType},
                        {"mediaBitrate", info.mediaBitrate},
                        {"fecMode", info.fecMode},
                        {"fecBitrate", info.fecBitrate},
                        {"fecLevel", info.fecLevel},
                        {"jitter", info.jitter},
                        {"mediaPktNum", info.mediaPktNum},
                        {"mediaBytes", info.mediaBytes},
                        {"cngPktNum", info.cngPktNum},
                        {"lostPkts", info.lostPkts},
                        {"lossRate", info.lossRate},
                        {"lostPktsTotal", info.lostPktsTotal},
                        {"lossRateTotal", info.lossRateTotal},
                        {"lossContinueGt1", info.lossContinueGt1},
                        {"lossContinueGt2", info.lossContinueGt2},
                        {"lossContinueGt3", info.lossContinueGt3},
                        {"lossContinueGt4", info.lossContinueGt4},
                        {"lossContinueGt5", info.lossContinueGt5},
                        {"lossContinueGt6", info.lossContinueGt6},
                        {"lossContinueGt7", info.lossContinueGt7},
                        {"lossContinueGt8OrHigh", info.lossContinueGt8OrHigh},
                        {"audioEnergy", info.audioEnergy},
                        {"audioQuality", info.audioQuality},
                        {"vadEnable", info.vadEnable}};
}

inline void to_json(nlohmann::json& json, const SendReportInfo& info) {
  json = nlohmann::json{{"rtpChanInfo", info.rtpChanInfo}};
}

inline void to_json(nlohmann::json& json, const RecvReportInfo& info) {
  json = nlohmann::json{{"rtpChanInfo", info.rtpChanInfo},
                        {"fecRecoverRate", info.fecRecoverRate},
                        {"jitterAccelerateCounts", info.jitterAccelerateCounts},
                        {"jitterAccelerateRate", info.jitterAccelerateRate},
                        {"jitterExpandCounts", info.jitterExpandCounts},
                        {"jitterExpandRate", info.jitterExpandRate},
                        {"jitterPlcRate", info.jitterPlcRate},
                        {"jitterDelay", info.jitterDelay},
                        {"freezeTime", info.freezeTime},
                        {"freezeCount", info.freezeCount},
                        {"frozenRate", info.frozenRate},
                        {"jibDelayCur", info.jibDelayCur},
                        {"jibDelayMax", info.jibDelayMax},
                        {"jibCacheSize", info.jibCacheSize}};
}

inline void to_json(nlohmann::json& json, const DspScheduleInfo& info) {
  json = nlohmann::json{{"processCount", info.processCount},
                        {"processInvalCnt", info.processInvalCnt},
                        {"processInvalMaxUs", info.processInvalMaxUs},
                        {"processPeriodMaxUs", info.processPeriodMaxUs},
                        {"processOverCnt", info.processOverCnt},
                        {"processOverMaxUs", info.processOverMaxUs},
                        {"runOverloadCnt", info.runOverloadCnt},
                        {"runOverloadMaxMs", info.runOverloadMaxMs},
                        {"processLastUs", info.processLastUs},
                        {"processLastMs", info.processLastMs},
                        {"processAtom", info.processAtom},
                        {"processAtomCnt", info.processAtomCnt}};
}

inline void from_json(const nlohmann::json& json, TransportChannel& out) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "rtpPort", out.rtpPort);
  GetJsonValue(json, "rtcpPort", out.rtcpPort);
  GetJsonValue(json, "svcCryptoKey", out.svcCryptoKey);
  GetJsonValue(json, "ipAddr", out.ipAddr);
  GetJsonValue(json, "rtpKey", out.rtpKey);
  GetJsonValue(json, "rtcpKey", out.rtcpKey);
  GetJsonValue(json, "encryptType", out.encryptType);
  GetJsonValue(json, "rtpKeyParams", out.rtpKeyParams);
  GetJsonValue(json, "rtcpKeyParams", out.rtcpKeyParams);
}

inline void from_json(const nlohmann::json& json, StreamTransport& out) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "transportId", out.transportId);
  GetJsonValue(json, "mediaDirection", out.mediaDirection);
  GetJsonValue(json, "channelSend", out.channelSend);
  GetJsonValue(json, "channelReceive", out.channelReceive);
}

inline void from_json(const nlohmann::json& json, CodecParam& out) {
  base::json::GetJsonValue(json, "params", out.params);
}

// Seven keys: rtcpFeedbackParam and fecCodeType keep their values (the IPC
// client's own form carries all nine).
inline void from_json(const nlohmann::json& json, AudioCodec& out) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "name", out.name);
  GetJsonValue(json, "payload", out.payload);
  GetJsonValue(json, "bandWidth", out.bandWidth);
  GetJsonValue(json, "sampleRate", out.sampleRate);
  GetJsonValue(json, "packetTime", out.packetTime);
  GetJsonValue(json, "channel", out.channel);
  GetJsonValue(json, "param", out.param);
}

inline void from_json(const nlohmann::json& json, AudioStreamInfo& out) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "payloadDtmf", out.payloadDtmf);
  GetJsonValue(json, "rtpKeepLiveTime", out.rtpKeepLiveTime);
  GetJsonValue(json, "stream", out.stream);
  GetJsonValue(json, "localCodec", out.localCodec);
  GetJsonValue(json, "remoteCodec", out.remoteCodec);
  GetJsonValue(json, "localCodecs", out.localCodecs);
  GetJsonValue(json, "remoteCodecs", out.remoteCodecs);
  GetJsonValue(json, "rtpSsrcId", out.rtpSsrcId);
}

}  // namespace marl::audio
