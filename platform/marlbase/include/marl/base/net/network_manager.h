#pragma once

#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::net {

class MARLBASE_EXPORT NetworkManager {
 public:
  // The hardware address of the first card that is up, is not loopback and
  // has a non-zero address, in the name order of GetLocalNetworkInfoList, as
  // "aa:bb:cc:dd:ee:ff" (lower case); empty when there is none. Thread-safe.
  static std::string GetMacAddress();
};

}  // namespace marl::net
