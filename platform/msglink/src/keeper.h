#pragma once

#include <memory>

#include "common.h"

namespace msglink::detail {

// Something the keeper thread looks after periodically (pings, dead links,
// handshake deadlines, expiry of resumable sessions).
class Tickable {
 public:
  virtual void Tick(Clock::time_point now) = 0;

 protected:
  ~Tickable() = default;
};

// Registers `item` with the process-wide keeper thread, which calls Tick
// about every 20 ms until the object is gone. Tick must not block.
void KeeperAdd(std::weak_ptr<Tickable> item);

}  // namespace msglink::detail
