#pragma once

#include <memory>
#include <string>
#include <utility>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal_connection.h"

namespace marl::base::threading {

// A callable holding `weak`: each call locks it and, while the object lives,
// calls f(object, args...) with the locked std::shared_ptr, which keeps the
// object alive for that call; once the object is gone a call does nothing.
// `f` answers nothing.
template <typename T, typename F>
auto BindWeak(std::weak_ptr<T> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](auto&&... args) {
    if (auto self = weak.lock()) f(self, std::forward<decltype(args)>(args)...);
  };
}

// A relay: each emission of `source` is emitted again, with the same values,
// on the signal `member` of the signal set `set` of `owner`, as a job of
// `executor` named `name`. Does nothing once the owner is gone or the
// connection is dropped.
template <typename Owner, typename Set, typename... Args>
SignalConnection RelaySignal(AsyncSignal<Args...>& source, std::weak_ptr<Owner> owner, Set Owner::*set,
                             AsyncSignal<Args...> Set::*member, std::shared_ptr<Executor> executor,
                             const std::string& name) {
  return source.Connect(BindWeak(std::move(owner),
                                 [set, member](const std::shared_ptr<Owner>& self, const std::decay_t<Args>&... values) {
                                   (((*self).*set).*member)(values...);
                                 }),
                        std::move(executor), name);
}

}  // namespace marl::base::threading
