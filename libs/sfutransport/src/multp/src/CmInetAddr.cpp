/*
 * Holds an IP address and port as two socket addresses side by side, one for IPv4 and one for
 * IPv6, with m_nFamily telling which one counts. The port is kept in both and, in host order, in
 * m_wPort, so every change has to reach all three. Text that is no numeric address is kept in
 * m_strHostName with m_bResolved at 0, and TryResolve asks CCmDnsManager to look it up.
 */
#include "CmInetAddr.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "CmDnsManager.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmInetAddr";

// Reads digits up to the first other character and gives 0 if there are none. Only the low 16 bits
// are kept, so 70000 becomes 4464.
unsigned short LeadingPort(const char* aText) { return static_cast<unsigned short>(strtoul(aText, nullptr, 10)); }
}  // namespace

const CCmInetAddr CCmInetAddr::s_InetAddrAny("0.0.0.0", 0);

CCmInetAddr::CCmInetAddr() { ResetSockAddrs(0); }

// Clears both addresses but leaves m_nFamily, m_bResolved and m_strHostName to the caller.
void CCmInetAddr::ResetSockAddrs(unsigned short aPort) {
  memset(&m_SockAddr, 0, sizeof(m_SockAddr));
  memset(&m_SockAddr6, 0, sizeof(m_SockAddr6));
  m_SockAddr.sin_family = AF_INET;
  m_SockAddr.sin_port = htons(aPort);
  m_SockAddr6.sin6_family = AF_INET6;
  m_SockAddr6.sin6_port = htons(aPort);
  m_wPort = aPort;
}

void CCmInetAddr::SetPort(unsigned short aPort) {
  m_wPort = aPort;
  m_SockAddr.sin_port = htons(aPort);
  m_SockAddr6.sin6_port = htons(aPort);
}

CmResultCode CCmInetAddr::Set(const char* aIp, unsigned short aPort) {
  ResetSockAddrs(aPort);
  if (aIp) {
    m_nFamily = strchr(aIp, ':') ? AF_INET6 : AF_INET;
    if (m_nFamily == AF_INET6) {
      if (inet_pton(AF_INET6, aIp, &m_SockAddr6.sin6_addr) == 1) {
        m_bResolved = 1;
        return CM_OK;
      }
    } else if (*aIp == 0) {
      m_bResolved = 1;
      return CM_OK;
    } else if (inet_pton(AF_INET, aIp, &m_SockAddr.sin_addr) == 1) {
      m_bResolved = 1;
      return CM_OK;
    }
  } else if (m_nFamily == AF_INET || m_nFamily == AF_INET6) {
    m_bResolved = 1;
    return CM_OK;
  }
  m_strHostName = aIp ? aIp : "";
  m_bResolved = 0;
  return TryResolve();
}

CmResultCode CCmInetAddr::Set(const char* aIpAddrAndPort) {
  CM_ASSERTE_RETURN_AT(kSource, aIpAddrAndPort, CM_ERROR_INVALID_ARG);
  const CCmString text(aIpAddrAndPort);
  CCmString modified_addr;
  unsigned short port = 0;
  if (text.find('.') != CCmString::npos) {
    const size_t colon = text.find(':');
    if (colon != CCmString::npos) {
      modified_addr = text.substr(0, colon);
      port = LeadingPort(text.c_str() + colon + 1);
    } else {
      CM_WARNING_TRACE_THIS("CCmInetAddr::Set, unknow aIpAddrAndPort=" << aIpAddrAndPort);
      modified_addr = text;
    }
  } else if (text.find('[') != CCmString::npos && text.find(']') != CCmString::npos) {
    // In [::1]:443 the bracket closes at 4 and the address is the 3 characters from 1. The last
    // colon, at 5, is a port separator only because it directly follows the bracket; in [::1] it
    // is at 2, and the port stays 0.
    const size_t close = text.rfind(']');
    modified_addr = close > 1 ? text.substr(1, close - 1) : CCmString();
    const size_t lastColon = text.rfind(':');
    if (lastColon != CCmString::npos && lastColon == close + 1) {
      port = LeadingPort(text.c_str() + lastColon + 1);
    } else {
      CM_WARNING_TRACE_THIS("CCmInetAddr::Set, unknow aIpAddrAndPort=" << aIpAddrAndPort);
    }
  } else {
    CM_WARNING_TRACE_THIS("CCmInetAddr::Needs to resolve, ip=" << aIpAddrAndPort);
    const size_t colon = text.find(':');
    if (colon != CCmString::npos) {
      port = LeadingPort(text.c_str() + colon + 1);
      // A name without dots, such as localhost:80, is only stored; no lookup starts here, and
      // CM_OK comes back with the address unresolved.
      m_strHostName = text.substr(0, colon);
      ResetSockAddrs(port);
      m_bResolved = 0;
      return CM_OK;
    }
    CM_WARNING_TRACE_THIS("CCmInetAddr::Set, unknow aIpAddrAndPort=" << aIpAddrAndPort);
    SetPort(0);
    return CM_ERROR_FAILURE;
  }
  // Text such as []:80 leaves nothing, which the other Set would take for 0.0.0.0.
  CM_ASSERTE_RETURN_AT(kSource, !modified_addr.empty(), CM_ERROR_FAILURE);
  return Set(modified_addr.c_str(), port);
}

