#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/marlbase_export.h"

namespace marl::serialize {

// The "error" member of a cloud reply.
struct HttpErrorInfo {
  std::string message;
  int64_t code = -1;
};

// Reads an object {"message", "code"} (each member tolerant, as GetJsonValue)
// or a plain string, taken as the message; any other value leaves `info` as it
// was. Never throws.
MARLBASE_EXPORT void from_json(const nlohmann::json& json, HttpErrorInfo& info);

// A rejected cloud reply: the server's message and code, and the reply's data.
class __attribute__((visibility("default"))) HttpException : public base::exception::MarlDataException {
 public:
  HttpException(std::string message, int code, nlohmann::json data);
  ~HttpException() override;

  // `data` as compact JSON text.
  std::string Data() const override;
  const nlohmann::json& Json() const noexcept { return m_data; }

 private:
  nlohmann::json m_data;
};

}  // namespace marl::serialize
