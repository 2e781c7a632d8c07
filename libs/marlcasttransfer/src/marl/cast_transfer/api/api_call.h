#pragma once

// The two call shapes of the client API, each written once: the
// asynchronous frame of a CastTransferApi method and the synchronous frame
// of an exported function. An operation is named by its member pointer in
// CastTransfer, from which the value type, the callback type and the
// argument copies are derived, so the compiler checks every declaration
// against the module interface.

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/timeout_monitor/api_monitor.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_api.h"
#include "marl/response.h"

namespace marl::cast_transfer::detail {

inline constexpr char kApiTag[] = "marl.cast_transfer";
inline constexpr std::chrono::milliseconds kMethodThreshold{10};
inline constexpr std::chrono::milliseconds kUnlimitedThreshold{50};
inline constexpr std::chrono::milliseconds kLimitedThreshold{10};
inline constexpr std::chrono::seconds kDefaultSyncCallLimit{5};
inline constexpr char kExecutorThreadText[] = "Sync call on framework executor thread";

template <typename R>
struct ResultShape {
  using Callback = ValueCallback<R>;
  using Value = R;
  using Invoker = ResponseInvoker<R>;
};
template <>
struct ResultShape<void> {
  using Callback = ResultCallback;
  using Value = EmptyData;
  using Invoker = ResponseInvoker<>;
};

template <auto Operation>
struct OperationTraits;

template <typename R, typename... P, R (CastTransfer::*Operation)(P...)>
struct OperationTraits<Operation> : ResultShape<R> {
  using Result = R;
  // What the task keeps: strings, vectors and records whole.
  using Arguments = std::tuple<std::decay_t<P>...>;
};

template <auto Operation>
using CallbackOf = typename OperationTraits<Operation>::Callback;
template <auto Operation>
using ValueOf = typename OperationTraits<Operation>::Value;

template <typename Callback, typename Value>
void AnswerFailure(const Callback& callback, const base::exception::MarlException& failure) {
  if (!callback) return;
  if constexpr (std::is_same_v<Value, EmptyData>) {
    callback(failure.Code(), failure.what());
  } else {
    callback(failure.Code(), failure.what(), Value{});
  }
}

// The frame of every CastTransferApi method. `operationName` is
// "cast_transfer<Method>", `context` "CastTransferApi::<Method>".
template <auto Operation, typename... A>
void CallAsync(const char* operationName, const char* context, const CallbackOf<Operation>& callback,
               const A&... args) {
  using Traits = OperationTraits<Operation>;
  using R = typename Traits::Result;
  base::timeout_monitor::ApiMonitor monitor(kApiTag, operationName, kMethodThreshold);
  try {
    std::function<R()> task = [arguments = typename Traits::Arguments(args...)]() -> R {
      auto module = base::module::ModuleManager::GetInstance()->Get<CastTransfer>(false);
      return std::apply([&module](const auto&... copies) -> R { return ((*module).*Operation)(copies...); },
                        arguments);
    };
    std::string name(operationName);
    auto executor = base::threading::Fiber::GetLogicExecutor();
    if constexpr (std::is_void_v<R>) {
      base::threading::Fiber::Async(std::move(task), callback, name, std::move(executor));
    } else {
      base::threading::Fiber::Async<R>(std::move(task), callback, name, std::move(executor));
    }
  } catch (...) {
    auto failure = base::exception::detail::HandleExceptionInfo(std::current_exception(), context, kApiTag);
    AnswerFailure<CallbackOf<Operation>, typename Traits::Value>(callback, failure);
  }
}

// The bound of the limited functions (the test hook may shorten it).
std::chrono::nanoseconds SyncCallLimit() noexcept;

enum class Wait { kUnlimited, kLimited };

// The frame of every synchronous function: runs `method` (the
// CastTransferApi method of the same name) with the arguments and a
// ResponseInvoker's callback and waits for the answer.
template <auto Operation, typename Method, typename... A>
Response<ValueOf<Operation>> CallSync(const char* name, Wait wait, Method method, const A&... args) noexcept {
  using Value = ValueOf<Operation>;
  const bool limited = wait == Wait::kLimited;
  base::timeout_monitor::ApiMonitor monitor(kApiTag, name, limited ? kLimitedThreshold : kUnlimitedThreshold);
  Response<Value> response;
  try {
    if (base::threading::detail::OnExecutorThread()) {
      // The logic executor runs the task and its answer; a plain wait here
      // would block an executor thread that the answer may need.
      base::log::LogManager::GetCommonLogger(kApiTag)->Error("{} refused: called on a framework executor thread",
                                                             name);
      response.code = base::result::kBadRequest;
      response.message = kExecutorThreadText;
      return response;
    }
    typename OperationTraits<Operation>::Invoker invoker;
    method(args..., invoker.GetCallback());
    return WaitResponse(invoker, limited ? SyncCallLimit() : std::chrono::nanoseconds(0));
  } catch (...) {
    try {
      auto failure = base::exception::detail::HandleExceptionInfo(std::current_exception(), name, kApiTag);
      response = Response<Value>();
      response.code = failure.Code();
      response.message = failure.what();
    } catch (...) {
      response = Response<Value>();
      response.code = base::result::kUnfinishedTask;
    }
    return response;
  }
}

}  // namespace marl::cast_transfer::detail
