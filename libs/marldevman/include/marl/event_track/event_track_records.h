#pragma once
// The records the application hands to the event-tracking module.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "marl/base/json/json_fields.h"

namespace marl::event_track {

// One user action; the words are those of buried_point_vocabulary.h.
struct BuriedPointEvent {
  std::string scenes;
  std::string keyId;
  std::map<std::string, std::string> attributes;
};

// {"attributes": {...}, "keyId", "scenes"}: every member written, the
// attributes an object (empty: {}).
constexpr auto JsonFields(const BuriedPointEvent*) {
  using base::json::Field;
  return std::tuple{Field("scenes", &BuriedPointEvent::scenes), Field("keyId", &BuriedPointEvent::keyId),
                    Field("attributes", &BuriedPointEvent::attributes)};
}

// What a media-quality report is; other values are passed on as they are.
enum MediaTrackType : int32_t {
  MediaTrackTypeJoin = 0,
  MediaTrackTypeReport = 1,
  MediaTrackTypeLeave = 2,
};

// One media-quality report of a meeting; `data` is already encoded by the
// application and opaque to the module.
struct MediaTrackInfo {
  int32_t type = MediaTrackTypeJoin;
  std::string data;
  std::string meetingId;
};

}  // namespace marl::event_track
