/*
 * Wraps nlohmann::json parsing, lookup and output. Parse counts bracket depth before the library
 * sees the text, and reports the library's other exceptions as parse_error, so callers handle one
 * type. GetJsonObject answers false instead of throwing, and the log helpers swallow their own
 * exceptions because a throw out of a noexcept function would end the process.
 */
#include "marl/base/json/json_helper.h"

#include "marl/base/log/log_manager.h"

namespace marl::base::json {

namespace {
std::shared_ptr<log::Logger> JsonLogger() {
  static const auto logger = log::LogManager::GetCommonLogger("marl.base.json");
  return logger;
}

// Offset of the bracket that opens level kMaxParseDepth + 1, or npos. Outside
// strings every bracket of a text the parser accepts is structural, so this is
// the document's nesting for every text that would parse.
std::size_t FindTooDeep(const std::string& text) {
  // A counter instead of recursion, so hostile depth costs no stack.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in "a\"[" does not end the string and the
        // bracket after it is not counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxParseDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The check for depth above 0 keeps a stray closing bracket from wrapping the unsigned
      // counter; the parser rejects such a text later.
      --depth;
    }
  }
  return std::string::npos;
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

void LogParseFailure(const char* what) noexcept {
  try {
    JsonLogger()->Warn("parse json exception: what:[{}]", what);
  } catch (...) {
  }
}

}  // namespace detail

// Copies a value of any type, not just an object. A missing key or a non-object input gives false
// without a log line and leaves `out` as it was.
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

nlohmann::json Parse(const std::string& text) {
  if (const std::size_t at = FindTooDeep(text); at != std::string::npos) {
    // A failure to log must not take the place of the parse_error thrown below.
    try {
      JsonLogger()->Warn("Parse refused a document nested deeper than {} levels", kMaxParseDepth);
    } catch (...) {
    }
    throw nlohmann::json::parse_error::create(
        101, at + 1, "nesting deeper than " + std::to_string(kMaxParseDepth) + " levels", nullptr);
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    throw;
  } catch (const nlohmann::json::exception& e) {
    // e.g. out_of_range for a number beyond a double: one documented error
    throw nlohmann::json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

}  // namespace marl::base::json

namespace marl::serialize {

std::string ToJsonString(const nlohmann::json& json) { return json.dump(); }

// Building an object lets the library escape both strings: key a with text x"y gives {"a":"x\"y"}.
// As in the overload above, dump throws on text that is not valid UTF-8.
std::string ToJsonString(const std::string& key, const std::string& text) {
  nlohmann::json object = nlohmann::json::object();
  object[key] = text;
  return object.dump();
}

}  // namespace marl::serialize
