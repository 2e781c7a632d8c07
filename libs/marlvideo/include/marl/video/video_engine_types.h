#pragma once

// Records known only from the code that fills and reads them: the receive path
// of the RTC engine (received stream and cursor data), the SFU channel and
// subscription descriptions, switch-subscription actions and the face search
// result. Plain values with the conventions of video_frame_types.h.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "marl/video/video_frame_types.h"

namespace marl::video {

// One block of data of a received stream; the addresses point into engine
// memory valid during the engine's callback only.
struct __attribute__((visibility("default"))) RecVideoData {
  int32_t id = 0;
  int32_t kind = 0;  // 2: the engine reported kind 5, else 1
  int32_t flag = 0;
  int32_t width = 0;
  int32_t height = 0;
  int16_t param1 = 0;
  int16_t param2 = 0;
  long long data = 0;
  int32_t dataLen = 0;
  long long data2 = 0;
  int32_t data2Len = 0;
  bool operator==(const RecVideoData&) const = default;
};

struct __attribute__((visibility("default"))) RecCursorData {
  int32_t id = 0;
  bool visible = false;
  int32_t cursorFormat = 0;  // 30 + the engine's cursor kind 0 to 3
  int16_t left = 0;
  int16_t right = 0;
  int16_t top = 0;
  int16_t bottom = 0;
  int16_t monitorWidth = 0;
  int16_t monitorHeight = 0;
  long long image = 0;
  int32_t imageLen = 0;
  bool operator==(const RecCursorData&) const = default;
};

// Join description of an SFU channel.
struct __attribute__((visibility("default"))) ChannelConfig {
  MediaDirection direction = MediaDirection::None;
  int32_t upBandwidth = 0;
  int32_t downBandwidth = 0;
  std::vector<uint8_t> joinDescription;  // encoded
  bool operator==(const ChannelConfig&) const = default;
};

struct __attribute__((visibility("default"))) SubscribeDescription {
  long long id = 0;
  std::vector<uint8_t> description;  // encoded
  bool operator==(const SubscribeDescription&) const = default;
};

struct __attribute__((visibility("default"))) SubscribeCollection {
  std::vector<SubscribeDescription> added;
  std::vector<SubscribeDescription> removed;
  bool operator==(const SubscribeCollection&) const = default;
};

struct __attribute__((visibility("default"))) SwitchSubscribeInfoUnit {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  int32_t value = 0;
  bool operator==(const SwitchSubscribeInfoUnit&) const = default;
};

struct __attribute__((visibility("default"))) SwitchSubscribeEntry {
  long long id = 0;
  std::vector<SwitchSubscribeInfoUnit> infos;
  int32_t value = 0;
  long long extra = 0;
  bool operator==(const SwitchSubscribeEntry&) const = default;
};

struct __attribute__((visibility("default"))) SwitchSubscribeAction {
  std::vector<SwitchSubscribeEntry> entries;
  bool operator==(const SwitchSubscribeAction&) const = default;
};

// A recognised face's subject; its JSON form is defined with the face search.
struct __attribute__((visibility("default"))) FaceSearchResult {
  std::string subjectId;
  std::string subjectName;
  std::string subjectIntroduction;
  std::string subjectAccount;
  std::string groupName;
  std::string faceTrace;
  int subjectType = 0;
  bool operator==(const FaceSearchResult&) const = default;
};

}  // namespace marl::video
