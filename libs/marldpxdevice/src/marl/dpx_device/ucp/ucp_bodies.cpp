#include "marl/dpx_device/ucp/ucp_bodies.h"

#include <exception>

#include "marl/base/json/json_helper.h"

namespace marl::dpx_device::ucp_impl {

using marl::base::json::GetJsonValue;

// The pod's body as a JSON object, or null for anything else (depth bounded).
nlohmann::json ParseObject(const std::string& text) {
  try {
    nlohmann::json json = marl::base::json::Parse(text);
    if (json.is_object()) return json;
  } catch (const std::exception&) {
  }
  return nullptr;
}

bool ReadPodRecord(const nlohmann::json& reply, DpxDeviceInfo& r) {
  if (!reply.is_object() || !reply.contains("basic") || !reply["basic"].is_object()) return false;
  const auto& basic = reply["basic"];
  bool all = true;
  all &= GetJsonValue(basic, "devname", r.strDevName);
  all &= GetJsonValue(basic, "devip", r.strDevIp);
  all &= GetJsonValue(basic, "mac", r.strMac);
  all &= GetJsonValue(basic, "sn", r.strSn);
  all &= GetJsonValue(basic, "hwver", r.strHwver);
  all &= GetJsonValue(basic, "swver", r.strSwver);
  all &= GetJsonValue(basic, "hostip", r.strHostIp);
  all &= GetJsonValue(basic, "pcip", r.strPcIp);
  all &= GetJsonValue(basic, "dp", r.bSupportDp);
  all &= GetJsonValue(basic, "byod_support", r.bByodSupport);
  if (!reply.contains("audio") || !reply["audio"].is_object()) return all;
  const auto& audio = reply["audio"];
  int32_t port = 0;
  GetJsonValue(audio, "port", port);
  std::vector<std::string> codecs;
  if (audio.contains("codec") && audio["codec"].is_array()) {
    for (const auto& c : audio["codec"]) {
      if (c.is_string()) codecs.push_back(c.get<std::string>());
    }
  }
  if (!audio.contains("devices") || !audio["devices"].is_array()) return all;
  std::vector<DpxAudioDevice> devices;
  for (const auto& d : audio["devices"]) {
    if (!d.is_object()) continue;
    DpxAudioDevice device;
    device.iPort = port;
    device.vecCodecs = codecs;
    GetJsonValue(d, "id", device.iId);
    GetJsonValue(d, "name", device.strName);
    GetJsonValue(d, "type", device.strType);
    if (d.contains("cap") && d["cap"].is_array()) {
      for (const auto& c : d["cap"]) {
        if (!c.is_object()) continue;
        DpxAudioCap cap;
        GetJsonValue(c, "ar", cap.iAr);
        GetJsonValue(c, "ac", cap.iAc);
        GetJsonValue(c, "ab", cap.iAb);
        device.vecCaps.push_back(cap);
      }
    }
    devices.push_back(std::move(device));
  }
  r.vecAudioDevices = std::move(devices);
  return all;
}

// The Wi-Fi reply into `out`; true for a successful one that carried anything.
bool ReadWifiReply(const nlohmann::json& json, DpxWifiReply& out) {
  if (!json.is_object()) return false;
  const bool code = GetJsonValue(json, "code", out.code);
  const bool reason = GetJsonValue(json, "reason", out.reason);
  bool any = false;
  any |= GetJsonValue(json, "freq", out.info.iFreq);
  any |= GetJsonValue(json, "signal", out.info.iSignal);
  any |= GetJsonValue(json, "txnum", out.info.iTxnum);
  any |= GetJsonValue(json, "channel", out.info.iChannel);
  any |= GetJsonValue(json, "name", out.info.strSsid);
  any |= GetJsonValue(json, "password", out.info.strPassword);
  return out.code == 0 && ((code && reason) || any);
}

bool ReadConfigReply(const nlohmann::json& json, DpxConfigRecord& out) {
  if (!json.is_object()) return false;
  bool all = GetJsonValue(json, "code", out.code);
  all &= GetJsonValue(json, "reason", out.reason);
  all &= GetJsonValue(json, "file_name", out.file_name);
  all &= GetJsonValue(json, "name", out.name);
  all &= GetJsonValue(json, "value", out.value);
  return all && out.code == 0;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace marl::dpx_device::ucp_impl
