#pragma once

#include <chrono>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::timeout_monitor {

// Watches the span from construction to destruction. When it is longer than
// the threshold, the destructor writes one warning line on the logger `tag`:
//   "api:[<name>] cost:[<ms>]ms over threshold:[<ms>]ms"
// Never throws; non-copyable; meant as a local guard on any thread. The
// C-string form keeps the texts it is given, which must outlive the monitor
// (text constants), so the common guard allocates nothing; the std::string
// form keeps copies.
class MARLBASE_EXPORT ApiMonitor {
 public:
  ApiMonitor(const char* tag, const char* name, const std::chrono::nanoseconds& threshold) noexcept;
  ApiMonitor(const std::string& tag, const std::string& name, const std::chrono::nanoseconds& threshold) noexcept;
  ~ApiMonitor();

  ApiMonitor(const ApiMonitor&) = delete;
  ApiMonitor& operator=(const ApiMonitor&) = delete;

 private:
  std::string m_tagCopy;
  std::string m_nameCopy;
  const char* m_tag = "";
  const char* m_name = "";
  std::chrono::nanoseconds m_threshold;
  std::chrono::steady_clock::time_point m_start;
};

// The same guard under the name the module stop paths use.
using TimeoutMonitor = ApiMonitor;

}  // namespace marl::base::timeout_monitor
