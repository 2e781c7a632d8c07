/*
 * Measures the time between its construction and destruction on the framework's Clock and logs a
 * warning when it exceeds the threshold; spending exactly the threshold logs nothing.
 */
#include "marl/base/timeout_monitor/api_monitor.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"

namespace marl::base::timeout_monitor {

ApiMonitor::ApiMonitor(const char* tag, const char* name, const std::chrono::nanoseconds& threshold) noexcept
    : m_tag(tag ? tag : ""), m_name(name ? name : ""), m_threshold(threshold), m_start(threading::Clock::Now()) {}

ApiMonitor::ApiMonitor(const std::string& tag, const std::string& name,
                       const std::chrono::nanoseconds& threshold) noexcept
    : m_threshold(threshold), m_start(threading::Clock::Now()) {
  try {
    // The members own copies because m_tag and m_name are raw pointers that the destructor still
    // reads after the arguments may be gone.
    m_tagCopy = tag;
    m_nameCopy = name;
    m_tag = m_tagCopy.c_str();
    m_name = m_nameCopy.c_str();
  } catch (...) {
  }
}

ApiMonitor::~ApiMonitor() {
  const auto spent = threading::Clock::Now() - m_start;
  if (spent <= m_threshold) return;
  // Logging may throw, and an exception leaving a destructor would end the process.
  try {
    using Ms = std::chrono::duration<double, std::milli>;
    log::LogManager::GetCommonLogger(m_tag)->Warn("api:[{}] cost:[{:.3f}]ms over threshold:[{:.3f}]ms", m_name,
                                                   Ms(spent).count(), Ms(m_threshold).count());
  } catch (...) {
  }
}

}  // namespace marl::base::timeout_monitor
