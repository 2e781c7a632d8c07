#pragma once

// Synchronous cast functions: each runs the CastApi method of the same name
// and waits at most 5 s for its answer on the calling thread (a thread
// outside the framework's executors, such as the UI thread). Monitor
// "<Function>" under "marl.cast", 10 ms, covering the wait.
//   - success: the value, 900200 and an empty message;
//   - failure: a value-initialised value with the failure code and text;
//   - no answer within 5 s: 902007 "Sync call timeout" (a later answer is
//     discarded);
//   - called on a framework executor thread: 900400 "Sync call on framework
//     executor thread" at once.
// A value means nothing unless the code is 900200 (IsCastWorking false with
// 902007 does not mean the cast stopped).

#include <memory>

#include "marl/cast/cast_observer.h"
#include "marl/cast/cast_types.h"
#include "marl/cast/marlcast_export.h"
#include "marl/response.h"

namespace marl::cast {

MARLCAST_EXPORT void AddCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept;
MARLCAST_EXPORT void RemoveCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept;

MARLCAST_EXPORT Response<ConnectionState> GetConnectionState() noexcept;
MARLCAST_EXPORT Response<bool> CreateConnection(const ConnectionParams& params) noexcept;
MARLCAST_EXPORT Response<bool> DestroyConnection() noexcept;
MARLCAST_EXPORT Response<bool> SetDpxDeviceComHandle(long long handle) noexcept;
MARLCAST_EXPORT Response<bool> SetDpxDpSupportState(bool support) noexcept;
MARLCAST_EXPORT Response<bool> SetHostTlsSupportState(bool support) noexcept;
MARLCAST_EXPORT Response<bool> SetCastVideoInfo(const VideoCastInfo& info) noexcept;
MARLCAST_EXPORT Response<int> StartCast() noexcept;
MARLCAST_EXPORT Response<bool> StopCast(int castId) noexcept;
MARLCAST_EXPORT Response<bool> IsCastWorking(int castId) noexcept;
MARLCAST_EXPORT Response<bool> SetEnableCastVoice(bool enable) noexcept;
MARLCAST_EXPORT Response<bool> GetEnableCastVoice() noexcept;
MARLCAST_EXPORT Response<CastStateInfo> GetCastStateInfo() noexcept;
MARLCAST_EXPORT Response<bool> SetDpxAudioDeviceInfo(const AudioInfo& info) noexcept;
MARLCAST_EXPORT Response<HostDevBaseInfo> GetHostBaseInfo() noexcept;
MARLCAST_EXPORT Response<EmptyData> SetAudioTalkId(int talkId) noexcept;
MARLCAST_EXPORT Response<bool> StopCast2(int castId, bool notify) noexcept;
MARLCAST_EXPORT Response<EmptyData> SetUcpClient(long long handle, NetType netType) noexcept;
MARLCAST_EXPORT Response<bool> SetHostConfigInfo(const HostDevConfigInfo& info) noexcept;
MARLCAST_EXPORT Response<EmptyData> Start() noexcept;
MARLCAST_EXPORT Response<EmptyData> Stop() noexcept;

}  // namespace marl::cast
