#pragma once

// One line per client-API operation over the frames of client_api_call.h.
// `Hooks` is an expression naming the library's ApiHooks (frame fault and
// the bound of the waiting functions); `Interface::Name` is the module
// operation, which fixes the value, callback and argument types.

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/client_api_call.h"

#define MARL_API_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_API_UNPACK(...) __VA_ARGS__

// An asynchronous method `Class::Name`: monitor and task name
// "<Prefix><Name>" under `Tag`, failure place "<Class>::<Name>", answered on
// the `Where` executor (kLogicExecutor or kCallbackExecutor). `Params` are
// the parameters before the callback, the rest the names passed on. The _AS
// form answers `Answered` (e.g. void where the method drops the result).
#define MARL_API_METHOD_AS(Hooks, Class, Prefix, Tag, Interface, Where, Answered, Name, Params, ...)              \
  void Class::Name(MARL_API_LEADING Params const typename ::marl::client_api::ResultShape<Answered>::Callback& \
                       callback) noexcept {                                                                    \
    ::marl::client_api::CallAsync<&Interface::Name, ::marl::client_api::FrameThrow::kReport, Answered>(        \
        (Hooks).Frame(Tag, #Prefix #Name, #Class "::" #Name, ::marl::client_api::AnswerOn::Where),             \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                                  \
  }
#define MARL_API_METHOD(Hooks, Class, Prefix, Tag, Interface, Where, Name, Params, ...)                      \
  MARL_API_METHOD_AS(Hooks, Class, Prefix, Tag, Interface, Where,                                           \
                     typename ::marl::client_api::OperationTraits<&Interface::Name>::Result, Name, Params \
                         __VA_OPT__(, ) __VA_ARGS__)

// The same with the task itself on the callback executor (a module operation
// that waits for something the logic executor has to do), answered in that job.
#define MARL_API_CALLBACK_METHOD_AS(Hooks, Class, Prefix, Tag, Interface, Answered, Name, Params, ...)             \
  void Class::Name(MARL_API_LEADING Params const typename ::marl::client_api::ResultShape<Answered>::Callback&    \
                       callback) noexcept {                                                                       \
    ::marl::client_api::CallAsync<&Interface::Name, ::marl::client_api::FrameThrow::kReport, Answered>(           \
        (Hooks).CallbackFrame(Tag, #Prefix #Name, #Class "::" #Name), callback __VA_OPT__(, ) __VA_ARGS__);       \
  }
#define MARL_API_CALLBACK_METHOD(Hooks, Class, Prefix, Tag, Interface, Name, Params, ...)                       \
  MARL_API_CALLBACK_METHOD_AS(Hooks, Class, Prefix, Tag, Interface,                                           \
                              typename ::marl::client_api::OperationTraits<&Interface::Name>::Result, Name, Params \
                                  __VA_OPT__(, ) __VA_ARGS__)

// A waiting function `Space::Name` over `Class::Name`: monitor "<Name>"
// under `Tag`; `WaitKind` kLimited (the hooks' bound) or kUnlimited. The _AS
// form waits for `Answered`.
#define MARL_API_SYNC_AS(Hooks, Space, Tag, Class, Interface, Answered, WaitKind, Name, Params, ...)           \
  ::marl::Response<typename ::marl::client_api::ResultShape<Answered>::Value> Space::Name(                     \
      MARL_API_UNPACK Params) noexcept {                                                                      \
    return ::marl::client_api::CallSync<&Interface::Name, Answered>(Tag, #Name, ::marl::client_api::Wait::WaitKind, \
                                                                    (Hooks).SyncCallLimit(),                   \
                                                                    &Class::Name __VA_OPT__(, ) __VA_ARGS__);  \
  }
#define MARL_API_SYNC(Hooks, Space, Tag, Class, Interface, WaitKind, Name, Params, ...)                        \
  MARL_API_SYNC_AS(Hooks, Space, Tag, Class, Interface,                                                       \
                   typename ::marl::client_api::OperationTraits<&Interface::Name>::Result, WaitKind, Name, Params \
                       __VA_OPT__(, ) __VA_ARGS__)

// A forwarding function `Space::Name`: hands its arguments, the caller's
// callback among them, to `Class::Name` under monitor "<Name>" (`Tag`, 10 ms).
#define MARL_API_FORWARD(Space, Tag, Class, Name, Params, ...)                       \
  void Space::Name(MARL_API_UNPACK Params) noexcept {                               \
    ::marl::client_api::Forward(Tag, #Name, &Class::Name __VA_OPT__(, ) __VA_ARGS__); \
  }
