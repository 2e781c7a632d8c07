#pragma once

// Records of the ultrasonic module: the encoder's and decoder's configuration
// and the dual-frequency pairs, with their JSON forms (keys = field names;
// readers tolerate missing and wrongly typed members).

#include <vector>

#include "marl/base/json/json_helper.h"

namespace marl::ultrasonic_algorithm {

struct DualFreInfo {
  float frequencyLow = 0;
  float frequencyHigh = 0;  // 0: a single tone
};

struct UltrasonicConfig {
  int frequencyNumber = 0;  // entries of `frequency` in use
  std::vector<float> frequency;
  float amplitude = 0;
  int dataRate = 0;
  int frameSize = 0;  // decoder samples per frame
  int sampleRate = 0;
  int dualFreqNumber = 0;  // entries of `dualFreq` in use
  std::vector<DualFreInfo> dualFreq;
};

inline void to_json(nlohmann::json& json, const DualFreInfo& info) {
  json = nlohmann::json{{"frequencyLow", info.frequencyLow}, {"frequencyHigh", info.frequencyHigh}};
}

inline void from_json(const nlohmann::json& json, DualFreInfo& info) {
  marl::base::json::GetJsonValue(json, "frequencyLow", info.frequencyLow);
  marl::base::json::GetJsonValue(json, "frequencyHigh", info.frequencyHigh);
}

inline void to_json(nlohmann::json& json, const UltrasonicConfig& config) {
  json = nlohmann::json{{"frequencyNumber", config.frequencyNumber}, {"frequency", config.frequency},
                        {"amplitude", config.amplitude},             {"dataRate", config.dataRate},
                        {"frameSize", config.frameSize},             {"sampleRate", config.sampleRate},
                        {"dualFreqNumber", config.dualFreqNumber},   {"dualFreq", config.dualFreq}};
}

// Numbers through GetJsonValue; a list is appended to, element by element,
// and only from an array (anything else leaves it as it was).
inline void from_json(const nlohmann::json& json, UltrasonicConfig& config) {
  using marl::base::json::GetJsonValue;
  GetJsonValue(json, "frequencyNumber", config.frequencyNumber);
  GetJsonValue(json, "amplitude", config.amplitude);
  GetJsonValue(json, "dataRate", config.dataRate);
  GetJsonValue(json, "frameSize", config.frameSize);
  GetJsonValue(json, "sampleRate", config.sampleRate);
  GetJsonValue(json, "dualFreqNumber", config.dualFreqNumber);
  if (!json.is_object()) return;
  if (const auto it = json.find("frequency"); it != json.end() && it->is_array()) {
    config.frequency.reserve(config.frequency.size() + it->size());
    for (const auto& element : *it) {
      float frequency = 0;
      marl::base::json::FromJsonObject(element, frequency);
      config.frequency.push_back(frequency);
    }
  }
  if (const auto it = json.find("dualFreq"); it != json.end() && it->is_array()) {
    config.dualFreq.reserve(config.dualFreq.size() + it->size());
    for (const auto& element : *it) {
      DualFreInfo pair;
      from_json(element, pair);
      config.dualFreq.push_back(pair);
    }
  }
}

}  // namespace marl::ultrasonic_algorithm
