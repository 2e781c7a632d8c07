#include "marl/webrtcdevice/rtc_log_sink.h"

#include "marl/base/log/log_manager.h"

namespace marl::business::webrtcdevice {

RtcLogSink::RtcLogSink() {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
}

RtcLogSink::~RtcLogSink() { rtc::LogMessage::RemoveLogToStream(this); }

void RtcLogSink::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  using base::log::Level;
  Level level = Level::kInfo;
  switch (static_cast<int>(severity)) {
    case 0:
      level = Level::kDebug;
      break;
    case 1:
      level = Level::kInfo;
      break;
    case 2:
      level = Level::kWarn;
      break;
    case 3:
    case 4:
      level = Level::kError;
      break;
    default:
      level = Level::kInfo;
      break;
  }
  base::log::LogManager::GetCommonLogger("marl.third.webrtc")->Write(level, message);
}

void RtcLogSink::OnLogMessage(const std::string&) {}

}  // namespace marl::business::webrtcdevice
