#pragma once

#include <cstdint>

#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::rpc_client {

// Receive callback of a pod tunnel, run on the gadget library's own threads:
// (context, bytes, count) for each data block; (context, nullptr, -1) when the
// tunnel's data sequence breaks; (context, nullptr, 0) when the pod reports
// the tunnel broken.
using GadgetRecvCallback = void (*)(void* context, const uint8_t* data, int count);
// Completion of one send; the tunnel functions never ask for it.
using GadgetSendDone = void (*)(void* handle, int result);

// The gadget library's tunnel entry points.
//   ghigh_create2: params are four words (type, pod-side port, device id,
//     socket type); 0 and a handle, or -22 / -12 / -14.
//   ghigh_send: 0 once the block went out, else a negative error.
//   ghigh_destry: closes and frees a handle; ignores null or foreign handles.
struct GadgetTunnelApi {
  int (*ghigh_create2)(void** handle, const uint32_t* params, void* context, GadgetRecvCallback callback);
  int (*ghigh_send)(void* handle, const void* data, int length, GadgetSendDone done);
  void (*ghigh_destry)(void* handle);
};

// The binding the tunnel functions call: libruzeridir's ghigh_create2,
// ghigh_send and ghigh_destry unless a test bound others. The fourth open
// word is the library's option word (1: a service on the pod itself, 2:
// anything beyond it).
const GadgetTunnelApi& CurrentGadgetTunnelApi();

// Binds the tunnel functions to `api`, which must outlive the binding;
// nullptr restores the default. Call while no tunnel is open. Exported, so a
// program that loads the library can bind its own tunnels.
MARLCASTTRANSFER_EXPORT void SetGadgetTunnelApi(const GadgetTunnelApi* api);

}  // namespace marl::rpc_client
