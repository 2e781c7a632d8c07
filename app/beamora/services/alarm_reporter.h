#pragma once
// Forwards one alarm to the management server through the device-management
// module, with the application's own name as its app id.

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/devman/devman_records.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include "services/live_runners.h"
// clang-format on

class AlarmReporter : public Reporter {
  Q_OBJECT

 public:
  explicit AlarmReporter(marl::devman::Alarm alarm);
  // Hands the alarm on and returns; the answer is only logged.
  void DoWork() override;

 private:
  int32_t m_type = 0;
  std::string m_desc;
  int64_t m_time = 0;
  std::vector<std::string> m_files;
  std::string m_appId;
};
