#pragma once
// The exported ultrasound functions. Waiting ones run the UltrasoundApi
// method of the same name and wait at most 5 s on the calling thread
// (902007 "Sync call timeout" after it, the late answer discarded); the four
// forwarding ones hand the callback on and return. Each opens its own
// monitor "<Function>" under "marl.ultrasound", 10 ms.

#include <memory>
#include <vector>

#include "marl/cast_connect/marlcastconnect_export.h"
#include "marl/response.h"
#include "marl/ultrasound/ultrasound_api.h"

namespace marl::ultrasound {

MARLCASTCONNECT_EXPORT void AddObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT void RemoveObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT void SetUltrasoundSendEnable(bool enable, const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> SetUltrasoundRecvEnable(bool enable) noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> SetShareConfirmEnable(bool enable) noexcept;
MARLCASTCONNECT_EXPORT void GetUltrasoundSendEnable(const ValueCallback<bool>& callback) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> GetUltrasoundRecvEnable() noexcept;
MARLCASTCONNECT_EXPORT Response<bool> GetShareConfirmEnable() noexcept;
MARLCASTCONNECT_EXPORT void StartUltrasoundDetect(const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT void StopUltrasoundDetect(const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT Response<std::vector<ShareDeviceInfo>> GetShareDeviceInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> ClearShareDeviceInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<std::vector<DetectInfo>> GetDetectInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> ClearDetectInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> InitDetector() noexcept;

}  // namespace marl::ultrasound
