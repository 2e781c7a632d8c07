#pragma once

// Reading a room host's BYOD capability from its JSON form, member by member
// with the framework's getter: a missing or null member keeps the default
// without a log line; a member of the wrong type keeps it whole and logs
// "GetJsonValue raise exception: what:[...], key:[...]" under
// "marl.base.json". A nested record never fails as a whole: one that is not
// an object yields no fields, and so does such an element of a list of
// records. Never throws.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "marl/base/json/json_helper.h"
#include "marl/byod/byod_types.h"

namespace marl::byod {

namespace json_detail {

inline const nlohmann::json* Member(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  return it == json.end() || it->is_null() ? nullptr : &*it;
}

// A list of records: each element by `read`; a member that is no array
// keeps the list and is logged like any type mismatch.
template <typename Record, typename Read>
void ReadRecords(const nlohmann::json& json, const char* key, std::vector<Record>& out, Read read) noexcept {
  const nlohmann::json* member = Member(json, key);
  if (!member) return;
  if (!member->is_array()) {
    base::json::detail::LogGetValueFailure("value is not an array", key);
    return;
  }
  try {
    std::vector<Record> records;
    records.reserve(member->size());
    for (const auto& element : *member) records.push_back(read(element));
    out = std::move(records);
  } catch (...) {
    base::json::detail::LogGetValueFailure("allocation failed", key);
  }
}

}  // namespace json_detail

inline VideoResolution ReadVideoResolution(const nlohmann::json& json) noexcept {
  VideoResolution record;
  base::json::GetJsonValue(json, "width", record.width);
  base::json::GetJsonValue(json, "height", record.height);
  base::json::GetJsonValue(json, "fps", record.fps);
  return record;
}

inline VideoCapability ReadVideoCapability(const nlohmann::json& json) noexcept {
  VideoCapability record;
  json_detail::ReadRecords(json, "resolution", record.resolution, ReadVideoResolution);
  base::json::GetJsonValue(json, "codec", record.codec);
  base::json::GetJsonValue(json, "transports", record.transports);
  return record;
}

inline HostAudioCapability ReadHostAudioCapability(const nlohmann::json& json) noexcept {
  HostAudioCapability record;
  base::json::GetJsonValue(json, "port", record.port);
  base::json::GetJsonValue(json, "codec", record.codec);
  return record;
}

inline ByodHostCapability ReadByodHostCapability(const nlohmann::json& json) noexcept {
  ByodHostCapability record;
  base::json::GetJsonValue(json, "ip", record.ip);
  base::json::GetJsonValue(json, "enable", record.enable);
  if (const auto* video = json_detail::Member(json, "video")) record.video = ReadVideoCapability(*video);
  if (const auto* audio = json_detail::Member(json, "audio")) record.audio = ReadHostAudioCapability(*audio);
  return record;
}

}  // namespace marl::byod
