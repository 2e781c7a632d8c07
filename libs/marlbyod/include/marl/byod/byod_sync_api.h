#pragma once

// The exported BYOD functions the application calls from its UI thread.
//
// Waiting functions run the ByodApi method of the same name and wait for its
// answer on the calling thread (a thread outside the framework's executors),
// at most 5 s, except ReleaseServer, StartInstallDriver and
// StartInstallAudioDriver, which wait without limit. Monitor "<Function>"
// under "marl.byod" covering the wait, 10 ms (50 ms for the three unbounded).
//   - success: the value, 900200 and an empty message;
//   - failure: a value-initialised value with the failure code and text;
//   - no answer within 5 s: 902007 "Sync call timeout" (a later answer is
//     discarded);
//   - called on a framework executor thread: 900400 "Sync call on framework
//     executor thread" at once.
// Forwarding functions (those taking a callback) hand the callback to the
// method and return at once under the same monitor. AddObserver and
// RemoveObserver hand the observer to ByodApi, with no monitor.

#include <memory>
#include <string>
#include <vector>

#include "marl/byod/byod_api.h"
#include "marl/byod/byod_observer.h"
#include "marl/byod/byod_types.h"
#include "marl/byod/marlbyod_export.h"
#include "marl/response.h"

namespace marl::byod {

MARLBYOD_EXPORT void AddObserver(const std::weak_ptr<ByodObserver>& observer) noexcept;
MARLBYOD_EXPORT void RemoveObserver(const std::weak_ptr<ByodObserver>& observer) noexcept;

MARLBYOD_EXPORT Response<EmptyData> InitByod(const ByodParam& param) noexcept;
MARLBYOD_EXPORT Response<EmptyData> UnInitByod() noexcept;
MARLBYOD_EXPORT Response<std::vector<ByodHostCapability>> GetByodHostCapability() noexcept;
MARLBYOD_EXPORT Response<bool> GetByodAvailable() noexcept;
MARLBYOD_EXPORT void StartByod(const std::string& hostIp, const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT void StopByod(const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT Response<ByodChannelType> GetByodType() noexcept;
MARLBYOD_EXPORT Response<EmptyData> SetByodHandle(long long handle, ByodChannelType type,
                                                  const HostInfo& host) noexcept;
MARLBYOD_EXPORT Response<ByodCapability> GetByodCapability() noexcept;
MARLBYOD_EXPORT Response<EmptyData> ControlByod(const std::string& hostIp, const ByodStatusInfo& status) noexcept;
MARLBYOD_EXPORT Response<ByodState> GetByodState() noexcept;
MARLBYOD_EXPORT Response<EmptyData> ReleaseServer() noexcept;
MARLBYOD_EXPORT Response<bool> GetDriverInstalled() noexcept;
MARLBYOD_EXPORT Response<EmptyData> StartInstallDriver() noexcept;
MARLBYOD_EXPORT Response<DriverInstallState> GetInstallState() noexcept;
MARLBYOD_EXPORT Response<EmptyData> SetShareAudioEnable(bool enable) noexcept;
MARLBYOD_EXPORT Response<int> GetAudioTalkId() noexcept;
MARLBYOD_EXPORT void InitDriver(const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT void UnInitDriver(const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT Response<bool> IsSupportByod() noexcept;
MARLBYOD_EXPORT void SetDebugPlaybackData(bool enable, const ValueCallback<bool>& callback) noexcept;
MARLBYOD_EXPORT void SetDebugCapData(bool enable, const ValueCallback<bool>& callback) noexcept;
MARLBYOD_EXPORT Response<bool> GetAudioDriverInstalled() noexcept;
MARLBYOD_EXPORT Response<EmptyData> StartInstallAudioDriver() noexcept;
MARLBYOD_EXPORT Response<bool> SetAudioDevice(const std::string& name) noexcept;
MARLBYOD_EXPORT Response<bool> ConnectByodServer(const ChannelInfo& info) noexcept;
MARLBYOD_EXPORT Response<bool> DisconnectByodServer() noexcept;
MARLBYOD_EXPORT Response<EmptyData> SetHardAudioEnable(bool enable) noexcept;
MARLBYOD_EXPORT Response<bool> GetHardAudioEnable() noexcept;
MARLBYOD_EXPORT Response<bool> HasCameraPermissions() noexcept;
MARLBYOD_EXPORT Response<InstallExtensionError> GetCameraInstallResult() noexcept;
MARLBYOD_EXPORT Response<ByodAvailableState> GetByodAvailableState() noexcept;
MARLBYOD_EXPORT Response<EmptyData> SetHostByodMode(bool enable) noexcept;
MARLBYOD_EXPORT Response<EmptyData> SetByodConnectingHandle(long long handle, ByodChannelType type) noexcept;
MARLBYOD_EXPORT void StartDriver(const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT void StopDriver(const ResultCallback& callback) noexcept;
MARLBYOD_EXPORT Response<EmptyData> Start() noexcept;
MARLBYOD_EXPORT Response<EmptyData> Stop() noexcept;
MARLBYOD_EXPORT Response<bool> IsSupportDriver() noexcept;

}  // namespace marl::byod
