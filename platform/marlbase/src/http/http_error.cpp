/*
 * Reads an error's message and code from JSON, and carries a JSON value inside an exception that
 * hands it out as text.
 */
#include "marl/base/http/http_error.h"

#include "marl/base/json/json_helper.h"

namespace marl::serialize {

void from_json(const nlohmann::json& json, HttpErrorInfo& info) {
  // A bare string is taken as the message; the code keeps its value.
  if (json.is_string()) {
    info.message = json.get<std::string>();
    return;
  }
  base::json::GetJsonValue(json, "message", info.message);
  base::json::GetJsonValue(json, "code", info.code);
}

HttpException::HttpException(std::string message, int code, nlohmann::json data)
    : MarlDataException(std::move(message), code), m_data(std::move(data)) {}

HttpException::~HttpException() = default;

std::string HttpException::Data() const {
  try {
    return ToJsonString(m_data);
  } catch (const std::exception&) {
    // Invalid UTF-8 is replaced here, where a strict dump would throw.
    return m_data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace marl::serialize
