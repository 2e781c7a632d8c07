/*
 * Guards a Unix-domain listener in two steps: the mode of the socket file limits who can connect,
 * and the kernel's record of the peer decides who is served. The server's loop first calls listen,
 * then gets connections through acceptImpl, which hands on only those that pass. Refusals go to
 * the report callbacks.
 */
#include "uisdk/uid_checked_server_socket.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thrift/transport/TSocket.h>

#include "uisdk/rpc_report.h"

namespace rpc::server {

using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

UidCheckedServerSocket::UidCheckedServerSocket(const std::string& path) : TServerSocket(path), m_strPath(path) {}

void UidCheckedServerSocket::listen() {
  // The mask only narrows what other threads create meanwhile; it is restored
  // at once.
  const mode_t previous = ::umask(0177);
  try {
    TServerSocket::listen();
  } catch (...) {
    ::umask(previous);
    // The mask belongs to the whole process, so it is put back before the error travels on.
    throw;
  }
  ::umask(previous);
  if (::chmod(m_strPath.c_str(), 0600) != 0) {
    close();
    throw TTransportException(TTransportException::NOT_OPEN, "chmod of the socket file failed", errno);
  }
}

std::shared_ptr<TTransport> UidCheckedServerSocket::acceptImpl() {
  for (;;) {
    std::shared_ptr<TTransport> client = TServerSocket::acceptImpl();
    auto socket = std::dynamic_pointer_cast<TSocket>(client);
    ucred peer{};
    socklen_t size = sizeof(peer);
    // A failed query or an answer of unexpected size counts as a refusal, just like a foreign uid.
    if (socket && ::getsockopt(socket->getSocketFD(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
        size == sizeof(peer) && peer.uid == ::geteuid()) {
      return client;
    }
    ReportRpcLog(4, fmt::format("UI-SDK connection of uid {} refused", static_cast<long long>(peer.uid)));
    client->close();
  }
}

}  // namespace rpc::server
