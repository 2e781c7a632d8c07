#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "msglink/transport.h"
#include "beamora/sockets/socket_calls.h"

namespace marl::cast_transfer::vnet {

// A msglink transport over `calls`: IPv4 dotted addresses only (there is no
// name service on the virtual network); an empty address or "0.0.0.0"
// listens on any address. Connect is bounded by its time-out; Read and
// WriteAll block without limit until data, Shutdown, the peer's end or the
// stack's stop. Every call fails with the stack's error (ENETDOWN while it
// is not running).
// `calls` is the stack's table (beamora/sockets/vnet_socket_calls.h): the
// computer's libnetlayer in the product, the pod's end of the link in tests.
std::shared_ptr<msglink::Transport> MakeStreamTransport(std::shared_ptr<beamora::sockets::SocketCalls> calls);

// The computer's libnetlayer as a table; its epoch is advanced by
// AdvanceVnetEpoch, which the wrapper calls right before it stops the stack.
std::shared_ptr<beamora::sockets::SocketCalls> VnetSocketCalls();
void AdvanceVnetEpoch();

// Installs MakeStreamTransport(VnetSocketCalls()) as msglink's socket type 1
// (idempotent). It stays installed after the stack stops and then fails
// every Connect and Listen with "network is down".
void RegisterVnetTransport();

}  // namespace marl::cast_transfer::vnet
