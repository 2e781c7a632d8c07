#pragma once

#include <cstdint>

#include "marl/rpc_client/transport/gadget_tunnel_api.h"

// Thin layer over the gadget library's socket tunnels. Every function runs on
// its caller's thread and logs on "marl.rpc_client.dpxInterface"; the receive
// callback runs on the library's threads.
namespace marl::rpc_client {

// Whether the gadget library is initialised; false until set. While false no
// tunnel is opened and nothing is sent. Thread-safe.
void StoreGadgetLibInitState(bool state);
bool GetGadgetLibInitState();

// Opens a tunnel to `port` on the pod's side. Parameter words: type 2 (1 when
// kind is 1) plus 0x10000000 when priority > 0; the port; device 0; socket
// type 1 for a service on the pod itself (`local`), else 2. Answers the
// handle, or 0 when the library is not initialised or refuses.
uint64_t createDPX5Socket(int port, int kind, int priority, void* context, GadgetRecvCallback callback, bool local);

// Closes a tunnel (also while the library is not initialised).
void destroyDPX5Socket(uint64_t handle, int port);

// Sends one block: 0, the library's negative error, or -1 when the library is
// not initialised. Sends taking 251 ms or more are logged.
int dpx5Send(uint64_t handle, const uint8_t* data, int length, int port);

}  // namespace marl::rpc_client
