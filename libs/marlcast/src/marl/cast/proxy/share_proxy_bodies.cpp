#include "marl/cast/proxy/share_proxy_bodies.h"

namespace marl::cast {

namespace {

std::string Compact(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

}  // namespace

bool ReadShareCapability(const nlohmann::json& object, ShareCapability& out) {
  return marl::base::json::ReadJsonFields(object, out);
}

bool ReadShareStartInfo(const nlohmann::json& object, ShareStartInfo& out) {
  if (!marl::base::json::ReadJsonFields(object, out)) return false;
  nlohmann::json iocontrol;
  if (marl::base::json::GetJsonObject(object, "iocontrol", iocontrol)) {
    marl::base::json::GetJsonValue(iocontrol, "port", out.iocontrol.port);
    marl::base::json::GetJsonValue(iocontrol, "key", out.iocontrol.key);
  }
  return true;
}

std::string WriteShareCapability(const ShareCapability& capability) {
  return Compact(marl::base::json::WriteJsonFields(capability));
}

std::string WriteShareStartInfo(const ShareStartInfo& start) {
  return Compact(marl::base::json::WriteJsonFields(start));
}

}  // namespace marl::cast
