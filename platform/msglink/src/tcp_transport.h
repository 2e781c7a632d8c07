#pragma once

#include <memory>

#include "msglink/transport.h"

namespace msglink::detail {

// Streams over the computer's TCP/IP sockets (socket type 0). Connections
// have TCP_NODELAY set; IPv4 and IPv6 addresses and host names are accepted.
std::shared_ptr<Transport> MakeTcpTransport();

}  // namespace msglink::detail
