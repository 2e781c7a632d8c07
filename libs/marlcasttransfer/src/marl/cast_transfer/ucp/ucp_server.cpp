#include "marl/cast_transfer/ucp/ucp_server.h"

#include <utility>

namespace marl::cast_transfer::ucp {

UcpServer::UcpServer(int id, const NetInfo& netInfo, const UcpTlsSettings& tls,
                     std::shared_ptr<UcpEventSignals> events)
    : m_id(id), m_netInfo(netInfo), m_alive(std::make_shared<int>(0)) {
  msglink::ServerOptions options;
  if (netInfo.enableSsl) options.tls = tls.ServerOptions();
  options.socketType = static_cast<int>(netInfo.socketType);
  options.usbKeyAuth = netInfo.enableUsbKeyAuth;

  // The handlers hold the signals, never this object.
  std::weak_ptr<UcpEventSignals> weakEvents = events;
  std::weak_ptr<void> alive = m_alive;
  msglink::ServerEvents handlers;
  handlers.onOpen = [weakEvents, id](msglink::Handle handle) {
    if (auto signals = weakEvents.lock()) signals->onOpen(id, handle);
  };
  handlers.onReconnect = [weakEvents](msglink::Handle handle) {
    if (auto signals = weakEvents.lock()) signals->onReconnect(handle);
  };
  handlers.onClose = [weakEvents](msglink::Handle handle) {
    if (auto signals = weakEvents.lock()) signals->onClose(handle);
  };
  handlers.onMessage = [weakEvents](msglink::Handle handle, const msglink::Message& message) {
    if (auto signals = weakEvents.lock()) signals->onRecvData(handle, ToMessageInfo(message));
  };
  handlers.onUsbKeyRequest = [weakEvents, alive, id](msglink::Handle, const msglink::Message& message,
                                                     std::shared_ptr<msglink::UsbKeyAnswer> answer) {
    ServeUsbKeyRequest(alive, weakEvents, id, message, std::move(answer));
  };
  m_server = std::make_unique<msglink::Server>(std::move(options), std::move(handlers));
}

UcpServer::~UcpServer() { m_server.reset(); }

bool UcpServer::Start(std::string& detail) {
  if (m_netInfo.port < 0 || m_netInfo.port > 65535) {
    detail = "port out of range";
    return false;
  }
  return m_server->Listen(m_netInfo.ip, static_cast<std::uint16_t>(m_netInfo.port), &detail) ==
         msglink::ErrorCode::kOk;
}

void UcpServer::Stop() { m_server->Stop(); }

bool UcpServer::Holds(long long handle) const { return m_server->GetPeerInfo(handle).has_value(); }

std::optional<msglink::PeerInfo> UcpServer::Peer(long long handle) const { return m_server->GetPeerInfo(handle); }

msglink::ErrorCode UcpServer::Send(long long handle, const std::string& url, const std::string& data) {
  return m_server->Send(handle, url, data);
}

msglink::ErrorCode UcpServer::Reply(long long handle, int code, const std::string& reqid, const std::string& url,
                                    const std::string& data) {
  return m_server->Reply(handle, code, reqid, url, data);
}

}  // namespace marl::cast_transfer::ucp
