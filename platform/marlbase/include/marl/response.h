#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/clock.h"

namespace marl {

// The value of an operation that has none.
struct EmptyData {};

// The result of a synchronous call: the value (value-initialised on every
// failure), the result code (900200 on success) and the message (empty on
// success).
template <typename T>
struct Response {
  T value{};
  int code = base::result::kSuccess;
  std::string message;
};

namespace detail {

template <typename T>
void StoreResponse(std::promise<Response<T>>& promise, Response<T>&& response) {
  const int code = response.code;
  try {
    promise.set_value(std::move(response));
  } catch (const std::future_error&) {
    // The first answer stands; a later one is only logged.
    base::log::LogManager::GetCommonLogger("marl.base.threading")
        ->Warn("Response already answered, later answer dropped: code={}", code);
  }
}

}  // namespace detail

// One synchronous call's answer slot. The promise and its shared state are
// made with the invoker; GetCallback hands out callbacks that share it, so the
// promise lives while the waiter or any callback copy holds it. The first
// answer counts; later ones are logged and dropped.
//   ResponseInvoker<T>: callback (int code, const std::string& message, T value)
//   ResponseInvoker<>:  callback (int code, const std::string& message), value EmptyData
// A success answer keeps the value and drops the message; a failure answer
// keeps code and message and stores a value-initialised value.
template <typename... T>
class ResponseInvoker;

template <>
class ResponseInvoker<> {
 public:
  using ValueType = EmptyData;
  using ResponseType = Response<EmptyData>;
  using PromisePtr = std::shared_ptr<std::promise<ResponseType>>;

  ResponseInvoker() : m_promise(std::make_shared<std::promise<ResponseType>>()) {}

  std::function<void(int, const std::string&)> GetCallback() const {
    return [promise = m_promise](int code, const std::string& message) {
      ResponseType response;
      response.code = code;
      if (code != base::result::kSuccess) response.message = message;
      detail::StoreResponse(*promise, std::move(response));
    };
  }
  const PromisePtr& GetPromise() const { return m_promise; }

 private:
  PromisePtr m_promise;
};

template <typename T>
class ResponseInvoker<T> {
 public:
  using ValueType = T;
  using ResponseType = Response<T>;
  using PromisePtr = std::shared_ptr<std::promise<ResponseType>>;

  ResponseInvoker() : m_promise(std::make_shared<std::promise<ResponseType>>()) {}

  std::function<void(int, const std::string&, T)> GetCallback() const {
    return [promise = m_promise](int code, const std::string& message, T value) {
      ResponseType response;
      response.code = code;
      if (code == base::result::kSuccess) {
        response.value = std::move(value);
      } else {
        response.message = message;
      }
      detail::StoreResponse(*promise, std::move(response));
    };
  }
  const PromisePtr& GetPromise() const { return m_promise; }

 private:
  PromisePtr m_promise;
};

// Waits on the calling thread (a plain blocking wait: it does not yield to
// other fibers, so do not call it from a framework executor task whose
// answer needs that executor) for the promise's answer. limit 0 waits
// without end; otherwise, when the framework's Clock passes now + limit first, the
// answer is {value-initialised T, 902007, "Sync call timeout"} and a later
// answer is discarded with the promise. The future can be taken once: wait
// once per promise.
template <typename T>
Response<T> WaitResponse(const std::shared_ptr<std::promise<Response<T>>>& promise,
                         std::chrono::nanoseconds limit) {
  std::future<Response<T>> future = promise->get_future();
  if (limit.count() > 0) {
    const auto deadline = base::threading::Clock::Now() + limit;
    // A future cannot be woken: on a fake clock the wait looks again every
    // real slice; the wake only counts it as waiting.
    base::threading::detail::ClockWake waiting(deadline, [] {});
    while (future.wait_until(base::threading::detail::RealWaitUntil(deadline, std::chrono::nanoseconds(0))) !=
           std::future_status::ready) {
      if (base::threading::Clock::Now() < deadline) continue;
      Response<T> timeout;
      timeout.code = base::result::kSyncCallTimeout;
      timeout.message = base::result::kSyncCallTimeoutText;
      return timeout;
    }
  }
  return future.get();
}

template <typename... T>
typename ResponseInvoker<T...>::ResponseType WaitResponse(const ResponseInvoker<T...>& invoker,
                                                          std::chrono::nanoseconds limit) {
  return WaitResponse(invoker.GetPromise(), limit);
}

}  // namespace marl
