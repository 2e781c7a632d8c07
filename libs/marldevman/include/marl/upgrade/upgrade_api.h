#pragma once

// The asynchronous client of the upgrade module (marl::upgrade::Upgrade),
// one static method per operation in the interface's order. Each task calls
// the operation of the same name on the framework's logic executor, except
// ConfirmUpgrade, whose operation waits for the slave application and so
// runs (and answers) on the callback executor. The answer is 900200 and the
// value, or the failure's code and text with a value-initialised value
// (902001 without the module). Monitor and task name "upgrade<Method>" under
// "marl.upgrade", 10 ms.

#include <functional>
#include <memory>
#include <string>

#include "marl/upgrade/upgrade.h"
#include "marl/upgrade/upgrade_observer.h"
#include "marl/upgrade/upgrade_records.h"

namespace marl::upgrade {

class __attribute__((visibility("default"))) UpgradeApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  UpgradeApi() = delete;

  // On the caller's thread; failures only reach the framework's exception
  // handler ("UpgradeApi::AddObserver"). Adding an observer twice delivers
  // each event twice; one removal ends both.
  static void AddObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<UpgradeObserver>& observer) noexcept;

  static void SetMode(UpgradeMode mode, const ResultCallback& callback) noexcept;
  static void GetCurrentLatestVersion(const ValueCallback<PackageInfo>& callback) noexcept;
  static void EnableUpgrade(bool enable, const ResultCallback& callback) noexcept;
  static void GetMobileDownloadUrl(const ValueCallback<std::string>& callback) noexcept;
  static void GetBusyStatus(const ValueCallback<bool>& callback) noexcept;
  static void ReportUpgradeFailure(const std::string& sessionId, FailureReason reason,
                                   const ResultCallback& callback) noexcept;
  static void SetPairMode(PairMode mode, const ResultCallback& callback) noexcept;
  static void ReadyToUpgrade(bool ready, const std::string& version, const ResultCallback& callback) noexcept;
  // On the callback executor; the module's flag is not passed on.
  static void ConfirmUpgrade(const std::string& version, const ResultCallback& callback) noexcept;
  static void ReportSlaveVersion(const std::string& version, const ResultCallback& callback) noexcept;
  static void PrepareUpgrade(const PackageInfo& info, const ResultCallback& callback) noexcept;
  static void ConfirmReceived(const std::string& version, const ResultCallback& callback) noexcept;
  static void GetLastVersionUpdateInfo(const ValueCallback<VersionUpdateInfo>& callback) noexcept;
};

}  // namespace marl::upgrade
