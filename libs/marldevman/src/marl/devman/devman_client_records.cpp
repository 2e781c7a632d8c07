#include "marl/devman/devman_client_records.h"

namespace marl::common::devman {

void from_json(const nlohmann::json& json, SessionStatusResponse& out) {
  base::json::GetJsonValue(json, "clientId", out.clientId);
  base::json::GetJsonValue(json, "sessionId", out.sessionId);
  out.status = json.is_object() && json.contains("status") ? kSessionStatusNames.Read(json["status"])
                                                           : SessionProceeding;
}

void from_json(const nlohmann::json& json, UploadUrlResponse& out) {
  base::json::GetJsonValue(json, "sessionId", out.sessionId);
  base::json::GetJsonValue(json, "header", out.header);
  if (!json.is_object()) return;
  auto params = json.find("params");
  if (params == json.end() || !params->is_array()) return;
  for (const auto& item : *params) {
    UploadUrlResult result;
    if (item.is_object()) {
      result.type = kUploadTypeNames.Read(item.value("type", nlohmann::json()));
      result.fileType = kUploadFileTypeNames.Read(item.value("fileType", nlohmann::json()));
    }
    base::json::GetJsonValue(item, "fileName", result.fileName);
    base::json::GetJsonValue(item, "url", result.url);
    out.params.push_back(std::move(result));
  }
}

}  // namespace marl::common::devman
