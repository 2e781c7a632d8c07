#pragma once

#include "rtckit/rtckit_export.h"

namespace rtc {

// Where a message or task was posted from; diagnostic only. Both strings must
// outlive the location (string literals in practice).
class RTCKIT_EXPORT Location {
 public:
  Location() = default;
  Location(const char* function_name, const char* file_and_line)
      : function_name_(function_name), file_and_line_(file_and_line) {}

  const char* function_name() const { return function_name_; }
  const char* file_and_line() const { return file_and_line_; }

 private:
  const char* function_name_ = "Unknown";
  const char* file_and_line_ = "Unknown";
};

}  // namespace rtc

#define RTC_LOCATION_STR2(x) #x
#define RTC_LOCATION_STR(x) RTC_LOCATION_STR2(x)
#define RTC_FROM_HERE ::rtc::Location(__func__, __FILE__ ":" RTC_LOCATION_STR(__LINE__))
