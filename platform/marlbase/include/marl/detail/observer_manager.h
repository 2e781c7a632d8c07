#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "marl/base/threading/signal_connection.h"

namespace marl::detail {

// Keeps signal connections per observer, keyed by the observer's address.
// Thread-safe. Adding the same observer twice keeps both sets; ClearSignals
// ends every connection kept under the key.
class ObserverManager {
 public:
  // The key of an observer: the address its weak pointer holds, 0 when expired.
  template <typename Observer>
  static long long Key(const std::weak_ptr<Observer>& observer) {
    auto locked = observer.lock();
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(locked.get()));
  }

  void ConnectSignal(long long key, const base::threading::SignalConnection& connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signals[key].push_back(connection);
  }

  // Disconnects and forgets the connections of `key`; nothing for an unknown key.
  void ClearSignals(long long key) {
    std::vector<base::threading::SignalConnection> connections;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_signals.find(key);
      if (it == m_signals.end()) return;
      connections = std::move(it->second);
      m_signals.erase(it);
    }
    for (auto& connection : connections) connection.Disconnect();
  }

  std::size_t Count(long long key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_signals.find(key);
    return it == m_signals.end() ? 0 : it->second.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::map<long long, std::vector<base::threading::SignalConnection>> m_signals;
};

}  // namespace marl::detail
