/*
 * Writes a line given as pointer and length, so no terminating zero is needed, to the logger of
 * its tag. Unlisted levels count as info, bad arguments are dropped and exceptions end here.
 */
#include "marl/base/log/external_log.h"

#include "marl/base/log/log_manager.h"

namespace marl::base::log {

void WriteExternalLine(const std::string& tag, int32_t level, const char* text, int32_t length) noexcept {
  if (text == nullptr || length < 0) return;
  try {
    const std::string_view line(text, static_cast<size_t>(length));
    auto logger = LogManager::GetCommonLogger(tag);
    switch (level) {
      case 1:
        logger->Debug(line);
        break;
      case 3:
        logger->Warn(line);
        break;
      case 4:
        logger->Error(line);
        break;
      default:
        logger->Info(line);
        break;
    }
  } catch (...) {
  }
}

}  // namespace marl::base::log
