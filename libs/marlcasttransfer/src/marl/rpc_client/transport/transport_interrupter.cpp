/*
 * Wakes a blocked transport from another thread, either by a byte on a socket pair or by a direct
 * call on a tunnel transport. Each constructor fills one target and leaves the others empty, and
 * interrupt() tries all three, so the empty ones fall through.
 */
#include "marl/rpc_client/transport/transport_interrupter.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "marl/base/log/log_manager.h"
#include "marl/rpc_client/transport/dpx_ssl_socket_transport.h"
#include "marl/rpc_client/transport/my_socket_transport.h"

namespace marl::rpc_client {
namespace {
constexpr const char* kLogTag = "marl.rpc_client";
// Zero counts as no descriptor because m_iFd keeps that default in the two tunnel constructors.
bool IsDescriptor(int fd) { return fd != 0 && fd != -1; }
}  // namespace

TransportInterrupterImpl::TransportInterrupterImpl(int fd, int port)
    : m_iFd(fd), m_iPort(port), m_logger(base::log::LogManager::GetCommonLogger(kLogTag)) {
  m_logger->Info("TransportInterrupterImpl port:{}, fd:{}", port, fd);
}

TransportInterrupterImpl::TransportInterrupterImpl(std::weak_ptr<DPXSSLSocketTransport> transport, int port)
    : m_pSslTransport(std::move(transport)), m_iPort(port), m_logger(base::log::LogManager::GetCommonLogger(kLogTag)) {}

TransportInterrupterImpl::TransportInterrupterImpl(std::weak_ptr<MySocketTransport> transport, int port)
    : m_pSocketTransport(std::move(transport)),
      m_iPort(port),
      m_logger(base::log::LogManager::GetCommonLogger(kLogTag)) {}

TransportInterrupterImpl::~TransportInterrupterImpl() {
  if (IsDescriptor(m_iFd)) ::close(m_iFd);
}

void TransportInterrupterImpl::interrupt() {
  if (IsDescriptor(m_iFd)) {
    m_logger->Info("interrupt port:{}, fd:{}", m_iPort, m_iFd);
    const char zero = 0;
    // The flags keep the caller unharmed: a closed peer raises no SIGPIPE, and a full socket
    // buffer gives an error instead of blocking.
    if (::send(m_iFd, &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      m_logger->Warn("interrupt failed, port:{}, fd:{}, {}", m_iPort, m_iFd, errno);
    }
  }
  // The locked pointer keeps the transport alive until its interrupt returns.
  if (auto transport = m_pSslTransport.lock()) transport->interrupt();
  if (auto transport = m_pSocketTransport.lock()) {
    if (transport->GetSocket()) transport->GetSocket()->Interrupt();
  }
}

}  // namespace marl::rpc_client
