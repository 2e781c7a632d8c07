#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The socket calls of one IPv4 stack as a table, so that code written once
// runs over the computer's own sockets (BsdCalls) or over the pod's virtual
// network (VnetCalls in vnet_socket_calls.h). Calls fail with a negative
// value and errno set, as the BSD calls do; descriptors are the stack's own.
// Any thread; one descriptor may be read and written from two threads.
namespace beamora::sockets {

// An IPv4 endpoint: address in network order, port in host order.
struct Endpoint {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

class SocketCalls {
 public:
  enum class Kind { kStream, kDatagram };

  virtual ~SocketCalls() = default;
  virtual int Open(Kind kind) = 0;
  virtual int Bind(int s, const Endpoint& local) = 0;
  virtual int Listen(int s, int backlog) = 0;
  // `peer` may be null.
  virtual int Accept(int s, Endpoint* peer) = 0;
  // Connects within `timeoutMs`; fails with ETIMEDOUT after it.
  virtual int Connect(int s, const Endpoint& remote, int timeoutMs) = 0;
  virtual ssize_t Send(int s, const void* data, std::size_t size, bool dontWait) = 0;
  virtual ssize_t Recv(int s, void* buffer, std::size_t size, bool dontWait) = 0;
  virtual ssize_t SendTo(int s, const void* data, std::size_t size, const Endpoint& to) = 0;
  // `from` may be null.
  virtual ssize_t RecvFrom(int s, void* buffer, std::size_t size, Endpoint* from, bool dontWait) = 0;
  virtual int LocalName(int s, Endpoint* local) = 0;
  virtual int PeerName(int s, Endpoint* peer) = 0;
  // 0 ms: no limit.
  virtual int SetSendTimeout(int s, int timeoutMs) = 0;
  virtual int SetReuseAddress(int s) = 0;
  // Multicast leaves through `interfaceAddr` (network order) with `ttl`.
  virtual int SetMulticast(int s, std::uint32_t interfaceAddr, int ttl) = 0;
  // 1 when data (or an end) is waiting, 0 after timeoutMs without, -1 on error.
  virtual int WaitReadable(int s, int timeoutMs) = 0;
  virtual int Shutdown(int s) = 0;
  virtual int Close(int s) = 0;
  // Changes whenever the stack stops, so that a descriptor of an older run
  // (whose number a new run may hand out again) is never touched.
  virtual std::uint64_t Epoch() const { return 0; }
};

// The computer's own sockets.
std::shared_ptr<SocketCalls> BsdCalls();

// The mechanisms written once over a table.

// Sends the whole buffer, resuming after partial sends and EINTR; false on
// another failure or once `stop` is set.
bool SendAll(SocketCalls& calls, int s, const void* data, std::size_t size,
             const std::atomic<bool>* stop = nullptr);

// The next accepted connection, retrying EINTR, ECONNABORTED and EPROTO;
// -1 once `closed` is set or on another failure (errno tells which).
int AcceptNext(SocketCalls& calls, int s, const std::atomic<bool>& closed, Endpoint* peer = nullptr);

// The bound local endpoint; false when the stack cannot tell.
bool LocalAddress(SocketCalls& calls, int s, Endpoint* local);

}  // namespace beamora::sockets
