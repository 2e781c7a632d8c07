#pragma once

// What the four client APIs of the library share: their tags, the method
// frame, the limit of the bounded synchronous functions and the test hooks.

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/detail/observer_registration.h"

namespace marl::cast::detail {

inline constexpr char kCastTag[] = "marl.cast";
inline constexpr char kCastProxyTag[] = "marl.cast_proxy";
inline constexpr char kTouchControlTag[] = "marl.touch_control";
inline constexpr char kVirtualDisplayTag[] = "marl.virtual_display";

// The frame of one method: answered on the logic executor.
client_api::MethodFrame Frame(const char* tag, const char* name, const char* context) noexcept;

// The bound of the synchronous functions (5 s unless a test shortened it).
std::chrono::nanoseconds SyncCallLimit() noexcept;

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

// One asynchronous method, one line: the class, the namespace token, the
// tag, the module interface, the method, its parameters before the callback
// and the names passed on. `Answered` is the operation's result unless the
// method drops it.
#define MARL_CAST_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_CAST_METHOD_AS(Class, Space, Tag, Interface, Answered, Name, Params, ...)                             \
  void Class::Name(MARL_CAST_LEADING Params const typename ::marl::client_api::ResultShape<Answered>::Callback& \
                       callback) noexcept {                                                                      \
    ::marl::client_api::CallAsync<&Interface::Name, ::marl::client_api::FrameThrow::kReport, Answered>(          \
        ::marl::cast::detail::Frame(Tag, #Space #Name, #Class "::" #Name), callback __VA_OPT__(, ) __VA_ARGS__); \
  }
#define MARL_CAST_METHOD(Class, Space, Tag, Interface, Name, Params, ...)                                  \
  MARL_CAST_METHOD_AS(Class, Space, Tag, Interface,                                                        \
                      typename ::marl::client_api::OperationTraits<&Interface::Name>::Result, Name, Params \
                          __VA_OPT__(, ) __VA_ARGS__)

// One synchronous function, one line: bounded (kLimited, the library's
// limit) or unbounded (kUnlimited).
#define MARL_CAST_UNPACK(...) __VA_ARGS__
#define MARL_CAST_SYNC_AS(Space, Tag, Class, Interface, Answered, WaitKind, Name, Params, ...)                  \
  ::marl::Response<typename ::marl::client_api::ResultShape<Answered>::Value> Space::Name(                    \
      MARL_CAST_UNPACK Params) noexcept {                                                                     \
    return ::marl::client_api::CallSync<&Interface::Name, Answered>(                                          \
        Tag, #Name, ::marl::client_api::Wait::WaitKind, ::marl::cast::detail::SyncCallLimit(), &Class::Name \
        __VA_OPT__(, ) __VA_ARGS__);                                                                          \
  }
#define MARL_CAST_SYNC(Space, Tag, Class, Interface, WaitKind, Name, Params, ...)                              \
  MARL_CAST_SYNC_AS(Space, Tag, Class, Interface,                                                              \
                    typename ::marl::client_api::OperationTraits<&Interface::Name>::Result, WaitKind, Name, Params \
                        __VA_OPT__(, ) __VA_ARGS__)
