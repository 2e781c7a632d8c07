#pragma once

// The exported upgrade functions. The waiting ones run the UpgradeApi method
// of their name and answer the module's value (900200) or its failure with a
// value-initialised value, under monitor "<Function>" on "marl.upgrade"
// spanning the wait: 10 ms and at most 5 s (then 902007 "Sync call
// timeout"), except GetMobileDownloadUrl, which waits for the answer however
// long it takes (50 ms monitor). On a framework executor thread they answer
// 900400 at once. ConfirmUpgrade hands the caller's callback on and returns.

#include <memory>
#include <string>

#include "marl/response.h"
#include "marl/upgrade/upgrade_api.h"
#include "marl/upgrade/upgrade_observer.h"

#define MARL_UPGRADE_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::upgrade {

MARL_UPGRADE_SYNC_EXPORT void AddObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept;
MARL_UPGRADE_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept;

MARL_UPGRADE_SYNC_EXPORT Response<EmptyData> SetMode(UpgradeMode mode) noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<PackageInfo> GetCurrentLatestVersion() noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<EmptyData> EnableUpgrade(bool enable) noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<std::string> GetMobileDownloadUrl() noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<bool> GetBusyStatus() noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<EmptyData> ReportUpgradeFailure(const std::string& sessionId,
                                                                  FailureReason reason) noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<EmptyData> SetPairMode(PairMode mode) noexcept;
MARL_UPGRADE_SYNC_EXPORT void ConfirmUpgrade(const std::string& version,
                                             const UpgradeApi::ResultCallback& callback) noexcept;
MARL_UPGRADE_SYNC_EXPORT Response<VersionUpdateInfo> GetLastVersionUpdateInfo() noexcept;

}  // namespace marl::upgrade
