#pragma once

#include <cstdint>
#include <memory>

// Receivers of tunnel callbacks by id. The context handed to the gadget
// library is an id, never an object address: a callback for a receiver that
// is gone or unregistered finds nothing and is dropped. Thread-safe.
namespace marl::rpc_client::tunnel_receivers {

using DeliverFunction = void (*)(void* receiver, const uint8_t* data, int count);

// Registers `receiver`; `deliver` gets it (kept alive for the call) with each
// block. Ids start at 1 and are never reused.
uint64_t Register(std::weak_ptr<void> receiver, DeliverFunction deliver);
void Unregister(uint64_t id);
// Hands one callback to its receiver; false when the id is unknown or its
// receiver is gone. Runs `deliver` on the calling thread, with no lock held.
bool Deliver(uint64_t id, const uint8_t* data, int count);

inline void* ToContext(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
inline uint64_t FromContext(void* context) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)); }

}  // namespace marl::rpc_client::tunnel_receivers
