#include "marl/base/json/json_helper.h"

#include "marl/base/log/log_manager.h"

namespace marl::base::json {

namespace {
std::shared_ptr<log::Logger> JsonLogger() {
  static const auto logger = log::LogManager::GetCommonLogger("marl.base.json");
  return logger;
}
}  // namespace

namespace detail {

void LogGetValueFailure(const char* what, const std::string& key) noexcept {
  try {
    JsonLogger()->Warn("GetJsonValue raise exception: what:[{}], key:[{}]", what, key);
  } catch (...) {
  }
}

void LogGetObjectFailure(const char* what, const std::string& key) noexcept {
  try {
    JsonLogger()->Warn("GetJsonObject raise exception: what:[{}], key:[{}]", what, key);
  } catch (...) {
  }
}

}  // namespace detail

bool GetJsonObject(const nlohmann::json& json, const std::string& key, nlohmann::json& out) noexcept {
  if (!json.is_object()) return false;
  try {
    auto it = json.find(key);
    if (it == json.end()) return false;
    out = *it;
    return true;
  } catch (const std::exception& e) {
    detail::LogGetObjectFailure(e.what(), key);
  } catch (...) {
    detail::LogGetObjectFailure("unknown exception", key);
  }
  return false;
}

nlohmann::json Parse(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace marl::base::json

namespace marl::serialize {

std::string ToJsonString(const nlohmann::json& json) { return json.dump(); }

std::string ToJsonString(const std::string& key, const std::string& text) {
  nlohmann::json object = nlohmann::json::object();
  object[key] = text;
  return object.dump();
}

}  // namespace marl::serialize
