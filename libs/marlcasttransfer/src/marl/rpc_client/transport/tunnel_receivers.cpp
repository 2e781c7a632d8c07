/*
 * Maps numeric ids to weakly held receivers, so that a late callback is dropped instead of
 * reaching a destroyed object. One mutex guards the whole table.
 */
#include "tunnel_receivers.h"

#include <mutex>
#include <unordered_map>

namespace marl::rpc_client::tunnel_receivers {
namespace {

struct Entry {
  std::weak_ptr<void> receiver;
  DeliverFunction deliver;
};

struct Registry {
  std::mutex mutex;
  uint64_t nextId = 1;
  std::unordered_map<uint64_t, Entry> entries;
};

Registry& Instance() {
  static Registry* registry = new Registry();  // callbacks may come during static destruction
  return *registry;
}

}  // namespace

uint64_t Register(std::weak_ptr<void> receiver, DeliverFunction deliver) {
  Registry& r = Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uint64_t id = r.nextId++;
  r.entries.emplace(id, Entry{std::move(receiver), deliver});
  return id;
}

void Unregister(uint64_t id) {
  Registry& r = Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.erase(id);
}

bool Deliver(uint64_t id, const uint8_t* data, int count) {
  std::shared_ptr<void> receiver;
  DeliverFunction deliver = nullptr;
  {
    Registry& r = Instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(id);
    if (it == r.entries.end()) return false;
    // Taken while the entry is still protected; the strong reference then keeps the receiver alive
    // after the mutex is released.
    receiver = it->second.receiver.lock();
    deliver = it->second.deliver;
  }
  if (!receiver) return false;
  // Runs outside the lock, so the function may itself call Register or Unregister without
  // deadlock. An Unregister on another thread does not wait for it.
  deliver(receiver.get(), data, count);
  return true;
}

}  // namespace marl::rpc_client::tunnel_receivers
