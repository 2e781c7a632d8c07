/*
 * Puts the SocketCalls table on top of a stack with BSD-shaped vnet_ calls. Callers use the public
 * methods of VnetCalls, which work with Endpoint, Kind and milliseconds; these end in protected
 * Raw hooks that speak the stack's own types and constants. A subclass supplies just the hooks:
 * NetlayerCalls for the library, EngineCalls for an engine object passed in by reference. None of
 * the classes keeps a record of descriptors, so a descriptor has to go back to the stack it came
 * from.
 */
#pragma once

#include "beamora/sockets/socket_calls.h"
#include "netlayer/netlayer.h"

namespace beamora::sockets {

// The table over a stack shaped like the vnet_ calls: libnetlayer itself
// (NetlayerCalls) or an object with the same methods, such as the pod
// simulator's engine (EngineCalls). Only the raw calls differ; the table
// is written once here.
class VnetCalls : public SocketCalls {
 public:
  int Open(Kind kind) override;
  int Bind(int s, const Endpoint& local) override;
  // Goes straight through, because the raw call takes the same arguments; calls that carry an
  // Endpoint or a Kind need a conversion first.
  int Listen(int s, int backlog) override { return RawListen(s, backlog); }
  int Accept(int s, Endpoint* peer) override;
  // The send time-out bounds the connect; afterwards sends have no limit.
  int Connect(int s, const Endpoint& remote, int timeoutMs) override;
  ssize_t Send(int s, const void* data, std::size_t size, bool dontWait) override;
  ssize_t Recv(int s, void* buffer, std::size_t size, bool dontWait) override;
  ssize_t SendTo(int s, const void* data, std::size_t size, const Endpoint& to) override;
  ssize_t RecvFrom(int s, void* buffer, std::size_t size, Endpoint* from, bool dontWait) override;
  int LocalName(int s, Endpoint* local) override;
  int PeerName(int s, Endpoint* peer) override;
  int SetSendTimeout(int s, int timeoutMs) override;
  int SetReuseAddress(int s) override;
  int SetMulticast(int s, std::uint32_t interfaceAddr, int ttl) override;
  int WaitReadable(int s, int timeoutMs) override;
  // Ends both directions at once; the table offers no half-close. The descriptor stays open until
  // Close.
  int Shutdown(int s) override { return RawShutdown(s, VNET_SHUT_RDWR); }
  int Close(int s) override { return RawClose(s); }

  // Static and public, so an address can be built without a table at hand. Endpoint holds the
  // address in network order but the port in host order, so the two fields must not be treated
  // alike.
  static vnet_sockaddr_in ToVnet(const Endpoint& endpoint);

 protected:
  // From here on come the hooks. They are pure virtual, so a subclass must supply the full set,
  // and protected, so callers stay on the table. Families, types, option names and flags are the
  // stack's VNET_ values, which need not equal the system's.
  virtual int RawSocket(int family, int type, int protocol) = 0;
  virtual int RawSetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) = 0;
  virtual int RawBind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) = 0;
  virtual int RawListen(int s, int backlog) = 0;
  // length is a pointer because it works both ways, as in BSD accept: the room in addr goes in and
  // the size written comes out.
  virtual int RawAccept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int RawConnect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) = 0;
  // There is no hook for a plain receive or send, so stream data also passes through this call and
  // RawSendTo. The count comes back as int, which limits what one call can report to INT_MAX even
  // though size is wider.
  virtual int RawRecvFrom(int s, void* buffer, std::size_t size, int flags, vnet_sockaddr* from,
                          vnet_socklen_t* fromLength) = 0;
  virtual int RawSendTo(int s, const void* data, std::size_t size, int flags, const vnet_sockaddr* to,
                        vnet_socklen_t toLength) = 0;
  // Takes just the set of readable descriptors, as the table waits for nothing else. As in BSD
  // select, nfds is the highest descriptor plus one.
  virtual int RawSelect(int nfds, vnet_fd_set* readable, vnet_timeval* timeout) = 0;
  virtual int RawGetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int RawGetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) = 0;
  virtual int RawShutdown(int s, int how) = 0;
  virtual int RawClose(int s) = 0;
};

// The computer's libnetlayer.
class NetlayerCalls : public VnetCalls {
 protected:
  // The class holds no state of its own, so its instances are interchangeable and address the same
  // library.
  int RawSocket(int family, int type, int protocol) override;
  int RawSetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) override;
  int RawBind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override;
  int RawListen(int s, int backlog) override;
  int RawAccept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override;
  int RawConnect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override;
  int RawRecvFrom(int s, void* buffer, std::size_t size, int flags, vnet_sockaddr* from,
                  vnet_socklen_t* fromLength) override;
  int RawSendTo(int s, const void* data, std::size_t size, int flags, const vnet_sockaddr* to,
                vnet_socklen_t toLength) override;
  int RawSelect(int nfds, vnet_fd_set* readable, vnet_timeval* timeout) override;
  int RawGetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override;
  int RawGetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override;
  int RawShutdown(int s, int how) override;
  int RawClose(int s) override;
};

// An object with the vnet-shaped methods of the pod simulator's engine
// (Socket, SetSockOpt, Bind, ..., Close) as a table.
template <class Engine>
class EngineCalls final : public VnetCalls {
 public:
  // Keeps a reference, so the engine must outlive this table and whatever still holds the table
  // through a shared pointer.
  explicit EngineCalls(Engine& engine) : m_engine(engine) {}

 protected:
  // Engine needs no base class: methods with fitting names and arguments are enough, and a
  // mismatch shows up when the template is compiled. No lock is taken in these forwards, so use
  // from several threads rests on the engine's own locking.
  int RawSocket(int family, int type, int protocol) override { return m_engine.Socket(family, type, protocol); }
  int RawSetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) override {
    return m_engine.SetSockOpt(s, level, name, value, length);
  }
  int RawBind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override {
    return m_engine.Bind(s, addr, length);
  }
  int RawListen(int s, int backlog) override { return m_engine.Listen(s, backlog); }
  // Result, addr and length are passed on as the engine leaves them; any translation for callers
  // is up to VnetCalls.
  int RawAccept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override {
    return m_engine.Accept(s, addr, length);
  }
  int RawConnect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override {
    return m_engine.Connect(s, addr, length);
  }
  int RawRecvFrom(int s, void* buffer, std::size_t size, int flags, vnet_sockaddr* from,
                  vnet_socklen_t* fromLength) override {
    return m_engine.RecvFrom(s, buffer, size, flags, from, fromLength);
  }
  int RawSendTo(int s, const void* data, std::size_t size, int flags, const vnet_sockaddr* to,
                vnet_socklen_t toLength) override {
    return m_engine.SendTo(s, data, size, flags, to, toLength);
  }
  int RawSelect(int nfds, vnet_fd_set* readable, vnet_timeval* timeout) override {
    // The two null arguments are the write and exception sets, in the order of BSD select, which
    // the hook leaves out.
    return m_engine.Select(nfds, readable, nullptr, nullptr, timeout);
  }
  int RawGetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override {
    return m_engine.GetPeerName(s, addr, length);
  }
  int RawGetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override {
    return m_engine.GetSockName(s, addr, length);
  }
  int RawShutdown(int s, int how) override { return m_engine.Shutdown(s, how); }
  // Closes one descriptor; the engine itself keeps running and is not shut down through this
  // table.
  int RawClose(int s) override { return m_engine.Close(s); }

 private:
  // Not owned. As a reference it cannot be pointed elsewhere, so a table stays with one engine for
  // its whole life and cannot be assigned.
  Engine& m_engine;
};

}  // namespace beamora::sockets
