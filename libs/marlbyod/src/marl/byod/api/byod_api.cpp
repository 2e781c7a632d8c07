/*
 * Defines the asynchronous BYOD client methods, one macro line each, and connects observers to the
 * module's signals. A method line hands its name, parameter list and argument names to the shared
 * MARL_API_METHOD, together with the test hooks, the log tag, the module interface and the
 * executor choice. Observers take another path: AddObserver reaches the module's signals and
 * connects twelve members, while RemoveObserver works from the observer alone.
 */
#include "marl/byod/byod_api.h"

#include "api_frame.h"
#include "marl/byod/byod.h"
#include "marl/detail/observer_registration.h"

// Params comes in its own parentheses so that the commas inside the list do not split it into
// several macro arguments. __VA_OPT__ puts a comma before the argument names only when there are
// some, so UnInitByod with () leaves no stray comma.
#define MARL_BYOD_ASYNC_ON(Where, Name, Params, ...)                                                        \
  MARL_API_METHOD(detail::Hooks(), ByodApi, byod, detail::kByodTag, Byod, Where, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)
#define MARL_BYOD_ASYNC(Name, Params, ...) MARL_BYOD_ASYNC_ON(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// The eight operations on kCallbackExecutor are the same eight that byod_sync_api.cpp forwards
// with a callback instead of waiting for. Check both lists when moving an operation.
#define MARL_BYOD_ASYNC_CB(Name, Params, ...) \
  MARL_BYOD_ASYNC_ON(kCallbackExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::byod {

// The names after the parameter list must repeat the parameters in declared order; SetByodHandle,
// for instance, passes handle, type, host.
MARL_BYOD_ASYNC(InitByod, (const ByodParam& param), param)
MARL_BYOD_ASYNC(UnInitByod, ())
MARL_BYOD_ASYNC(GetByodHostCapability, ())
MARL_BYOD_ASYNC(GetByodAvailable, ())
MARL_BYOD_ASYNC_CB(StartByod, (const std::string& hostIp), hostIp)
MARL_BYOD_ASYNC_CB(StopByod, ())
MARL_BYOD_ASYNC(GetByodType, ())
MARL_BYOD_ASYNC(SetByodHandle, (long long handle, ByodChannelType type, const HostInfo& host), handle, type, host)
MARL_BYOD_ASYNC(GetByodCapability, ())
MARL_BYOD_ASYNC(ControlByod, (const std::string& hostIp, const ByodStatusInfo& status), hostIp, status)
MARL_BYOD_ASYNC(GetByodState, ())
MARL_BYOD_ASYNC(CreateServer, (const NetInfo& info), info)
MARL_BYOD_ASYNC(ReleaseServer, ())
MARL_BYOD_ASYNC(GetDriverInstalled, ())
MARL_BYOD_ASYNC(StartInstallDriver, ())
MARL_BYOD_ASYNC(GetInstallState, ())
MARL_BYOD_ASYNC(SetShareAudioEnable, (bool enable), enable)
MARL_BYOD_ASYNC(GetAudioTalkId, ())
MARL_BYOD_ASYNC_CB(InitDriver, ())
MARL_BYOD_ASYNC_CB(UnInitDriver, ())
MARL_BYOD_ASYNC(IsSupportByod, ())
MARL_BYOD_ASYNC_CB(SetDebugPlaybackData, (bool enable), enable)
MARL_BYOD_ASYNC_CB(SetDebugCapData, (bool enable), enable)
MARL_BYOD_ASYNC(GetAudioDriverInstalled, ())
MARL_BYOD_ASYNC(StartInstallAudioDriver, ())
MARL_BYOD_ASYNC(SetAudioDevice, (const std::string& name), name)
MARL_BYOD_ASYNC(ConnectByodServer, (const ChannelInfo& info), info)
MARL_BYOD_ASYNC(DisconnectByodServer, ())
MARL_BYOD_ASYNC(SetHardAudioEnable, (bool enable), enable)
MARL_BYOD_ASYNC(GetHardAudioEnable, ())
MARL_BYOD_ASYNC(HasCameraPermissions, ())
MARL_BYOD_ASYNC(GetCameraInstallResult, ())
MARL_BYOD_ASYNC(GetByodAvailableState, ())
MARL_BYOD_ASYNC(SetHostByodMode, (bool enable), enable)
MARL_BYOD_ASYNC(SetByodConnectingHandle, (long long handle, ByodChannelType type), handle, type)
MARL_BYOD_ASYNC_CB(StartDriver, ())
MARL_BYOD_ASYNC_CB(StopDriver, ())
MARL_BYOD_ASYNC(Start, ())
MARL_BYOD_ASYNC(Stop, ())
MARL_BYOD_ASYNC(IsSupportDriver, ())

void ByodSignalsRegister_AddObserver(ByodSignals& signals, const std::weak_ptr<ByodObserver>& observer) {
  marl::detail::ObserverRegistration<ByodObserver> registration(observer, detail::kByodTag);
  if (!registration) return;
// The member name is used three times: as the signal, as the observer's method and, as text, in
// the label. ByodSignals and ByodObserver must therefore name an event alike.
#define MARL_BYOD_OBSERVE(member) registration.Async(signals.member, &ByodObserver::member, "ByodObserver." #member)
  MARL_BYOD_OBSERVE(onByodAvailable);
  MARL_BYOD_OBSERVE(onByodHostCapability);
  MARL_BYOD_OBSERVE(onByodState);
  MARL_BYOD_OBSERVE(onByodCapability);
  MARL_BYOD_OBSERVE(onByodStatusInfoChanged);
  MARL_BYOD_OBSERVE(onDriverInstallState);
  MARL_BYOD_OBSERVE(onAudioTalkIdChanged);
  MARL_BYOD_OBSERVE(onByodStateEx);
  MARL_BYOD_OBSERVE(onAudioDriverInstallState);
  MARL_BYOD_OBSERVE(onByodConnectState);
  MARL_BYOD_OBSERVE(onByodAvailableState);
  MARL_BYOD_OBSERVE(onDriverNeedReboot);
#undef MARL_BYOD_OBSERVE
}

// ByodImpl creates its signals in the constructor and keeps them through Stop and a new Start, so
// an observer may be added before Start.
void ByodApi::AddObserver(const std::weak_ptr<ByodObserver>& observer) noexcept {
  client_api::WithModuleSignals<Byod>(detail::kByodTag, "ByodApi::AddObserver",
                                      [&](ByodSignals& signals) { ByodSignalsRegister_AddObserver(signals, observer); });
}

void ByodApi::RemoveObserver(const std::weak_ptr<ByodObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kByodTag, "ByodApi::RemoveObserver");
}

}  // namespace marl::byod
