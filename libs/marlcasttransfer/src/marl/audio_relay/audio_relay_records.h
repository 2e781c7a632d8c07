#pragma once

// JSON forms of the audio relay's request records and the "/audiorelay/v1"
// message texts.

#include <string>

#include <nlohmann/json.hpp>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/json/json_helper.h"

namespace marl::audio_relay {

inline constexpr char kVersionPath[] = "/audiorelay/v1/version";
inline constexpr char kStartPath[] = "/audiorelay/v1/start";
inline constexpr char kStopPath[] = "/audiorelay/v1/stop";
inline constexpr char kRelayVersion[] = "0.0.0.1";

// Members in name order; "protocol", "enc_key", "device" only when not empty,
// "ptype" only when set; "netfield" never.
nlohmann::json ToJson(const AudioRelayEndpoint& endpoint);
nlohmann::json ToJson(const AudioRelayInfo& info);
// Compact text; bytes that are not valid UTF-8 are left out.
std::string ToJsonText(const AudioRelayInfo& info);

// Reads the members `object` holds over the defaults of `out` (the framework
// getters' rules: missing or null members silently, wrong types with their
// warning). "netfield" is not read.
void FromJson(const nlohmann::json& object, AudioRelayEndpoint& out);
void FromJson(const nlohmann::json& object, AudioRelayInfo& out);

// The readers over any record of the same field names (the proxy keeps its
// own copies of the records).
template <typename Endpoint>
void ReadEndpointMembers(const nlohmann::json& object, Endpoint& out) {
  using marl::base::json::GetJsonValue;
  GetJsonValue(object, "channel", out.channel);
  GetJsonValue(object, "ar", out.ar);
  GetJsonValue(object, "ac", out.ac);
  GetJsonValue(object, "ab", out.ab);
  GetJsonValue(object, "protocol", out.protocol);
  GetJsonValue(object, "enc_key", out.enc_key);
  GetJsonValue(object, "ptype", out.ptype);
  GetJsonValue(object, "ptime", out.ptime);
  GetJsonValue(object, "bl", out.bl);
  GetJsonValue(object, "device", out.device);
}

// "uuid", "ip", then "input" and "output" through FromJson of their type
// when they are objects.
template <typename Info>
void ReadInfoMembers(const nlohmann::json& object, Info& out) {
  marl::base::json::GetJsonValue(object, "uuid", out.uuid);
  marl::base::json::GetJsonValue(object, "ip", out.ip);
  nlohmann::json endpoint;
  if (marl::base::json::GetJsonObject(object, "input", endpoint) && endpoint.is_object()) FromJson(endpoint, out.input);
  endpoint = nullptr;
  if (marl::base::json::GetJsonObject(object, "output", endpoint) && endpoint.is_object()) {
    FromJson(endpoint, out.output);
  }
}

// The JSON value of `text`; a value that is not an object when the text is
// not JSON. Never throws but std::bad_alloc.
nlohmann::json ParseBody(const std::string& text);

std::string VersionBody();
std::string ResultBody(int code, const std::string& uuid);
std::string StopBody(const std::string& uuid);

}  // namespace marl::audio_relay
