#pragma once

// A pod on the UCP link: a msglink client of the computer's UCP server that
// sends the pod's "/dpxctl/v1/..." messages and records every message it gets.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "beamora/testing/message_log.h"
#include "msglink/client.h"

namespace beamora::testing {

class PodUcpPeer {
 public:
  explicit PodUcpPeer(msglink::TlsOptions tls = {});
  // A peer of its own options: the socket type of the pod's side of a link,
  // TLS, USB-key authentication. Reconnection stays off.
  explicit PodUcpPeer(msglink::ClientOptions options);
  ~PodUcpPeer();
  PodUcpPeer(const PodUcpPeer&) = delete;
  PodUcpPeer& operator=(const PodUcpPeer&) = delete;
  bool Connect(const std::string& address, std::uint16_t port, std::string* detail = nullptr);
  void Disconnect();
  // A new message; the computer does not answer it.
  bool Send(const std::string& path, const std::string& body);
  // A request: the answer is the computer's reply.
  msglink::CallResult Request(const std::string& path, const std::string& body,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // The pod's USB-key request: the answer is what the computer's handler
  // gave (empty when it had none).
  msglink::CallResult RequestUsbKey(const std::string& path, const std::string& body,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  MessageLog& Received() { return m_log; }

 private:
  MessageLog m_log;
  std::unique_ptr<msglink::Client> m_client;
};

}  // namespace beamora::testing
