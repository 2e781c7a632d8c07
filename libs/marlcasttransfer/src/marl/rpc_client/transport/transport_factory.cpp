/*
 * Assembles the protocol stacks of the RPC connections. Bytes read from a socket or tunnel pass
 * through a 512-byte buffer, then a per-message byte limit, then the bounded binary protocol. The
 * factory functions differ in the transport at the bottom and in how its interrupter reaches it:
 * by a socket pair for TLS over TCP, by a weak reference for the tunnels. Options are set on the
 * transport before it is returned, since the caller opens it.
 */
#include "marl/rpc_client/transport/transport_factory.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "marl/rpc_client/transport/my_socket_transport.h"
#include "marl/rpc_client/transport/rpc_binary_protocol.h"
#include "marl/rpc_client/transport/rpc_ssl_socket_factory.h"

namespace marl::rpc_client {
namespace {

using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;

constexpr uint32_t kBufferBytes = 512;

// The limit sits above the buffer, so it counts the bytes the protocol consumes and not what the
// buffer has read ahead.
std::shared_ptr<apache::thrift::protocol::TProtocol> BinaryOverBuffered(std::shared_ptr<TTransport> transport) {
  auto buffered = std::make_shared<TBufferedTransport>(std::move(transport), kBufferBytes, kBufferBytes,
                                                       RpcTransportConfiguration());
  return CreateBoundedProtocol(buffered);
}

}  // namespace

std::shared_ptr<apache::thrift::protocol::TProtocol> CreateBoundedProtocol(std::shared_ptr<TTransport> transport) {
  auto limited = std::make_shared<MessageLimitTransport>(std::move(transport), kMaxMessageBytes);
  return std::make_shared<RpcBinaryProtocol>(limited, kMaxMessageBytes, kMaxContainerItems);
}

std::shared_ptr<apache::thrift::TConfiguration> RpcTransportConfiguration() {
  // By value: the Thrift constant has no definition to bind a reference to.
  const int recursionLimit = apache::thrift::TConfiguration::DEFAULT_RECURSION_DEPTH;
  // Built once, on the first call, and then shared by all stacks, so changing it through one
  // transport would change it for the others. The two equal sizes are the message and the frame
  // limit.
  static const auto config =
      std::make_shared<apache::thrift::TConfiguration>(kMaxMessageBytes, kMaxMessageBytes, recursionLimit);
  return config;
}

std::shared_ptr<apache::thrift::protocol::TProtocol> CreateTlsProtocol(
    const std::string& host, int port, std::shared_ptr<ITransportInterrupter>& interrupter) {
  auto factory = GetRpcSslSocketFactory();
  if (!factory) return nullptr;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  // The read end belongs to this pointer and is closed when its last copy goes. The socket is
  // given a copy, so the descriptor can outlive this function.
  std::shared_ptr<int> listener(new int(pair[0]), [](int* fd) {
    if (*fd != 0 && *fd != -1) ::close(*fd);
    delete fd;
  });
  auto socket = factory->createSocket(host, port, listener);
  socket->setConnTimeout(kTlsConnectTimeoutMs);
  socket->setHandshakeTimeout(kTlsHandshakeTimeoutMs);
  // Read once per socket: a later profile change affects new stacks, not this one.
  socket->setCheckPeerIdentity(!IsHostIdentityRelaxed());
  // Hands the write end over to the interrupter, whose destructor closes it.
  interrupter = std::make_shared<TransportInterrupterImpl>(pair[1], port);
  return BinaryOverBuffered(socket);
}

std::shared_ptr<apache::thrift::protocol::TProtocol> CreateGadgetProtocol(
    const std::string& host, int port, int priority, int readTimeoutMs,
    std::shared_ptr<ITransportInterrupter>* interrupter) {
  auto transport = std::make_shared<MySocketTransport>(port, RpcTransportConfiguration());
  transport->GetSocket()->SetPriority(priority);
  transport->GetSocket()->SetRemoteAddress(host, port);
  transport->SetReadTimeout(readTimeoutMs);
  // The interrupter is optional; a caller that passes null has no handle for waking a blocked
  // read.
  if (interrupter != nullptr) {
    *interrupter = std::make_shared<TransportInterrupterImpl>(std::weak_ptr<MySocketTransport>(transport), port);
  }
  return BinaryOverBuffered(transport);
}

std::shared_ptr<apache::thrift::protocol::TProtocol> CreateGadgetTlsProtocol(
    const std::string& host, int port, int flag, std::shared_ptr<ITransportInterrupter>* interrupter) {
  auto transport = std::make_shared<DPXSSLSocketTransport>(host, port, flag, RpcTransportConfiguration());
  if (interrupter != nullptr) {
    *interrupter = std::make_shared<TransportInterrupterImpl>(std::weak_ptr<DPXSSLSocketTransport>(transport), port);
  }
  return BinaryOverBuffered(transport);
}

std::shared_ptr<DPXSSLSocketTransport> CreateGadgetTlsTransport(int port, int flag,
                                                                std::shared_ptr<ITransportInterrupter>* interrupter) {
  // Returned without buffer, message limit or protocol on top; a caller that wants to read
  // messages has to add them.
  auto transport = std::make_shared<DPXSSLSocketTransport>(std::string(), port, flag, RpcTransportConfiguration());
  if (interrupter != nullptr) {
    *interrupter = std::make_shared<TransportInterrupterImpl>(std::weak_ptr<DPXSSLSocketTransport>(transport), port);
  }
  return transport;
}

}  // namespace marl::rpc_client
