/*
 * Converts relay records to JSON and back and builds the small message bodies of the relay
 * conversation. Outgoing records pass through ToJson and ToJsonText; incoming text goes through
 * ParseBody and then FromJson, which leans on the member-reading templates of the header.
 */
#include "audio_relay_records.h"

#include <exception>

#include <fmt/format.h>

#include "marl/base/json/json_helper.h"

namespace marl::audio_relay {

nlohmann::json ToJson(const AudioRelayEndpoint& endpoint) {
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = endpoint.channel;
  out["ar"] = endpoint.ar;
  out["ac"] = endpoint.ac;
  out["ab"] = endpoint.ab;
  if (!endpoint.protocol.empty()) out["protocol"] = endpoint.protocol;
  if (!endpoint.enc_key.empty()) out["enc_key"] = endpoint.enc_key;
  // -1 stands for unset; 0 is a value of its own and is written.
  if (endpoint.ptype != -1) out["ptype"] = endpoint.ptype;
  out["ptime"] = endpoint.ptime;
  out["bl"] = endpoint.bl;
  if (!endpoint.device.empty()) out["device"] = endpoint.device;
  return out;
}

nlohmann::json ToJson(const AudioRelayInfo& info) {
  nlohmann::json out = nlohmann::json::object();
  out["uuid"] = info.uuid;
  out["ip"] = info.ip;
  out["input"] = ToJson(info.input);
  out["output"] = ToJson(info.output);
  return out;
}

std::string ToJsonText(const AudioRelayInfo& info) {
  // An indent of -1 keeps the text on one line. The default error handler would throw on invalid
  // UTF-8, so one bad byte in a device name would stop the whole request.
  return ToJson(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

void FromJson(const nlohmann::json& object, AudioRelayEndpoint& out) { ReadEndpointMembers(object, out); }

void FromJson(const nlohmann::json& object, AudioRelayInfo& out) { ReadInfoMembers(object, out); }

nlohmann::json ParseBody(const std::string& text) {
  try {
    return marl::base::json::Parse(text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A null value, so callers need just the is_object test for broken text and for JSON of
    // another kind.
    return nlohmann::json();
  }
}

// Doubled braces are fmt's escape for a single one. The code is a quoted "0" here, whereas
// ResultBody writes it as a number.
std::string VersionBody() { return fmt::format("{{\"code\": \"{}\",\"version\": \"{}\"}}", 0, kRelayVersion); }

std::string ResultBody(int code, const std::string& uuid) {
  return fmt::format("{{ \"code\": {},\"uuid\": \"{}\"}}", code, uuid);
}

std::string StopBody(const std::string& uuid) { return fmt::format("{{\"uuid\": \"{}\"}}", uuid); }

}  // namespace marl::audio_relay
