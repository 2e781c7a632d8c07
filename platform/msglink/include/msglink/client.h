#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "msglink/msglink_export.h"
#include "msglink/types.h"

namespace msglink {

// Automatic reconnection after an unexpected loss: attempt n waits
// min(initialDelay * 2^(n-1), maxDelay); after maxAttempts failures the client
// gives up and raises onClose. A session the server still holds is resumed
// with the same server-side handle. A server's "server stopping" goodbye (a
// restart) counts as a loss without resume: the client reconnects the same
// way and opens a new session. While the link is up, a ping unanswered for
// Timeouts::unansweredPing starts a resume on a new connection beside the
// silent one; when it succeeds the client moves over to it (onReconnecting,
// then onOpen) without waiting for the silence rule.
struct ReconnectPolicy {
  bool enabled = true;
  std::chrono::milliseconds initialDelay{200};
  std::chrono::milliseconds maxDelay{3000};
  int maxAttempts = 10;
};

struct ClientOptions {
  TlsOptions tls;  // for a client, tls.verifyPeer is on unless switched off
  int socketType = kSocketTypeTcp;
  bool usbKeyAuth = false;  // raise the server's USB-key requests; else answer them empty
  std::size_t maxFrameSize = kDefaultMaxFrameSize;
  Timeouts timeouts;
  ReconnectPolicy reconnect;
};

// Handlers run on the client's library thread, one at a time. onOpen follows
// each successful connect or reconnect; `resumed` is true when the server
// kept the session (same server-side handle and state), false for the first
// connect and for every new session after a reconnect, on which the owner
// must set its session state up again (authentication, say).
// onReconnecting precedes automatic reconnection; onClose comes once per
// loss that is not followed by reconnection (also after Disconnect).
// Handlers may call Send, Call and Disconnect; not the destructor.
struct ClientEvents {
  std::function<void(Handle, bool resumed)> onOpen;
  std::function<void(Handle)> onReconnecting;
  std::function<void(Handle)> onClose;
  std::function<void(Handle, const Message&)> onMessage;
  std::function<void(Handle, const Message&, std::shared_ptr<UsbKeyAnswer> answer)> onUsbKeyRequest;
};

class MSGLINK_EXPORT Client {
 public:
  Client(ClientOptions options, ClientEvents events);
  ~Client();  // Disconnect()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // This client's handle, fixed for its lifetime.
  Handle GetHandle() const;

  // Connects, runs the TLS and hello handshakes and raises onOpen before it
  // returns kOk. One deadline, Timeouts::connect from the call, bounds all of
  // it, success or failure. Connecting again while connected answers
  // kAlreadyStarted.
  ErrorCode Connect(const std::string& address, std::uint16_t port, std::string* detail = nullptr);
  // Says goodbye and closes; no automatic reconnection follows. Interrupts a
  // reconnection in progress (its TCP connect too) and waits for the
  // client's thread unless called from one of its handlers.
  void Disconnect();
  bool IsConnected() const;
  // The client's own TLS identity (PEM texts) from the next connect or
  // reconnect on; the current connection keeps the one it was made with.
  void SetTlsIdentity(const std::string& certificatePem, const std::string& privateKeyPem);

  // One-way message.
  ErrorCode Send(const std::string& path, const std::string& body);
  // Answers a request the server sent (Message::requestId).
  ErrorCode Reply(int status, const std::string& requestId, const std::string& path, const std::string& body);
  // Request that waits for the answer at most `timeout` (<= 0: the default
  // call time-out). kTimeout when no answer came in time, kNotConnected /
  // kClosed when the link is down or went down while waiting.
  // kTimeout and kClosed mean "outcome unknown": the server may have
  // executed the request, or may still execute it (a request that timed
  // out during a short cut arrives after it), or never received it (a
  // request in a connection that died). Retry only what may run twice.
  CallResult Call(const std::string& path, const std::string& body, std::chrono::milliseconds timeout);
  // Asks the server for a USB-key answer (the counterpart of onUsbKeyRequest).
  CallResult RequestUsbKey(const std::string& path, const std::string& body,
                           std::chrono::milliseconds timeout);

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace msglink
