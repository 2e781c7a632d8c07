#include "marl/push_service/push_records.h"

#include <sstream>

#include "marl/base/json/json_helper.h"

namespace marl::push_service {

void to_json(nlohmann::json& json, const BasicInfo& value) {
  json = {{"action", value.action}, {"tenantId", value.tenantId}, {"platform", value.platform},
          {"clientId", value.clientId}};
}

void to_json(nlohmann::json& json, const PollingRequest& value) { json = {{"basic", value.basic}}; }

void to_json(nlohmann::json& json, const SyncItemRequest& value) {
  json = {{"sid", value.sid}, {"limit", value.limit}};
}

void to_json(nlohmann::json& json, const SyncRequest& value) {
  json = {{"basic", value.basic}, {"sids", nlohmann::json::array()}};
  for (const auto& sid : value.sids) json["sids"].push_back(sid);
}

void to_json(nlohmann::json& json, const AckItemRequest& value) {
  json = {{"sid", value.sid}, {"seqId", value.seqId}};
}

void to_json(nlohmann::json& json, const AckRequest& value) {
  json = {{"basic", value.basic}, {"sids", nlohmann::json::array()}};
  for (const auto& sid : value.sids) json["sids"].push_back(sid);
}

void from_json(const nlohmann::json& json, SyncItemResponse& value) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "sender", value.sender);
  GetJsonValue(json, "seqId", value.seqId);
  GetJsonValue(json, "content", value.content);
  GetJsonValue(json, "stime", value.stime);
}

void from_json(const nlohmann::json& json, SyncResponse& value) {
  using base::json::GetJsonValue;
  GetJsonValue(json, "msgType", value.msgType);
  if (!json.is_object()) return;
  auto items = json.find("items");
  if (items == json.end() || items->is_null()) return;
  if (!items->is_array()) {
    // Reported as any mistyped member.
    GetJsonValue(json, "items", value.items);
    return;
  }
  value.items.clear();
  for (const auto& element : *items) {
    SyncItemResponse item;
    from_json(element, item);
    value.items.push_back(std::move(item));
  }
}

int32_t SidFromKey(const std::string& key) {
  std::istringstream in(key);
  int32_t sid = 0;
  in >> sid;
  return sid;
}

}  // namespace marl::push_service
