#pragma once

// The asynchronous client of the event-tracking module
// (marl::event_track::EventTrack): each task calls the operation of the same
// name on the framework's logic executor with its own copy of the record and
// answers 900200, or the failure's code and text (902001 without the
// module). Monitor and task name "event_track<Method>" under
// "marl.event_track", 10 ms. The module has no signals, so there is no
// observer.

#include <functional>
#include <string>

#include "marl/event_track/event_track.h"
#include "marl/event_track/event_track_records.h"

namespace marl::event_track {

class __attribute__((visibility("default"))) EventTrackApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;

  EventTrackApi() = delete;

  static void UploadBuriedPointEvent(const BuriedPointEvent& event, const ResultCallback& callback) noexcept;
  static void UploadMediaTrackEvent(const MediaTrackInfo& info, const ResultCallback& callback) noexcept;
  static void SetInTalk(bool inTalk, const ResultCallback& callback) noexcept;
};

}  // namespace marl::event_track
