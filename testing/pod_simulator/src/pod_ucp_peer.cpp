/*
 * Acts as a message client for tests: it connects to a server, sends messages or makes calls that
 * wait for an answer, and logs each message that arrives. Connect comes before the sending
 * methods, which pass straight to the client.
 */
#include "beamora/testing/pod_ucp_peer.h"

#include <utility>

namespace beamora::testing {

namespace {

msglink::ClientOptions WithTls(msglink::TlsOptions tls) {
  msglink::ClientOptions options;
  options.tls = std::move(tls);
  return options;
}

}  // namespace

// Delegates to the constructor below, so both ways of building a peer share its reconnect setting
// and message log.
PodUcpPeer::PodUcpPeer(msglink::TlsOptions tls) : PodUcpPeer(WithTls(std::move(tls))) {}

PodUcpPeer::PodUcpPeer(msglink::ClientOptions options) {
  // Replaces whatever the caller set; the other options are passed on as given.
  options.reconnect.maxAttempts = 0;
  msglink::ClientEvents events;
  events.onMessage = [this](msglink::Handle handle, const msglink::Message& message) { m_log.Add(handle, message); };
  m_client = std::make_unique<msglink::Client>(options, events);
}

// The message callback captures `this`, so the connection is ended before m_log goes.
PodUcpPeer::~PodUcpPeer() { Disconnect(); }

bool PodUcpPeer::Connect(const std::string& address, std::uint16_t port, std::string* detail) {
  return m_client->Connect(address, port, detail) == msglink::ErrorCode::kOk;
}

void PodUcpPeer::Disconnect() { m_client->Disconnect(); }

bool PodUcpPeer::Send(const std::string& path, const std::string& body) {
  return m_client->Send(path, body) == msglink::ErrorCode::kOk;
}

msglink::CallResult PodUcpPeer::Request(const std::string& path, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  return m_client->Call(path, body, timeout);
}

msglink::CallResult PodUcpPeer::RequestUsbKey(const std::string& path, const std::string& body,
                                              std::chrono::milliseconds timeout) {
  return m_client->RequestUsbKey(path, body, timeout);
}

}  // namespace beamora::testing
