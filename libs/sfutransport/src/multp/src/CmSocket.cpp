/*
 * Wraps Linux socket calls in small classes and builds a UDP endpoint with one fixed peer on top
 * of them. Open creates the descriptor, OpenBound adds the bind, and the UDP and TCP variants only
 * choose the socket type. MyUdpSocketWrap sizes the buffers of such a UDP socket, makes it
 * non-blocking, waits with poll and sends to the stored peer. Failed socket calls come back as -1.
 * Two cached probes tell whether IPv4 and IPv6 sockets can be created.
 */
#include "CmSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "CmTrace.h"

// -1 means not probed yet; ip_check replaces it with 0 or 1 on first use.
int cm_ipv4_enabled = -1;
int cm_ipv6_enabled = -1;

// ---- CCmIPCBase ----

namespace {
int SetNonBlock(int aHandle, bool aOn) {
  // F_SETFL replaces the whole flag set, so the current flags are read first and only O_NONBLOCK
  // is changed.
  const int flags = fcntl(aHandle, F_GETFL, 0);
  if (flags == -1) return -1;
  return fcntl(aHandle, F_SETFL, aOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == -1 ? -1 : 0;
}
}  // namespace

int CCmIPCBase::Enable(int aValue) const {
  if (aValue != NON_BLOCK) {
    CM_ERROR_TRACE("CCmIPCBase::Enable, aValue=" << static_cast<long>(aValue));
    return -1;
  }
  return SetNonBlock(m_Handle, true);
}

int CCmIPCBase::Disable(int aValue) const {
  if (aValue != NON_BLOCK) {
    CM_ERROR_TRACE("CCmIPCBase::Disable, aValue=" << static_cast<long>(aValue));
    return -1;
  }
  return SetNonBlock(m_Handle, false);
}

int CCmIPCBase::Control(int aCommand, void* aArg) const { return ::ioctl(m_Handle, static_cast<unsigned long>(aCommand), aArg); }

// ---- CCmSocketBase ----

int CCmSocketBase::Open(int aFamily, int aType, int aProtocol, int aReuse) {
  // A repeated Open would otherwise leak the earlier descriptor.
  Close();
  // SOCK_CLOEXEC takes effect with the creation, so a fork and exec in another thread cannot
  // inherit the socket in between.
  m_Handle = ::socket(aFamily, aType | SOCK_CLOEXEC, aProtocol);
  if (m_Handle == CM_INVALID_HANDLE) return -1;
  if (aReuse && aFamily != AF_UNIX) {
    const int one = 1;
    if (setsockopt(m_Handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
      // Close may overwrite errno, so the setsockopt error is kept for the caller.
      const int err = errno;
      Close();
      errno = err;
      return -1;
    }
  }
  // Turning IPV6_V6ONLY off lets the socket carry IPv4 traffic as mapped addresses. It has to
  // happen before the bind; a refusal does not fail the Open.
  if (aFamily == AF_INET6) {
    const int zero = 0;
    setsockopt(m_Handle, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  }
  return 0;
}

int CCmSocketBase::Close() {
  if (m_Handle == CM_INVALID_HANDLE) return 0;
  const int rv = ::close(m_Handle);
  // Cleared even if close reports an error: Linux has released the number by then, and a second
  // close could hit a descriptor opened since.
  m_Handle = CM_INVALID_HANDLE;
  return rv;
}

int CCmSocketBase::SetOption(int aLevel, int aOption, const void* aValue, socklen_t aLen) const {
  return setsockopt(m_Handle, aLevel, aOption, aValue, aLen);
}

int CCmSocketBase::GetOption(int aLevel, int aOption, void* aValue, socklen_t* aLen) const {
  return getsockopt(m_Handle, aLevel, aOption, aValue, aLen);
}

// aAddr is written only on success and keeps its old value otherwise.
int CCmSocketBase::GetRemoteAddr(CCmInetAddr& aAddr) const {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const int rv = getpeername(m_Handle, reinterpret_cast<sockaddr*>(&storage), &len);
  if (rv == 0)
    aAddr.SetIpAddrPortBySock(&storage, storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  return rv;
}

int CCmSocketBase::GetLocalAddr(CCmInetAddr& aAddr) const {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const int rv = getsockname(m_Handle, reinterpret_cast<sockaddr*>(&storage), &len);
  if (rv == 0)
    aAddr.SetIpAddrPortBySock(&storage, storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  return rv;
}

// The address decides the family. If the bind fails the socket is closed again, so the object
// never stays open but unbound.
int CCmSocketBase::OpenBound(int aType, int aReuse, const CCmInetAddr& aLocal) {
  if (Open(aLocal.GetFamily(), aType, 0, aReuse) != 0) return -1;
  if (::bind(m_Handle, aLocal.GetPtr(), aLocal.GetSize()) != 0) {
    const int err = errno;
    Close();
    errno = err;
    return -1;
  }
  return 0;
}

int CCmSocketUdp::Open(const CCmInetAddr& aLocal) { return OpenBound(SOCK_DGRAM, 0, aLocal); }

int CCmSocketTcp::Open(int aReuse, const CCmInetAddr& aLocal) { return OpenBound(SOCK_STREAM, aReuse, aLocal); }

// ---- com::MyUdpSocketWrap ----

namespace com {

CmResultCode IMyUdpSocket::CreateInstance(CCmComAutoPtr<IMyUdpSocket>& aSocket) {
  aSocket = new MyUdpSocketWrap;
  return CM_OK;
}

int MyUdpSocketWrap::Open(const CCmInetAddr& aLocal, const CCmInetAddr& aPeer) {
  m_PeerAddr = aPeer;
  if (m_Socket.Open(aLocal) != 0) {
    CM_ERROR_TRACE_THIS("[WWCWL]:" << "Open" << " open socket failed");
    return -1;
  }
  CM_INFO_TRACE_THIS("[WWCWL]:" << "Open" << " hdl=" << static_cast<long>(m_Socket.GetHandle()));
  const int size = 512000;
  if (m_Socket.SetOption(SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
    CM_ERROR_TRACE_THIS("[WWCWL]:" << "Open" << " set sendbuffer failed");
    return -1;
  }
  if (m_Socket.SetOption(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
    CM_ERROR_TRACE_THIS("[WWCWL]:" << "Open" << " set recvbuffer failed");
    return -1;
  }
  // A datagram announced by poll can still be dropped before it is read; without this mode recv
  // would then block past the time-out.
  m_Socket.Enable(CCmIPCBase::NON_BLOCK);
  return 0;
}

int MyUdpSocketWrap::Recv(char* aBuf, unsigned aSize, int aTimeoutMs) {
  // poll, not select: any descriptor number works and long time-outs too.
  pollfd pfd{};
  pfd.fd = m_Socket.GetHandle();
  pfd.events = POLLIN;
  int rv;
  if (aTimeoutMs < 0) {
    // As select refuses a negative wait; poll would wait without end.
    errno = EINVAL;
    rv = -1;
  } else {
    // A signal restarts the full wait: 100 ms interrupted after 60 ms can last 160 ms.
    do {
      rv = ::poll(&pfd, 1, aTimeoutMs);
    } while (rv < 0 && errno == EINTR);
  }
  if (rv < 0) {
    CM_ERROR_TRACE_THIS("[WWCWL]:" << "Recv" << " select error=" << static_cast<long>(errno));
    return -1;
  }
  // 0 reports a time-out; otherwise the result is the recv count, or -1.
  if (rv == 0) return 0;
  return static_cast<int>(::recv(m_Socket.GetHandle(), aBuf, aSize, 0));
}

int MyUdpSocketWrap::Send(const char* aData, unsigned aLen) {
  return static_cast<int>(
      ::sendto(m_Socket.GetHandle(), aData, aLen, MSG_NOSIGNAL, m_PeerAddr.GetPtr(), m_PeerAddr.GetSize()));
}

// The pieces leave as one datagram: buffers of 12 and 1000 bytes arrive as 1012. The const_casts
// serve only the msghdr field types, as sendmsg does not write through them.
int MyUdpSocketWrap::SendVector(const iovec* aIov, int aCount) {
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(m_PeerAddr.GetPtr());
  msg.msg_namelen = m_PeerAddr.GetSize();
  msg.msg_iov = const_cast<iovec*>(aIov);
  // A negative count cast straight to size_t would become a huge length.
  msg.msg_iovlen = static_cast<size_t>(aCount < 0 ? 0 : aCount);
  return static_cast<int>(::sendmsg(m_Socket.GetHandle(), &msg, MSG_NOSIGNAL));
}

int MyUdpSocketWrap::Close() {
  if (m_Socket.GetHandle() == CM_INVALID_HANDLE) return 0;
  CM_INFO_TRACE_THIS("[WWCWL]:" << "Close" << " close");
  return m_Socket.Close();
}

}  // namespace com

// ---- family probes ----

int ip_check(int& aCache, int aFamily) {
  // Gives atomic access to a plain int. Threads racing on the first call may each probe, which
  // costs only an extra socket.
  std::atomic_ref<int> cache(aCache);
  if (cache.load() == -1) {
    // Creating the socket sends nothing; it shows that the kernel offers the family, not that a
    // route exists.
    const int fd = ::socket(aFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) ::close(fd);
    cache.store(fd >= 0 ? 1 : 0);
  }
  return cache.load();
}

int ipv4_enabled() { return ip_check(cm_ipv4_enabled, AF_INET); }

int ipv6_enabled() { return ip_check(cm_ipv6_enabled, AF_INET6); }
