#pragma once

// The exported event-tracking function: runs EventTrackApi's method of its
// name under monitor "UploadBuriedPointEvent" on "marl.event_track" (10 ms,
// spanning the wait) and answers 900200 or the failure's code and text;
// after 5 s, 902007 "Sync call timeout". On a framework executor thread it
// answers 900400 at once.

#include "marl/event_track/event_track_api.h"
#include "marl/response.h"

namespace marl::event_track {

__attribute__((visibility("default"))) Response<EmptyData> UploadBuriedPointEvent(
    const BuriedPointEvent& event) noexcept;

}  // namespace marl::event_track
