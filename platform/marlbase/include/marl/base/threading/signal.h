#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::base::threading {

namespace detail {

// Shared state of a synchronous signal: a weak self-reference and the slots in
// connection order. The slot list is copy-on-write: writers build a new list
// under the mutex and publish it in a SharedPtrCell, so an emission takes its
// snapshot with one short locked copy (a waiter sleeps, never spins) and no
// allocation. Neither lock covers a running slot.
template <typename Signature>
class SignalImpl {
 public:
  using Slot = std::function<Signature>;
  using SlotPtr = std::shared_ptr<Slot>;
  using SlotList = std::vector<SlotPtr>;
  using SlotListPtr = std::shared_ptr<const SlotList>;

  static std::shared_ptr<SignalImpl> Create() {
    auto impl = std::shared_ptr<SignalImpl>(new SignalImpl);
    impl->m_self = impl;
    return impl;
  }

  SlotPtr Add(Slot slot) {
    auto ptr = std::make_shared<Slot>(std::move(slot));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto current = m_slots.load(std::memory_order_relaxed);
    auto next = current ? std::make_shared<SlotList>(*current) : std::make_shared<SlotList>();
    next->push_back(ptr);
    m_slots.store(std::move(next), std::memory_order_release);
    return ptr;
  }
  bool Contains(const SlotPtr& slot) const {
    auto current = Snapshot();
    return current && std::find(current->begin(), current->end(), slot) != current->end();
  }
  void Remove(const SlotPtr& slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto current = m_slots.load(std::memory_order_relaxed);
    if (!current) return;
    auto it = std::find(current->begin(), current->end(), slot);
    if (it == current->end()) return;
    SlotListPtr next;
    if (current->size() > 1) {
      auto copy = std::make_shared<SlotList>();
      copy->reserve(current->size() - 1);
      for (const auto& each : *current) {
        if (each != slot) copy->push_back(each);
      }
      next = std::move(copy);
    }
    m_slots.store(std::move(next), std::memory_order_release);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.store(nullptr, std::memory_order_release);
  }
  // The current slot list; null when there are no slots.
  SlotListPtr Snapshot() const { return m_slots.load(std::memory_order_acquire); }
  std::size_t Size() const {
    auto current = Snapshot();
    return current ? current->size() : 0;
  }
  std::weak_ptr<SignalImpl> Self() const { return m_self; }

 private:
  SignalImpl() = default;

  std::weak_ptr<SignalImpl> m_self;
  std::mutex m_mutex;  // serialises writers
  SharedPtrCell<const SlotList> m_slots;
};

template <typename Signature>
class ConnectionImpl final : public ConnectionBase {
 public:
  ConnectionImpl(std::weak_ptr<typename SignalImpl<Signature>::Slot> slot, std::weak_ptr<SignalImpl<Signature>> signal)
      : m_slot(std::move(slot)), m_signal(std::move(signal)) {}

  bool Connected() const override {
    auto slot = m_slot.lock();
    auto signal = m_signal.lock();
    return slot && signal && signal->Contains(slot);
  }
  void Disconnect() override {
    auto slot = m_slot.lock();
    auto signal = m_signal.lock();
    if (slot && signal) signal->Remove(slot);
  }

 private:
  std::weak_ptr<typename SignalImpl<Signature>::Slot> m_slot;
  std::weak_ptr<SignalImpl<Signature>> m_signal;
};

}  // namespace detail

template <typename Signature>
class Signal;

// A synchronous signal. An emission runs the slots in the order they were
// connected, on the thread that emits, over a snapshot of the slot list taken
// as it begins (a slot connected or disconnected meanwhile does not change
// this emission; each slot stays alive while it runs). A slot's exception
// propagates out of the emission and the later slots are not called; an empty
// slot throws std::bad_function_call. For a result type R the emission
// answers the results in slot order. Connect and Disconnect may be called
// from any thread, during an emission too. Copies share the slots.
template <typename R, typename... Args>
class Signal<R(Args...)> {
 public:
  using Impl = detail::SignalImpl<R(Args...)>;
  using Result = std::conditional_t<std::is_void_v<R>, void, std::vector<R>>;

  Signal() : m_impl(Impl::Create()) {}

  template <typename F>
  SignalConnection Connect(F&& slot) {
    auto added = m_impl->Add(std::function<R(Args...)>(std::forward<F>(slot)));
    return SignalConnection(std::make_shared<detail::ConnectionImpl<R(Args...)>>(added, m_impl->Self()));
  }

  template <typename... CallArgs>
  Result operator()(CallArgs&&... args) const {
    const auto slots = m_impl->Snapshot();
    if constexpr (std::is_void_v<R>) {
      if (!slots) return;
      for (const auto& slot : *slots) (*slot)(args...);
    } else {
      std::vector<R> results;
      if (!slots) return results;
      results.reserve(slots->size());
      for (const auto& slot : *slots) results.push_back((*slot)(args...));
      return results;
    }
  }

  void DisconnectAll() { m_impl->Clear(); }
  std::size_t Size() const { return m_impl->Size(); }
  bool Empty() const { return Size() == 0; }

  const std::shared_ptr<Impl>& GetImpl() const { return m_impl; }

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace marl::base::threading
