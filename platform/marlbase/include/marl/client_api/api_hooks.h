#pragma once

// What one client API keeps for its tests: a fault of its method frames and
// the bound of its waiting functions (see LimitHook). Meant for static
// storage (constant-initialised); any thread.

#include <atomic>
#include <chrono>
#include <exception>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/client_api/limit_hook.h"

namespace marl::client_api {

class ApiHooks {
 public:
  constexpr ApiHooks() noexcept = default;

  // The frame of one method, failing as an allocation would while the fault
  // is set.
  MethodFrame Frame(const char* tag, const char* name, const char* context, AnswerOn answerOn) const noexcept {
    return {tag, name, context, answerOn, m_fault.load(std::memory_order_relaxed)};
  }
  // The frame of a method whose task runs on the callback executor, which
  // answers in the same job.
  MethodFrame CallbackFrame(const char* tag, const char* name, const char* context) const noexcept {
    MethodFrame frame = Frame(tag, name, context, AnswerOn::kCallbackExecutor);
    frame.taskOn = MethodFrame::TaskOn::kCallbackExecutor;
    return frame;
  }
  std::chrono::nanoseconds SyncCallLimit() const noexcept { return m_limit.Get(); }
  void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { m_limit.Set(limit); }
  void SetMethodFrameFault(bool enabled) noexcept { m_fault.store(enabled, std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_fault{false};
  LimitHook m_limit{kDefaultSyncCallLimit};
};

// Takes `Module` from the module manager and hands it to `connect`; a
// failure (902001 without the module) is reported through
// HandleExceptionInfo under `context` and `tag` and goes no further.
template <typename Module, typename Connect>
void WithModule(const char* tag, const char* context, Connect connect) noexcept {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<Module>(false);
    connect(*module);
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), context, tag);
    } catch (...) {
    }
  }
}

// The same with `Module`'s signal block (GetSignals).
template <typename Module, typename Connect>
void WithModuleSignals(const char* tag, const char* context, Connect connect) noexcept {
  WithModule<Module>(tag, context, [&](Module& module) { connect(module.GetSignals()); });
}

}  // namespace marl::client_api
