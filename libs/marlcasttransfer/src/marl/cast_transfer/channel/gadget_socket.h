#pragma once

#include <memory>
#include <string>

#include "marl/cast_transfer/channel/channel_socket.h"

namespace marl::cast_transfer::channel {

// Channel sockets through the pod's tunnels (socket type 2). The option
// word of an open is 1 when the peer is "127.0.0.1" (a service on the pod
// itself), else 2. Neither has a local address: LocalAddress answers false,
// so a channel reports port 0 and "".

// TCP: a stream tunnel (type word 2) to remotePort, opened at once (the
// library waits up to 3000 ms for the pod). A tunnel the pod ends or breaks
// reads as a closed peer.
std::unique_ptr<ChannelSocket> OpenGadgetStreamSocket(const std::string& remoteIp, int remotePort,
                                                      std::string* error);

// UDP: a direct tunnel (type word 1), one message per datagram of at most
// 65507 bytes, opened by the first send to a peer and opened again when the
// peer changes or the tunnel broke. Received datagrams come from that peer.
std::unique_ptr<ChannelSocket> OpenGadgetDatagramSocket();

}  // namespace marl::cast_transfer::channel
