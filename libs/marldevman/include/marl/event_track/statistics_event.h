#pragma once
// One event-tracking record as the device-management interface passes it on;
// the device-management module reads none of its fields.

#include <cstdint>
#include <map>
#include <string>

namespace marl::event_track {

struct StatisticsEvent {
  std::string eventId;
  int64_t time = 0;  // ms since 1970-01-01 UTC
  std::map<std::string, std::string> params;
};

}  // namespace marl::event_track
