#include "marl/upgrade/upgrade_api.h"

#include "api_frame.h"
#include "marl/detail/observer_registration.h"

using marl::devman::detail::Hooks;
using marl::devman::detail::kUpgradeTag;

#define MARL_UPGRADE_ASYNC(Name, Params, ...) \
  MARL_API_METHOD(Hooks(), UpgradeApi, upgrade, kUpgradeTag, Upgrade, kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::upgrade {

#define MARL_UPGRADE_OBSERVE(member) \
  registration.Async(signals.member, &UpgradeObserver::member, "UpgradeObserver." #member)

void UpgradeSignalsRegister_AddObserver(UpgradeSignals& signals, const std::weak_ptr<UpgradeObserver>& observer) {
  marl::detail::ObserverRegistration<UpgradeObserver> registration(observer, kUpgradeTag);
  if (!registration) return;
  MARL_UPGRADE_OBSERVE(onNewVersion);
  MARL_UPGRADE_OBSERVE(onNewVersionFromStore);
  MARL_UPGRADE_OBSERVE(onTalkStartEvent);
  MARL_UPGRADE_OBSERVE(onTalkStopEvent);
  MARL_UPGRADE_OBSERVE(onTalkReplaceEvent);
  MARL_UPGRADE_OBSERVE(onUpgradeFailure);
}

#undef MARL_UPGRADE_OBSERVE

void UpgradeApi::AddObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept {
  client_api::WithModuleSignals<Upgrade>(kUpgradeTag, "UpgradeApi::AddObserver", [&](UpgradeSignals& signals) {
    UpgradeSignalsRegister_AddObserver(signals, observer);
  });
}

void UpgradeApi::RemoveObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kUpgradeTag, "UpgradeApi::RemoveObserver");
}

MARL_UPGRADE_ASYNC(SetMode, (UpgradeMode mode), mode)
MARL_UPGRADE_ASYNC(GetCurrentLatestVersion, ())
MARL_UPGRADE_ASYNC(EnableUpgrade, (bool enable), enable)
MARL_UPGRADE_ASYNC(GetMobileDownloadUrl, ())
MARL_UPGRADE_ASYNC(GetBusyStatus, ())
MARL_UPGRADE_ASYNC(ReportUpgradeFailure, (const std::string& sessionId, FailureReason reason), sessionId, reason)
MARL_UPGRADE_ASYNC(SetPairMode, (PairMode mode), mode)
MARL_UPGRADE_ASYNC(ReadyToUpgrade, (bool ready, const std::string& version), ready, version)
MARL_API_CALLBACK_METHOD_AS(Hooks(), UpgradeApi, upgrade, kUpgradeTag, Upgrade, void, ConfirmUpgrade,
                            (const std::string& version), version)
MARL_UPGRADE_ASYNC(ReportSlaveVersion, (const std::string& version), version)
MARL_UPGRADE_ASYNC(PrepareUpgrade, (const PackageInfo& info), info)
MARL_UPGRADE_ASYNC(ConfirmReceived, (const std::string& version), version)
MARL_UPGRADE_ASYNC(GetLastVersionUpdateInfo, ())

}  // namespace marl::upgrade
