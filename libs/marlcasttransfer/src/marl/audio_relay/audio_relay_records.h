#pragma once

// JSON forms of the audio relay's request records and the "/audiorelay/v1"
// message texts.

#include <string>

#include <nlohmann/json.hpp>

#include "marl/audio_relay/audio_relay.h"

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

// The JSON value of `text`; a value that is not an object when the text is
// not JSON. Never throws but std::bad_alloc.
nlohmann::json ParseBody(const std::string& text);

std::string VersionBody();
std::string ResultBody(int code, const std::string& uuid);
std::string StopBody(const std::string& uuid);

}  // namespace marl::audio_relay
