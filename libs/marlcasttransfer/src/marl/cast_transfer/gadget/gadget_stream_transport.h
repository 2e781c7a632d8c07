#pragma once

#include <memory>

#include "msglink/transport.h"

namespace marl::cast_transfer::gadget {

// The UCP library's byte streams through the pod: Connect opens a stream
// tunnel (type word 2) to the port on the pod's side; the address only
// chooses the option word (1 for "127.0.0.1", a service on the pod itself,
// 2 otherwise). The open waits up to the library's 3000 ms, whatever the
// time-out asked. Read blocks until data, the tunnel's end (0) or Shutdown;
// writes go out in blocks of at most 64 KiB. Listen is not offered.
// One process-wide object; the gadget wrapper installs it as socket type 2.
std::shared_ptr<msglink::Transport> GadgetStreamTransport();

}  // namespace marl::cast_transfer::gadget
