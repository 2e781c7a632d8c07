#include "marl/dispatcher/dispatcher_records.h"

namespace marl::dispatcher {

void from_json(const nlohmann::json& json, DispatcherServerInfo& info) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "serviceName", info.serviceName);
  GetJsonValue(json, "schema", info.schema);
  GetJsonValue(json, "host", info.host);
  GetJsonValue(json, "port", info.port);
  GetJsonValue(json, "weight", info.weight);
  GetJsonValue(json, "region", info.region);
  base::json::GetJsonObject(json, "meta", info.meta);
  GetJsonValue(json, "ipVersion", info.ipVersion);
}

std::string MetaString(const DispatcherServerInfo& info, const std::string& key) {
  std::string value;
  base::json::GetJsonValue(info.meta, key, value);
  return value;
}

void to_json(nlohmann::json& json, const ServiceQuery& query) {
  json = nlohmann::json{{"name", query.name}, {"limit", query.limit}, {"ipVersion", query.ipVersion},
                        {"localIp", query.localIp}};
}

}  // namespace marl::dispatcher
