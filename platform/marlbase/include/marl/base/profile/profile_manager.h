#pragma once

#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/async_signal.h"

namespace marl::base::profile {

// Change notification of the profile store.
class MARLBASE_EXPORT ProfileService {
 public:
  // (scope name "machine" or "user", key) after every successful ProfileSet or
  // UserProfileSet; each connection's handler runs on its own executor.
  threading::AsyncSignal<std::string, std::string> onProfileChanged;
};

class MARLBASE_EXPORT ProfileManager {
 public:
  // The one service of the process; never null.
  static std::shared_ptr<ProfileService> GetService();
};

}  // namespace marl::base::profile
