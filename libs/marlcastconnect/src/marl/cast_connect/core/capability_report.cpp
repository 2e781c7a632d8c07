/*
 * Turns a capability report into its JSON text and, separately, looks up the system language.
 */
#include "marl/cast_connect/core/capability_report.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "beamora/os/system_locale.h"

namespace marl::cast_connect {

std::string BuildCapabilityReport(const CapabilityReport& report) {
  nlohmann::json body = nlohmann::json::object();
  body["capability"] = report.capability;
  body["devname"] = report.devname;
  // The flags decide, not the texts: a set flag with an empty text still writes the key.
  if (report.withHwVersion) {
    body["hwversion"] = report.hwversion;
    body["hwversion2"] = report.hwversion2;
  }
  if (report.withMac) body["mac"] = report.mac;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string GetSystemLanguage() {
  static std::mutex mutex;
  static std::string cache;
  // Held across the lookup, so concurrent first callers wait for one answer.
  std::lock_guard lock(mutex);
  if (cache.empty()) cache = beamora::os::PreferredLanguage();
  return cache;
}

}  // namespace marl::cast_connect
