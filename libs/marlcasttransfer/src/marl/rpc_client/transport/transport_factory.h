#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TProtocol.h>

#include "marl/rpc_client/transport/dpx_ssl_socket_transport.h"
#include "marl/rpc_client/transport/transport_interrupter.h"

// Protocol stacks of the RPC connections, each a binary protocol on a 512-byte
// buffered transport; beneath it a TLS socket, a pod tunnel, or TLS inside a
// pod tunnel, plus an interrupter to unblock reads. Nothing is opened here; the
// caller opens the transport. Every stack is bounded: messages, strings and
// binaries up to kMaxMessageBytes, containers up to kMaxContainerItems, only
// the binary protocol's value types (RpcBinaryProtocol). Unbounded, a length
// a peer sends is allocated before its bytes arrive and can exhaust memory.
namespace marl::rpc_client {

inline constexpr int kMaxMessageBytes = 4 * 1024 * 1024;
inline constexpr int kMaxContainerItems = 64 * 1024;
inline constexpr int kTlsConnectTimeoutMs = 1000;
// Bound of every TLS handshake of the RPC connections (TCP and pod tunnel):
// the login's 5 s silence limit must end an attempt whose host accepted and
// never answers, and the connect task holds the login executor on which the
// check-alive would run.
inline constexpr int kTlsHandshakeTimeoutMs = 5000;

// The TConfiguration of every RPC transport (shared).
std::shared_ptr<apache::thrift::TConfiguration> RpcTransportConfiguration();

// The bounded binary protocol straight over `transport` (no buffer): what
// every stack below reads through.
std::shared_ptr<apache::thrift::protocol::TProtocol> CreateBoundedProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> transport);

// TLS over TCP to host:port (connect time-out 1000 ms, handshake 5000 ms); the interrupter sends
// a byte on a socket pair the socket watches. The peer's certificate must name
// `host` unless the device profile relaxes it (IsHostIdentityRelaxed). Empty
// when no socket pair can be made; exceptions of the TLS factory's first
// creation reach the caller. The interrupter must live as long as the stack:
// dropping it ends the socket's waits as interrupted.
std::shared_ptr<apache::thrift::protocol::TProtocol> CreateTlsProtocol(
    const std::string& host, int port, std::shared_ptr<ITransportInterrupter>& interrupter);

// Plain bytes through a pod tunnel (MySocketTransport); reads wait at most
// readTimeoutMs.
std::shared_ptr<apache::thrift::protocol::TProtocol> CreateGadgetProtocol(
    const std::string& host, int port, int priority, int readTimeoutMs,
    std::shared_ptr<ITransportInterrupter>* interrupter = nullptr);

// TLS through a pod tunnel (DPXSSLSocketTransport).
std::shared_ptr<apache::thrift::protocol::TProtocol> CreateGadgetTlsProtocol(
    const std::string& host, int port, int flag, std::shared_ptr<ITransportInterrupter>* interrupter = nullptr);

// The TLS tunnel transport itself, unbuffered, with an empty host.
std::shared_ptr<DPXSSLSocketTransport> CreateGadgetTlsTransport(
    int port, int flag, std::shared_ptr<ITransportInterrupter>* interrupter = nullptr);

}  // namespace marl::rpc_client
