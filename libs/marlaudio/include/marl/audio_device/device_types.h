#pragma once
// Records and enumerations of the audio device module, passed between the
// audio library, its device API, its IPC client and their callers, with their
// JSON forms.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/json/json_helper.h"

namespace marl::audio_device {

// One microphone or speaker. The device lists fill friendlyName and deviceId
// only.
struct DeviceInfo {
  std::string friendlyName;
  std::string deviceId;
  std::string id;
  int32_t sampleRate = 0;
};

struct UsbInfo {
  std::string usbClientId;
  std::string clientModel;
  std::string clientVersion;
  std::string mac;
  std::string sn;
};

struct ContactInfo {
  std::string name;
  std::string number;
};

// The four enumerations pass through the client side unchanged and travel in
// JSON as numbers.

// Why a microphone or speaker was set: 1 a device refresh chose it, 3 a
// caller set it.
enum Reason : int32_t {
  ReasonUnknown = 0,
  ReasonSelected = 1,
  ReasonSystem = 2,
  ReasonUserSet = 3,
};

// An output device, as an integer code.
enum MobileAudioDevice : int32_t {
  MobileAudioDeviceNone = 0,
};

enum AudioDeviceStatus : int32_t {
  AudioDeviceStatusUnknown = 0,
  AudioDeviceStatusNormal = 1,
};

// Device events; the device wrapper raises 0 to 4.
enum AudioDeviceEvent : int32_t {
  AudioDeviceEvent0 = 0,
  AudioDeviceEvent1 = 1,
  AudioDeviceEvent2 = 2,
  AudioDeviceEvent3 = 3,
  AudioDeviceEvent4 = 4,
};

// JSON forms. Texts are read with marl::base::json's keyed readers: a missing
// or null key keeps the field, a value of another type keeps it and logs one
// warning on "marl.base.json". No reader throws.

inline void to_json(nlohmann::json& json, const DeviceInfo& info) {
  json = nlohmann::json{{"friendlyName", info.friendlyName},
                        {"deviceId", info.deviceId},
                        {"id", info.id},
                        {"sampleRate", info.sampleRate}};
}

inline void from_json(const nlohmann::json& json, DeviceInfo& info) {
  using base::json::FromJsonObject;
  FromJsonObject(json, "friendlyName", info.friendlyName);
  FromJsonObject(json, "deviceId", info.deviceId);
  FromJsonObject(json, "id", info.id);
  FromJsonObject(json, "sampleRate", info.sampleRate);
}

inline void to_json(nlohmann::json& json, const UsbInfo& info) {
  json = nlohmann::json{{"usbClientId", info.usbClientId},
                        {"clientModel", info.clientModel},
                        {"clientVersion", info.clientVersion},
                        {"mac", info.mac},
                        {"sn", info.sn}};
}

inline void to_json(nlohmann::json& json, const ContactInfo& contact) {
  json = nlohmann::json{{"name", contact.name}, {"number", contact.number}};
}

// Appends one default-started record per element of an array, in array order;
// any other value appends nothing.
inline void ReadDeviceInfoList(const nlohmann::json& value, std::vector<DeviceInfo>& out) {
  if (!value.is_array()) return;
  out.reserve(out.size() + value.size());
  for (const auto& element : value) {
    DeviceInfo info;
    from_json(element, info);
    out.push_back(std::move(info));
  }
}

// The list under `key` of an object; the list is left alone without the key.
inline void ReadDeviceInfoList(const nlohmann::json& object, const std::string& key, std::vector<DeviceInfo>& out) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it != object.end()) ReadDeviceInfoList(*it, out);
}

// An enumeration under `key`: its integer (0 when it does not read as one)
// is stored; without the key the field keeps its value.
template <typename Enum>
void ReadEnum(const nlohmann::json& object, const std::string& key, Enum& field) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it == object.end()) return;
  int value = 0;
  base::json::Serialization<int>::FromJson(*it, value);
  field = static_cast<Enum>(value);
}

// An array of enumerations under `key`, appended; anything else leaves the
// list alone.
template <typename Enum>
void ReadEnumList(const nlohmann::json& object, const std::string& key, std::vector<Enum>& out) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return;
  out.reserve(out.size() + it->size());
  for (const auto& element : *it) {
    int value = 0;
    base::json::Serialization<int>::FromJson(element, value);
    out.push_back(static_cast<Enum>(value));
  }
}

// "name", then "number"; answers whether "number" was read.
inline bool ReadContactInfo(const nlohmann::json& json, ContactInfo& contact) {
  base::json::GetJsonValue(json, "name", contact.name);
  return base::json::GetJsonValue(json, "number", contact.number);
}

// The short form of a device: its display name and identifier only.
inline nlohmann::json WriteDeviceIdentity(const DeviceInfo& info) {
  return nlohmann::json{{"friendlyName", info.friendlyName}, {"deviceId", info.deviceId}};
}

// "friendlyName", then "deviceId"; answers whether "deviceId" was read.
inline bool ReadDeviceIdentity(const nlohmann::json& json, DeviceInfo& info) {
  base::json::GetJsonValue(json, "friendlyName", info.friendlyName);
  return base::json::GetJsonValue(json, "deviceId", info.deviceId);
}

}  // namespace marl::audio_device
