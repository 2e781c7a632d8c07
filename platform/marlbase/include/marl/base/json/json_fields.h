#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "marl/base/json/json_helper.h"

// JSON forms of plain records over one field table per record. A record type R
// takes part by declaring, in its own namespace,
//
//   constexpr auto JsonFields(const R*) {
//     return std::tuple{marl::base::json::Field("key", &R::member), ...};
//   }
//
// Members left out of the table have no JSON form. Reading follows the rules of
// GetJsonValue: a missing or null key keeps the member; a value of the wrong kind
// keeps it and logs the warning of "marl.base.json"; an array member is read only
// from an array (each element starting from a default element), a record member
// only from an object. Enumerations travel as integers without a range check,
// byte vectors as arrays of signed numbers. Writing emits every field of the
// table. nlohmann conversions (GetJsonValue, ToJsonObject, json(value)) of such a
// record go through the same table; converting a value that is not an object
// into a record throws nlohmann::json::type_error.
namespace marl::base::json {

template <typename R, typename M>
struct FieldInfo {
  const char* key;
  M R::*member;
};

template <typename R, typename M>
constexpr FieldInfo<R, M> Field(const char* key, M R::*member) {
  return FieldInfo<R, M>{key, member};
}

template <typename T>
concept HasJsonFields = requires(const T* tag) { JsonFields(tag); };

template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};

// Vectors read element by element (numbers and byte vectors convert whole).
template <typename T>
concept ElementwiseVector = IsVector<T>::value && !std::is_arithmetic_v<typename T::value_type>;

template <typename T>
nlohmann::json WriteJsonValue(const T& value);

template <typename T>
bool ReadJsonValue(const nlohmann::json& value, const std::string& key, T& out) noexcept;

// Reads every field of `out` that `object` holds; answers false when `object`
// is not an object (nothing changes then).
template <HasJsonFields T>
bool ReadJsonFields(const nlohmann::json& object, T& out) noexcept {
  if (!object.is_object()) return false;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              auto it = object.find(field.key);
              if (it == object.end() || it->is_null()) return;
              ReadJsonValue(*it, field.key, out.*(field.member));
            }(),
            ...);
      },
      JsonFields(static_cast<const T*>(nullptr)));
  return true;
}

// The object holding every field of `value`.
template <HasJsonFields T>
nlohmann::json WriteJsonFields(const T& value) {
  nlohmann::json object = nlohmann::json::object();
  std::apply([&](const auto&... field) { ((object[field.key] = WriteJsonValue(value.*(field.member))), ...); },
             JsonFields(static_cast<const T*>(nullptr)));
  return object;
}

template <typename T>
nlohmann::json WriteJsonValue(const T& value) {
  if constexpr (HasJsonFields<T>) {
    return WriteJsonFields(value);
  } else if constexpr (IsVector<T>::value) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : value) array.push_back(WriteJsonValue(element));
    return array;
  } else if constexpr (std::is_enum_v<T>) {
    return nlohmann::json(static_cast<int>(value));
  } else {
    return nlohmann::json(value);
  }
}

// One value of a field table (or any value) under the reading rules above;
// true when `out` took the value.
template <typename T>
bool ReadJsonValue(const nlohmann::json& value, const std::string& key, T& out) noexcept {
  if (value.is_null()) return false;
  if constexpr (HasJsonFields<T>) {
    if (!value.is_object()) {
      detail::LogGetValueFailure("value is not an object", key);
      return false;
    }
    return ReadJsonFields(value, out);
  } else if constexpr (ElementwiseVector<T>) {
    if (!value.is_array()) {
      detail::LogGetValueFailure("value is not an array", key);
      return false;
    }
    return detail::ConvertLogged(key, [&] {
      T converted;
      converted.reserve(value.size());
      for (const auto& element : value) {
        typename T::value_type item{};
        ReadJsonValue(element, key, item);
        converted.push_back(std::move(item));
      }
      out = std::move(converted);
    });
  } else if constexpr (std::is_enum_v<T>) {
    int32_t number = 0;
    if (!detail::ConvertInto(value, key, number)) return false;
    out = static_cast<T>(number);
    return true;
  } else {
    return detail::ConvertInto(value, key, out);
  }
}

}  // namespace marl::base::json

namespace nlohmann {

template <typename T>
struct adl_serializer<T, std::enable_if_t<marl::base::json::HasJsonFields<T>>> {
  static void to_json(json& j, const T& value) { j = marl::base::json::WriteJsonFields(value); }
  static void from_json(const json& j, T& value) {
    if (!j.is_object()) {
      throw detail::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    marl::base::json::ReadJsonFields(j, value);
  }
};

}  // namespace nlohmann
