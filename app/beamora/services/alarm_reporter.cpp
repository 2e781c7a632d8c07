#include "services/alarm_reporter.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "AlarmReporter";
}  // namespace

AlarmReporter::AlarmReporter(marl::devman::Alarm alarm)
    : m_type(alarm.type),
      m_desc(std::move(alarm.desc)),
      m_time(alarm.time),
      m_files(std::move(alarm.files)),
      m_appId(std::move(alarm.appId)) {}

void AlarmReporter::DoWork() {
  MARLUI_LOG_INFO(kTag, "{} type {}", "DoWork", m_type);
  marl::devman::Alarm alarm{m_type, m_desc, m_time, m_files, m_appId};
  alarm.appId = QCoreApplication::applicationName().toUtf8().toStdString();
  // The answer may come after this reporter is gone: it touches nothing of it.
  marl::devman::UploadAlarm(alarm, [](int code, const std::string& message) {
    if (code == marl::base::result::kSuccess) {
      MARLUI_LOG_INFO(kTag, "Upload alaram done.");
    } else {
      MARLUI_LOG_WARN(kTag, "Upload crash alarm failed, ret: {} {}", code, message);
    }
  });
}
