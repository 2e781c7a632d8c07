#pragma once
// The abnormal-event report module's interface. The framework adds its local
// recorder (AbnormalEventRecorder) for every app type.

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/module/module.h"

namespace marl::abnormal_event {

struct AbnormalReport {
  std::string kind;  // for example "Abnormal"
  std::string name;  // for example "SpeakerAbnormal"
  std::map<std::string, std::string> fields;

  bool operator==(const AbnormalReport&) const = default;
};

class MARLBASE_EXPORT AbnormalEvent : public base::module::Module {
 public:
  ~AbnormalEvent() override;

  // One report (slot 6).
  virtual void ReportAbnormal(const AbnormalReport& report) = 0;
};

// Logs one info line per report and keeps the last kKept reports.
class MARLBASE_EXPORT AbnormalEventRecorder : public AbnormalEvent {
 public:
  static constexpr size_t kKept = 100;

  void ReportAbnormal(const AbnormalReport& report) override;
  std::deque<AbnormalReport> Reports() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<AbnormalReport> m_reports;
};

}  // namespace marl::abnormal_event
