/*
 * Records abnormal events and audit events by logging each one and keeping the latest few in
 * memory for later reading. Both recorders work alike: write the log line, then append under the
 * mutex and drop the oldest entry beyond kKept. ReportComputerEvent reaches the audit recorder
 * through the module manager.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/net/network_manager.h"
#include "marl/sm_audit/sm_audit.h"

namespace marl::abnormal_event {

AbnormalEvent::~AbnormalEvent() = default;

void AbnormalEventRecorder::ReportAbnormal(const AbnormalReport& report) {
  base::log::LogManager::GetCommonLogger("marl.abnormal_event")
      ->Info("abnormal report kind:[{}] name:[{}] fields:{}", report.kind, report.name, report.fields);
  std::lock_guard lock(m_mutex);
  m_reports.push_back(report);
  // Trimming after each append keeps the size at kKept or below; with a limit of 3, the fourth
  // report pushes out the first.
  if (m_reports.size() > kKept) m_reports.pop_front();
}

std::deque<AbnormalReport> AbnormalEventRecorder::Reports() const {
  std::lock_guard lock(m_mutex);
  return m_reports;
}

}  // namespace marl::abnormal_event

namespace marl::sm_audit {

void SmAuditRecorder::ReportEvent(int event, std::map<std::string, std::string> attributes) {
  // Logged before the attributes are moved into the queue, since they are gone from this variable
  // afterwards.
  base::log::LogManager::GetCommonLogger("marl.sm_audit")->Info("audit event:[{}] attributes:{}", event, attributes);
  std::lock_guard lock(m_mutex);
  m_events.emplace_back(event, std::move(attributes));
  if (m_events.size() > kKept) m_events.pop_front();
}

std::deque<SmAuditRecorder::Event> SmAuditRecorder::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void ReportComputerEvent(int event) {
  // lock() keeps the module alive for the whole call even if the manager is cleared meanwhile.
  // Without a registered module the event is dropped silently.
  auto audit = base::module::ModuleManager::GetInstance()->TryGet<SmAudit>(true).lock();
  if (!audit) return;
  audit->ReportEvent(event, {{"subjectIdentifier", marl::net::NetworkManager::GetMacAddress()}});
}

}  // namespace marl::sm_audit
