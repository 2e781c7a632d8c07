#pragma once

// The software-upgrade module: looks for newer client versions on the
// management server (by a periodic check or a push), downloads the package and
// checks it, keeps announcements back during calls, and coordinates a master
// and a slave application. Found through the module manager by this type.
// The order of the virtual operations is a contract with other libraries.
//
// Every operation runs on the framework's logic executor (ConfirmUpgrade on
// the callback executor); a MarlException thrown reaches an API caller as its
// code and message.

#include <string>

#include "marl/base/module/module.h"
#include "marl/pairing_guest/pairing_status.h"
#include "marl/upgrade/upgrade_records.h"
#include "marl/upgrade/upgrade_signals.h"

namespace marl::upgrade {

class __attribute__((visibility("default"))) Upgrade : public marl::base::module::Module {
 public:
  ~Upgrade() override = default;

  virtual UpgradeSignals& GetSignals() = 0;
  // Kept for the next periodic check.
  virtual void SetMode(UpgradeMode mode) = 0;
  // The newest version found or pushed; 902058 "already in latest version."
  // while none is known.
  virtual PackageInfo GetCurrentLatestVersion() = 0;
  // Read at the next check; does not start a check by itself.
  virtual void EnableUpgrade(bool enable) = 0;
  virtual std::string GetMobileDownloadUrl() = 0;
  // Whether calls are in progress (the slave asks its master).
  virtual bool GetBusyStatus() = 0;
  // Reports the server's upgrade session `sessionId` as failed for `reason`;
  // the server's refusal is thrown.
  virtual void ReportUpgradeFailure(const std::string& sessionId, FailureReason reason) = 0;
  virtual void SetPairMode(PairMode mode) = 0;
  virtual void ReadyToUpgrade(bool ready, const std::string& version) = 0;
  // Master: tells the slave and waits for its acknowledgement of `version`.
  virtual bool ConfirmUpgrade(const std::string& version) = 0;
  virtual void ReportSlaveVersion(const std::string& version) = 0;
  virtual void PrepareUpgrade(const PackageInfo& info) = 0;
  virtual void ConfirmReceived(const std::string& version) = 0;
  // The last store-check answer; 902058 "already in latest version." while none.
  virtual VersionUpdateInfo GetLastVersionUpdateInfo() = 0;
  virtual void Init() = 0;
  virtual bool CanCheckUpdate(int seconds) = 0;
  virtual void OnPairingStatusChanged(marl::pairing_guest::PairingStatusType status, int bizCode,
                                      const std::string& message) = 0;
  virtual void Reserved() = 0;
};

}  // namespace marl::upgrade
