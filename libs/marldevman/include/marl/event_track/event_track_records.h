#pragma once
// The records the application hands to the event-tracking module.

#include <cstdint>
#include <map>
#include <string>

namespace marl::event_track {

// One user action; the words are those of buried_point_vocabulary.h.
struct BuriedPointEvent {
  std::string scenes;
  std::string keyId;
  std::map<std::string, std::string> attributes;
};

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
