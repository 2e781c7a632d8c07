#pragma once

#include <chrono>

#include "msglink/types.h"

namespace msglink::detail {

using Clock = std::chrono::steady_clock;

// Next process-wide handle (servers' connections and clients share it).
Handle NextHandle();

// Replaces zero or negative time-outs by the defaults and keeps the USB-key
// bound below the dead time-out, so a waiting handler never kills its link,
// and the unanswered-ping watch inside the dead time-out.
Timeouts Normalize(const Timeouts& timeouts);

// 16 random bytes from the OpenSSL generator; empty on failure.
std::string RandomToken();

}  // namespace msglink::detail
