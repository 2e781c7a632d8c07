#pragma once
// What both upload tasks share: the envelope every body goes out in, the
// system-clock time the platform reads, and the warning for a refused upload.

#include <cstdint>
#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/devman/devman_records.h"
#include "marl/event_track/event_track_records.h"

namespace marl::common::event_track {

// A serialised collector Request whose one payload is `payload`.
std::string WrapPayload(std::string payload);

// The wire form of the BehaviorsEventReport of `event` at `time` with `uuid`
// (written directly, the attributes in key order): every string made valid
// UTF-8, attributes whose repaired keys coincide keeping the last value.
// Replaces `out`'s content.
void SerializeBehaviorsEvent(int64_t time, const std::string& uuid, const marl::event_track::BuriedPointEvent& event,
                             std::string& out);

// Milliseconds since the Unix epoch on the system clock, truncated toward zero.
int64_t NowMs();

}  // namespace marl::common::event_track
