/*
 * Forwards each line of the capture module to a common logger, choosing the level from the numeric
 * severity.
 */
#include "marl/video/capture/capture_log_sink.h"

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

void CaptureLogSink::OnLogMessage(const char* message, zrtc::zxcapture::LogSeverity severity) {
  auto logger = marl::base::log::LogManager::GetCommonLogger("marl.third.v_capture");
  // A null message is written as an empty line, since building a string_view from a null pointer
  // is undefined.
  const std::string_view text = message != nullptr ? message : "";
  switch (static_cast<int>(severity)) {
    case 0:
      logger->Debug("{}", text);
      break;
    case 2:
      logger->Warn("{}", text);
      break;
    case 3:
    case 4:
      logger->Err("{}", text);
      break;
    default:
      logger->Info("{}", text);
      break;
  }
}

}  // namespace marl::business::talk::media::video
