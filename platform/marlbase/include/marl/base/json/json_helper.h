#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "marl/base/marlbase_export.h"

// Tolerant readers and compact writers over nlohmann JSON values. Readers never
// throw: a member that is absent or null leaves the target as it was and answers
// false silently; a member of a type that does not convert leaves the target as it
// was, answers false and logs one warning on the logger "marl.base.json".
// Every function here is thread-safe.
namespace marl::base::json {

namespace detail {
MARLBASE_EXPORT void LogGetValueFailure(const char* what, const std::string& key) noexcept;
MARLBASE_EXPORT void LogGetObjectFailure(const char* what, const std::string& key) noexcept;

// Runs `convert`; an exception it throws is logged against `key` and answers false.
template <typename Convert>
bool ConvertLogged(const std::string& key, Convert&& convert) noexcept {
  try {
    convert();
    return true;
  } catch (const std::exception& e) {
    LogGetValueFailure(e.what(), key);
  } catch (...) {
    LogGetValueFailure("unknown exception", key);
  }
  return false;
}

// Converts `value` into a copy of `out` (so record readers keep the presets of
// members the value lacks) and stores it only when the whole conversion succeeded.
template <typename T>
bool ConvertInto(const nlohmann::json& value, const std::string& key, T& out) noexcept {
  return ConvertLogged(key, [&] {
    T converted(out);
    value.get_to(converted);
    out = std::move(converted);
  });
}

template <typename T>
bool ConvertInto(const nlohmann::json& value, const std::string& key, std::shared_ptr<T>& out) noexcept {
  return ConvertLogged(key, [&] {
    auto converted = std::make_shared<T>();
    value.get_to(*converted);
    out = std::move(converted);
  });
}
}  // namespace detail

// True and `out` set when `json` is an object holding `key` with a non-null value
// that converts to T (integers take numbers, fractions cut toward zero, and
// booleans; texts take only strings). A std::shared_ptr target receives a new
// object on success.
template <typename T>
bool GetJsonValue(const nlohmann::json& json, const std::string& key, T& out) noexcept {
  if (!json.is_object()) return false;
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return false;
  return detail::ConvertInto(*it, key, out);
}

// Copies the member of `key`, whatever its type (null included), into `out`.
// False, and `out` unchanged, when `json` is not an object or lacks the key.
MARLBASE_EXPORT bool GetJsonObject(const nlohmann::json& json, const std::string& key, nlohmann::json& out) noexcept;

// The keyed reader under its other name; same contract as GetJsonValue.
template <typename T>
bool FromJsonObject(const nlohmann::json& json, const std::string& key, T& out) noexcept {
  return GetJsonValue(json, key, out);
}

// Reads the whole value into `out`: false silently for null, false with the
// warning (empty key) for a value that does not convert; `out` is then unchanged.
template <typename T>
bool FromJsonObject(const nlohmann::json& json, T& out) noexcept {
  if (json.is_null()) return false;
  return detail::ConvertInto(json, std::string(), out);
}

// The JSON value holding `value` (a string, boolean, number, array or object).
template <typename T>
nlohmann::json ToJsonObject(const T& value) {
  return nlohmann::json(value);
}

// Per-type converters used for enumerations (through their integer) and scalars.
template <typename T>
struct Serialization {
  static void ToJson(const T& value, nlohmann::json& json) { json = value; }
  static bool FromJson(const nlohmann::json& json, T& value) noexcept { return FromJsonObject(json, value); }
};

// The document of `text`. Throws nlohmann::json::parse_error (a std::exception)
// when the text, the empty text included, is not one complete JSON value.
MARLBASE_EXPORT nlohmann::json Parse(const std::string& text);

}  // namespace marl::base::json

namespace marl::serialize {

// Compact text of `json`: no indentation, no blanks, members in key order,
// non-ASCII written as UTF-8. Throws nlohmann::json::type_error for a string
// that is not valid UTF-8.
MARLBASE_EXPORT std::string ToJsonString(const nlohmann::json& json);

// Compact text of the one-member object {key: text}.
MARLBASE_EXPORT std::string ToJsonString(const std::string& key, const std::string& text);

}  // namespace marl::serialize
