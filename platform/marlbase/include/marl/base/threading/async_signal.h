#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "marl/any.h"
#include "marl/base/marlbase_export.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal_connection.h"

namespace marl::base::threading {

namespace detail {

// The type-erased core of AsyncSignal. Each connection is a slot taking the
// emitted Any, an executor and a name. Emitting posts one job per connection
// live at that moment, under the connection's name, to its executor; the job
// calls the slot with a const reference to the shared emitted value, unless
// the connection was disconnected before the job began (jobs already posted
// still run when only the signal has gone). The emitter never waits.
// Thread-safe; connections hold the signal weakly.
class MARLBASE_EXPORT AsyncSignalImpl : public std::enable_shared_from_this<AsyncSignalImpl> {
 public:
  using Slot = std::function<void(const Any&)>;

  struct Connection {
    Slot slot;
    std::shared_ptr<Executor> executor;
    std::string name;
    std::atomic<bool> connected{true};
  };

  static std::shared_ptr<AsyncSignalImpl> Create();
  ~AsyncSignalImpl();

  SignalConnection Connect(Slot slot, std::shared_ptr<Executor> executor, const std::string& name);
  void operator()(Any value) const;
  void DisconnectAll();
  std::size_t Size() const;

  bool Contains(const std::shared_ptr<Connection>& connection) const;
  void Remove(const std::shared_ptr<Connection>& connection);

 private:
  AsyncSignalImpl() = default;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Connection>> m_connections;
};

}  // namespace detail

// A signal whose handlers run as jobs of the executor each was connected
// with. Emitting copies the arguments once into a std::tuple (references
// decay to values) held in a marl::Any and posts one job per live connection;
// each handler gets const references to those copies. A handler's exception is
// its executor's to log. Also spelled AsyncSignal<void(Args...)>.
template <typename... Args>
class AsyncSignal {
 public:
  using Tuple = std::tuple<std::decay_t<Args>...>;

  AsyncSignal() : m_impl(detail::AsyncSignalImpl::Create()) {}

  // `handler` is called as handler(const Args&...) on `executor`, as a job
  // named `name`.
  template <typename F>
  SignalConnection Connect(F&& handler, std::shared_ptr<Executor> executor, const std::string& name) {
    return m_impl->Connect(
        [handler = std::forward<F>(handler)](const Any& value) {
          std::apply(handler, value.Get<Tuple>());
        },
        std::move(executor), name);
  }

  template <typename... CallArgs>
  void operator()(CallArgs&&... args) const {
    (*m_impl)(Any(Tuple(std::forward<CallArgs>(args)...)));
  }

  void DisconnectAll() { m_impl->DisconnectAll(); }
  std::size_t Size() const { return m_impl->Size(); }

  const std::shared_ptr<detail::AsyncSignalImpl>& GetImpl() const { return m_impl; }

 private:
  std::shared_ptr<detail::AsyncSignalImpl> m_impl;
};

template <typename... Args>
class AsyncSignal<void(Args...)> : public AsyncSignal<Args...> {};

}  // namespace marl::base::threading
