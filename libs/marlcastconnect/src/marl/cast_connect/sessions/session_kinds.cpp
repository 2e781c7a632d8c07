#include "marl/cast_connect/sessions/session_kinds.h"

#include "marl/cast_connect/sessions/connect_session.h"
#include "marl/cast_connect/sessions/rpc_session.h"
#include "marl/cast_connect/sessions/single_byod_ucp_session.h"
#include "marl/cast_connect/sessions/ucp_client_session.h"
#include "marl/cast_connect/sessions/ucp_proxy_session.h"
#include "marl/cast_connect/sessions/ucp_session.h"

namespace marl::cast_connect {

std::shared_ptr<ConnectSession> MakeConnectSession(SessionUse use, ProtocolType type) {
  switch (use) {
    case SessionUse::kMain:
      if (type == ProtocolUcpClient) return std::make_shared<UcpClientSession>(ProtocolUcpClient);
      if (type == ProtocolRpc) return std::make_shared<RpcSession>(ProtocolRpc);
      if (type == ProtocolUcpServer) return std::make_shared<UcpSession>(ProtocolUcpServer);
      return nullptr;
    case SessionUse::kSingleByodUcp:
      return std::make_shared<SingleByodUcpSession>(ProtocolUcpClient);
    case SessionUse::kSingleByodRpc:
      return std::make_shared<SingleByodRpcSession>();
    case SessionUse::kProxy:
      return std::make_shared<UcpProxySession>(ProtocolUcpClient);
  }
  return nullptr;
}

}  // namespace marl::cast_connect
