#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "marl/base/threading/stack_switcher.h"

namespace marl::base::threading {

namespace detail {

template <typename T>
class PromiseBase {
 public:
  PromiseBase() : m_switcher(CreateStackSwitcher()), m_future(m_promise.get_future()) {}
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;

  // Stores an exception for the waiter; false when already fulfilled.
  bool SetException(std::exception_ptr error) {
    try {
      m_promise.set_exception(std::move(error));
    } catch (const std::future_error&) {
      return false;
    }
    m_switcher->Resume();
    return true;
  }

  // Hands out the switcher and the future (the future only once); wait on the
  // switcher, then read the future.
  std::pair<std::shared_ptr<StackSwitcher>, std::future<T>> GetFuture() {
    return {m_switcher, std::move(m_future)};
  }

  // Waits without limit, then answers the value or rethrows the stored
  // exception. Not after GetFuture.
  T Get() {
    m_switcher->Wait();
    return m_future.get();
  }

  // Waits at most `timeout`; true when the promise was fulfilled in time.
  bool Wait(std::chrono::milliseconds timeout) { return m_switcher->WaitFor(timeout); }
  bool WaitFor(std::chrono::nanoseconds timeout) { return m_switcher->WaitFor(timeout); }

 protected:
  std::promise<T> m_promise;
  std::shared_ptr<StackSwitcher> m_switcher;
  std::future<T> m_future;
};

}  // namespace detail

// The framework's promise: a std::promise plus a stack switcher, usually
// shared through a std::shared_ptr between one waiter and the fulfilling side.
// Fulfilled once (later Set calls answer false and change nothing). Waiting
// suspends a fiber and blocks a plain thread (see StackSwitcher, also for what
// a stopping executor does to a waiting fiber).
template <typename T>
class Promise : public detail::PromiseBase<T> {
 public:
  bool SetValue(T value) {
    try {
      this->m_promise.set_value(std::move(value));
    } catch (const std::future_error&) {
      return false;
    }
    this->m_switcher->Resume();
    return true;
  }
};

template <>
class Promise<void> : public detail::PromiseBase<void> {
 public:
  bool SetValue() {
    try {
      m_promise.set_value();
    } catch (const std::future_error&) {
      return false;
    }
    m_switcher->Resume();
    return true;
  }
};

}  // namespace marl::base::threading
