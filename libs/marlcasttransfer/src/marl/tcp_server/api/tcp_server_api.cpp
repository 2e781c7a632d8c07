/*
 * Exposes the operations of the TcpServer module as asynchronous methods with a callback and as
 * blocking functions of the same names, and connects observers to the module's signals. Two macros
 * generate both forms from one row per operation. A blocking function runs through its
 * asynchronous counterpart and waits under a limit that all of them share.
 */
#include "marl/tcp_server/tcp_server_api.h"

#include <exception>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/client_api/limit_hook.h"
#include "marl/detail/observer_registration.h"
#include "marl/tcp_server/tcp_server_sync_api.h"

namespace marl::tcp_server {

namespace {

constexpr char kApiTag[] = "marl.tcp_server";
// Initialized at compile time, so a blocking call made during static initialization already finds
// a valid limit.
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);

client_api::MethodFrame Frame(const char* name, const char* context) {
  return {kApiTag, name, context, client_api::AnswerOn::kLogicExecutor, false};
}

}  // namespace

namespace detail {
// The blocking functions read the limit at each call, so a new value applies from the next call
// on.
void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }
}  // namespace detail

// Binds one observer to the three server signals. Nothing is connected when the registration tests
// false.
void TcpServerSignalsRegister_AddObserver(TcpServerSignals& signals,
                                          const std::weak_ptr<TcpServerObserver>& observer) {
  marl::detail::ObserverRegistration<TcpServerObserver> registration(observer, kApiTag);
  if (!registration) return;
  registration.Async(signals.onOpen, &TcpServerObserver::onOpen, "TcpServerObserver.onOpen");
  registration.Async(signals.onClose, &TcpServerObserver::onClose, "TcpServerObserver.onClose");
  registration.Async(signals.onRecvData, &TcpServerObserver::onRecvData, "TcpServerObserver.onRecvData");
}

void TcpServerSignalsRegister_RemoveObserver(const std::weak_ptr<TcpServerObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kApiTag, "TcpServerSignalsRegister_RemoveObserver");
}

}  // namespace marl::tcp_server

// One row per operation: the method, its parameters before the callback and
// the names passed on.
#define MARL_TCP_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
// MARL_TCP_ASYNC(StopServer, (int channelId), channelId) defines TcpServerApi::StopServer(int
// channelId, callback), with "tcp_serverStopServer" as its frame name. Params must keep its
// parentheses: they make it the argument list of MARL_TCP_LEADING, which adds the comma before the
// callback only when there are parameters.
#define MARL_TCP_ASYNC(Name, Params, ...)                                                                    \
  void TcpServerApi::Name(MARL_TCP_LEADING Params const client_api::CallbackOf<&TcpServer::Name>& callback) { \
    client_api::CallAsync<&TcpServer::Name>(Frame("tcp_server" #Name, "TcpServerApi::" #Name),             \
                                            callback __VA_OPT__(, ) __VA_ARGS__);                           \
  }
// Defines a free function in the namespace, not a member. It passes the address of the
// asynchronous method of the same name, so that method must exist with matching parameters.
#define MARL_TCP_SYNC(Name, Params, ...)                                                                 \
  Response<client_api::ValueOf<&TcpServer::Name>> Name(MARL_TCP_UNPACK Params) noexcept {              \
    return client_api::CallSync<&TcpServer::Name>(kApiTag, #Name, client_api::Wait::kLimited,           \
                                                  g_syncCallLimit.Get(),                                \
                                                  &TcpServerApi::Name __VA_OPT__(, ) __VA_ARGS__);      \
  }
// Strips the parentheses around Params. It may follow the macro that uses it, since names are
// expanded only where a row is written.
#define MARL_TCP_UNPACK(...) __VA_ARGS__

namespace marl::tcp_server {

// A new operation needs a row in both groups, with the argument names in the order of the
// parameters.
MARL_TCP_ASYNC(StartServer, (const marl::cast_transfer::NetInfo& netInfo), netInfo)
MARL_TCP_ASYNC(StopServer, (int channelId), channelId)
MARL_TCP_ASYNC(SendData, (long long clientHandle, const std::string& data), clientHandle, data)
MARL_TCP_ASYNC(CloseClient, (long long clientHandle), clientHandle)
MARL_TCP_ASYNC(GetClientNetInfo, (long long clientHandle), clientHandle)

MARL_TCP_SYNC(StartServer, (const marl::cast_transfer::NetInfo& netInfo), netInfo)
MARL_TCP_SYNC(StopServer, (int channelId), channelId)
MARL_TCP_SYNC(SendData, (long long clientHandle, const std::string& data), clientHandle, data)
MARL_TCP_SYNC(CloseClient, (long long clientHandle), clientHandle)
MARL_TCP_SYNC(GetClientNetInfo, (long long clientHandle), clientHandle)

#undef MARL_TCP_ASYNC
#undef MARL_TCP_SYNC
#undef MARL_TCP_UNPACK
#undef MARL_TCP_LEADING

void TcpServerApi::AddTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer) {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<TcpServer>(false);
    TcpServerSignalsRegister_AddObserver(module->GetTcpServerSignals(), observer);
  } catch (...) {
    // Reporting can throw as well, so it has its own handler. No failure reaches the caller, who
    // is not told that the observer was not added.
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "TcpServerApi::AddTcpServerObserver",
                                                   kApiTag);
    } catch (...) {
    }
  }
}

// Needs only the observer, not the module, so unlike adding it has no module lookup that could
// fail.
void TcpServerApi::RemoveTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer) {
  TcpServerSignalsRegister_RemoveObserver(observer);
}

void AddTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer) {
  TcpServerApi::AddTcpServerObserver(observer);
}

void RemoveTcpServerObserver(const std::weak_ptr<TcpServerObserver>& observer) {
  TcpServerApi::RemoveTcpServerObserver(observer);
}

}  // namespace marl::tcp_server
