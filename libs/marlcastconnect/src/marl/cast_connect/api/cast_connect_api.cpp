/*
 * Defines the client-facing entry points of the cast-connect module. Rows of macros expand to the
 * asynchronous CastConnectApi methods and, at the end, to the waiting functions, while observer
 * registration and the forwarding SetWifiConnectResult are written out by hand. Observers are
 * attached straight to the module's signals; operations go through the shared hooks and the
 * executor named in their row.
 */
#include "marl/cast_connect/cast_connect_api.h"

#include "api_frame.h"
#include "marl/cast_connect/cast_connect.h"
#include "marl/cast_connect/cast_connect_sync_api.h"

// Params keeps its parentheses so that a list with commas, such as (long long handle, const
// ScreenRect& rect), stays one macro argument; the bare names to pass on follow it. __VA_OPT__
// adds the comma only when there are such names, so InitModule with () leaves no stray comma.
#define MARL_CC_ASYNC_ON(Where, Name, Params, ...)                                                              \
  MARL_API_METHOD(::marl::cast_connect::detail::Hooks(), CastConnectApi, cast_connect, detail::kCastConnectTag, \
                  CastConnect, Where, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_CC_ASYNC(Name, Params, ...) MARL_CC_ASYNC_ON(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// Names are fully qualified here because these rows are expanded outside the namespace, at the end
// of the file.
#define MARL_CC_WAIT(Name, Params, ...)                                                          \
  MARL_API_SYNC(::marl::cast_connect::detail::Hooks(), marl::cast_connect,                       \
                marl::cast_connect::detail::kCastConnectTag, marl::cast_connect::CastConnectApi, \
                marl::cast_connect::CastConnect, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::cast_connect {

// These rows must stay inside the namespace, since the macro uses CastConnectApi, CastConnect and
// detail unqualified. Each operation except SetWifiConnectResult also has a row in the waiting
// list below, with the same parameters; keep the two in step.
MARL_CC_ASYNC(InitModule, ())
MARL_CC_ASYNC(UnInitModule, ())
MARL_CC_ASYNC(ConnectTarget, (const ConnectInfo& info), info)
MARL_CC_ASYNC(DisconnectTarget, ())
MARL_CC_ASYNC_ON(kCallbackExecutor, SetWifiConnectResult, (bool connected), connected)
MARL_CC_ASYNC(SetHostConfigInfo, (const HostDevConfigInfo& info), info)
MARL_CC_ASYNC(SetDpxBaseInfo, (const DpxDevBaseInfo& info), info)
MARL_CC_ASYNC(SetDpxHidConnectState, (bool bConnect), bConnect)
MARL_CC_ASYNC(SetDpxUcpServerPortInfo, (const std::vector<ServiceInfo>& ports), ports)
MARL_CC_ASYNC(SetDpxUcpHandle, (long long handle), handle)
MARL_CC_ASYNC(SetDpxDpSupportState, (bool support), support)
MARL_CC_ASYNC(SetHostTlsSupportState, (bool support), support)
MARL_CC_ASYNC(SetDpxAudioDeviceInfo, (const AudioInfo& info), info)
MARL_CC_ASYNC(SetDpxByodSupportState, (bool support), support)
MARL_CC_ASYNC(GetHostBaseInfo, ())
MARL_CC_ASYNC(SetDpxMonitorInfo, (long long handle, const ScreenRect& rect), handle, rect)
MARL_CC_ASYNC(StartProxyConnect, ())
MARL_CC_ASYNC(StopProxyConnect, ())
MARL_CC_ASYNC(GetNeedPatentByPass, ())
MARL_CC_ASYNC(Start, ())
MARL_CC_ASYNC(Stop, ())

void CastConnectSignalsRegister_AddObserver(CastConnectSignals& signals,
                                            const std::weak_ptr<CastConnectEventObserver>& observer) {
  marl::detail::ObserverRegistration<CastConnectEventObserver> registration(observer, detail::kCastConnectTag);
  // A registration that tests false connects nothing, so no signal is touched.
  if (!registration) return;
// One name serves as signal, observer method and label, so the two members must be spelled alike:
// onConnected gives signals.onConnected, &CastConnectEventObserver::onConnected and
// "CastConnectEventObserver.onConnected".
#define MARL_CC_OBSERVE(member) \
  registration.Async(signals.member, &CastConnectEventObserver::member, "CastConnectEventObserver." #member)
  MARL_CC_OBSERVE(onRequestConnectionWifiInfo);
  MARL_CC_OBSERVE(onRequestLedModeChanged);
  MARL_CC_OBSERVE(onNotifyConnectTaskFinish);
  MARL_CC_OBSERVE(onConnecting);
  MARL_CC_OBSERVE(onConnected);
  MARL_CC_OBSERVE(onAuthError);
#undef MARL_CC_OBSERVE
}

void CastConnectApi::AddCastConnectEventObserver(const std::weak_ptr<CastConnectEventObserver>& observer) noexcept {
  // The lambda captures the observer by reference, so it is only valid during this call and must
  // not be kept for later.
  client_api::WithModuleSignals<CastConnect>(detail::kCastConnectTag, "CastConnectApi::AddCastConnectEventObserver",
                                   [&](CastConnectSignals& signals) {
                                     CastConnectSignalsRegister_AddObserver(signals, observer);
                                   });
}

void CastConnectApi::RemoveCastConnectEventObserver(
    const std::weak_ptr<CastConnectEventObserver>& observer) noexcept {
  // Removal goes by the observer alone and does not need the module's signals.
  marl::detail::RemoveObserver(observer, detail::kCastConnectTag, "CastConnectApi::RemoveCastConnectEventObserver");
}

void AddCastConnectEventObserver(const std::weak_ptr<CastConnectEventObserver>& observer) noexcept {
  CastConnectApi::AddCastConnectEventObserver(observer);
}

void RemoveCastConnectEventObserver(const std::weak_ptr<CastConnectEventObserver>& observer) noexcept {
  CastConnectApi::RemoveCastConnectEventObserver(observer);
}

void SetWifiConnectResult(bool connected, const ResultCallback& callback) noexcept {
  // Hands the caller's callback on instead of waiting, which is why this operation has no row in
  // the list below.
  client_api::Forward(detail::kCastConnectTag, "SetWifiConnectResult", &CastConnectApi::SetWifiConnectResult,
                      connected, callback);
}

}  // namespace marl::cast_connect

MARL_CC_WAIT(InitModule, ())
MARL_CC_WAIT(UnInitModule, ())
MARL_CC_WAIT(ConnectTarget, (const ConnectInfo& info), info)
MARL_CC_WAIT(DisconnectTarget, ())
MARL_CC_WAIT(SetHostConfigInfo, (const HostDevConfigInfo& info), info)
MARL_CC_WAIT(SetDpxBaseInfo, (const DpxDevBaseInfo& info), info)
MARL_CC_WAIT(SetDpxHidConnectState, (bool bConnect), bConnect)
MARL_CC_WAIT(SetDpxUcpServerPortInfo, (const std::vector<ServiceInfo>& ports), ports)
MARL_CC_WAIT(SetDpxUcpHandle, (long long handle), handle)
MARL_CC_WAIT(SetDpxDpSupportState, (bool support), support)
MARL_CC_WAIT(SetHostTlsSupportState, (bool support), support)
MARL_CC_WAIT(SetDpxAudioDeviceInfo, (const AudioInfo& info), info)
MARL_CC_WAIT(SetDpxByodSupportState, (bool support), support)
MARL_CC_WAIT(GetHostBaseInfo, ())
MARL_CC_WAIT(SetDpxMonitorInfo, (long long handle, const ScreenRect& rect), handle, rect)
MARL_CC_WAIT(StartProxyConnect, ())
MARL_CC_WAIT(StopProxyConnect, ())
MARL_CC_WAIT(GetNeedPatentByPass, ())
MARL_CC_WAIT(Start, ())
MARL_CC_WAIT(Stop, ())
