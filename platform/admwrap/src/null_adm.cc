/*
 * Holds the logging bodies of the null module and its base class, which keeps the log header out
 * of their own headers.
 */
#include "null_adm.h"

#include "adm_log.h"

namespace admwrap::detail {

int32_t NullAdm::Init() {
  Log(kAdmLogWarning, "no sound server: audio devices not available ({})", m_reason);
  return kFailed;
}

void PlatformOperations::WriteNotAvailable(const char* operation) {
  Log(kAdmLogInfo, "{} not available on this platform", operation);
}

}  // namespace admwrap::detail
