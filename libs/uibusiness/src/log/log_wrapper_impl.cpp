#include "uibusiness/log/log_wrapper_impl.h"

#include <QSettings>

#include "marl/base/log/log_functions.h"
#include "uibusiness/common/trace_dirs.h"
#include "uibusiness/package_info/package_version.h"

namespace ui_module::log_implement {
namespace {

constexpr const char* kTag = "Log";
constexpr int kLogFileKiB = 2048;

void Write(int level, const std::string& tag, const std::string& source, const std::string& text) {
  switch (level) {
    case marlui::log::kError: marl::log::Err(source, tag, text); break;
    case marlui::log::kWarning: marl::log::Warn(source, tag, text); break;
    case marlui::log::kInfo: marl::log::Info(source, tag, text); break;
    case marlui::log::kDebug: marl::log::Debug(source, tag, text); break;
    case marlui::log::kTrace: marl::log::Trace(source, tag, text); break;
    default: marl::log::Err(source, tag, text); break;
  }
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

int UiLevel() { return IsTestVersion() ? 1 : 2; }

}  // namespace

LogWrapperImpl::~LogWrapperImpl() = default;

void LogWrapperImpl::WriteLog(int level, const char* tag, const char* source, const char* text) {
  Write(level, Text(tag), Text(source), Text(text));
}

void LogWrapperImpl::WriteLog(int level, std::string_view tag, std::string_view source, const std::string& text) {
  Write(level, std::string(tag), std::string(source), text);
}

void InitLogLevel() {
  const int value = UiLevel();
  MARLUI_LOG_INFO(kTag, "Set log level[{}]", value);
  marl::log::SetLevel("apps", static_cast<marl::log::Level>(value));
}

void InitCustomLogs() {
  marl::log::SetLogger("timer_record", kLogFileKiB, 2);
  const int value = UiLevel();
  MARLUI_LOG_INFO(kTag, "Set timer log level[{}]", value);
  marl::log::SetLevel("timer_record", static_cast<marl::log::Level>(value));
}

void InitLogs() {
  InitLogLevel();
  InitCustomLogs();
}

int ReadLogArchiveLimit(const QString& qtConfPath) {
  QSettings settings(qtConfPath, QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("App"));
  const QVariant value = settings.value(QStringLiteral("log.tar.maxsize"));
  const int limit = value.isValid() ? value.toString().toInt() : 12;
  return limit >= 1 && limit <= 1024 ? limit : 8;
}

void StartWriteLog() { marl::log::SetLogSize(kLogFileKiB, ReadLogArchiveLimit(uibusiness::common::GetQtConfPath())); }

void StopWriteLog() {}

}  // namespace ui_module::log_implement
