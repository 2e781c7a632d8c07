#pragma once

// The connect sessions the manager can make, by use. A kind that is not
// built answers null, and the manager goes on to the next one.

#include <functional>
#include <memory>

#include "marl/cast_connect/cast_connect_types.h"

namespace marl::cast_connect {

class ConnectSession;

enum class SessionUse { kMain, kSingleByodRpc, kSingleByodUcp, kProxy };

using SessionFactory = std::function<std::shared_ptr<ConnectSession>(SessionUse use, ProtocolType type)>;

// The product's sessions: main 0 RpcSession, 1 UcpSession, 2 UcpClientSession;
// SingleByodRpcSession, SingleByodUcpSession(2), UcpProxySession(2).
std::shared_ptr<ConnectSession> MakeConnectSession(SessionUse use, ProtocolType type);

}  // namespace marl::cast_connect
