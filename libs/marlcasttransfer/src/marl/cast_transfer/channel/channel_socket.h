#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "beamora/sockets/socket_calls.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer::channel {

// An IPv4 endpoint: address in network order, port in host order.
using Endpoint = beamora::sockets::Endpoint;

// One socket of one stack (the computer's own, or the pod's virtual network).
// Send/SendTo and Receive may run on different threads at the same time; the
// descriptor is closed only by the destructor.
class ChannelSocket {
 public:
  static constexpr ssize_t kClosed = 0;       // Receive: the TCP peer closed
  static constexpr ssize_t kError = -1;
  static constexpr ssize_t kWouldBlock = -2;  // Receive: nothing waiting

  virtual ~ChannelSocket() = default;

  // 1 when data (or an end) is waiting, 0 after timeoutMs without, -1 on error.
  virtual int WaitReadable(int timeoutMs) = 0;
  // Never blocks. Bytes read (> 0), or one of the values above.
  virtual ssize_t Receive(uint8_t* buffer, size_t size, Endpoint* from) = 0;
  // UDP: one datagram to `to`. Answers the bytes sent or -1.
  virtual ssize_t SendTo(const uint8_t* data, size_t size, const Endpoint& to) = 0;
  // TCP: the whole buffer, bounded by the socket's send time-out; false when
  // not all of it left.
  virtual bool SendAll(const uint8_t* data, size_t size) = 0;
  // The bound local address; false when the stack cannot tell.
  virtual bool LocalAddress(Endpoint* local) = 0;
  // Wakes a peer that waits for our end (TCP); the descriptor stays open.
  virtual void Shutdown() = 0;
};

// A UDP socket bound to localIp:localPort (empty ip: any address, port 0: any
// free port). Null with *error on failure, e.g. a port that is taken.
std::unique_ptr<ChannelSocket> OpenUdpSocket(SocketType type, const std::string& localIp, int localPort,
                                             std::string* error);

// A TCP socket connected to remoteIp:remotePort within timeoutMs. Blocks the
// calling thread for up to the time-out.
std::unique_ptr<ChannelSocket> ConnectTcpSocket(SocketType type, const std::string& remoteIp, int remotePort,
                                                int timeoutMs, std::string* error);

}  // namespace marl::cast_transfer::channel