CmResultCode CCmInetAddr::SetIpAddrByString(const char* aIp) {
  const bool empty = !aIp || !*aIp;
  if (m_nFamily == AF_INET6) {
    if (!empty) {
      // Parsed into a local, so that bad text leaves the present address unchanged.
      in6_addr addr{};
      if (inet_pton(AF_INET6, aIp, &addr) != 1) return CM_ERROR_FAILURE;
      m_SockAddr6.sin6_addr = addr;
    }
  } else if (m_nFamily == AF_INET) {
    if (empty) {
      m_SockAddr.sin_addr.s_addr = 0;
    } else {
      in_addr addr{};
      if (inet_pton(AF_INET, aIp, &addr) != 1) return CM_ERROR_FAILURE;
      m_SockAddr.sin_addr = addr;
    }
  } else {
    return CM_ERROR_FAILURE;
  }
  m_bResolved = 1;
  return CM_OK;
}

CmResultCode CCmInetAddr::TryResolve() {
  // Callers must clear m_bResolved first, as Set does.
  if (IsResolved()) {
    ::CmAssertFailed(kSource, __LINE__, "!IsResolved()");
    return CM_OK;
  }
  CCmDnsManager* manager = CCmDnsManager::Instance();
  if (!manager) return CM_ERROR_FAILURE;
  CCmDnsRecord* record = nullptr;
  // No observer is given, so this object is not told when the lookup ends. A cached record comes
  // with a reference, released below.
  const CmResultCode rv = manager->AsyncResolve(record, m_strHostName, nullptr, 0, nullptr);
  if (record) record->ReleaseReference();
  return rv;
}

CmResultCode CCmInetAddr::SetIpAddrBySock(const sockaddr_storage* aAddr, int aLen) {
  if (!aAddr) return CM_ERROR_FAILURE;
  m_nFamily = aAddr->ss_family;
  const size_t len = aLen < 0 ? 0 : static_cast<size_t>(aLen);
  if (m_nFamily == AF_INET) {
    memcpy(&m_SockAddr, aAddr, len < sizeof(m_SockAddr) ? len : sizeof(m_SockAddr));
    // The port from aAddr is overwritten with the present one; SetIpAddrPortBySock adopts it
    // instead.
    m_SockAddr.sin_port = htons(m_wPort);
  } else {
    memcpy(&m_SockAddr6, aAddr, len < sizeof(m_SockAddr6) ? len : sizeof(m_SockAddr6));
    m_SockAddr6.sin6_port = htons(m_wPort);
  }
  m_bResolved = 1;
  return CM_OK;
}

CmResultCode CCmInetAddr::SetIpAddrPortBySock(const sockaddr_storage* aAddr, int aLen) {
  if (!aAddr) return CM_ERROR_FAILURE;
  m_nFamily = aAddr->ss_family;
  // A negative length copies nothing, and a long one is cut to the size of the target.
  const size_t len = aLen < 0 ? 0 : static_cast<size_t>(aLen);
  if (m_nFamily == AF_INET) {
    memcpy(&m_SockAddr, aAddr, len < sizeof(m_SockAddr) ? len : sizeof(m_SockAddr));
    m_wPort = ntohs(m_SockAddr.sin_port);
    // Already in network order, so it is copied without htons.
    m_SockAddr6.sin6_port = m_SockAddr.sin_port;
  } else {
    memcpy(&m_SockAddr6, aAddr, len < sizeof(m_SockAddr6) ? len : sizeof(m_SockAddr6));
    m_wPort = ntohs(m_SockAddr6.sin6_port);
    m_SockAddr.sin_port = m_SockAddr6.sin6_port;
  }
  m_bResolved = 1;
  return CM_OK;
}

CCmString CCmInetAddr::IpAddr4BytesToString(unsigned aIpAddr) {
  char buffer[16];
  in_addr addr{};
  addr.s_addr = aIpAddr;
  if (!inet_ntop(AF_INET, &addr, buffer, sizeof(buffer))) return CCmString();
  return CCmString(buffer);
}

CCmString CCmInetAddr::IpAddr16BytesToString(const char* aIpAddr) {
  char buffer[46];
  in6_addr addr{};
  // aIpAddr must point to 16 bytes; it needs no alignment because they are copied.
  memcpy(&addr, aIpAddr, sizeof(addr));
  if (!inet_ntop(AF_INET6, &addr, buffer, sizeof(buffer))) return CCmString();
  return CCmString(buffer);
}

CCmString CCmInetAddr::GetIpText() const {
  if (!IsResolved()) return m_strHostName;
  if (m_nFamily == AF_INET) return IpAddr4BytesToString(m_SockAddr.sin_addr.s_addr);
  char host[46];
  // NI_NUMERICHOST prevents a reverse lookup. Unlike inet_ntop, getnameinfo sees the whole socket
  // address and can add the scope of a link-local one.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&m_SockAddr6), sizeof(m_SockAddr6), host, sizeof(host), nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return CCmString();
  return CCmString(host);
}
