#pragma once
// The event-tracking module of another application, reached through the
// framework's app-communication module: one synchronous request to
// "/marl/event_track/EventTrack/UploadBuriedPointEvent" with {"event"} on
// the caller's thread; the reply is not read and nothing is caught. Nothing
// in this system constructs it.

#include <string>

#include "marl/event_track/event_track_records.h"

namespace marl::event_track {

class __attribute__((visibility("default"))) EventTrack_IpcClient {
 public:
  explicit EventTrack_IpcClient(const std::string& appName);

  void UploadBuriedPointEvent(const BuriedPointEvent& event);

 private:
  std::string m_appName;
};

}  // namespace marl::event_track
