#pragma once
// The security audit module's interface. No module of this system registers
// it; callers look it up with TryGet and skip their report without one.

#include <map>
#include <string>

#include "marl/base/module/module.h"

namespace marl::sm_audit {

class __attribute__((visibility("default"))) SmAudit : public base::module::Module {
 public:
  ~SmAudit() override = default;

  virtual void Reserved() {}  // slot 6: not used by this system
  // One audit event with its attributes (slot 7).
  virtual void ReportEvent(int event, std::map<std::string, std::string> attributes) = 0;
};

}  // namespace marl::sm_audit
