/*
 * Passes UI log lines on to the framework's loggers while the object lives, looking up the logger
 * by tag on each call and keeping no state of its own.
 */
#include "beamora/testing/ui_log_sink.h"

#include <string>

#include "marl/base/log/log_manager.h"

namespace beamora::testing {

namespace {
marl::base::log::Level LevelOf(int level) {
  using marl::base::log::Level;
  // Levels are tested as bits from the gravest down, so kError | kInfo gives kError; a value with
  // none of these bits becomes kTrace.
  if (level & marlui::log::kFatal) return Level::kCritical;
  if (level & marlui::log::kError) return Level::kError;
  if (level & marlui::log::kWarning) return Level::kWarn;
  if (level & marlui::log::kInfo) return Level::kInfo;
  if (level & marlui::log::kDebug) return Level::kDebug;
  return Level::kTrace;
}
}  // namespace

UiLogSink::UiLogSink() { marlui::log::LogWrapperManager::registerLogWrapperImpl(this); }
UiLogSink::~UiLogSink() { marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr); }

void UiLogSink::WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) {
  auto logger = marl::base::log::LogManager::GetCommonLogger(std::string(tag));
  std::string line = text;
  line += " (";
  line += source;
  line += ')';
  logger->Write(LevelOf(level), line);
}

}  // namespace beamora::testing
