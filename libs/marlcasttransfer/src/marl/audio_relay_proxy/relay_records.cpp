#include "relay_records.h"

#include "marl/audio_relay/audio_relay_records.h"

namespace marl::audio_relay_proxy {

namespace {

nlohmann::json ToJson(const RelayEndpoint& endpoint) {
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = endpoint.channel;
  out["ar"] = endpoint.ar;
  out["ac"] = endpoint.ac;
  out["ab"] = endpoint.ab;
  out["netfield"] = endpoint.netfield;
  if (!endpoint.protocol.empty()) out["protocol"] = endpoint.protocol;
  if (!endpoint.enc_key.empty()) out["enc_key"] = endpoint.enc_key;
  if (!endpoint.device.empty()) out["device"] = endpoint.device;
  if (endpoint.ptype != -1) out["ptype"] = endpoint.ptype;
  return out;
}

}  // namespace

void FromJson(const nlohmann::json& object, RelayEndpoint& out) {
  marl::audio_relay::ReadEndpointMembers(object, out);
  marl::base::json::GetJsonValue(object, "netfield", out.netfield);
}

void FromJson(const nlohmann::json& object, RelayInfo& out) { marl::audio_relay::ReadInfoMembers(object, out); }

RelayInfo ReadRelayInfo(const std::string& text) {
  RelayInfo info;
  const auto body = marl::audio_relay::ParseBody(text);
  if (body.is_object()) FromJson(body, info);
  return info;
}

std::string ToJsonText(const RelayInfo& info) {
  nlohmann::json out = nlohmann::json::object();
  out["uuid"] = info.uuid;
  out["ip"] = info.ip;
  out["input"] = ToJson(info.input);
  out["output"] = ToJson(info.output);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

}  // namespace marl::audio_relay_proxy
