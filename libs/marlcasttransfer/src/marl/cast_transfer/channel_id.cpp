/*
 * Numbers channels 1, 2, 3 and on from one shared atomic counter.
 */
#include "marl/cast_transfer/channel_id.h"

#include <atomic>

namespace marl::cast_transfer {

int GenerateChannelId() {
  static std::atomic<int> counter{0};
  // Relaxed order is enough, as only the uniqueness of the number matters.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace marl::cast_transfer
