#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/marlbase_export.h"

// Tolerant readers and compact writers over nlohmann JSON values. Readers never
// throw: a member that is absent or null leaves the target as it was and answers
// false silently; a member of a type that does not convert, or a number outside
// the range of its arithmetic target, leaves the target as it was, answers false
// and logs one warning on the logger "marl.base.json".
// Every function here is thread-safe.
namespace marl::base::json {

// Deepest nesting of arrays and objects that Parse accepts.
inline constexpr std::size_t kMaxParseDepth = 256;

namespace detail {
MARLBASE_EXPORT void LogGetValueFailure(const char* what, const std::string& key) noexcept;
MARLBASE_EXPORT void LogGetObjectFailure(const char* what, const std::string& key) noexcept;
MARLBASE_EXPORT void LogParseFailure(const char* what) noexcept;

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

// Throws a type error when `value` is a number that `T` cannot hold. Integers
// take fractions cut toward zero, so the cut value must be in range. The
// conversion alone wraps such a number silently (300 into a uint8_t reads 44):
// the member would take a wrong value instead of keeping its own.
template <typename T>
void CheckNumberFits(const nlohmann::json& value) {
  if (!value.is_number()) return;  // other types are judged by the conversion
  bool fits = true;
  if constexpr (std::is_integral_v<T>) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
      fits = value.get_ref<const nlohmann::json::number_unsigned_t&>() <=
             static_cast<std::make_unsigned_t<T>>(Limits::max());
    } else if (value.is_number_integer()) {
      const auto v = value.get_ref<const nlohmann::json::number_integer_t&>();
      if constexpr (std::is_signed_v<T>) {
        fits = v >= static_cast<long long>(Limits::min()) && v <= static_cast<long long>(Limits::max());
      } else {
        fits = v >= 0 && static_cast<unsigned long long>(v) <= Limits::max();
      }
    } else {
      // min() and max() + 1 are powers of two, exact as doubles; NaN fails both.
      const double cut = std::trunc(value.get_ref<const nlohmann::json::number_float_t&>());
      fits = cut >= static_cast<double>(Limits::min()) && cut < std::ldexp(1.0, Limits::digits);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (value.is_number_float()) {
      const double v = value.get_ref<const nlohmann::json::number_float_t&>();
      fits = !std::isfinite(v) || std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max());
    }
  }
  if (!fits) {
    throw nlohmann::json::type_error::create(302, "number " + value.dump() + " is out of the target's range",
                                             nullptr);
  }
}

// Walks `value` along the shape of `T` and checks every number that lands in an
// arithmetic or enumeration slot. Types with their own from_json check their
// members themselves (through GetJsonValue).
template <typename T>
struct FitCheck {
  static void Check(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>) {
      // booleans take only booleans
    } else if constexpr (std::is_arithmetic_v<T>) {
      CheckNumberFits<T>(value);
    } else if constexpr (std::is_enum_v<T>) {
      CheckNumberFits<std::underlying_type_t<T>>(value);
    }
  }
};

template <typename T>
void CheckElements(const nlohmann::json& value) {
  if (!value.is_array()) return;
  for (const auto& element : value) FitCheck<T>::Check(element);
}

template <typename K, typename V>
void CheckMapped(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& member : value) FitCheck<V>::Check(member);
  } else if (value.is_array()) {
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2) continue;
      FitCheck<K>::Check(pair[0]);
      FitCheck<V>::Check(pair[1]);
    }
  }
}

template <typename T, typename A>
struct FitCheck<std::vector<T, A>> {
  static void Check(const nlohmann::json& value) { CheckElements<T>(value); }
};
template <typename T, typename A>
struct FitCheck<std::list<T, A>> {
  static void Check(const nlohmann::json& value) { CheckElements<T>(value); }
};
template <typename T, typename A>
struct FitCheck<std::deque<T, A>> {
  static void Check(const nlohmann::json& value) { CheckElements<T>(value); }
};
template <typename T, typename C, typename A>
struct FitCheck<std::set<T, C, A>> {
  static void Check(const nlohmann::json& value) { CheckElements<T>(value); }
};
template <typename T, std::size_t N>
struct FitCheck<std::array<T, N>> {
  static void Check(const nlohmann::json& value) { CheckElements<T>(value); }
};
template <typename K, typename V, typename C, typename A>
struct FitCheck<std::map<K, V, C, A>> {
  static void Check(const nlohmann::json& value) { CheckMapped<K, V>(value); }
};
template <typename K, typename V, typename H, typename E, typename A>
struct FitCheck<std::unordered_map<K, V, H, E, A>> {
  static void Check(const nlohmann::json& value) { CheckMapped<K, V>(value); }
};
template <typename A, typename B>
struct FitCheck<std::pair<A, B>> {
  static void Check(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2) return;
    FitCheck<A>::Check(value[0]);
    FitCheck<B>::Check(value[1]);
  }
};
template <typename T>
struct FitCheck<std::optional<T>> {
  static void Check(const nlohmann::json& value) {
    if (!value.is_null()) FitCheck<T>::Check(value);
  }
};

// Converts `value` into a copy of `out` (so record readers keep the presets of
// members the value lacks) and stores it only when the whole conversion succeeded.
template <typename T>
bool ConvertInto(const nlohmann::json& value, const std::string& key, T& out) noexcept {
  return ConvertLogged(key, [&] {
    FitCheck<T>::Check(value);
    T converted(out);
    value.get_to(converted);
    out = std::move(converted);
  });
}

template <typename T>
bool ConvertInto(const nlohmann::json& value, const std::string& key, std::shared_ptr<T>& out) noexcept {
  return ConvertLogged(key, [&] {
    FitCheck<T>::Check(value);
    auto converted = std::make_shared<T>();
    value.get_to(*converted);
    out = std::move(converted);
  });
}
}  // namespace detail

// True and `out` set when `json` is an object holding `key` with a non-null value
// that converts to T (integers take numbers, fractions cut toward zero, and
// booleans, and only values in their range; texts take only strings). A std::shared_ptr target receives a new
// object on success.
template <typename T>
bool GetJsonValue(const nlohmann::json& json, const std::string& key, T& out) noexcept {
  if (!json.is_object()) return false;
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return false;
  return detail::ConvertInto(*it, key, out);
}

// Reads the member of `key` as a whole into a new shared T (the data of a
// reply): true and `out` set when it converts; false and `out` null when the
// member is absent or null (silently) or does not convert (one warning
// "parse json exception: what:[...]" on "marl.base.json").
template <typename T>
bool GetJsonData(const nlohmann::json& json, const std::string& key, std::shared_ptr<T>& out) noexcept {
  out.reset();
  if (!json.is_object()) return false;
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return false;
  try {
    detail::FitCheck<T>::Check(*it);
    auto converted = std::make_shared<T>();
    it->get_to(*converted);
    out = std::move(converted);
    return true;
  } catch (const std::exception& e) {
    detail::LogParseFailure(e.what());
  } catch (...) {
    detail::LogParseFailure("unknown exception");
  }
  return false;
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

// The document of `text`. Throws nlohmann::json::parse_error (a std::exception),
// and no other error but std::bad_alloc, when the text, the empty text included,
// is not one complete JSON value, holds a number beyond the range of a double, or
// nests arrays and objects deeper than kMaxParseDepth (that refusal is also
// logged as a warning on "marl.base.json").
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
