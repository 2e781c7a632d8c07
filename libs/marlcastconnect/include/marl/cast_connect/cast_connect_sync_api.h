#pragma once

// Synchronous cast-connect functions: each runs the CastConnectApi method of
// the same name and waits at most 5 s for its answer on the calling thread (a
// thread outside the framework's executors, such as the UI thread). Monitor
// "<Function>" under "marl.cast_connect", 10 ms, covering the wait.
//   - success: the value, 900200 and an empty message;
//   - failure: a value-initialised value with the failure code and text;
//   - no answer within 5 s: 902007 "Sync call timeout" (a later answer is
//     discarded);
//   - called on a framework executor thread: 900400 "Sync call on framework
//     executor thread" at once.
// SetWifiConnectResult does not wait: it hands the callback on and returns.

#include <memory>
#include <vector>

#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_observer.h"
#include "marl/cast_connect/cast_connect_types.h"
#include "marl/cast_connect/marlcastconnect_export.h"
#include "marl/response.h"

namespace marl::cast_connect {

MARLCASTCONNECT_EXPORT void AddCastConnectEventObserver(
    const std::weak_ptr<CastConnectEventObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT void RemoveCastConnectEventObserver(
    const std::weak_ptr<CastConnectEventObserver>& observer) noexcept;

MARLCASTCONNECT_EXPORT Response<bool> InitModule() noexcept;
MARLCASTCONNECT_EXPORT Response<bool> UnInitModule() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> ConnectTarget(const ConnectInfo& info) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> DisconnectTarget() noexcept;
MARLCASTCONNECT_EXPORT void SetWifiConnectResult(bool connected, const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetHostConfigInfo(const HostDevConfigInfo& info) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxBaseInfo(const DpxDevBaseInfo& info) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxHidConnectState(bool bConnect) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxUcpHandle(long long handle) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxDpSupportState(bool support) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetHostTlsSupportState(bool support) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxAudioDeviceInfo(const AudioInfo& info) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxByodSupportState(bool support) noexcept;
MARLCASTCONNECT_EXPORT Response<HostDevBaseInfo> GetHostBaseInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<bool> SetDpxMonitorInfo(long long handle, const ScreenRect& rect) noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> StartProxyConnect() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> StopProxyConnect() noexcept;
MARLCASTCONNECT_EXPORT Response<bool> GetNeedPatentByPass() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> Start() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> Stop() noexcept;

}  // namespace marl::cast_connect
