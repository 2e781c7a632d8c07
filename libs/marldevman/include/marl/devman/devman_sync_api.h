#pragma once

// The exported device-management functions. The waiting ones run the
// DevmanApi method of their name and answer the module's value (900200) or
// its failure with a value-initialised value, under monitor "<Function>" on
// "marl.devman" (10 ms, spanning the wait); after 5 s without an answer,
// 902007 "Sync call timeout" (the operation still runs, its late answer is
// dropped). On a framework executor thread they answer 900400 at once. The
// pass-throughs hand the caller's callback to the method under the same kind
// of monitor and return at once.

#include <memory>
#include <string>

#include "marl/devman/devman_api.h"
#include "marl/devman/devman_observer.h"
#include "marl/response.h"

#define MARL_DEVMAN_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::devman {

MARL_DEVMAN_SYNC_EXPORT void AddObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept;
MARL_DEVMAN_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept;

MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetDevmanEnable(bool enable) noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<bool> GetDevmanEnable() noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetDispatcherHost(const std::string& host) noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<std::string> GetDispatcherHost() noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetDevmanDispatcherHost(const std::string& host) noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<std::string> GetDevmanDispatcherHost() noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<RegisterState> GetRegisterState() noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetRegisterInfos(const RegisterInfo& info) noexcept;
MARL_DEVMAN_SYNC_EXPORT void UploadDevmanOtherInfo(const OtherInfo& info,
                                                   const DevmanApi::ResultCallback& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT void UploadEvent(const Event& event, const DevmanApi::ResultCallback& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT void UploadAlarm(const Alarm& alarm, const DevmanApi::ResultCallback& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT void UploadAlarm2(const AlarmInfo& alarm, const DevmanApi::ResultCallback& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT void GetStaticMessageList(
    const DevmanApi::ValueCallback<StaticMessageList>& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT void DownloadFile(const DownloadInfo& info, const DevmanApi::ResultCallback& callback) noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetAutoPStatus(bool status) noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<bool> GetAutoPStatus() noexcept;
MARL_DEVMAN_SYNC_EXPORT Response<EmptyData> SetLanguage(const std::string& language) noexcept;

}  // namespace marl::devman
