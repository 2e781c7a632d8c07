// The library's socket address: IPv4 and IPv6 side by side, port, family and
// a host name still to be resolved.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "CmDefines.h"

// Keeps an IPv4 and an IPv6 socket address side by side and lets m_nFamily choose which one GetPtr
// and GetSize present to socket calls. The setters take text or a system address, and IsResolved
// tells whether the object holds a usable address or still waits for TryResolve.
class CCmInetAddr {
 public:
  CCmInetAddr();
  // The result of Set is dropped here. Code that needs the error code should default-construct and
  // call Set itself.
  CCmInetAddr(const char* aIp, unsigned short aPort) : CCmInetAddr() { Set(aIp, aPort); }

  CmResultCode Set(const char* aIp, unsigned short aPort);
  CmResultCode Set(const char* aIpAddrAndPort);
  CmResultCode SetIpAddrByString(const char* aIp);
  CmResultCode TryResolve();
  CmResultCode SetIpAddrBySock(const sockaddr_storage* aAddr, int aLen);
  CmResultCode SetIpAddrPortBySock(const sockaddr_storage* aAddr, int aLen);
  void SetPort(unsigned short aPort);

  static CCmString IpAddr4BytesToString(unsigned aIpAddr);
  static CCmString IpAddr16BytesToString(const char* aIpAddr);
  CCmString GetIpText() const;
  bool IsResolved() const { return m_bResolved != 0; }
  unsigned short GetPort() const { return m_wPort; }
  int GetFamily() const { return m_nFamily; }
  const CCmString& GetHostName() const { return m_strHostName; }

  // The socket address of the family in use and its length.
  const sockaddr* GetPtr() const {
    return m_nFamily == AF_INET6 ? reinterpret_cast<const sockaddr*>(&m_SockAddr6)
                                 : reinterpret_cast<const sockaddr*>(&m_SockAddr);
  }
  // Use together with GetPtr, as both follow the same family: on Linux 16 bytes for IPv4 and 28
  // for IPv6.
  socklen_t GetSize() const { return m_nFamily == AF_INET6 ? sizeof(m_SockAddr6) : sizeof(m_SockAddr); }
  // Returns the IPv4 member whatever the family is, so check GetFamily first; GetSockAddr6 does
  // likewise for IPv6.
  const sockaddr_in& GetSockAddr4() const { return m_SockAddr; }
  const sockaddr_in6& GetSockAddr6() const { return m_SockAddr6; }

  static const CCmInetAddr s_InetAddrAny;

 private:
  void ResetSockAddrs(unsigned short aPort);

  sockaddr_in m_SockAddr;
  sockaddr_in6 m_SockAddr6;
  unsigned short m_wPort = 0;
  int m_nFamily = AF_INET;
  CCmString m_strHostName;
  int m_bResolved = 0;
};
