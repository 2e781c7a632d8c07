#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer::discovery {

// A UDP socket for multicast-DNS traffic over one network stack: the
// computer's own sockets (SocketType::Bsd) or the pod's virtual network
// (SocketType::Vnet). Bound to one local IPv4 address and an ephemeral port;
// multicast leaves through the interface of that address. Sends are bounded
// (a blocked stack gives up after half a second). One thread at a time.
class MdnsSocket {
 public:
  virtual ~MdnsSocket() = default;

  // Empty, with the reason in *error, when the stack offers no socket or the
  // address cannot be bound.
  static std::unique_ptr<MdnsSocket> Open(SocketType type, const std::string& localIp, std::string* error);

  // False, with the reason in *error, when the datagram was not sent.
  virtual bool SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& bytes,
                      std::string* error) = 0;
  // The descriptor to wait on (computer's sockets only; -1 otherwise).
  virtual int Descriptor() const = 0;
};

}  // namespace marl::cast_transfer::discovery
