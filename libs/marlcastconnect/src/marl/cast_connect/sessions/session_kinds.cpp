#include "marl/cast_connect/sessions/session_kinds.h"

#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::cast_connect {

std::shared_ptr<ConnectSession> MakeConnectSession(SessionUse use, ProtocolType type) {
  switch (use) {
    case SessionUse::kMain:
    case SessionUse::kSingleByodRpc:
    case SessionUse::kSingleByodUcp:
    case SessionUse::kProxy:
      break;
  }
  static_cast<void>(type);
  return nullptr;
}

}  // namespace marl::cast_connect
