// The P2P channel library's interface: the socket a channel sends and
// receives through.
#pragma once

#include <cstdint>

namespace p2p {

// Buffers sent as one datagram; only the first `count` entries are valid.
struct SocketBufferArr {
  static constexpr int kCapacity = 64;
  int32_t count = 0;
  const char* buffers[kCapacity] = {};
  int32_t lengths[kCapacity] = {};
};

class IExternalSocket {
 public:
  // Waits up to `timeout` ms for one datagram: its length, 0 when none came,
  // negative on failure.
  virtual int Recv(char* buf, int len, int timeout) = 0;
  virtual int Send(const char* buf, int len) = 0;
  // The concatenation of the buffers as one datagram.
  virtual int SendVector(const SocketBufferArr& arr) = 0;
  virtual ~IExternalSocket() = default;
};

}  // namespace p2p
