/*
 * Picks the audio module for a layer: PulseAudio when its server answers within a second, else a
 * null module that keeps the reason.
 */
#include <string>

#include "adm_log.h"
#include "admwrap/adm_api.h"
#include "null_adm.h"
#include "pulse_adm.h"

namespace admwrap {

std::unique_ptr<AdmApi> AdmFactory::CreateAdmImpl(AudioLayer layer) {
  if (layer != kPlatformDefaultAudio) return nullptr;
  auto pulse = std::make_unique<detail::PulseAdm>();
  std::string reason;
  const int32_t rc = pulse->Connect(std::chrono::seconds(1), &reason);
  // Access denied still means a server is there, so the real module is kept and its calls can
  // answer kAccessDenied.
  if (rc == kOk || rc == kAccessDenied) return pulse;
  detail::Log(kAdmLogInfo, "sound server not reachable ({}): using the null audio device module", reason);
  return std::make_unique<detail::NullAdm>(reason);
}

}  // namespace admwrap
