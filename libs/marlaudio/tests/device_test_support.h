#pragma once
// What the audio device module's tests share.

#include <string>

#include "marl/base/profile/profile.h"

namespace marl::audio::test {

// Stores the last used ids as a previous run left them; "" leaves a key out.
inline void StoreLastUsedIds(const std::string& mic, const std::string& spk) {
  marl::base::profile::ProfileDelete("device.last_used_mic.id");
  marl::base::profile::ProfileDelete("device.last_used_spk.id");
  if (!mic.empty()) marl::base::profile::ProfileSet("device.last_used_mic.id", mic);
  if (!spk.empty()) marl::base::profile::ProfileSet("device.last_used_spk.id", spk);
}

}  // namespace marl::audio::test
