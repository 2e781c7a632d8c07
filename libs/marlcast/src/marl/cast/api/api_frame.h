#pragma once

// What the four client APIs of the library share: their tags, the method
// frame, the limit of the bounded synchronous functions and the test hooks.

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"
#include "marl/client_api/client_api_call.h"
#include "marl/detail/observer_registration.h"

namespace marl::cast::detail {

inline constexpr char kCastTag[] = "marl.cast";
inline constexpr char kCastProxyTag[] = "marl.cast_proxy";
inline constexpr char kTouchControlTag[] = "marl.touch_control";
inline constexpr char kVirtualDisplayTag[] = "marl.virtual_display";

// The method frames' fault and the bound of the synchronous functions (5 s
// unless a test shortened it).
client_api::ApiHooks& Hooks() noexcept;

// Test hooks: a shorter bound (zero or less restores 5 s), and a method frame
// that fails as an allocation would.
void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
void SetMethodFrameFault(bool enabled) noexcept;

// Takes `Module`'s signal block and hands it to `connect`; a failure is
// reported under `context` and `tag` and goes no further.
template <typename Module, typename Connect>
void WithSignals(const char* tag, const char* context, Connect connect) noexcept {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<Module>(false);
    connect(module->GetSignals());
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), context, tag);
    } catch (...) {
    }
  }
}

}  // namespace marl::cast::detail

// One asynchronous method or synchronous function, one line, answered on the
// logic executor: api_rows.h's rows over the library's hooks.
#define MARL_CAST_METHOD_AS(Class, Space, Tag, Interface, Answered, Name, Params, ...)                           \
  MARL_API_METHOD_AS(::marl::cast::detail::Hooks(), Class, Space, Tag, Interface, kLogicExecutor, Answered, Name, \
                     Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_CAST_METHOD(Class, Space, Tag, Interface, Name, Params, ...)                                \
  MARL_API_METHOD(::marl::cast::detail::Hooks(), Class, Space, Tag, Interface, kLogicExecutor, Name, Params \
                  __VA_OPT__(, ) __VA_ARGS__)
#define MARL_CAST_SYNC_AS(Space, Tag, Class, Interface, Answered, WaitKind, Name, Params, ...)                   \
  MARL_API_SYNC_AS(::marl::cast::detail::Hooks(), Space, Tag, Class, Interface, Answered, WaitKind, Name, Params \
                   __VA_OPT__(, ) __VA_ARGS__)
#define MARL_CAST_SYNC(Space, Tag, Class, Interface, WaitKind, Name, Params, ...)                              \
  MARL_API_SYNC(::marl::cast::detail::Hooks(), Space, Tag, Class, Interface, WaitKind, Name, Params __VA_OPT__(, ) \
                    __VA_ARGS__)
