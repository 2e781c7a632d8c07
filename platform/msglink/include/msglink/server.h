#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "msglink/msglink_export.h"
#include "msglink/types.h"

namespace msglink {

struct ServerOptions {
  TlsOptions tls;               // tls.enabled needs an identity
  int socketType = kSocketTypeTcp;
  bool usbKeyAuth = false;      // raise USB-key requests of clients; else answer them empty
  std::size_t maxFrameSize = kDefaultMaxFrameSize;
  Timeouts timeouts;
};

// Handlers run on the library thread of the connection concerned, one at a
// time per connection, in the order: onOpen, then messages, then onClose; a
// resumed session raises onReconnect on its new connection with the same
// handle. Handlers may call any Server method except Stop and the destructor.
struct ServerEvents {
  std::function<void(Handle)> onOpen;
  std::function<void(Handle)> onReconnect;
  std::function<void(Handle)> onClose;  // the connection is gone (it may still resume)
  std::function<void(Handle, const Message&)> onMessage;
  // The library thread waits for answer->Complete (bounded, see UsbKeyAnswer).
  std::function<void(Handle, const Message&, std::shared_ptr<UsbKeyAnswer> answer)> onUsbKeyRequest;
};

// A message server. Each accepted connection runs on a thread of its own.
class MSGLINK_EXPORT Server {
 public:
  Server(ServerOptions options, ServerEvents events);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening; kOk, or the failure (kTransportUnavailable, kTlsError
  // for an identity that does not load, kIoError for a port in use ...).
  // `detail` receives a readable reason.
  ErrorCode Listen(const std::string& address, std::uint16_t port, std::string* detail = nullptr);
  std::uint16_t LocalPort() const;
  // Says goodbye to every client, closes every connection and waits for the
  // connection threads. Idempotent.
  void Stop();

  // One-way message to a connected client. Never waits for the peer.
  ErrorCode Send(Handle handle, const std::string& path, const std::string& body);
  // Request to a connected client that waits for its answer at most
  // `timeout` (<= 0: the default call time-out); as Client::Call.
  CallResult Call(Handle handle, const std::string& path, const std::string& body, std::chrono::milliseconds timeout);
  // Answers a request received from `handle`.
  ErrorCode Reply(Handle handle, int status, const std::string& requestId, const std::string& path,
                  const std::string& body);
  // Asks the client for a USB-key answer and waits (time-out <= 0: the
  // usbKeyAnswer default). The answer is empty when the client had none.
  CallResult RequestUsbKey(Handle handle, const std::string& path, const std::string& body,
                           std::chrono::milliseconds timeout);

  // Peer of a connected or resumable session; nullopt for unknown handles.
  std::optional<PeerInfo> GetPeerInfo(Handle handle) const;
  bool IsConnected(Handle handle) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace msglink
