// Descriptor owners, and the UDP socket with a timed receive that a channel
// uses when it is lent no socket.
#pragma once

#include <sys/uio.h>

#include "CmDefines.h"
#include "CmInetAddr.h"
#include "CmReferenceControl.h"

// Holds a descriptor without owning it: SetHandle overwrites the old value without closing it, and
// there is no destructor to close anything.
class CCmIPCBase {
 public:
  enum { NON_BLOCK = 0 };
  CCmIPCBase() = default;
  int GetHandle() const { return m_Handle; }
  void SetHandle(int aHandle) { m_Handle = aHandle; }
  int Enable(int aValue) const;
  int Disable(int aValue) const;
  int Control(int aCommand, void* aArg) const;

 protected:
  int m_Handle = CM_INVALID_HANDLE;
};

class CCmSocketBase : public CCmIPCBase {
 public:
  // Adds ownership to CCmIPCBase. A descriptor stored with SetHandle also reaches Close at
  // destruction, so a borrowed one has to be taken out first.
  ~CCmSocketBase() { Close(); }
  int Open(int aFamily, int aType, int aProtocol, int aReuse);
  int Close();
  int GetRemoteAddr(CCmInetAddr& aAddr) const;
  int GetLocalAddr(CCmInetAddr& aAddr) const;
  int SetOption(int aLevel, int aOption, const void* aValue, socklen_t aLen) const;
  int GetOption(int aLevel, int aOption, void* aValue, socklen_t* aLen) const;

 protected:
  // A socket of the address's family bound to it; -1 with errno kept.
  int OpenBound(int aType, int aReuse, const CCmInetAddr& aLocal);
};

class CCmSocketUdp : public CCmSocketBase {
 public:
  // Hides the four-argument Open of the base rather than overriding it. Callers give an address,
  // from which OpenBound takes the socket family.
  int Open(const CCmInetAddr& aLocal);
};

class CCmSocketTcp : public CCmSocketBase {
 public:
  int Open(int aReuse, const CCmInetAddr& aLocal);
};

namespace com {

// Counted with the atomic variant, so references may be taken and dropped on different threads.
// The last release deletes the socket at once, on whichever thread makes it.
class IMyUdpSocket : public CCmReferenceControlT<CCmMutexThread> {
 public:
  virtual int Open(const CCmInetAddr& aLocal, const CCmInetAddr& aPeer) = 0;
  // Waits at most aTimeoutMs: the received count, 0 on time-out, -1 on failure.
  virtual int Recv(char* aBuf, unsigned aSize, int aTimeoutMs) = 0;
  virtual int Send(const char* aData, unsigned aLen) = 0;
  virtual int SendVector(const iovec* aIov, int aCount) = 0;
  virtual int Close() = 0;

  // The socket comes back through the caller's smart pointer, which holds the reference that keeps
  // it alive.
  static CmResultCode CreateInstance(CCmComAutoPtr<IMyUdpSocket>& aSocket);
};

class MyUdpSocketWrap : public IMyUdpSocket {
 public:
  // The peer starts as the any address, a placeholder until Open is given a real one.
  MyUdpSocketWrap() : m_PeerAddr(CCmInetAddr::s_InetAddrAny) {}
  // During destruction this call reaches this class's own Close, while m_Socket and m_PeerAddr
  // still exist. The destructor of m_Socket then calls its own Close, so closing happens in two
  // layers.
  ~MyUdpSocketWrap() override { Close(); }
  int Open(const CCmInetAddr& aLocal, const CCmInetAddr& aPeer) override;
  int Recv(char* aBuf, unsigned aSize, int aTimeoutMs) override;
  int Send(const char* aData, unsigned aLen) override;
  int SendVector(const iovec* aIov, int aCount) override;
  int Close() override;
  int GetHandle() const { return m_Socket.GetHandle(); }

 private:
  CCmSocketUdp m_Socket;
  CCmInetAddr m_PeerAddr;
};

}  // namespace com

extern int cm_ipv4_enabled;
extern int cm_ipv6_enabled;
int ip_check(int& aCache, int aFamily);
int ipv4_enabled();
int ipv6_enabled();
