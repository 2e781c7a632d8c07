#include "marl/base/exception/marl_check.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

namespace marl::base::exception::detail {

namespace {
std::shared_ptr<log::Logger> CheckLogger() { return log::LogManager::GetCommonLogger("marl.base.marl_check"); }
}  // namespace

void CheckFailed(const char* expression, const char* file, int line) {
  CheckLogger()->Warn("{} check failed,in file [{} {}]", expression, file, line);
  throw MarlException("MARL_CHECK failed", result::kBadRequest);
}

void CompareFailed(const std::string& a, const char* op, const std::string& b, const char* file, int line) {
  CheckLogger()->Warn("{} {} {} check fail,in file [{} {}]", a, op, b, file, line);
  throw MarlException("MARL_CHECK failed", result::kBadRequest);
}

void SoftCheckFailed(const char* expression, const char* file, int line) noexcept {
  try {
    CheckLogger()->Warn("{} check failed is null ptr,in file [{} {}]", expression, file, line);
  } catch (...) {
  }
}

}  // namespace marl::base::exception::detail
