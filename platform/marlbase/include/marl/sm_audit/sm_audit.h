#pragma once
// The security audit module's interface. The framework adds its local
// recorder (SmAuditRecorder) for every app type.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "marl/base/marlbase_export.h"
#include "marl/base/module/module.h"

namespace marl::sm_audit {

class __attribute__((visibility("default"))) SmAudit : public base::module::Module {
 public:
  ~SmAudit() override = default;

  virtual void Reserved() {}  // slot 6: not used by this system
  // One audit event with its attributes (slot 7).
  virtual void ReportEvent(int event, std::map<std::string, std::string> attributes) = 0;
};

// Logs one info line per event and keeps the last kKept events.
class MARLBASE_EXPORT SmAuditRecorder : public SmAudit {
 public:
  static constexpr size_t kKept = 100;
  using Event = std::pair<int, std::map<std::string, std::string>>;

  void ReportEvent(int event, std::map<std::string, std::string> attributes) override;
  std::deque<Event> Events() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<Event> m_events;
};

// Files `event` with {"subjectIdentifier": the computer's MAC address} with the
// registered audit module; nothing when there is none.
MARLBASE_EXPORT void ReportComputerEvent(int event);

}  // namespace marl::sm_audit
