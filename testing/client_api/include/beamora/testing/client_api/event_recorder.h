#pragma once

// What an observer under test heard: each event's name, the thread it ran
// on and a tuple of its argument copies. Thread-safe.

#include <any>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"

namespace marl::client_api::test {

struct EventRecord {
  std::string name;
  std::thread::id thread;
  std::any arguments;
};

class EventRecorder {
 public:
  template <typename... A>
  void Record(const char* name, const A&... args) {
    std::lock_guard lock(m_mutex);
    m_records.push_back({name, std::this_thread::get_id(), std::any(std::make_tuple(args...))});
  }
  std::vector<EventRecord> Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<EventRecord> m_records;
};

// The decayed argument tuple of a signal, as EventRecorder keeps it.
template <typename S>
struct SignalArguments;
template <typename R, typename... A>
struct SignalArguments<base::threading::Signal<R(A...)>> {
  using type = std::tuple<std::decay_t<A>...>;
};
template <typename... A>
struct SignalArguments<base::threading::AsyncSignal<A...>> {
  using type = std::tuple<std::decay_t<A>...>;
};

}  // namespace marl::client_api::test
