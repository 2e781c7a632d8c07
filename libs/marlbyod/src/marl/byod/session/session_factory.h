#pragma once

// Makes the session of a channel type for the session manager: 1 and 4 the
// soft BYOD session over UCP, 2 the session over the RPC client, 3 the pod's.
// Any other type makes nothing. Tests replace the process's factory.

#include <functional>
#include <memory>
#include <string>

#include "marl/byod/byod_types.h"
#include "marl/byod/session/byod_session.h"

namespace marl::byod {

using SessionFactory =
    std::function<std::shared_ptr<ByodSession>(long long clientHandle, const std::string& hostIp, ByodChannelType)>;

// The factory in use; thread-safe.
SessionFactory GetSessionFactory();
// Replaces it; an empty function restores the library's own. Thread-safe.
void SetSessionFactory(SessionFactory factory);

}  // namespace marl::byod
