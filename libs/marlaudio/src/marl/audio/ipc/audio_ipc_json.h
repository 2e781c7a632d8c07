#pragma once
// Wire forms of the records the audio IPC client writes or reads with
// converters of its own.

#include <string>

#include <nlohmann/json.hpp>

#include "marl/app_communication/ipc_client.h"
#include "marl/audio/audio_types.h"

namespace marl::app_communication::ipc {

// {"tns": NoiseBlock, "ansNb": NoiseBlock}; both 0 unless given.
template <>
struct IpcJson<audio::NoiseBlockConfig> {
  static void Read(const nlohmann::json& json, audio::NoiseBlockConfig& out) {
    audio::NoiseBlockConfig config;
    config.tns = config.ansNb = static_cast<audio::NoiseBlock>(0);
    ReadMember(json, "tns", config.tns);
    ReadMember(json, "ansNb", config.ansNb);
    out = config;
  }
};

// {"send": {...}, "receive": {...}, "statisticsValue": int}; a direction's
// "codec" reads as an integer that starts at 0, absent it stays -1.
template <>
struct IpcJson<audio::Stats> {
  static void ReadDirection(const nlohmann::json& json, audio::StatsInfo& out) {
    ReadMember(json, "valid", out.valid);
    if (json.is_object() && json.contains("codec")) {
      int codec = 0;
      base::json::Serialization<int>::FromJson(json["codec"], codec);
      out.codec = codec;
    }
    ReadMember(json, "bitrate", out.bitrate);
    ReadMember(json, "sampleRate", out.sampleRate);
    ReadMember(json, "lossRate", out.lossRate);
    ReadMember(json, "totalLostPackets", out.totalLostPackets);
    ReadMember(json, "jitter", out.jitter);
    ReadMember(json, "delay", out.delay);
    ReadMember(json, "mos", out.mos);
  }
  static void Read(const nlohmann::json& json, audio::Stats& out) {
    if (!json.is_object()) return;
    if (auto it = json.find("send"); it != json.end()) ReadDirection(*it, out.send);
    if (auto it = json.find("receive"); it != json.end()) ReadDirection(*it, out.receive);
    ReadMember(json, "statisticsValue", out.statisticsValue);
  }
};

// The nine-key form; each parameter map travels as {"params": {key: text}}.
template <>
struct IpcJson<audio::AudioCodec> {
  static nlohmann::json WriteParam(const audio::CodecParam& param) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [key, value] : param.params) params[key] = value;
    return nlohmann::json{{"params", params}};
  }
  static void ReadParam(const nlohmann::json& json, const char* key, audio::CodecParam& out) {
    if (!json.is_object()) return;
    auto member = json.find(key);
    if (member == json.end() || !member->is_object()) return;
    auto params = member->find("params");
    if (params == member->end()) return;
    IpcJson<std::map<std::string, std::string>>::Read(*params, out.params);
  }
  static nlohmann::json Write(const audio::AudioCodec& codec) {
    nlohmann::json json = nlohmann::json::object();
    WriteMember(json, "name", codec.name);
    WriteMember(json, "payload", codec.payload);
    WriteMember(json, "bandWidth", codec.bandWidth);
    WriteMember(json, "sampleRate", codec.sampleRate);
    WriteMember(json, "packetTime", codec.packetTime);
    WriteMember(json, "channel", codec.channel);
    json["param"] = WriteParam(codec.param);
    json["rtcpFeedbackParam"] = WriteParam(codec.rtcpFeedbackParam);
    WriteMember(json, "fecCodeType", codec.fecCodeType);
    return json;
  }
  static void Read(const nlohmann::json& json, audio::AudioCodec& out) {
    ReadMember(json, "name", out.name);
    ReadMember(json, "payload", out.payload);
    ReadMember(json, "bandWidth", out.bandWidth);
    ReadMember(json, "sampleRate", out.sampleRate);
    ReadMember(json, "packetTime", out.packetTime);
    ReadMember(json, "channel", out.channel);
    ReadParam(json, "param", out.param);
    ReadParam(json, "rtcpFeedbackParam", out.rtcpFeedbackParam);
    ReadMember(json, "fecCodeType", out.fecCodeType);
  }
};

template <>
struct IpcJson<audio::AudioRtpExtendInfo> {
  static nlohmann::json Write(const audio::AudioRtpExtendInfo& info) {
    nlohmann::json json = nlohmann::json::object();
    WriteMember(json, "userId", info.userId);
    WriteMember(json, "channelId", info.channelId);
    WriteMember(json, "ssrc", info.ssrc);
    WriteMember(json, "timeStamp", info.timeStamp);
    WriteMember(json, "syncMark", info.syncMark);
    WriteMember(json, "signalLevel", info.signalLevel);
    return json;
  }
  // The text of Write, for the body of each network packet.
  static void WriteText(std::string& out, const audio::AudioRtpExtendInfo& info) {
    AppendObjectText(out, Named("userId", info.userId), Named("channelId", info.channelId), Named("ssrc", info.ssrc),
                     Named("timeStamp", info.timeStamp), Named("syncMark", info.syncMark),
                     Named("signalLevel", info.signalLevel));
  }
};

}  // namespace marl::app_communication::ipc
