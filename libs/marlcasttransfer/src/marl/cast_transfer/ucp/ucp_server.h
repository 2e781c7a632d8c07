#pragma once

#include <memory>
#include <optional>
#include <string>

#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/ucp/ucp_common.h"
#include "msglink/server.h"

namespace marl::cast_transfer::ucp {

// One listening UCP server of the module. Its clients' events go to the
// manager's `events`: onOpen(server id, handle), onReconnect, onClose and
// onRecvData with the client's library handle; USB-key requests of clients
// (when enabled) are answered through onUsbKeyAuth.
class UcpServer {
 public:
  UcpServer(int id, const NetInfo& netInfo, const UcpTlsSettings& tls, std::shared_ptr<UcpEventSignals> events);
  ~UcpServer();
  UcpServer(const UcpServer&) = delete;
  UcpServer& operator=(const UcpServer&) = delete;

  int Id() const { return m_id; }
  const NetInfo& Info() const { return m_netInfo; }

  bool Start(std::string& detail);
  void Stop();

  // Whether the handle is a connected or resumable client of this server.
  bool Holds(long long handle) const;
  std::optional<msglink::PeerInfo> Peer(long long handle) const;
  msglink::ErrorCode Send(long long handle, const std::string& url, const std::string& data);
  msglink::ErrorCode Reply(long long handle, int code, const std::string& reqid, const std::string& url,
                           const std::string& data);

 private:
  int m_id;
  NetInfo m_netInfo;
  std::shared_ptr<void> m_alive;  // USB-key jobs check it
  std::unique_ptr<msglink::Server> m_server;
};

}  // namespace marl::cast_transfer::ucp
