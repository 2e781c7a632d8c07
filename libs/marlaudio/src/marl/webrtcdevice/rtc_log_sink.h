#pragma once
// Routes the real-time toolkit's log lines into the framework log (tag
// "marl.third.webrtc"). Construction turns the toolkit's own stderr output
// off and adds the sink for every severity; destruction removes it.

#include <string>

#include "rtckit/rtc_base/logging.h"

namespace marl::business::webrtcdevice {

class RtcLogSink final : public rtc::LogSink {
 public:
  RtcLogSink();
  ~RtcLogSink() override;

  using rtc::LogSink::OnLogMessage;
  // Severity 0 debug, 1 info, 2 warn, 3 and 4 error, any other info; the
  // text is written as it is (braces included).
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  // Lines without a severity are dropped.
  void OnLogMessage(const std::string& message) override;
};

}  // namespace marl::business::webrtcdevice
